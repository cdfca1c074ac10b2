"""A limit on the threads of a running process, as a service manager sets
one: a pids control group of its own (cgroup v1 or v2) that the process is
moved into. Once the group holds `max` tasks, every new thread of the
process fails to start (pthread_create: EAGAIN). Unlike RLIMIT_NPROC, the
limit binds root too."""
import errno
import os

from .test_base import Skip
from .util import PATIENCE_S, wait_until


class NoThreadLimit(Exception):
    """The machine offers no pids control group to this process."""


def _pids_hierarchies():
    """Mount points that can hold a pids group: v1 first, then v2."""
    v1, v2 = [], []
    with open('/proc/self/mounts') as mounts:
        for line in mounts:
            fields = line.split()
            if len(fields) < 4:
                continue
            point, kind, options = fields[1], fields[2], fields[3].split(',')
            if kind == 'cgroup' and 'pids' in options:
                v1.append(point)
            elif kind == 'cgroup2':
                v2.append(point)
    return v1 + [p for p in v2 if _v2_offers_pids(p)]


def _v2_offers_pids(point):
    """Whether groups made under `point` get the pids controller (the
    machine's own settings are left as they are)."""
    try:
        with open(os.path.join(point, 'cgroup.subtree_control')) as f:
            return 'pids' in f.read().split()
    except OSError:
        return False


class ThreadLimit:
    def __init__(self, name):
        reasons = []
        for point in _pids_hierarchies():
            path = os.path.join(point, name)
            try:
                os.mkdir(path)
            except OSError as e:
                reasons.append('%s: %s' % (path, e.strerror))
                continue
            self.path = path
            return
        raise NoThreadLimit('no pids control group can be made (%s)' % (
            '; '.join(reasons) or 'no pids hierarchy is mounted'))

    def _write(self, name, value):
        with open(os.path.join(self.path, name), 'w') as f:
            f.write(str(value))

    def _read(self, name):
        with open(os.path.join(self.path, name)) as f:
            return f.read()

    def add(self, pid):
        """Moves the process `pid` with all its threads into the group."""
        self._write('cgroup.procs', pid)

    def enter(self):
        """Moves the calling process into the group (in a child before it
        runs the node: every thread of the node then counts from the first)."""
        self._write('cgroup.procs', os.getpid())

    def tasks(self):
        return int(self._read('pids.current'))

    def allow(self, tasks):
        self._write('pids.max', tasks)

    def lift(self):
        self._write('pids.max', 'max')

    def refused(self):
        """How many thread starts the limit refused so far."""
        for line in self._read('pids.events').splitlines():
            key, _, value = line.partition(' ')
            if key == 'max':
                return int(value)
        return 0

    def remove(self, timeout=PATIENCE_S):
        """Removes the group once the processes in it have ended."""
        def removed():
            try:
                os.rmdir(self.path)
                return True
            except OSError as e:
                if e.errno == errno.ENOENT:
                    return True
                if e.errno != errno.EBUSY:
                    raise
                return False
        wait_until(removed, timeout, what='the control group %s to empty' % self.path)


def run_under_a_limit(name, node, body):
    """Calls body(limit) with a new group called `name` (Skip where none can
    be made); afterwards, whatever happened, ends the node and removes the
    group."""
    try:
        limit = ThreadLimit(name)
    except NoThreadLimit as e:
        raise Skip(str(e))
    try:
        body(limit)
    finally:
        node.cleanup()
        limit.remove()
