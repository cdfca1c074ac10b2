#!/usr/bin/python3
"""A block mined outside the node: on a regtest node at a fixed difficulty
above 1, tests/models/template_miner.py (Debian's librandomx, none of the
node's code) takes get_block_template, checks it against get_miner_data,
searches a nonce itself and submits the block. A nonce that misses the
difficulty is refused with -7 and leaves the chain as it was; calc_pow
gives the library's hash; the accepted block is on top with its nonce."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, '..', 'models'))
from template_miner import Template, call  # noqa: E402
from test_framework.node import Node, RPC_PORT  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import assert_equal, assert_true  # noqa: E402
from test_framework.wallet import test_account_address  # noqa: E402

DIFFICULTY = 16


class NodeExternalMiner(KavrelTest):
    extra_args = ('--fixed-difficulty', str(DIFFICULTY), '--offline')

    def setup_nodes(self):
        # Its own address in the block of this test's relay neighbour.
        self.nodes = [Node(0, '127.0.37.11', self.folder, self.extra_args)]

    def run_test(self):
        [node] = self.nodes
        address = test_account_address()
        node.start()
        url = 'http://%s:%d/json_rpc' % (node.ip, RPC_PORT)
        height = node.height()

        answer, error = call(url, 'get_block_template', {'wallet_address': address, 'reserve_size': 8})
        assert_equal(error, None, 'get_block_template')
        data, error = call(url, 'get_miner_data', {})
        assert_equal(error, None, 'get_miner_data')
        assert_equal(answer['difficulty'], DIFFICULTY, 'template difficulty')
        assert_equal(data['difficulty'], hex(DIFFICULTY), 'miner data difficulty')
        template = Template(answer)
        assert_equal((data['height'], data['prev_id'], data['seed_hash'], data['major_version']),
                     (answer['height'], answer['prev_hash'], answer['seed_hash'], template.major_version),
                     'miner data against the template')
        assert_equal(answer['height'], height, 'template height')

        missed, _ = template.search(hits=False)
        _, error = call(url, 'submit_block', [template.block_with(missed)])
        assert_equal(error, (-7, 'Block not accepted'), 'a nonce that misses the difficulty')
        assert_equal(node.height(), height, 'height after a refused block')
        self.log('a nonce that misses the difficulty is refused')

        nonce, tried = template.search(hits=True)
        pow_hash, error = call(url, 'calc_pow', {'major_version': template.major_version, 'height': answer['height'],
                                                 'block_blob': template.hashing_blob_with(nonce).hex(),
                                                 'seed_hash': answer['seed_hash']})
        assert_equal(error, None, 'calc_pow')
        assert_equal(pow_hash, template.hash_with(nonce).hex(), 'calc_pow against librandomx')

        result, error = call(url, 'submit_block', [template.block_with(nonce)])
        assert_equal(error, None, 'submit_block of a found nonce')
        assert_equal(result['status'], 'OK', 'submit_block status')
        assert_equal(node.height(), height + 1, 'height after the mined block')
        assert_equal(node.top_hash(), result['block_id'], 'the mined block on top')
        header = node.rpc.get_block(hash=result['block_id'])['block_header']
        assert_equal((header['nonce'], header['height']), (nonce, height), 'the block as the node keeps it')
        assert_true(header['difficulty'] == DIFFICULTY, 'difficulty of the kept block')
        self.log('a block mined outside the node after %d nonces is on top' % tried)
        node.stop()


if __name__ == '__main__':
    NodeExternalMiner().main()
