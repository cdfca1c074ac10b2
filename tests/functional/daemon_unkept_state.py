#!/usr/bin/python3
"""A stop that cannot keep the node's state is no clean stop.

The peer list (p2pstate.bin) and the RPC payment state (rpcpayments.bin)
are saved as the node's parts are taken down at the stop. With a directory
in a state file's place (a save that fails for root too), the node still
stops in order and saves the other state, then ends with status 1 and one
closing line naming each state it could not keep; the blocks it committed
are there at the next start. A normal stop ends with status 0 and no such
line."""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.accounts import miner_address  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import assert_equal, assert_true  # noqa: E402

PEER_LIST = ('the peer list', 'p2pstate.bin')
PAYMENTS = ('the RPC payment state', 'rpcpayments.bin')
NOT_KEPT = 'The node stopped without keeping '
ROWS = [
    # The states whose files are directories at the stop, in the order the
    # parts are taken down (the RPC server before the peer-to-peer node).
    [PEER_LIST],
    [PAYMENTS],
    [PAYMENTS, PEER_LIST],
]


class UnkeptState(KavrelTest):
    num_nodes = 1
    ip_prefix = '127.0.54.'

    def setup_nodes(self):
        # Payments make the node keep a payment state; loopback calls stay free.
        self.extra_args = ('--offline', '--fixed-difficulty', '1', '--rpc-payment-address', miner_address(),
                           '--rpc-payment-difficulty', '5', '--rpc-payment-credits', '10',
                           '--rpc-payment-allow-free-loopback')
        super().setup_nodes()

    def state_file(self, node, state):
        return os.path.join(node.data_dir, 'fake', state[1])

    def run_test(self):
        node = self.nodes[0]
        node.start()
        node.stop()
        assert_true(NOT_KEPT not in node.output_text(), 'a closing line after a clean stop')
        for state in (PEER_LIST, PAYMENTS):
            assert_true(os.path.isfile(self.state_file(node, state)), '%s saved at a clean stop' % state[0])

        for unkept in ROWS:
            self.unkept_stop(node, unkept)

        node.start(['--keep-fakechain'])
        node.stop()
        for state in (PEER_LIST, PAYMENTS):
            assert_true(os.path.isfile(self.state_file(node, state)), '%s saved again' % state[0])

    def unkept_stop(self, node, unkept):
        names = ' and '.join(state[0] for state in unkept)
        node.start(['--keep-fakechain'])
        node.rpc.generateblocks(amount_of_blocks=2, wallet_address=miner_address())
        chain = (node.height(), node.top_hash())
        printed = len(node.output_text())
        for state in (PEER_LIST, PAYMENTS):
            os.remove(self.state_file(node, state))
            if state in unkept:
                os.makedirs(os.path.join(self.state_file(node, state), 'in the way'))
        node.stop(expected=1)

        node.assert_log('Node stopped.')
        node.assert_log('Nodara protocol stopped successfully')
        line = NOT_KEPT + ' and '.join('%s (%s)' % (state[0], self.state_file(node, state)) for state in unkept)
        closing = node.output_text()[printed:]
        assert_true(line in closing, 'the closing line %r in: %s' % (line, closing[-2000:]))
        assert_true(line in node.log_since_mark(), 'the closing line in the log')
        for state in (PEER_LIST, PAYMENTS):
            path = self.state_file(node, state)
            if state in unkept:
                shutil.rmtree(path)
            else:
                assert_true(os.path.isfile(path), '%s saved when %s could not be' % (state[0], names))
            self.log('%s: %s %s' % (names, state[0], 'not kept' if state in unkept else 'kept'))

        node.start(['--keep-fakechain'])
        assert_equal((node.height(), node.top_hash()), chain, 'the chain after a stop that lost %s' % names)
        node.stop()


if __name__ == '__main__':
    UnkeptState().main()
