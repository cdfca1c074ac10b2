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


class Ext4Image:
    def __init__(self, folder, image, size_mb=16):
        self.folder = folder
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
        """Unmounts the image, waiting while the file system is busy (the
        kernel may still hold it for a moment after the node's exit): a
        folder left mounted would carry the read-only file system into the
        next case. The loop device is released with the mount."""
        def unmounted():
            status, output = run(['umount', self.folder])
            return status == 0 or not os.path.ismount(self.folder)
        wait_until(unmounted, what='the ext4 image on %s to unmount' % self.folder)
