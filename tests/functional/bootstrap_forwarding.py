#!/usr/bin/python3
"""A node that is behind answers through a bootstrap daemon until it catches up.

A (127.0.77.1) mines a regtest chain alone. B (127.0.77.2) has no peers and
A's RPC port as its bootstrap daemon. While B is more than 10 blocks behind,
it answers the forwardable calls in their three shapes (a plain JSON path, a
binary path, a JSON-RPC method) with A's values marked untrusted, and its
get_info says which daemon answered and how far B itself is. B then mines
with generateblocks (never forwarded) to within 10 blocks of A; at the next
height check, which comes more than 30 s after the previous one, it stops
forwarding and answers itself, and does not go back to A when A pulls ahead
again."""
import http.client
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, '..', 'scripts'))
from test_framework.node import RPC_PORT  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import TestFailure, assert_equal, assert_true, wait_until  # noqa: E402
import address_oracle  # noqa: E402
import keys_model  # noqa: E402
import portable_storage_model as ps  # noqa: E402

FAKECHAIN = 3
# The node forwards while the daemon is strictly more than this many blocks ahead.
LEAD = 10
# A height check is made when more than this many seconds passed since the last.
CHECK_INTERVAL = 30


def miner_address():
    spend = keys_model.mul_base(0x1234567)
    view = keys_model.mul_base(0x89abcdef)
    return address_oracle.address_text(FAKECHAIN, 'standard', spend, view, None)


def post_binary(node, path, section):
    """The root section of the node's binary answer to a binary request."""
    conn = http.client.HTTPConnection(node.ip, RPC_PORT, timeout=60)
    try:
        conn.request('POST', path, ps.store_to_binary(section), {'Content-Type': 'application/octet-stream'})
        response = conn.getresponse()
        body = response.read()
    finally:
        conn.close()
    assert_equal(response.status, 200, 'HTTP status of ' + path)
    return ps.load_from_binary(body)


def entry_value(section, name):
    return section[name.encode()][1]


class BootstrapForwarding(KavrelTest):
    num_nodes = 2
    ip_prefix = '127.0.77.'
    extra_args = ('--offline', '--fixed-difficulty', '1')

    def mine(self, node, blocks):
        node.rpc.generateblocks(amount_of_blocks=blocks, wallet_address=self.address)

    def getblocks_from_genesis(self, node, genesis):
        request = {b'block_ids': ('str', bytes.fromhex(genesis)), b'start_height': ('u64', 0),
                   b'prune': ('bool', True)}
        return post_binary(node, '/getblocks.bin', request)

    def check_forwarded(self, a, b):
        """B's answers are A's, marked untrusted, in every call shape."""
        a_height = a.rpc.path('/getheight')
        b_height = b.rpc.path('/getheight')
        assert_equal(b_height['height'], a_height['height'], 'forwarded /getheight')
        assert_equal(b_height['hash'], a_height['hash'], 'forwarded top hash')
        assert_equal((a_height['untrusted'], b_height['untrusted']), (False, True), 'untrusted flags')

        genesis = a.rpc.getblockheaderbyheight(height=0)['block_header']['hash']
        direct = self.getblocks_from_genesis(a, genesis)
        forwarded = self.getblocks_from_genesis(b, genesis)
        assert_equal(entry_value(forwarded, 'status'), b'OK', 'forwarded /getblocks.bin status')
        assert_equal(entry_value(forwarded, 'untrusted'), True, 'forwarded /getblocks.bin untrusted')
        for key in ('blocks', 'start_height', 'current_height'):
            assert_equal(forwarded.get(key.encode()), direct.get(key.encode()), 'forwarded /getblocks.bin ' + key)
        assert_equal(len(entry_value(forwarded, 'blocks').items), self.a_height, 'blocks from genesis')

        direct_headers = a.rpc.getblockheadersrange(start_height=1, end_height=5)
        headers = b.rpc.getblockheadersrange(start_height=1, end_height=5)
        assert_equal(headers['headers'], direct_headers['headers'], 'forwarded getblockheadersrange')
        assert_equal(headers['untrusted'], True, 'forwarded getblockheadersrange untrusted')

        info = b.rpc.get_info()
        assert_equal(info['height'], self.a_height, 'forwarded get_info height')
        assert_equal(info['untrusted'], True, 'forwarded get_info untrusted')
        assert_equal(info['bootstrap_daemon_address'], '%s:%d' % (a.ip, RPC_PORT), 'bootstrap_daemon_address')
        assert_equal(info['height_without_bootstrap'], 1, 'height_without_bootstrap')
        assert_equal(info['was_bootstrap_ever_used'], True, 'was_bootstrap_ever_used')

    def run_test(self):
        a, b = self.nodes
        self.address = miner_address()
        a.start()
        self.mine(a, 30)
        self.a_height = a.height()
        assert_equal(self.a_height, 31, 'A\'s height')

        # B's first forwardable call (its start-up wait asks /get_height)
        # makes the first height check: not before this moment.
        first_check_not_before = time.monotonic()
        b.start(['--bootstrap-daemon-address', '%s:%d' % (a.ip, RPC_PORT)])
        b.wait_for_log('Using the bootstrap daemon (our height: 1, bootstrap daemon\'s height: 31)')
        self.check_forwarded(a, b)
        self.log('B answers with A\'s values, untrusted')

        # generateblocks is served by B itself, never forwarded.
        own_height = self.a_height - LEAD
        self.mine(b, own_height - 1)
        mined_at = time.monotonic()
        b.mark_log()
        answer = b.rpc.path('/getheight')
        if mined_at - first_check_not_before < CHECK_INTERVAL - 5:
            # The last check is not 30 s old yet: B still forwards.
            assert_equal((answer['height'], answer['untrusted']), (self.a_height, True), 'before the re-check')

        def answers_itself():
            time.sleep(0.5)
            return not b.rpc.path('/getheight')['untrusted']
        wait_until(answers_itself, 120, what='B to stop forwarding')
        switched_at = time.monotonic()
        assert_true(switched_at - first_check_not_before > CHECK_INTERVAL,
                    'B stopped forwarding %.1f s after its first check' % (switched_at - first_check_not_before))
        b.assert_log('Not using the bootstrap daemon (our height: %d, bootstrap daemon\'s height: %d)'
                     % (own_height, self.a_height))
        answer = b.rpc.path('/getheight')
        assert_equal((answer['height'], answer['untrusted']), (own_height, False), 'B\'s own height')
        self.log('B answers itself at %d blocks behind' % (self.a_height - own_height))

        # A pulls ahead again: B never goes back to it.
        self.mine(a, 2 * LEAD)
        b.mark_log()
        for _ in range(3):
            answer = b.rpc.path('/getheight')
            assert_equal((answer['height'], answer['untrusted']), (own_height, False), 'after A pulled ahead')
        info = b.rpc.get_info()
        assert_equal((info['height'], info['untrusted'], info['was_bootstrap_ever_used']), (own_height, False, True),
                     'B\'s own get_info')
        b.assert_log('The local daemon is fully synced. Not switching back to the bootstrap daemon')
        if 'Using the bootstrap daemon' in b.log_since_mark():
            raise TestFailure('B checked the daemon\'s height again after it caught up')
        self.log('B stays on its own chain after A pulled ahead')
        b.stop()
        a.stop()


if __name__ == '__main__':
    BootstrapForwarding().main()
