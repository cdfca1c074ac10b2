"""A FUSE passthrough of a folder that a test mounts on a node's store folder,
for the faults of a disk that cannot read some pages: while the control file
exists, every read of data.mdb at or past byte 8192 (past LMDB's two header
pages) fails with EIO, as a failing disk's sectors do. The node maps the file,
so such a read is a page it faults on.

Run as its own process (FUSE serves in the foreground): started by
FailingFuse, which waits until the mount is there, and unmounted with
`umount`. Needs /dev/fuse and the right to mount (the functional tests run as
root)."""
import errno
import os
import subprocess
import sys
import time

FAILING_FROM = 8192
FAILING_FILE = 'data.mdb'


def serve(backing, mount_point, control):
    import fusepy

    class Passthrough(fusepy.Operations):
        def full(self, path):
            return os.path.join(backing, path.lstrip('/'))

        def getattr(self, path, fh=None):
            st = os.lstat(self.full(path))
            return {key: getattr(st, key) for key in ('st_atime', 'st_ctime', 'st_gid', 'st_mode', 'st_mtime',
                                                      'st_nlink', 'st_size', 'st_uid', 'st_blocks')}

        def readdir(self, path, fh):
            return ['.', '..'] + os.listdir(self.full(path))

        def access(self, path, mode):
            if not os.access(self.full(path), mode):
                raise fusepy.FuseOSError(errno.EACCES)

        def mkdir(self, path, mode):
            os.mkdir(self.full(path), mode)

        def rmdir(self, path):
            os.rmdir(self.full(path))

        def chmod(self, path, mode):
            os.chmod(self.full(path), mode)

        def chown(self, path, uid, gid):
            os.chown(self.full(path), uid, gid)

        def unlink(self, path):
            os.unlink(self.full(path))

        def rename(self, old, new):
            os.rename(self.full(old), self.full(new))

        def utimens(self, path, times=None):
            os.utime(self.full(path), times)

        def statfs(self, path):
            st = os.statvfs(self.full(path))
            return {key: getattr(st, key) for key in ('f_bavail', 'f_bfree', 'f_blocks', 'f_bsize', 'f_favail',
                                                      'f_ffree', 'f_files', 'f_flag', 'f_frsize', 'f_namemax')}

        def open(self, path, flags):
            return os.open(self.full(path), flags)

        def create(self, path, mode, fi=None):
            return os.open(self.full(path), os.O_RDWR | os.O_CREAT, mode)

        def read(self, path, size, offset, fh):
            if os.path.basename(path) == FAILING_FILE and offset + size > FAILING_FROM and os.path.exists(control):
                raise fusepy.FuseOSError(errno.EIO)
            return os.pread(fh, size, offset)

        def write(self, path, data, offset, fh):
            return os.pwrite(fh, data, offset)

        def truncate(self, path, length, fh=None):
            os.truncate(self.full(path), length)

        def flush(self, path, fh):
            return 0

        def release(self, path, fh):
            os.close(fh)

        def fsync(self, path, datasync, fh):
            if datasync:
                os.fdatasync(fh)
            else:
                os.fsync(fh)

    fusepy.FUSE(Passthrough(), mount_point, foreground=True, allow_other=True)


class FailingFuse:
    def __init__(self, backing, mount_point, control):
        from .test_base import Skip
        from .util import wait_until
        self.mount_point = mount_point
        self.control = control
        os.makedirs(backing, exist_ok=True)
        os.makedirs(mount_point, exist_ok=True)
        if not os.path.exists('/dev/fuse'):
            raise Skip('no /dev/fuse')
        self.process = subprocess.Popen([sys.executable, os.path.abspath(__file__), backing, mount_point, control],
                                        stdin=subprocess.DEVNULL)

        def mounted():
            if self.process.poll() is not None:
                raise Skip('cannot mount a FUSE file system on %s (status %s)' % (mount_point,
                                                                                  self.process.returncode))
            return os.path.ismount(mount_point)
        wait_until(mounted, what='the FUSE mount on ' + mount_point)

    def fail_reads(self):
        """From now on reads of data.mdb past its header pages fail."""
        open(self.control, 'w').close()

    def unmount(self):
        # A process that died on the mount may still hold it (a core being
        # written): the mount then goes once it lets go.
        if subprocess.run(['umount', self.mount_point], check=False).returncode != 0:
            subprocess.run(['umount', '-l', self.mount_point], check=False)
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


if __name__ == '__main__':
    serve(*sys.argv[1:4])
