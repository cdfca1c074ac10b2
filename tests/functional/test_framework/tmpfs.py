"""A small tmpfs a test mounts on a node's data folder, for the faults of a
full disk: mounted with the system's mount program (the functional tests run
as root in a namespace of their own), grown in place, filled to the last
byte, and unmounted once the node on it has stopped."""
import errno
import os
import subprocess

from .test_base import Skip


def fill_file_system(folder, name='filler'):
    """Writes a file in `folder` until its file system has no byte left."""
    fd = os.open(os.path.join(folder, name), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    try:
        size = 1 << 16
        while size:
            try:
                os.write(fd, b'x' * size)
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
                size //= 2
    finally:
        os.close(fd)


class SmallTmpfs:
    def __init__(self, folder, size):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        done = subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=' + size, 'tmpfs', folder],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            raise Skip('cannot mount a tmpfs on %s: %s' % (folder, done.stdout.decode('utf-8', 'replace').strip()))

    def resize(self, size):
        """A new size for the mounted file system; its files stay."""
        subprocess.run(['mount', '-o', 'remount,size=' + size, self.folder], check=True)

    def read_only(self):
        """Remounts the file system read-only; its files stay."""
        subprocess.run(['mount', '-o', 'remount,ro', self.folder], check=True)

    def fill(self, name='filler'):
        """Writes a file until the file system has no byte left."""
        fill_file_system(self.folder, name)

    def unmount(self):
        subprocess.run(['umount', self.folder], check=False)
