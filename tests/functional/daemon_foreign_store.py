#!/usr/bin/python3
"""A store of another network, as an operator meets one: the store of a short
chain of one network copied into the data folder of another, and kavreld
started there.

- A test network's store under the main network, a main network's under
  --testnet, and a test network's under --regtest --keep-fakechain: the start
  ends with status 1 and a line naming the store, its block 0 and which
  network that is, and this network's genesis block; the store's file is as
  it was. The node used to open it as its own chain (get_info said "mainnet"
  with the test network's genesis as block 0) and then loop on a sync that
  never began.
- The same refusal in the fastest sync mode, which maps the data file
  writable, leaves the file at its length: it used to be left at the map's
  size (1 GiB, sparse).
- The test chain begins with the main network's genesis block: a main
  network's store under --regtest --keep-fakechain opens as before, and a
  refusal naming that block says that the test chain begins with it too.
- A store of the test chain under the main network: its block 1 is of the
  test chain's version there (16), where the main network's schedule has
  version 1; the start is refused in the same way, naming the test chain.
  The node used to open it as the main network's chain ("mainnet" at its
  height) and write to it."""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.accounts import miner_address  # noqa: E402
from test_framework.node import P2P_PORT, RPC_PORT, ZMQ_PORT  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import assert_equal, assert_true, wait_until  # noqa: E402

# Each network's flag, and where its store lies in the data folder.
MAINNET = (None, 'lmdb')
TESTNET = ('--testnet', os.path.join('testnet', 'lmdb'))
REGTEST = ('--regtest', os.path.join('fake', 'lmdb'))
# Blocks mined on the test chain's store before it is kept aside.
REGTEST_BLOCKS = 3
FASTEST = ('--db-sync-mode', 'fastest')
NETWORK_BEGINS = 'another network\'s chain: its block 0 is <%(genesis)s>, the genesis block of '
ROWS = [
    # (the store's network, the network that starts on it, its further options, the refusal's words or None)
    (TESTNET, MAINNET, (), NETWORK_BEGINS + 'testnet (--testnet), where mainnet begins with <'),
    (TESTNET, MAINNET, FASTEST, NETWORK_BEGINS + 'testnet (--testnet), where mainnet begins with <'),
    (MAINNET, TESTNET, (),
     NETWORK_BEGINS + 'mainnet and of the test chain (--regtest), where testnet (--testnet) begins with <'),
    (TESTNET, REGTEST, (), NETWORK_BEGINS + 'testnet (--testnet), where the test chain (--regtest) begins with <'),
    (MAINNET, REGTEST, (), None),
    (REGTEST, MAINNET, (), 'another chain: its block 1 is of version 16, which the test chain (--regtest) has at '
                           'height 1, where mainnet has version 1. It is not used and is left unchanged'),
    (REGTEST, TESTNET, (),
     NETWORK_BEGINS + 'mainnet and of the test chain (--regtest), where testnet (--testnet) begins with <'),
]


def read(path):
    with open(path, 'rb') as f:
        return f.read()


class ForeignStore(KavrelTest):
    num_nodes = 1
    ip_prefix = '127.0.173.'
    # Every network on the same ports; no peers, no look-ups.
    extra_args = ('--offline', '--keep-fakechain', '--p2p-bind-port', str(P2P_PORT), '--rpc-bind-port', str(RPC_PORT),
                  '--zmq-rpc-bind-port', str(ZMQ_PORT))

    def run_test(self):
        node = self.nodes[0]
        node.log_path = os.path.join(self.folder, 'node0.log')
        self.stores = {}
        for network in (MAINNET, TESTNET, REGTEST):
            self.stores[network] = self.make_store(node, network)
        for made_by, opened_by, options, refusal in ROWS:
            self.start_on_copy(node, made_by, opened_by, options, refusal)

    def start(self, node, network, options=(), wait=True):
        node.network = network[0]
        node.start(['--log-file', node.log_path] + list(options), wait=wait)

    def make_store(self, node, network):
        """A store of `network` holding its genesis block (and a few blocks
        of the test chain's), kept aside; its block 0's id."""
        self.start(node, network, options=['--fixed-difficulty', '1'] if network == REGTEST else [])
        if network == REGTEST:
            node.rpc.generateblocks(amount_of_blocks=REGTEST_BLOCKS, wallet_address=miner_address())
        genesis = node.rpc.get_block_header_by_height(height=0)['block_header']['hash']
        node.stop()
        kept = os.path.join(self.folder, 'store of %s' % (network[0] or 'mainnet'))
        shutil.move(os.path.join(node.data_dir, network[1]), kept)
        return kept, genesis

    def start_on_copy(self, node, made_by, opened_by, options, refusal):
        kept, genesis = self.stores[made_by]
        store = os.path.join(node.data_dir, opened_by[1])
        shutil.rmtree(store, ignore_errors=True)
        shutil.copytree(kept, store)
        data = read(os.path.join(store, 'data.mdb'))
        what = '%s store under %s' % (made_by[0] or 'mainnet', ' '.join([opened_by[0] or 'mainnet'] + list(options)))
        if refusal is None:
            self.start(node, opened_by, options)
            assert_equal(node.rpc.get_block_header_by_height(height=0)['block_header']['hash'], genesis,
                         'block 0 of the ' + what)
            node.stop()
            self.log('a %s: opened' % what)
            return
        self.start(node, opened_by, options, wait=False)

        # The RPC server starts only once the store is taken.
        def ended_or_serving():
            if node.process.poll() is not None:
                return True
            try:
                node.rpc.path('/get_height')
                return True
            except OSError:
                return False
        wait_until(ended_or_serving, what='the node to end on the ' + what)
        assert_true(node.process.poll() is not None, 'the node serves the ' + what)
        status = node.process.returncode
        node.process = None
        assert_equal(status, 1, 'status on the %s%s' % (what, node.output_tail()))
        line = 'The store in %s holds %s' % (store, refusal % {'genesis': genesis})
        node.assert_log(line)
        assert_true('generating genesis block' not in node.log_since_mark(), 'a new chain begun over the ' + what)
        # The length first: a file left at the map's size is not read whole.
        assert_equal(os.path.getsize(os.path.join(store, 'data.mdb')), len(data), 'the length of the refused ' + what)
        assert_true(read(os.path.join(store, 'data.mdb')) == data, 'the refused %s changed' % what)
        self.log('a %s: refused' % what)


if __name__ == '__main__':
    ForeignStore().main()
