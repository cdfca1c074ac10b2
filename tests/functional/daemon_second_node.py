#!/usr/bin/python3
"""Two nodes on one data folder. While a node mines and answers RPC calls in
a loop, a second kavreld on its folder, in the foreground and detached, and
without --keep-fakechain (which would delete the store of a test chain), is
refused with status 1 and a message naming the folder and the running
node's PID, before it writes its PID file; the running node's chain is
whole after (its height, its top, its store on disk). A one-shot command on
the same folder takes no lock. The lock file a killed node leaves behind
blocks no later start. A node run by a user who may not open the lock file
(a folder or a lock file made by root) is refused with the file and the
system's reason, not as a folder in use by another node. Two detached starts
at once on one folder and one PID file, again and again: one comes up and
its PID file holds its PID; the other ends with status 1 and leaves nothing
of its own."""
import errno
import fcntl
import os
import signal
import struct
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.accounts import miner_address  # noqa: E402
from test_framework.node import kavreld_path  # noqa: E402
from test_framework.rpc import RpcProxy  # noqa: E402
from test_framework.node import RPC_PORT  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import PATIENCE_S, TestFailure, assert_equal, assert_true, wait_until  # noqa: E402

# The second start's own address: it must be refused for the folder, not
# for a port the first node holds.
SECOND_IP = '127.0.52.9'
# Bounds of the load: it ends when told, or after this many calls.
MAX_LOAD_CALLS = 100000
# A user and group without rights of their own.
NOBODY = 65534
# How often two detached starts race (the race was lost in most rounds).
DETACHED_RACES = 8
# What refuses the second of two starts at once, as it meets the first.
REFUSALS_OF_A_SECOND_START = ('is in use by another node', 'is held by another start of the node',
                              'already exists and the PID therein is valid')


def lock_holder(path):
    """The process holding the record lock on the file, or None."""
    fd = os.open(path, os.O_RDWR)
    try:
        # struct flock on x86-64 Linux: l_type, l_whence, l_start, l_len, l_pid.
        query = struct.pack('hhqqi4x', fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
        kind, _, _, _, pid = struct.unpack('hhqqi4x', fcntl.fcntl(fd, fcntl.F_GETLK, query))
    finally:
        os.close(fd)
    return None if kind == fcntl.F_UNLCK else pid


def process_gone(pid):
    """The process has ended (a zombie nobody reaped counts)."""
    try:
        with open('/proc/%d/stat' % pid) as f:
            return f.read().rsplit(')', 1)[1].split()[0] == 'Z'
    except FileNotFoundError:
        return True


class Load:
    """Mines one block at a time and reads the chain, on its own thread,
    until stopped; each call must succeed."""

    def __init__(self, node):
        self.rpc = RpcProxy(node.ip, RPC_PORT)
        self.stopping = threading.Event()
        self.calls = 0
        self.mined = 0
        self.error = None
        self.thread = threading.Thread(target=self.run, name='load')

    def run(self):
        try:
            while not self.stopping.is_set() and self.calls < MAX_LOAD_CALLS:
                self.rpc.generateblocks(amount_of_blocks=1, wallet_address=miner_address())
                self.mined += 1
                self.rpc.get_info()
                self.rpc.path('/get_height')
                self.calls += 3
        except Exception as e:  # noqa: BLE001 - reported by stop()
            self.error = e

    def start(self):
        self.thread.start()
        wait_until(lambda: self.calls > 0 or self.error is not None, what='the load to run')

    def stop(self):
        self.stopping.set()
        self.thread.join(PATIENCE_S)
        if self.thread.is_alive():
            raise TestFailure('the load did not end')
        if self.error is not None:
            raise TestFailure('a call of the load failed: %r' % (self.error,))


class SecondNode(KavrelTest):
    num_nodes = 1
    ip_prefix = '127.0.52.'
    extra_args = ('--offline', '--fixed-difficulty', '1')

    def second_start(self, node, extra, data_dir=None, as_nobody=False):
        """A second kavreld on the node's folder (or on `data_dir`): its
        status and its output."""
        user = ['setpriv', '--reuid=%d' % NOBODY, '--regid=%d' % NOBODY, '--clear-groups'] if as_nobody else []
        args = user + [kavreld_path(), '--regtest', '--non-interactive', '--offline',
                       '--data-dir', data_dir or node.data_dir, '--p2p-bind-ip', SECOND_IP, '--rpc-bind-ip', SECOND_IP,
                       '--zmq-rpc-bind-ip', SECOND_IP, '--rpc-ssl', 'disabled', '--no-igd',
                       '--check-updates', 'disabled'] + extra
        done = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=PATIENCE_S)
        return done.returncode, done.stdout.decode('utf-8', 'replace')

    def chain(self, node):
        info = node.rpc.get_info()
        top = node.rpc.get_block_header_by_height(height=info['height'] - 1)['block_header']['hash']
        assert_equal(top, info['top_block_hash'], 'the top block by height and by get_info')
        return info['height'], info['top_block_hash']

    def run_test(self):
        node = self.nodes[0]
        node.start()
        node.rpc.generateblocks(amount_of_blocks=5, wallet_address=miner_address())
        store = os.path.join(node.data_dir, 'fake', 'lmdb', 'data.mdb')
        lock_file = os.path.join(node.data_dir, 'fake', 'quessel.lock')
        assert_true(os.path.exists(lock_file), 'the running node holds its lock file')
        refusal = 'The data folder %s is in use by another node (PID %d)' % (
            os.path.join(node.data_dir, 'fake'), node.process.pid)

        load = Load(node)
        load.start()
        pidfile = os.path.join(self.folder, 'second.pid')
        for extra in ([], ['--detach', '--pidfile', pidfile]):
            height_before = node.height()
            status, output = self.second_start(node, extra)
            assert_equal(status, 1, 'status of a second start with %s' % extra)
            assert_true(refusal in output, 'the refusal names the folder and the PID: %s' % output[-2000:])
            assert_true(not os.path.exists(pidfile), 'no PID file from the refused start')
            assert_true(os.path.exists(store), 'the store is still there')
            assert_true(node.height() >= height_before, 'the chain only grew meanwhile')
            self.log('a second start %s is refused' % ' '.join(extra or ['in the foreground']))
        # The node goes on under its load after the refusals.
        mined = load.mined
        wait_until(lambda: load.mined >= mined + 3 or load.error is not None, what='mining after the refusals')
        load.stop()
        self.log('the load made %d calls and mined %d blocks beside the refused starts' % (load.calls, load.mined))
        height, top = self.chain(node)
        assert_true(height >= 6 + load.mined, 'height %d holds the %d blocks mined under load' % (height, load.mined))

        # A one-shot command against the running node, on the same folder.
        done = subprocess.run([kavreld_path(), '--regtest', '--data-dir', node.data_dir, '--rpc-bind-ip', node.ip,
                               'print_height'], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=PATIENCE_S)
        assert_equal(done.returncode, 0, 'status of a one-shot command on the folder')
        assert_true(str(height) in done.stdout.decode('utf-8', 'replace'), 'the one-shot command read the height')

        # The store on disk holds the same chain after a clean stop.
        node.stop()
        node.start(['--keep-fakechain'])
        assert_equal(self.chain(node), (height, top), 'the chain after a restart')

        # A killed node leaves its lock file; a new start takes it.
        node.kill()
        assert_true(os.path.exists(lock_file), 'the killed node left its lock file')
        node.start(['--keep-fakechain'])
        assert_equal(self.chain(node), (height, top), 'the chain after a start on a killed node\'s folder')
        node.stop()
        self.unopenable_lock_files(node)
        self.detached_starts_at_once(node)

    def unopenable_lock_files(self, node):
        """Folders root made, started by a user without rights: a folder the
        user may not write, and a lock file a root node left in the user's
        folder."""
        os.chmod(self.folder, 0o755)
        logs = os.path.join(self.folder, 'nobody-logs')
        os.mkdir(logs)
        os.chown(logs, NOBODY, NOBODY)
        root_folder = os.path.join(self.folder, 'root-folder')
        os.makedirs(os.path.join(root_folder, 'fake'))
        root_lock = os.path.join(self.folder, 'root-lock')
        os.makedirs(os.path.join(root_lock, 'fake'))
        with open(os.path.join(root_lock, 'fake', 'quessel.lock'), 'w'):
            pass
        os.chown(root_lock, NOBODY, NOBODY)
        os.chown(os.path.join(root_lock, 'fake'), NOBODY, NOBODY)
        pidfile = os.path.join(logs, 'nobody.pid')
        for data_dir in (root_folder, root_lock):
            folder = os.path.join(data_dir, 'fake')
            message = 'Cannot open the lock file %s of the data folder %s: %s' % (
                os.path.join(folder, 'quessel.lock'), folder, os.strerror(errno.EACCES))
            for detach in ([], ['--detach', '--pidfile', pidfile]):
                extra = ['--log-file', os.path.join(logs, 'node.log')] + detach
                status, output = self.second_start(node, extra, data_dir, as_nobody=True)
                assert_equal(status, 1, 'status of a start by nobody on %s with %s' % (data_dir, detach))
                assert_true(message in output, 'the refusal names the file and the reason: %s' % output[-2000:])
                assert_true('in use by another node' not in output, 'no other node named: %s' % output[-2000:])
                assert_true(not os.path.exists(pidfile), 'no PID file from the refused start')
                self.log('a start by nobody on %s %s is refused' % (data_dir, ' '.join(detach)))

    def detached_starts_at_once(self, node):
        folder = os.path.join(self.folder, 'pids')
        os.mkdir(folder)
        pidfile = os.path.join(folder, 'node.pid')
        lock_file = os.path.join(node.data_dir, 'fake', 'quessel.lock')
        command = node.command(['--detach', '--pidfile', pidfile, '--keep-fakechain'])
        for race in range(DETACHED_RACES):
            starts = [subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT) for _ in range(2)]
            outputs = [start.communicate(timeout=PATIENCE_S)[0].decode('utf-8', 'replace') for start in starts]
            # The node that came up holds the folder's lock, as the kernel says.
            holder = lock_holder(lock_file)
            try:
                refusal = self.one_came_up(starts, outputs, holder, folder, pidfile)
            finally:
                if holder is not None:
                    os.kill(holder, signal.SIGTERM)
                    wait_until(lambda: process_gone(holder), what='the detached node to stop')
            assert_equal(os.listdir(folder), [], 'the PID files left after the stop')
            self.log('race %d: one detached start came up, the other was refused (%s)' % (race, refusal))

    def one_came_up(self, starts, outputs, holder, folder, pidfile):
        """Checks one race's outcome; what refused the loser."""
        statuses = sorted(start.returncode for start in starts)
        assert_equal(statuses, [0, 1], 'the statuses of two detached starts at once: %s' % outputs)
        loser = outputs[[start.returncode for start in starts].index(1)]
        refusals = [text for text in REFUSALS_OF_A_SECOND_START if text in loser]
        assert_true(refusals, 'the refused start says why: %s' % loser[-2000:])
        assert_true(holder is not None, 'a node holds the folder')
        assert_equal(os.listdir(folder), ['node.pid'], 'the PID files left beside the node')
        with open(pidfile) as f:
            assert_equal(f.read(), '%d\n' % holder, 'the PID file of the node that came up')
        return refusals[0]

if __name__ == '__main__':
    SecondNode().main()
