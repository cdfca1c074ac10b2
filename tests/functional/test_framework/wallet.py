"""The test wallet (build/tests/functional_wallet, or $KAVREL_TEST_WALLET):
the test account's address, and transfers it signs spending what the nodes
mined to that account, over a node's chain as the wallet reads it."""
import os
import subprocess

from .node import kavreld_path
from .test_base import Skip


def wallet_program():
    program = os.environ.get('KAVREL_TEST_WALLET', os.path.join(os.path.dirname(kavreld_path()), '..', '..',
                                                                'tests', 'functional_wallet'))
    if not os.path.exists(program):
        raise Skip('the test wallet program is not built yet')
    return program


def test_account_address():
    """The main address of the test account, from the test program that
    later signs transactions spending what was mined to it."""
    return subprocess.run([wallet_program(), 'address'], check=True, stdout=subprocess.PIPE).stdout.decode().strip()


def chain_lines(node):
    """The node's chain above the genesis block as the wallet reads it: per
    block its blob, then its transactions' blobs."""
    lines = []
    for height in range(1, node.height()):
        block = node.rpc.get_block(height=height)
        blobs = [block['blob']]
        hashes = block.get('tx_hashes', [])
        if hashes:
            blobs += node.rpc.path('/get_transactions', txs_hashes=hashes)['txs_as_hex']
        lines.append(' '.join(blobs))
    return '\n'.join(lines) + '\n'


def signed_transfers(node, count):
    """(hash, blob) of `count` transfers from the test account, signed by the
    wallet over `node`'s chain."""
    done = subprocess.run([wallet_program(), 'spend', str(count)], input=chain_lines(node).encode(),
                          stdout=subprocess.PIPE, check=True)
    return [tuple(line.split()[1:3]) for line in done.stdout.decode().splitlines() if line.startswith('tx ')]
