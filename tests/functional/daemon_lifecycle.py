#!/usr/bin/python3
"""One node's life: it answers RPC once started, stops cleanly by SIGTERM and
by /stop_daemon with status 0 and "Node stopped.", survives SIGKILL and
starts again on its kept store."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import assert_equal, assert_true  # noqa: E402


class NodeLifecycle(KavrelTest):
    num_nodes = 1
    ip_prefix = '127.0.2.'

    def run_test(self):
        node = self.nodes[0]
        node.start(['--offline'])
        info = node.rpc.get_info()
        assert_equal(info['height'], 1, 'height of a new regtest chain')
        assert_equal(info['nettype'], 'fakechain', 'network')
        genesis = info['top_block_hash']
        node.stop()
        node.assert_log('Node stopped.')

        node.start(['--offline', '--keep-fakechain'])
        node.kill()
        self.log('killed; starting again on the kept store')
        node.start(['--offline', '--keep-fakechain'])
        assert_equal(node.top_hash(), genesis, 'top after the restart')
        node.stop_by_rpc()
        node.assert_log('Node stopped.')
        assert_true('Deinitializing core...' in node.log_since_mark(), 'core deinitialised')


if __name__ == '__main__':
    NodeLifecycle().main()
