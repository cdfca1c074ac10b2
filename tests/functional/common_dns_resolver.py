#!/usr/bin/python3
"""Name look-ups go to the operator's resolver and nowhere else. The node
runs in a network namespace of its own whose resolv.conf names one resolver,
tests/models/dns_answer_server.py in a second namespace at the other end of
a veth pair; the node's namespace routes everything else that way too, and
its nftables output chain counts what goes to the resolver's port 53 and
drops (and counts) whatever goes anywhere else. Without DNS_PUBLIC, a
one-shot `kavreld start_mining <alias> 1` against the node looks the alias
up: the question reaches the resolver, nothing else leaves the namespace,
and the command ends (the answer is not signed, so the alias is refused).
The name lies under .example, outside every zone the resolver library
answers itself (.invalid, .test, .localhost, .onion, home.arpa).

Skipped (77) when not run as root or when network namespaces cannot be made.
Namespace names start with $KAVREL_NETNS_PREFIX (default "kvdns") and the
process id."""
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from test_framework.namespaces import (make_namespace, remove_namespace, require_root, run,  # noqa: E402
                                       run_over_link)
from test_framework.node import Node, kavreld_path  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import PATIENCE_S, TestFailure, assert_equal, assert_true, wait_until  # noqa: E402

NODE_IP, RESOLVER_IP = '198.18.53.1', '198.18.53.2'
ALIAS = 'donate@kavrel.example'
NAME = 'donate.kavrel.example'
TYPE_TXT = 16
RECORD = 'oa1:kvl recipient_address=%s; recipient_name=donations;' % ('K' * 95)
# Before the look-up stayed with the system's resolver, the command still
# waited on the public resolvers after 60 s (what it sent them is counted
# all the same).
ONE_SHOT_TIMEOUT_S = PATIENCE_S
DNS_SERVER = os.path.join(HERE, '..', 'models', 'dns_answer_server.py')


class ResolverLink:
    """The node's namespace and the resolver's, joined by a veth pair; the
    node's resolv.conf, route and counters; the resolver's process."""

    def __init__(self, folder):
        prefix = '%s-%d' % (os.environ.get('KAVREL_NETNS_PREFIX', 'kvdns'), os.getpid())
        self.node_ns, self.resolver_ns = prefix + '-node', prefix + '-dns'
        self.folder = folder
        self.etc = '/etc/netns/' + self.node_ns
        self.queries_path = os.path.join(folder, 'queries')
        self.namespaces = []
        self.server = None

    def build(self):
        for ns in (self.node_ns, self.resolver_ns):
            self.namespaces.append(ns)
            make_namespace(ns)
            # No IPv6: its neighbour and router messages would be counted as
            # traffic of the node.
            run('ip', 'netns', 'exec', ns, 'sysctl', '-q', '-w', 'net.ipv6.conf.all.disable_ipv6=1',
                'net.ipv6.conf.default.disable_ipv6=1')
        run('ip', '-n', self.node_ns, 'link', 'add', 'veth0', 'type', 'veth', 'peer', 'name', 'veth0', 'netns',
            self.resolver_ns)
        for ns, ip in ((self.node_ns, NODE_IP), (self.resolver_ns, RESOLVER_IP)):
            run('ip', '-n', ns, 'addr', 'add', ip + '/24', 'dev', 'veth0')
            run('ip', '-n', ns, 'link', 'set', 'veth0', 'up')
        # Every address beyond the link goes its way, as through a gateway:
        # a look-up that went elsewhere would leave and be counted.
        run('ip', '-n', self.node_ns, 'route', 'add', 'default', 'via', RESOLVER_IP)
        run('ip', 'netns', 'exec', self.node_ns, 'nft', '-f', '-', stdin=('''table inet watch {
  counter to_resolver {}
  counter elsewhere {}
  chain output {
    type filter hook output priority 0; policy accept;
    oifname "lo" accept
    ip daddr %(r)s udp dport 53 counter name to_resolver accept
    ip daddr %(r)s tcp dport 53 counter name to_resolver accept
    counter name elsewhere drop
  }
}
''' % {'r': RESOLVER_IP}).encode())
        # `ip netns exec` puts this file over /etc/resolv.conf.
        os.makedirs(self.etc)
        with open(os.path.join(self.etc, 'resolv.conf'), 'w') as f:
            f.write('nameserver %s\n' % RESOLVER_IP)
        ready = os.path.join(self.folder, 'resolver-ready')
        log = open(os.path.join(self.folder, 'resolver.log'), 'wb')
        self.server = subprocess.Popen(
            ['ip', 'netns', 'exec', self.resolver_ns, '/usr/bin/python3', DNS_SERVER, '--address', RESOLVER_IP,
             '--txt', NAME + '=' + RECORD, '--log', self.queries_path, '--ready', ready],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        log.close()
        wait_until(lambda: os.path.exists(ready), what='the resolver to listen')

    def packets(self, counter):
        listed = subprocess.run(['ip', 'netns', 'exec', self.node_ns, 'nft', 'list', 'counter', 'inet', 'watch',
                                 counter], check=True, capture_output=True, text=True).stdout
        return int(re.search(r'packets (\d+)', listed).group(1))

    def queries(self):
        try:
            with open(self.queries_path) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def close(self):
        if self.server is not None and self.server.poll() is None:
            self.server.kill()
        if self.server is not None:
            self.server.wait()
        shutil.rmtree(self.etc, ignore_errors=True)
        for ns in self.namespaces:
            remove_namespace(ns)


class NodeInNamespace(Node):
    """A node started through `ip netns exec`, which gives it the
    namespace's resolv.conf as well as its network."""

    def __init__(self, namespace, *args):
        super().__init__(*args)
        self.namespace = namespace

    def command(self, extra=()):
        return ['ip', 'netns', 'exec', self.namespace] + super().command(extra)


class NodeDnsResolver(KavrelTest):
    num_nodes = 0

    def run_test(self):
        require_root()
        if not shutil.which('nft'):
            raise TestFailure('nft is missing: scripts/install-deps.sh installs it')
        run_over_link(self, ResolverLink(self.folder))

    def with_link(self, link):
        # The node's RPC server listens on the loopback of its namespace.
        node = NodeInNamespace(link.node_ns, 0, '127.0.0.1', self.folder, ('--offline',))
        self.nodes = [node]
        node.start()
        self.alias_look_up(link, node)
        node.stop()

    def alias_look_up(self, link, node):
        env = {k: v for k, v in os.environ.items() if k != 'DNS_PUBLIC'}
        started = time.monotonic()
        try:
            done = subprocess.run(['ip', 'netns', 'exec', link.node_ns, kavreld_path(), '--regtest', '--data-dir',
                                   node.data_dir, '--rpc-bind-ip', node.ip, 'start_mining', ALIAS, '1'],
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=ONE_SHOT_TIMEOUT_S, env=env)
        except subprocess.TimeoutExpired:
            raise TestFailure('start_mining %s still waited after %d s; asked of the resolver: %r; %d packets '
                              'elsewhere' % (ALIAS, ONE_SHOT_TIMEOUT_S, link.queries(), link.packets('elsewhere')))
        seconds = time.monotonic() - started
        output = (done.stdout + done.stderr).decode('utf-8', 'replace')
        queries, to_resolver, elsewhere = link.queries(), link.packets('to_resolver'), link.packets('elsewhere')
        self.log('start_mining %s: status %d in %.1f s; the resolver was asked %r; %d packets to it, %d elsewhere' %
                 (ALIAS, done.returncode, seconds, queries, to_resolver, elsewhere))
        assert_true('%s %d' % (NAME, TYPE_TXT) in queries, 'the alias\'s TXT records asked of the resolver')
        assert_true(to_resolver > 0, 'packets to the resolver')
        assert_equal(elsewhere, 0, 'packets that went anywhere but to the resolver')
        # The records are not signed: the alias is refused, as any alias
        # whose answer does not validate.
        assert_equal(done.returncode, 0, 'status of the one-shot command')
        assert_true('Target account address has wrong format.' in output, 'the refusal: %r' % output)


if __name__ == '__main__':
    NodeDnsResolver().main()
