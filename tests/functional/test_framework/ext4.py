"""A small ext4 file system in an image file, mounted through a loop device on
a node's folder (the functional tests run as root), for the faults of a real
disk: made with no blocks reserved for root (mkfs.ext4 -m 0), so that once
filled it has no block left for anyone, and mounted errors=remount-ro, so that
a test can make the kernel take it read-only under a running node, as it does
when it finds the file system damaged or its disk failing."""
import os
import subprocess

from .test_base import Skip
from .tmpfs import fill_file_system
from .util import wait_until


def run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return done.returncode, done.stdout.decode('utf-8', 'replace').strip()


def unused_path(path):
    """`path`, or `path.N` with the first N that names no file."""
    candidate, n = path, 0
    while os.path.exists(candidate):
        n += 1
        candidate = '%s.%d' % (path, n)
    return candidate


class Ext4Image:
    def __init__(self, folder, image, size_mb=16):
        self.folder = folder
        # A file of its own for each image a test makes at the same path: no
        # loop device the kernel still holds for an earlier one is taken again.
        self.image = image = unused_path(image)
        os.makedirs(folder, exist_ok=True)
        with open(image, 'wb') as f:
            f.truncate(size_mb << 20)
        status, output = run(['mkfs.ext4', '-q', '-F', '-m', '0', image])
        if status != 0:
            raise Skip('cannot make an ext4 image: %s' % output)
        status, output = run(['mount', '-t', 'ext4', '-o', 'loop,errors=remount-ro', image, folder])
        if status != 0:
            raise Skip('cannot mount an ext4 image on %s: %s' % (folder, output))

    def fill(self, name='filler'):
        fill_file_system(self.folder, name)

    def fail(self):
        """The kernel finds the file system in error: from now on it is
        read-only, and every write or sync of a file on it fails."""
        status, device = run(['findmnt', '-n', '-o', 'SOURCE', '--target', self.folder])
        if status != 0:
            raise Skip('cannot tell the device of %s: %s' % (self.folder, device))
        with open('/sys/fs/ext4/%s/trigger_fs_error' % os.path.basename(device), 'w') as f:
            f.write('a test fails the file system')

    def unmount(self):
        """Unmounts the image and lets go of its loop device. The kernel
        releases a loop device some time after the unmount, and while it
        holds one, a mount of the same image file (the next case's, made
        anew) takes that device again, with the file system it held: the
        failed, read-only one."""
        def unmounted():
            status, output = run(['umount', self.folder])
            return status == 0 or not os.path.ismount(self.folder)
        wait_until(unmounted, what='the ext4 image on %s to unmount' % self.folder)

        def released():
            status, output = run(['losetup', '-n', '-O', 'NAME', '-j', self.image])
            for device in output.split():
                run(['losetup', '-d', device])
            return status == 0 and not output
        wait_until(released, what='the loop device of %s to be released' % self.image)
