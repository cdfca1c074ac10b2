"""Real kavreld nodes on the hosts of a Lab: each binds peer-to-peer to its
host's p2p address and RPC to its control address, knows only the peers it
is given with --add-peer and learns the rest from peer-list exchange.
A Network keeps the nodes, the faults it caused and what every node left
behind (exit status, warning and error lines, resident memory)."""
import os
import random
import re
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'functional'))
from test_framework.node import P2P_PORT, RPC_PORT, Node  # noqa: E402
from test_framework.rpc import RpcProxy  # noqa: E402
from test_framework.util import PATIENCE_S, TestFailure, wait_until  # noqa: E402

# A warning or error line of the node's log: date, thread, level, category,
# place and text, separated by tabs.
PROBLEM_LINE = re.compile(r'^[^\t]*\t[^\t]*\t(WARNING|ERROR)\t(.*)$')
# Bound on the log lines kept per node: a flood of them must not fill the report.
PROBLEMS_KEPT = 40


class NetNode(Node):
    def __init__(self, index, host, folder, extra_args=()):
        super().__init__(index, host.p2p_ip, folder, extra_args)
        self.host = host
        self.rpc = RpcProxy(host.control_ip, RPC_PORT)
        self.add_peers = []
        self.exits = []        # exit statuses of every run that ended
        self.peak_rss_kib = 0  # largest resident size seen

    def args(self, extra=()):
        base = ['--regtest', '--non-interactive', '--data-dir', self.data_dir,
                '--p2p-bind-ip', self.host.p2p_ip, '--rpc-bind-ip', self.host.control_ip, '--confirm-external-bind',
                '--rpc-ssl', 'disabled', '--no-zmq', '--no-igd', '--check-updates', 'disabled',
                '--disable-dns-checkpoints', '--log-level', '1']
        for peer in self.add_peers:
            base += ['--add-peer', '%s:%d' % (peer.host.p2p_ip, P2P_PORT)]
        return base + self.extra_args + list(extra)

    def command(self, extra=()):
        return self.host.command(*super().command(extra))

    def running(self):
        return self.process is not None and self.process.poll() is None

    def sample_rss(self):
        """Reads the node's resident size (kernel's high-water mark)."""
        if not self.running():
            return 0
        try:
            with open('/proc/%d/status' % self.process.pid) as f:
                for line in f:
                    if line.startswith('VmHWM:'):
                        self.peak_rss_kib = max(self.peak_rss_kib, int(line.split()[1]))
                    if line.startswith('VmRSS:'):
                        return int(line.split()[1])
        except FileNotFoundError:
            pass
        return 0

    def freeze(self):
        """Stops the process (SIGSTOP): a peer that holds its connections
        and answers nothing."""
        self.process.send_signal(signal.SIGSTOP)

    def thaw(self):
        self.process.send_signal(signal.SIGCONT)

    def kill(self):
        self.sample_rss()
        super().kill()
        self.exits.append(-signal.SIGKILL)

    def _wait_exit(self, timeout, expected):
        self.sample_rss()
        process = self.process
        try:
            super()._wait_exit(timeout, expected)
        finally:
            self.exits.append(process.returncode)

    def problems(self):
        """The warning and error lines of every run of the node, escaped and
        bounded."""
        found = []
        for line in self.log_text().splitlines():
            match = PROBLEM_LINE.match(line)
            if match:
                found.append('%s %s' % (match.group(1), match.group(2)[:300].encode('unicode_escape').decode()))
        return found[-PROBLEMS_KEPT:]

    def white_peers(self):
        return {p['host'] for p in self.rpc.path('/get_peer_list').get('white_list', [])}


class Network:
    """`count` nodes on the lab's first hosts. `seeds(i)` gives the indexes
    node i starts knowing (by default: the node before it and, for every
    third node, node 0)."""

    def __init__(self, lab, folder, count, extra_args=(), seeds=None, rng=None):
        self.lab = lab
        self.rng = rng or random.Random(1)
        self.nodes = [NetNode(i, lab.hosts[i], folder, extra_args) for i in range(count)]
        seeds = seeds or default_seeds
        for node in self.nodes:
            node.add_peers = [self.nodes[j] for j in seeds(node.index)]

    def start(self, nodes=None, extra=()):
        """Starts the nodes without waiting, then waits for each one's RPC."""
        nodes = nodes if nodes is not None else self.nodes
        for node in nodes:
            node.start(extra, wait=False)
        for node in nodes:
            node.wait_for_rpc()

    def heights(self, nodes=None):
        return [n.height() for n in (nodes or self.nodes)]

    def tops(self, nodes=None):
        return {n.index: n.top_hash() for n in (nodes or self.nodes)}

    def wait_same_top(self, nodes=None, timeout=PATIENCE_S, height=None, what='the nodes to share one top'):
        nodes = nodes or self.nodes

        def same():
            tops = set()
            for node in nodes:
                info = node.rpc.get_info()
                if height is not None and info['height'] < height:
                    return False
                tops.add(info['top_block_hash'])
            return len(tops) == 1 and tops.pop()
        return wait_until(same, timeout, interval=0.2, what=what)

    def sample_rss(self):
        for node in self.nodes:
            node.sample_rss()

    def stop_all(self):
        """Stops every running node cleanly; each must exit with status 0."""
        failures = []
        for node in self.nodes:
            if node.running():
                node.process.send_signal(signal.SIGTERM)
        for node in self.nodes:
            if node.process is not None:
                try:
                    node._wait_exit(PATIENCE_S, expected=0)
                except TestFailure as e:
                    failures.append(str(e))
        if failures:
            raise TestFailure('; '.join(failures))

    def cleanup(self):
        for node in self.nodes:
            node.cleanup()

    def report(self):
        """One line per node: exit statuses, peak memory, and its warning and
        error lines."""
        lines = []
        for node in self.nodes:
            lines.append('node %d exits %s peak RSS %.1f MiB' % (node.index, node.exits, node.peak_rss_kib / 1024))
            lines += ['  ' + p for p in node.problems()]
        return '\n'.join(lines)


def default_seeds(index):
    if index == 0:
        return []
    return sorted({index - 1, 0}) if index % 3 == 0 else [index - 1]


def mine(node, blocks, address, timeout=PATIENCE_S):
    """Mines `blocks` on `node` in one call, however long its handler works:
    that time is the node's, and no deadline of the client's cuts the
    answer. A node answers BUSY until it counts itself synchronised (after
    its first handshakes): the call is retried until `timeout`, and the
    answer to one may take as long."""
    miner = RpcProxy(node.host.control_ip, RPC_PORT, timeout=timeout)
    wait_until(lambda: miner.generateblocks(amount_of_blocks=blocks, wallet_address=address)['status'] == 'OK',
               timeout, interval=0.2, what='node %d to mine' % node.index)


def poll_until(predicate, what, timeout=PATIENCE_S, interval=0.2):
    return wait_until(predicate, timeout, interval=interval, what=what)


def monotonic_ms():
    return time.monotonic() * 1000
