#!/usr/bin/python3
"""A node given its own address as a peer, with --add-peer and with
--add-priority-node: it dials the address as it dials any listed peer, and
at the default log rules it says once that the address is its own, never
that the answer came from another network (its own refusal of its own
handshake carries nothing a peer of this network would send)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.node import P2P_PORT  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import assert_equal, wait_until  # noqa: E402

# What the node says once, and at debug level on each later dial: the
# dialling end's line ends so, after the prefix of an outgoing connection
# (the answering end says the same after an incoming one's).
OWN_ADDRESS_LINE = 'Connection to self detected, dropping connection: %s is this node\'s own address'
REPEAT_LINE_END = 'OUT] Connection to self detected, dropping connection'
FALSE_REASON = 'wrong network'
DIALS_AFTER_THE_LINE = 3


def repeats(log):
    return sum(1 for line in log.splitlines() if line.endswith(REPEAT_LINE_END))


class SelfPeer(KavrelTest):
    num_nodes = 1
    ip_prefix = '127.0.140.'

    def run_test(self):
        node = self.nodes[0]
        own = '%s:%d' % (node.ip, P2P_PORT)
        node.exclusive_peers = False
        node.log_level = '0'
        node.extra_args += ['--add-peer', own, '--add-priority-node', own]
        node.start()
        node.wait_for_log(OWN_ADDRESS_LINE % own)
        self.log('the own address is said at the default log rules')

        # The default rules show nothing of the dials that follow: the
        # peer-to-peer debug lines beside them do, and would show the false
        # reason (a warning of that category) too.
        node.rpc.path('/set_log_categories', categories='0,net.p2p:DEBUG')
        wait_until(lambda: repeats(node.log_since_mark()) >= DIALS_AFTER_THE_LINE,
                   what='%d more dials of the own address' % DIALS_AFTER_THE_LINE)
        log = node.log_since_mark()
        assert_equal(log.count(OWN_ADDRESS_LINE % own), 1, 'lines that name the own address')
        assert_equal(log.count(FALSE_REASON), 0, 'lines that blame another network')
        self.log('said once, over %d more dials, and never as another network' % repeats(log))
        node.stop()


if __name__ == '__main__':
    SelfPeer().main()
