"""What a script started ends with it, on every way out. A detached node
leaves its starter's process behind (the starter exits, the node stays): the
script adopts such orphans, so every process it started, directly or not,
stays below it, and what is still there at its end is killed."""
import ctypes
import os
import signal

from .util import PATIENCE_S, wait_until

# prctl(2): orphans below this process become its children, not init's.
PR_SET_CHILD_SUBREAPER = 36


def adopt_orphans():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), 'cannot adopt the orphans of this script\'s children')


def _stat(pid):
    """(state, parent) of `pid`, None once it is gone."""
    try:
        with open('/proc/%s/stat' % pid) as f:
            fields = f.read().rsplit(')', 1)[1].split()
    except (OSError, IndexError):
        return None
    return fields[0], int(fields[1])


def _ended(pid):
    """Gone, or a zombie nobody reaped yet: it holds nothing any more."""
    stat = _stat(pid)
    return stat is None or stat[0] == 'Z'


def descendants(pid):
    """The live processes below `pid`, parents before their children."""
    children = {}
    for name in os.listdir('/proc'):
        stat = _stat(name) if name.isdigit() else None
        if stat is not None and stat[0] != 'Z':
            children.setdefault(stat[1], []).append(int(name))
    found = []
    below = [pid]
    while below:
        found_now = [child for parent in below for child in children.get(parent, [])]
        found += found_now
        below = found_now
    return found


def program_of(pid):
    try:
        with open('/proc/%d/cmdline' % pid, 'rb') as f:
            return os.path.basename(f.read().split(b'\0', 1)[0].decode('utf-8', 'replace'))
    except OSError:
        return '?'


def end_descendants(pid=None):
    """Kills every process below `pid` (this script by default) until none is
    left (a starter killed between its forks may leave one more behind), and
    waits for each to end. The programs it killed, by name."""
    pid = os.getpid() if pid is None else pid
    killed = []

    def none_left():
        left = descendants(pid)
        for process in left:
            killed.append(program_of(process))
            try:
                os.kill(process, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for process in left:
            wait_until(lambda: _ended(process), what='process %d to end' % process)
        return not left
    wait_until(none_left, PATIENCE_S, what='the processes below %d to end' % pid)
    return killed
