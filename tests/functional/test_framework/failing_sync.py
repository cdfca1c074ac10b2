"""The sync of a chain store that fails once with EIO, as a failing disk
makes it (failing_sync.c, loaded into a node with LD_PRELOAD): built into
the test's folder with the system's C compiler, and armed by creating a
file, which the failed sync removes."""
import os
import subprocess

from .test_base import Skip

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'failing_sync.c')


class FailingSync:
    def __init__(self, folder):
        self.library = os.path.join(folder, 'failing_sync.so')
        self.arm_path = os.path.join(folder, 'fail-next-sync')
        done = subprocess.run(['cc', '-shared', '-fPIC', '-O1', '-o', self.library, SOURCE, '-ldl'],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            raise Skip('cannot build the failing sync: %s' % done.stdout.decode('utf-8', 'replace').strip())

    def env(self):
        """The variables that load it into a node."""
        preload = ' '.join(filter(None, [os.environ.get('LD_PRELOAD'), self.library]))
        return {'LD_PRELOAD': preload, 'KAVREL_FAIL_SYNC_ARM': self.arm_path}

    def arm(self):
        """The next sync of a store's data file fails."""
        with open(self.arm_path, 'w'):
            pass

    def armed(self):
        return os.path.exists(self.arm_path)
