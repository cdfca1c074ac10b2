"""A regtest chain a little past the pruning tip (the 5500 newest blocks,
which every node keeps whole), kept in tests/data/p2p/pruned_chain.tar.xz
as two stores: the whole chain, and the same chain pruned on a stripe other
than the first. Below the tip lie the heights 0 to HEIGHT - 5501, all in
stripe 1: the pruned store keeps them only pruned, so a node that needs
them whole can take them only from a node on the whole store.

Mining it takes minutes; a test unpacks it in a second.

  /usr/bin/python3 -m test_framework.pruned_chain KAVRELD
      (from tests/functional) mines the chain again and writes the archive.
"""
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

from .accounts import miner_address
from .node import Node, kavreld_path, prepare_node_checks

ARCHIVE = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'data', 'p2p',
                       'pruned_chain.tar.xz')
# Blocks in the chain, the genesis block included.
HEIGHT = 5600
# Blocks every node keeps whole, whatever its stripe.
TIP_BLOCKS = 5500
WHOLE, PRUNED = 'whole', 'pruned'
NODE_ARGS = ('--fixed-difficulty', '1', '--keep-fakechain')
STRIPE_BLOCKS = 4096


def stripe_of(seed):
    """The stripe a pruning seed keeps (0 for a node that keeps all)."""
    return 0 if seed == 0 else (seed & 0x7f) + 1


def pruned_heights():
    """The heights below the tip: all of them in stripe 1."""
    last = HEIGHT - TIP_BLOCKS - 1
    assert last < STRIPE_BLOCKS
    return 0, last


def store_dir(node):
    return os.path.join(node.data_dir, 'fake', 'lmdb')


def unpack(which, node):
    """Puts the `which` store (WHOLE or PRUNED) where `node` keeps its chain."""
    target = store_dir(node)
    os.makedirs(target, exist_ok=True)
    with tarfile.open(ARCHIVE, 'r:xz') as archive:
        member = archive.getmember('%s/data.mdb' % which)
        with archive.extractfile(member) as source, open(os.path.join(target, 'data.mdb'), 'wb') as out:
            shutil.copyfileobj(source, out)


def compact_copy(node, into):
    os.makedirs(into)
    subprocess.run(['mdb_copy', '-c', store_dir(node), into], check=True)


def make(folder):
    """Mines the chain on a node, prunes a copy until its stripe is not 1
    (a stripe-1 copy would keep every height whole), and archives both."""
    miner = Node(0, '127.0.120.1', folder, NODE_ARGS)
    miner.start(['--offline'])
    while miner.height() < HEIGHT:
        miner.rpc.generateblocks(amount_of_blocks=min(500, HEIGHT - miner.height()), wallet_address=miner_address())
    miner.stop()
    compact_copy(miner, os.path.join(folder, WHOLE))
    for attempt in range(1, 100):
        pruner = Node(attempt, '127.0.120.2', folder, NODE_ARGS)
        os.makedirs(store_dir(pruner))
        shutil.copy(os.path.join(folder, WHOLE, 'data.mdb'), store_dir(pruner))
        pruner.start(['--offline', '--prune-blockchain'])
        seed = pruner.rpc.prune_blockchain(check=True)['pruning_seed']
        pruner.stop()
        if stripe_of(seed) != 1:
            compact_copy(pruner, os.path.join(folder, PRUNED))
            break
    with tarfile.open(ARCHIVE, 'w:xz', preset=9) as archive:
        for which in (WHOLE, PRUNED):
            archive.add(os.path.join(folder, which, 'data.mdb'), arcname='%s/data.mdb' % which)


if __name__ == '__main__':
    os.environ['KAVRELD'] = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else kavreld_path()
    prepare_node_checks()
    scratch = tempfile.mkdtemp(prefix='kavrel-pruned-chain-')
    try:
        make(scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
