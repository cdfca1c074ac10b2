#!/usr/bin/python3
"""One node's status and control calls over its two RPC servers: the
height, get_info (plain and JSON-RPC) and the block count agree; get_info
counts the RPC connections open beside the asking one; the restricted
server hides the operator's node in get_info and refuses the operator's
paths like unknown ones; the network statistics, peer lists, "/save_bc" and
the log calls answer; "/stop_daemon" stops the node."""
import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.rpc import RpcError, RpcProxy  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import assert_equal, assert_true, wait_until  # noqa: E402

RESTRICTED_PORT = 18089
# A restricted get_info shows the database size rounded up to 5 GiB steps.
DATABASE_SIZE_STEP = 5 << 30
# Connections a client holds open on the RPC server beside its get_info calls.
OPEN_CONNECTIONS = 3


def rpc_connections(rpc):
    return rpc.get_info()['rpc_connections_count']


def http_status(call):
    try:
        call()
    except RpcError as e:
        return e.code
    return 200


class NodeStatus(KavrelTest):
    num_nodes = 1
    ip_prefix = '127.0.11.'

    def run_test(self):
        node = self.nodes[0]
        node.start(['--offline', '--rpc-restricted-bind-ip', node.ip, '--rpc-restricted-bind-port',
                    str(RESTRICTED_PORT)])
        restricted = RpcProxy(node.ip, RESTRICTED_PORT)

        plain = node.rpc.path('/getinfo')
        info = node.rpc.get_info()
        height = node.rpc.path('/get_height')
        count = node.rpc.get_block_count()
        assert_equal((plain['height'], plain['top_block_hash']), (info['height'], info['top_block_hash']),
                     '/getinfo beside get_info')
        assert_equal((height['status'], height['height'], height['hash'], height['untrusted']),
                     ('OK', 1, info['top_block_hash'], False), '/get_height')
        assert_equal((count['status'], count['count']), ('OK', 1), 'get_block_count')
        assert_equal((info['status'], info['nettype'], info['restricted'], info['synchronized']),
                     ('OK', 'fakechain', False, True), 'get_info')
        assert_true(info['version'] and info['start_time'] > 0 and info['database_size'] > 0,
                    'get_info shows the version, start time and database size: %r' % info)
        self.log('height, get_info and the block count agree')

        # The connections of earlier calls end as their clients close them;
        # then each connection held open counts, the asking one aside.
        wait_until(lambda: rpc_connections(node.rpc) == 0, what='no RPC connection beside the asking one')
        held = [socket.create_connection((node.ip, node.rpc.port)) for _ in range(OPEN_CONNECTIONS)]
        try:
            wait_until(lambda: rpc_connections(node.rpc) == OPEN_CONNECTIONS,
                       what='get_info to count %d open RPC connections' % OPEN_CONNECTIONS)
        finally:
            for sock in held:
                sock.close()
        wait_until(lambda: rpc_connections(node.rpc) == 0, what='the closed connections to leave the count')
        self.log('get_info counts the RPC connections open beside the asking one')

        hidden = restricted.get_info()
        assert_equal((hidden['restricted'], hidden['version'], hidden['start_time'], hidden['white_peerlist_size'],
                      hidden['grey_peerlist_size'], hidden['bootstrap_daemon_address']),
                     (True, '', 0, 0, 0, ''), 'what the restricted get_info hides')
        assert_equal(hidden['height'], info['height'], 'the restricted get_info\'s height')
        assert_true(hidden['database_size'] % DATABASE_SIZE_STEP == 0
                    and 0 <= hidden['database_size'] - info['database_size'] < DATABASE_SIZE_STEP,
                    'restricted database size %d for %d' % (hidden['database_size'], info['database_size']))
        for path in ('/save_bc', '/get_peer_list', '/set_log_level', '/get_net_stats', '/stop_daemon'):
            assert_equal(http_status(lambda: restricted.path(path)), 404, 'the restricted server on ' + path)
        self.log('the restricted server hides the node and refuses the operator\'s paths')

        stats = node.rpc.path('/get_net_stats')
        assert_true(stats['status'] == 'OK' and stats['start_time'] > 0
                    and all(isinstance(stats[k], int) for k in ('total_bytes_in', 'total_bytes_out')),
                    '/get_net_stats: %r' % stats)
        assert_equal(node.rpc.path('/get_peer_list')['status'], 'OK', '/get_peer_list')
        assert_equal(node.rpc.path('/get_public_nodes')['status'], 'OK', '/get_public_nodes')
        assert_equal(node.rpc.path('/save_bc')['status'], 'OK', '/save_bc')
        rows = [('/set_log_level', {'level': 5}, 'status', 'Error: log level not valid'),
                ('/set_log_hash_rate', {'visible': True}, 'status', 'NOT MINING'),
                ('/set_log_categories', {'categories': 'daemon.rpc:DEBUG'}, 'categories', 'daemon.rpc:DEBUG'),
                ('/set_log_level', {'level': 1}, 'status', 'OK')]
        for path, params, key, expected in rows:
            assert_equal(node.rpc.path(path, **params)[key], expected, '%s %r' % (path, params))
        self.log('statistics, peer lists, save_bc and the log calls answer')

        node.stop_by_rpc()
        node.assert_log('Node stopped.')


if __name__ == '__main__':
    NodeStatus().main()
