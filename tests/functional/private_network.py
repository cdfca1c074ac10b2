#!/usr/bin/python3
"""The private test network: A, B and C on 127.0.0.1, .2 and .3 (regtest,
fixed difficulty 1), B and C with A as their only peer.

Steps: the three connect and share A's chain; A mines with generateblocks
and B and C reach its height and top hash; C is killed with SIGKILL while it
syncs 2,000 blocks and catches up after a restart on its kept store; C,
cut off by bans set on itself, mines 5 blocks while A mines 10, and
reorganises onto A's chain once reconnected. The whole scenario is skipped
while the node lacks one of the JSON-RPC methods it drives."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.node import kavreld_path  # noqa: E402
from test_framework.rpc import RpcError  # noqa: E402
from test_framework.test_base import KavrelTest, Skip  # noqa: E402
from test_framework.util import assert_equal, wait_until  # noqa: E402

# The node's JSON-RPC methods the scenario drives.
NEEDED_METHODS = ('generateblocks', 'set_bans')


def test_account_address():
    """The main address of the test account, from the test program that
    later signs transactions spending what was mined to it."""
    program = os.environ.get('KAVREL_TEST_WALLET', os.path.join(os.path.dirname(kavreld_path()), '..', '..',
                                                                'tests', 'functional_wallet'))
    if not os.path.exists(program):
        raise Skip('the test wallet program is not built yet')
    return subprocess.run([program, 'address'], check=True, stdout=subprocess.PIPE).stdout.decode().strip()


def has_method(node, method):
    try:
        node.rpc.call(method)
    except RpcError as e:
        return e.code != -32601
    return True


class PrivateNetwork(KavrelTest):
    num_nodes = 3
    extra_args = ('--fixed-difficulty', '1')

    def wait_same_chain(self, nodes, timeout=120):
        a = nodes[0]

        def same():
            top = a.top_hash()
            return all(n.top_hash() == top for n in nodes[1:])
        wait_until(same, timeout, what='the nodes to share A\'s top')
        return a.height()

    def mine(self, node, blocks):
        return node.rpc.generateblocks(amount_of_blocks=blocks, wallet_address=self.miner_address)

    def run_test(self):
        a, b, c = self.nodes
        a.start(['--offline'])
        missing = [m for m in NEEDED_METHODS if not has_method(a, m)]
        a.stop()
        if missing:
            raise Skip('the node does not serve %s yet' % ', '.join(missing))
        self.miner_address = test_account_address()
        self.connect(b, a)
        self.connect(c, a)
        for node in self.nodes:
            node.start()
        wait_until(lambda: a.rpc.get_info()['incoming_connections_count'] == 2, 60,
                   what='B and C to connect to A')
        for node in (b, c):
            assert_equal(node.rpc.get_info()['outgoing_connections_count'], 1, 'outgoing connections')
        self.wait_same_chain(self.nodes)
        self.log('A, B and C connected on one chain')

        self.mine(a, 20)
        assert_equal(self.wait_same_chain(self.nodes), 21, 'height after 20 mined blocks')
        self.log('B and C follow A\'s 20 blocks')

        # C is killed while it syncs 2,000 blocks, and catches up after a restart.
        c.stop()
        self.mine(a, 2000)
        c.start(['--keep-fakechain'])
        wait_until(lambda: c.height() > 30, 120, what='C to start syncing')
        c.kill()
        self.log('C killed while syncing, %d blocks behind' % (a.height() - 30))
        c.start(['--keep-fakechain'])
        self.wait_same_chain([a, c], 240)
        self.log('C caught up after SIGKILL')

        # C bans both addresses the others arrive from, mines alone, then rejoins.
        bans = [{'host': ip, 'ban': True, 'seconds': 3600} for ip in ('127.0.0.1', '127.0.0.2')]
        c.rpc.set_bans(bans=bans)
        wait_until(lambda: c.rpc.get_info()['outgoing_connections_count'] == 0
                   and c.rpc.get_info()['incoming_connections_count'] == 0, 60, what='C to be cut off')
        c.mark_log()
        self.mine(c, 5)
        self.mine(a, 10)
        c.rpc.set_bans(bans=[dict(ban, ban=False) for ban in bans])
        self.wait_same_chain([a, b, c], 120)
        c.wait_for_log('###### REORGANIZE on height: ')
        self.log('C reorganised onto A\'s chain')
        for node in self.nodes:
            node.stop()


if __name__ == '__main__':
    PrivateNetwork().main()
