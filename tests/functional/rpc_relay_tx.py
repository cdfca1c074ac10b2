#!/usr/bin/python3
"""Two nodes on loopback, B with A as its only peer: transfers sent to A with
do_not_relay stay in A's pool alone while one sent beside them without it
reaches B; relay_tx on A hands a kept one to the protocol and it reaches
B's pool. A relay_tx naming a bad id and an unknown one beside a kept one answers the
combined -5 message and relays the kept one all the same. The answers that
carry binary strings (output distribution, pool backlog, pool hashes) read
with stock JSON parsers."""
import json
import os
import struct
import sys

import jsonrpclib
import requests

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'models'))
from distribution_reply import leb128_values  # noqa: E402
from test_framework.node import RPC_PORT  # noqa: E402
from test_framework.rpc import RpcError  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import PATIENCE_S, assert_equal, assert_true, wait_until  # noqa: E402
from test_framework.wallet import signed_transfers, test_account_address  # noqa: E402

# Enough coinbase outputs for a ring, the first of them past the 60-block lock.
BLOCKS_TO_MINE = 80
MINING_CALL = 40
ERROR_INTERNAL = -5
UNKNOWN_TXID = 'ab' * 32


def pool_hashes(node):
    return set(node.rpc.path('/get_transaction_pool_hashes').get('tx_hashes', []))


def stock_json(node, path, body):
    """The node's answer read by Python's json module, strict (no raw control
    characters); binary strings come back as their bytes."""
    answer = requests.post('http://%s:%d%s' % (node.ip, RPC_PORT, path), data=json.dumps(body), timeout=PATIENCE_S)
    assert_equal(answer.status_code, 200, 'status of %s' % path)
    return json.loads(answer.content.decode('utf-8', 'surrogateescape'))


def binary(text):
    return text.encode('utf-8', 'surrogateescape')


def backlog_records(node):
    answer = stock_json(node, '/json_rpc', {'jsonrpc': '2.0', 'id': '0', 'method': 'get_txpool_backlog'})
    return binary(answer['result'].get('backlog', ''))


def check_binary_string_answers(node, pool):
    """The answers that carry binary strings, read by stock parsers, give the
    values the plain forms give: the output distribution (jsonrpclib; its
    small per-block counts are control characters), the pool backlog and the
    pool's hashes (Python's json)."""
    server = jsonrpclib.ServerProxy('http://%s:%d/json_rpc' % (node.ip, RPC_PORT))
    plain = server.get_output_distribution(amounts=[0], binary=False)['distributions'][0]['distribution']
    packed = server.get_output_distribution(amounts=[0], binary=True)['distributions'][0]['distribution']
    data = binary(packed)
    assert_equal(list(struct.unpack('<%dQ' % (len(data) // 8), data)), plain, 'binary distribution')
    compressed = server.get_output_distribution(amounts=[0], binary=True, compress=True)['distributions'][0]
    assert_equal(leb128_values(binary(compressed['compressed_data'])), plain, 'compressed distribution')

    # The backlog shows only what the node has passed on: the relayed
    # transfer joins it a moment after the node took it (on a sanitized node
    # the test's next call can come first), and an empty backlog is left out
    # of the answer.
    records = wait_until(lambda: backlog_records(node), what='the relayed transfer in the backlog')
    listed = stock_json(node, '/get_transaction_pool', {})['transactions']
    backlog = sorted(struct.unpack_from('<QQ', records, at) for at in range(0, len(records), 24))
    # The backlog is what the node would relay: no do_not_relay transfers.
    relayable = [tx for tx in listed if not tx['do_not_relay']]
    assert_true(relayable, 'a relayable transfer in the pool')
    assert_equal(backlog, sorted((tx['weight'], tx['fee']) for tx in relayable), 'backlog weights and fees')

    hashes = binary(stock_json(node, '/get_transaction_pool_hashes.bin', {})['tx_hashes'])
    assert_equal({hashes[at:at + 32].hex() for at in range(0, len(hashes), 32)}, pool, 'binary pool hashes')


class NodeRelayTx(KavrelTest):
    num_nodes = 2
    ip_prefix = '127.0.37.'
    extra_args = ('--fixed-difficulty', '1')

    def run_test(self):
        a, b = self.nodes
        miner_address = test_account_address()
        self.connect(b, a)
        for node in self.nodes:
            node.start()
        wait_until(lambda: a.rpc.get_info()['incoming_connections_count'] == 1, what='B to connect to A')

        # A answers BUSY until it counts itself synchronised with B.
        wait_until(lambda: a.rpc.generateblocks(amount_of_blocks=0, wallet_address=miner_address)['status'] == 'OK',
                   what='A to take generateblocks')
        for _ in range(BLOCKS_TO_MINE // MINING_CALL):
            answer = a.rpc.generateblocks(amount_of_blocks=MINING_CALL, wallet_address=miner_address)
            assert_equal((answer['status'], len(answer['blocks'])), ('OK', MINING_CALL), 'generateblocks')
        wait_until(lambda: b.top_hash() == a.top_hash(), what='B to reach A\'s top')
        self.log('A mined %d blocks and B follows' % BLOCKS_TO_MINE)

        kept, other_kept, relayed = signed_transfers(a, 3)
        for (txid, blob), do_not_relay in ((kept, True), (other_kept, True), (relayed, False)):
            answer = a.rpc.path('/send_raw_transaction', tx_as_hex=blob, do_not_relay=do_not_relay)
            assert_equal(answer['status'], 'OK', 'A\'s answer to a transfer (%s)' % answer.get('reason'))
        assert_true({kept[0], other_kept[0], relayed[0]} <= pool_hashes(a), 'the transfers in A\'s pool')
        check_binary_string_answers(a, pool_hashes(a))
        self.log('stock JSON parsers read the binary strings of A\'s answers')
        # The relayed transfer left with the kept ones already in the pool: had
        # they been relayed too, they would have travelled with it.
        wait_until(lambda: relayed[0] in pool_hashes(b), what='the relayed transfer in B\'s pool')
        assert_equal(pool_hashes(b) & {kept[0], other_kept[0]}, set(), 'do_not_relay transfers in B\'s pool')
        self.log('do_not_relay transfers stay in A\'s pool alone')

        assert_equal(a.rpc.relay_tx(txids=[kept[0]])['status'], 'OK', 'relay_tx status')
        wait_until(lambda: kept[0] in pool_hashes(b), what='the kept transfer in B\'s pool')
        self.log('relay_tx put the kept transfer into B\'s pool')

        try:
            a.rpc.relay_tx(txids=['not hex', UNKNOWN_TXID, other_kept[0]])
            raise AssertionError('relay_tx with bad ids answered without an error')
        except RpcError as e:
            assert_equal(e.code, ERROR_INTERNAL, 'code of relay_tx with bad ids')
            assert_equal(e.message, 'invalid transaction id: not hex, transaction not found in pool: ' + UNKNOWN_TXID,
                         'message of relay_tx with bad ids')
        wait_until(lambda: other_kept[0] in pool_hashes(b), what='the other kept transfer in B\'s pool')
        self.log('relay_tx with bad ids still relayed the one it found')
        for node in self.nodes:
            node.stop()


if __name__ == '__main__':
    NodeRelayTx().main()
