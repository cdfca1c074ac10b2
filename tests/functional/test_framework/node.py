"""One kavreld process: its data folder, loopback address and ports, RPC
proxy, log assertions from a mark, and start, clean stop, kill and restart."""
import datetime
import os
import resource
import signal
import subprocess
import time

from .accounts import miner_address
from .rpc import RpcProxy
from .util import PATIENCE_S, TestFailure, wait_until

P2P_PORT = 18080
RPC_PORT = 18081
ZMQ_PORT = 18082
# The time at the start of each log line.
LINE_TIME = '%Y-%m-%d %H:%M:%S.%f'

# What every node the tests start is asked to check beyond what an operator's
# node does: the locks' read-snapshot rule (a node that breaks it stops,
# instead of hanging the day a growth of its store meets the break).
SNAPSHOT_RULE_VARIABLE = 'KAVREL_CHECK_SNAPSHOT_RULE'
NODE_CHECKS = {SNAPSHOT_RULE_VARIABLE: '1'}


def prepare_node_checks():
    """Sets NODE_CHECKS in this process's environment, which every node,
    console and one-shot command a script starts inherits (a setting already
    there is kept)."""
    for name, value in NODE_CHECKS.items():
        os.environ.setdefault(name, value)


def text_of(path):
    """The text of the file at `path`; empty while there is none."""
    try:
        with open(path, 'rb') as f:
            return f.read().decode('utf-8', 'replace')
    except FileNotFoundError:
        return ''


def kavreld_path():
    return os.environ.get('KAVRELD', os.path.join(os.path.dirname(__file__), '..', '..', '..', 'build', 'src',
                                                  'daemon', 'kavreld'))


class Node:
    """A node on `ip` (127.0.0.x) keeping to it: its own bind addresses for
    peer-to-peer, RPC and ZeroMQ, no update or DNS checkpoint look-ups, no
    UPnP, only the peers it is given. Outgoing connections bind to 0.0.0.0,
    so every node-to-node connection arrives from 127.0.0.1: the limit per
    address is raised to let several peers in."""

    def __init__(self, index, ip, folder, extra_args=()):
        self.index = index
        self.ip = ip
        self.data_dir = os.path.join(folder, 'node%d' % index)
        self.extra_args = list(extra_args)
        self.process = None
        self.rpc = RpcProxy(ip, RPC_PORT)
        self.output_path = os.path.join(folder, 'node%d.out' % index)
        self.log_path = os.path.join(self.data_dir, 'fake', 'quessel.log')
        self.peers = []
        # Whether `peers` are the node's only ones (--add-exclusive-node; with
        # none, a placeholder, so that it never looks for others). A script
        # that names the node's peers another way in its arguments clears it.
        self.exclusive_peers = True
        # Variables added to the node's environment at each start.
        self.env = {}
        # What --log-level is given ("1,net:DEBUG" adds a category's debug lines).
        self.log_level = '1'
        # The limit of open files of each start, (soft, hard), as `ulimit -n`
        # or a service's LimitNOFILE= sets it; None keeps the test's own.
        self.descriptor_limit = None
        # Called in the node's process before it runs kavreld (joining a
        # control group, say); None calls nothing.
        self.before_exec = None
        # The network flag of its next start (None: the main network).
        self.network = '--regtest'
        self._mark = 0

    def args(self, extra=()):
        base = ([self.network] if self.network else []) + ['--non-interactive', '--data-dir', self.data_dir,
                '--p2p-bind-ip', self.ip, '--rpc-bind-ip', self.ip, '--zmq-rpc-bind-ip', self.ip,
                '--rpc-ssl', 'disabled', '--no-igd', '--check-updates', 'disabled', '--disable-dns-checkpoints',
                '--max-connections-per-ip', '16', '--log-level', self.log_level]
        if self.exclusive_peers and not self.peers:
            # Exclusive peers, even none: never the seed nodes.
            base += ['--add-exclusive-node', '127.0.0.1:1']
        for peer in self.peers if self.exclusive_peers else ():
            base += ['--add-exclusive-node', '%s:%d' % (peer.ip, P2P_PORT)]
        return base + self.extra_args + list(extra)

    def command(self, extra=()):
        """The command line that starts the node."""
        return [kavreld_path()] + self.args(extra)

    def start(self, extra=(), wait=True):
        assert self.process is None, 'node %d runs already' % self.index
        self.mark_log()
        output = open(self.output_path, 'ab')
        limit = self.descriptor_limit
        before_exec = self.before_exec

        def prepare():
            if limit:
                resource.setrlimit(resource.RLIMIT_NOFILE, limit)
            if before_exec:
                before_exec()
        self.process = subprocess.Popen(self.command(extra), stdin=subprocess.DEVNULL,
                                        stdout=output, stderr=subprocess.STDOUT, env=dict(os.environ, **self.env),
                                        preexec_fn=prepare if limit or before_exec else None)
        output.close()
        if wait:
            self.wait_for_rpc()

    def wait_for_rpc(self, timeout=PATIENCE_S):
        def answering():
            if self.process.poll() is not None:
                raise TestFailure('node %d ended with status %s while starting%s' % (
                    self.index, self.process.returncode, self.output_tail()))
            try:
                self.rpc.path('/get_height')
                return True
            except OSError:
                return False
        wait_until(answering, timeout, what='node %d to answer RPC' % self.index)

    def stop(self, sig=signal.SIGTERM, timeout=PATIENCE_S, expected=0):
        """A stop by `sig` (SIGTERM or SIGINT) with the exit status `expected`
        (0, a clean stop, unless told otherwise)."""
        self.process.send_signal(sig)
        self._wait_exit(timeout, expected=expected)

    def wait_for_exit(self, expected, timeout=PATIENCE_S):
        """The end of a node that stops by itself, with the exit status
        `expected`."""
        self._wait_exit(timeout, expected=expected)

    def stop_by_rpc(self, timeout=PATIENCE_S):
        self.rpc.path('/stop_daemon')
        self._wait_exit(timeout, expected=0)

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait(PATIENCE_S)
        self.process = None

    def restart(self, extra=()):
        self.stop()
        self.start(extra)

    def _wait_exit(self, timeout, expected):
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            self.process = None
            raise TestFailure('node %d did not stop within %d s' % (self.index, timeout))
        self.process = None
        if status != expected:
            raise TestFailure('node %d ended with status %d, not %d%s' % (self.index, status, expected,
                                                                        self.output_tail()))

    def output_tail(self, lines=60):
        """The last lines the node printed (where a sanitizer's report goes),
        for a failure to show what ended the node."""
        try:
            with open(self.output_path, 'rb') as f:
                f.seek(max(0, os.fstat(f.fileno()).st_size - (lines * 200)))
                text = f.read().decode('utf-8', 'replace')
        except FileNotFoundError:
            return ''
        return '; its last output:\n' + '\n'.join(text.splitlines()[-lines:])

    def output_text(self):
        """All the node printed, at every start (its closing lines among it)."""
        return text_of(self.output_path)

    def log_text(self):
        return text_of(self.log_path)

    def mark_log(self):
        """Later log assertions look only at lines written from now on."""
        self._mark = len(self.log_text().encode('utf-8'))

    def log_since_mark(self):
        with open(self.log_path, 'rb') as f:
            f.seek(self._mark)
            return f.read().decode('utf-8', 'replace')

    def line_times(self, text):
        """When the node wrote each of its log lines since the mark that hold
        `text`: seconds of its wall clock, to the millisecond its lines give."""
        return [datetime.datetime.strptime(line.split('\t', 1)[0], LINE_TIME).timestamp()
                for line in self.log_since_mark().splitlines() if text in line]

    def wait_for_log(self, text, timeout=PATIENCE_S):
        wait_until(lambda: text in self.log_since_mark(), timeout, what='"%s" in node %d\'s log' % (text, self.index))

    def assert_log(self, text):
        if text not in self.log_since_mark():
            raise TestFailure('"%s" not in node %d\'s log since the mark' % (text, self.index))

    def height(self):
        return self.rpc.get_info()['height']

    def synchronized(self):
        return self.rpc.get_info()['synchronized']

    def cpu_seconds(self):
        """User plus system time of the running process."""
        with open('/proc/%d/stat' % self.process.pid) as f:
            fields = f.read().rsplit(')', 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')

    def top_hash(self):
        return self.rpc.get_info()['top_block_hash']

    def mine(self, blocks):
        """Mines `blocks` blocks at once (generateblocks, which must answer
        OK): their ids."""
        answer = self.rpc.generateblocks(amount_of_blocks=blocks, wallet_address=miner_address())
        if answer.get('status') != 'OK':
            raise TestFailure('generateblocks on node %d answered %r' % (self.index, answer))
        return answer['blocks']

    def connections(self):
        """The node's connections, as get_connections lists them."""
        return self.rpc.get_connections().get('connections', [])

    def connection_count(self):
        return len(self.connections())

    def cleanup(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process = None
