"""The wiring of a private test network: one network namespace per host, a
peer-to-peer bridge and a control bridge in the namespace of the run,
links delayed by vde_switch and wirefilter, and losses and partitions by
nftables inside each host's namespace.

Every name the run creates (namespaces, links, bridges, nft tables) starts
with its prefix, "kvn" and a few characters of its own, so two runs on one
machine never meet. Everything started is ended by its process id, and
`close` removes everything created, also after a failure half way.

Addresses: host i (from 0) has 198.18.(i // 250).(i % 250 + 1) on the
peer-to-peer bridge and 198.19.(same) on the control bridge; the run's own
namespace holds 198.19.255.254 to reach the hosts' RPC. Both lie in
198.18.0.0/15, set aside for benchmark networks: public-looking, so the nodes
share them in their peer lists, and never routed beyond the namespaces.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'functional'))
from test_framework.util import PATIENCE_S  # noqa: E402

P2P_NET = '198.18'
CONTROL_NET = '198.19'
CONTROL_SELF = '198.19.255.254'
# Where a host's processes run: inside its namespace.
NETNS_EXEC = ('ip', 'netns', 'exec')


def run(*command, stdin=None):
    """Runs an administration command; its failure is the harness's."""
    done = subprocess.run(command, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise RuntimeError('%s failed (%d): %s' % (' '.join(command), done.returncode,
                                                   done.stderr.decode('utf-8', 'replace').strip()[:400]))
    return done.stdout.decode()


def host_suffix(index):
    return '%d.%d' % (index // 250, index % 250 + 1)


class Host:
    """One namespace with one link on each bridge."""

    def __init__(self, lab, index):
        self.lab = lab
        self.index = index
        self.netns = '%s-%d' % (lab.prefix, index)
        self.p2p_ip = '%s.%s' % (P2P_NET, host_suffix(index))
        self.control_ip = '%s.%s' % (CONTROL_NET, host_suffix(index))
        # The run-side ends of the two links (names of at most 15 characters).
        self.p2p_link = '%sp%d' % (lab.prefix, index)
        self.control_link = '%sc%d' % (lab.prefix, index)
        self.delayed = False
        self.wirefilter = None  # its Popen once delayed: takes new delays on its standard input
        self.delay_ms = (0, 0)  # the link's delay and jitter now

    def command(self, *command):
        """`command` as run inside this host's namespace."""
        return list(NETNS_EXEC) + [self.netns] + list(command)

    def nft(self, script):
        run(*self.command('nft', '-f', '-'), stdin=script.encode())


class Lab:
    """A run's namespaces, bridges, links, filters and helper processes."""

    def __init__(self, hosts, work_dir=None):
        # The process id, at most 6 hexadecimal digits (pid_max is 2^22): a
        # link's name, prefix, one letter and a host's index, fits the
        # kernel's 15 characters up to host 999.
        self.prefix = 'kvn%x' % os.getpid()
        self.work_dir = work_dir or tempfile.mkdtemp(prefix=self.prefix + '-')
        self.p2p_bridge = self.prefix + 'p'
        self.control_bridge = self.prefix + 'c'
        self.hosts = []
        self.helpers = []  # Popen objects of vde_switch and wirefilter, each leading its own group
        self.links = []    # links made in the run's namespace, removed at close
        self.netns = []    # namespaces made, removed at close
        try:
            self._bridge(self.p2p_bridge)
            self._bridge(self.control_bridge)
            run('ip', 'addr', 'add', CONTROL_SELF + '/16', 'dev', self.control_bridge)
            for index in range(hosts):
                self._add_host(index)
        except BaseException:
            self.close()
            raise

    def _bridge(self, name):
        run('ip', 'link', 'add', name, 'type', 'bridge')
        self.links.append(name)
        # No spanning tree, no forwarding delay: a port forwards at once.
        run('ip', 'link', 'set', name, 'type', 'bridge', 'stp_state', '0', 'forward_delay', '0')
        run('ip', 'link', 'set', name, 'up')

    def _add_host(self, index):
        host = Host(self, index)
        run('ip', 'netns', 'add', host.netns)
        self.netns.append(host.netns)
        run(*host.command('ip', 'link', 'set', 'lo', 'up'))
        for link, inner, bridge, address in ((host.p2p_link, 'p2p', self.p2p_bridge, host.p2p_ip),
                                             (host.control_link, 'control', self.control_bridge, host.control_ip)):
            run('ip', 'link', 'add', link, 'type', 'veth', 'peer', 'name', inner, 'netns', host.netns)
            self.links.append(link)
            run('ip', 'link', 'set', link, 'master', bridge, 'up')
            run(*host.command('ip', 'addr', 'add', address + '/16', 'dev', inner))
            run(*host.command('ip', 'link', 'set', inner, 'up'))
        # One table per host for losses and partitions; its sets start empty.
        host.nft('''table inet %(t)s {
  set cut { type ipv4_addr; }
  chain input { type filter hook input priority 0; policy accept;
    ip saddr @cut drop; }
  chain output { type filter hook output priority 0; policy accept;
    ip daddr @cut drop; }
}
''' % {'t': self.prefix})
        self.hosts.append(host)

    # Delay ---------------------------------------------------------------

    def delay(self, host, ms, jitter_ms=0):
        """Delays both directions of `host`'s peer-to-peer link by `ms`
        (plus up to `jitter_ms`): the host's link moves to a bridge of its
        own with tap A, vde_switch hubs A, and wirefilter carries the
        packets between the hub and tap B on the network's bridge. Two
        delayed hosts see each other 2 * ms apart."""
        assert not host.delayed, 'host %d is delayed already' % host.index
        own = '%sb%d' % (self.prefix, host.index)
        tap_a, tap_b = '%sa%d' % (self.prefix, host.index), '%st%d' % (self.prefix, host.index)
        self._bridge(own)
        for tap in (tap_a, tap_b):
            run('ip', 'tuntap', 'add', 'dev', tap, 'mode', 'tap')
            self.links.append(tap)
        run('ip', 'link', 'set', host.p2p_link, 'master', own)
        run('ip', 'link', 'set', tap_a, 'master', own, 'up')
        run('ip', 'link', 'set', tap_b, 'master', self.p2p_bridge, 'up')
        sock = os.path.join(self.work_dir, 'vde%d' % host.index)
        spec = '%d+%d' % (ms, jitter_ms) if jitter_ms else str(ms)
        self._helper('vde%d' % host.index, ['vde_switch', '--hub', '--tap', tap_a, '--sock', sock])
        host.wirefilter = self._helper('wirefilter%d' % host.index,
                                       ['wirefilter', '-v', '%s:tap://%s' % (sock, tap_b), '-d', spec], wait_for=sock)
        host.delayed = True
        host.delay_ms = (ms, jitter_ms)

    def set_delay(self, host, ms, jitter_ms=0):
        """Changes the delay of `host`'s link while the run goes on: the
        first time by putting a filter into the link, later by telling the
        filter (its console is its standard input). Returns the delay and
        jitter the link had, for putting them back."""
        before = host.delay_ms
        if not host.delayed:
            self.delay(host, ms, jitter_ms)
            return before
        spec = '%d+%d' % (ms, jitter_ms) if jitter_ms else str(ms)
        host.wirefilter.stdin.write(b'delay %s\n' % spec.encode())
        host.wirefilter.stdin.flush()
        host.delay_ms = (ms, jitter_ms)
        return before

    def _helper(self, name, command, wait_for=None):
        if wait_for is not None:
            # wirefilter needs the switch's socket folder to exist.
            end = time.monotonic() + PATIENCE_S
            while not os.path.exists(os.path.join(wait_for, 'ctl')) and time.monotonic() < end:
                time.sleep(0.02)
        # Both read commands from their standard input and end at its end: a
        # pipe kept open for the run holds them.
        log = open(os.path.join(self.work_dir, name + '.log'), 'ab')
        helper = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT,
                                  start_new_session=True)
        self.helpers.append(helper)
        log.close()
        return helper

    def connect_ms(self, host, address, port, tries=5):
        """The fastest of `tries` TCP connects from `host` to `address`:
        one round trip over the links in between (the fastest, since a busy
        machine only ever adds to it)."""
        probe = ('import socket, time\n'
                 'best = None\n'
                 'for _ in range(%d):\n'
                 '    started = time.monotonic()\n'
                 '    socket.create_connection((%r, %d), timeout=%d).close()\n'
                 '    taken = (time.monotonic() - started) * 1000\n'
                 '    best = taken if best is None else min(best, taken)\n'
                 'print(best)\n') % (tries, address, port, PATIENCE_S)
        return float(run(*host.command('/usr/bin/python3', '-c', probe)))

    # Losses and partitions -------------------------------------------------

    def cut(self, host, others):
        """Drops every packet between `host` and each of `others` (both ways
        are filtered on `host`'s side only; cut both sides for a clean cut)."""
        if others:
            host.nft('add element inet %s cut { %s }\n' % (self.prefix, ', '.join(o.p2p_ip for o in others)))

    def heal(self, host):
        host.nft('flush set inet %s cut\n' % self.prefix)

    def partition(self, group_a, group_b):
        for host in group_a:
            self.cut(host, group_b)
        for host in group_b:
            self.cut(host, group_a)

    def heal_all(self):
        for host in self.hosts:
            self.heal(host)

    def loss(self, host, percent):
        """Drops `percent` % of the packets arriving at `host` on its
        peer-to-peer link, at random."""
        host.nft('add rule inet %s input iifname "p2p" numgen random mod 100 < %d drop\n' % (self.prefix, percent))

    # Closing ---------------------------------------------------------------

    def close(self):
        """Ends every helper by its process group and removes every link and
        namespace this run made; keeps going past what fails."""
        for helper in self.helpers:
            if helper.poll() is None:
                try:
                    os.killpg(helper.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            helper.wait()
        self.helpers = []
        for link in reversed(self.links):
            subprocess.run(['ip', 'link', 'del', link], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.links = []
        for netns in reversed(self.netns):
            subprocess.run(['ip', 'netns', 'del', netns], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.netns = []

    def remove_work_dir(self):
        shutil.rmtree(self.work_dir, ignore_errors=True)
