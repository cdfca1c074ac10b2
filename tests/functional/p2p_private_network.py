#!/usr/bin/python3
"""The private test network: A, B and C on 127.0.0.1, .2 and .3 (regtest,
fixed difficulty 1), B and C with A as their only peer.

Steps: the three connect and share A's chain; A mines with generateblocks
and B and C reach its height and top hash; C is killed with SIGKILL while it
syncs 600 blocks and catches up after a restart on its kept store;
transfers the test wallet signs, spending what A mined to the test account,
are sent to B, reach A's pool, are mined by A and seen by all three; C, cut
off by bans set on itself, mines 5 blocks while A mines 10, and reorganises
onto A's chain once reconnected. The scenario is skipped while the node
lacks generateblocks; the ban step alone is skipped, saying so, while it
lacks set_bans."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.rpc import METHOD_NOT_FOUND, RpcError, serves  # noqa: E402
from test_framework.test_base import KavrelTest, Skip  # noqa: E402
from test_framework.util import assert_equal, wait_until  # noqa: E402
from test_framework.wallet import signed_transfers, test_account_address  # noqa: E402

# Transfers the test wallet signs and B relays.
TRANSFERS = 2
# Blocks per generateblocks call: each costs two proof-of-work hashes, slow
# ones while A's dataset is being filled beside them.
MINING_CALL = 20
# The blocks C syncs while it is killed and after its restart.
SYNCED_BLOCKS = 600


class PrivateNetwork(KavrelTest):
    num_nodes = 3
    extra_args = ('--fixed-difficulty', '1')

    def wait_same_chain(self, nodes):
        a = nodes[0]

        def same():
            top = a.top_hash()
            return all(n.top_hash() == top for n in nodes[1:])
        wait_until(same, what='the nodes to share A\'s top')
        return a.height()

    def mine(self, node, blocks):
        """Mines in calls of at most MINING_CALL blocks."""
        while blocks > 0:
            amount = min(blocks, MINING_CALL)
            node.rpc.generateblocks(amount_of_blocks=amount, wallet_address=self.miner_address)
            blocks -= amount

    def transfers_reach_everyone(self):
        """Transfers sent to B reach A's pool, are mined by A and seen by all."""
        a, b, c = self.nodes
        transfers = signed_transfers(b, TRANSFERS)
        assert_equal(len(transfers), TRANSFERS, 'transfers the wallet signed')
        hashes = [h for h, _ in transfers]
        for _, blob in transfers:
            answer = b.rpc.path('/send_raw_transaction', tx_as_hex=blob, do_not_relay=False)
            assert_equal(answer['status'], 'OK', 'B\'s answer to a transfer (%s)' % answer.get('reason'))

        def in_pool():
            return set(hashes) <= set(a.rpc.path('/get_transaction_pool_hashes').get('tx_hashes', []))
        wait_until(in_pool, what='the transfers in A\'s pool')
        self.log('%d transfers sent to B reached A\'s pool' % TRANSFERS)

        self.mine(a, 1)
        height = self.wait_same_chain(self.nodes)
        for node in self.nodes:
            answer = node.rpc.path('/get_transactions', txs_hashes=hashes)
            assert_equal(answer.get('missed_tx', []), [], 'transfers node %d misses' % node.index)
            assert_equal([(t['in_pool'], t['block_height']) for t in answer['txs']], [(False, height - 1)] * TRANSFERS,
                         'where node %d has the transfers' % node.index)
        self.log('the transfers were mined at height %d and every node has them' % (height - 1))

    def run_test(self):
        a, b, c = self.nodes
        self.miner_address = test_account_address()
        # A hashes every block it mines twice, one after the other: in light
        # mode that is most of the script's time. With the dataset (filled
        # beside the mining, which goes on in light mode until it is ready)
        # A's hashes take a fraction of it, and B and C, hashing in light
        # mode, check that both modes agree on every block.
        a.env['KAVREL_RANDOMX_FULL_MEM'] = '1'
        self.connect(b, a)
        self.connect(c, a)
        for node in self.nodes:
            node.start()
        if not serves(a, 'generateblocks'):
            raise Skip('the node does not serve generateblocks yet')
        # A counts a connection from its start, its peer once the handshake
        # answer is in: wait for both sides.
        wait_until(lambda: a.rpc.get_info()['incoming_connections_count'] == 2,
                   what='B and C to connect to A')
        for node in (b, c):
            wait_until(lambda: node.rpc.get_info()['outgoing_connections_count'] == 1,
                       what='node %d\'s outgoing connection to A' % node.index)
        self.wait_same_chain(self.nodes)
        self.log('A, B and C connected on one chain')

        self.mine(a, 20)
        assert_equal(self.wait_same_chain(self.nodes), 21, 'height after 20 mined blocks')
        self.log('B and C follow A\'s 20 blocks')

        # C is killed while it syncs 600 blocks (some thirty spans of the
        # block download, each block's proof of work checked in light mode),
        # and catches up after a restart.
        c.stop()
        self.mine(a, SYNCED_BLOCKS)
        c.start(['--keep-fakechain'])
        wait_until(lambda: c.height() > 30, what='C to start syncing')
        c.kill()
        self.log('C killed while syncing, %d blocks behind' % (a.height() - 30))
        c.start(['--keep-fakechain'])
        # B follows A's 600 blocks one relayed block at a time; on a loaded
        # machine it can still be working through them here, with A's timed
        # syncs queued behind, so the transfers wait for B too.
        self.wait_same_chain(self.nodes)
        self.log('C caught up after SIGKILL')

        self.transfers_reach_everyone()

        # C bans both addresses the others arrive from, mines alone, then rejoins.
        # The test's own calls to C leave from C's address, which C does not
        # ban; from the default source (127.0.0.1) they would be refused too.
        c.rpc.source = c.ip
        bans = [{'host': ip, 'ban': True, 'seconds': 3600} for ip in ('127.0.0.1', '127.0.0.2')]
        try:
            c.rpc.set_bans(bans=bans)
        except RpcError as e:
            if e.code != METHOD_NOT_FOUND:
                raise
            self.log('ban step skipped: set_bans answers "Method not found"')
            for node in self.nodes:
                node.stop()
            return
        wait_until(lambda: c.rpc.get_info()['outgoing_connections_count'] == 0
                   and c.rpc.get_info()['incoming_connections_count'] == 0, what='C to be cut off')
        c.mark_log()
        self.mine(c, 5)
        self.mine(a, 10)
        c.rpc.set_bans(bans=[dict(ban, ban=False) for ban in bans])
        self.wait_same_chain([a, b, c])
        c.wait_for_log('###### REORGANIZE on height: ')
        self.log('C reorganised onto A\'s chain')
        for node in self.nodes:
            node.stop()


if __name__ == '__main__':
    PrivateNetwork().main()
