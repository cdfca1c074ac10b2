#!/usr/bin/python3
"""Two nodes on loopback, B with A as its only peer: both list the link in
get_connections and sync_info with every key of a connection record; a ban
that A sets on the address B arrives from cuts the link and shows in
get_bans and banned, and lifting it lets B back in."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.node import RPC_PORT  # noqa: E402
from test_framework.rpc import RpcProxy  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import assert_equal, assert_true, wait_until  # noqa: E402

CONNECTION_KEYS = {
    'incoming', 'localhost', 'local_ip', 'address', 'host', 'ip', 'port', 'rpc_port', 'rpc_credits_per_hash',
    'peer_id', 'recv_count', 'recv_idle_time', 'send_count', 'send_idle_time', 'state', 'live_time', 'avg_download',
    'current_download', 'avg_upload', 'current_upload', 'support_flags', 'connection_id', 'height', 'pruning_seed',
    'address_type'}
# Node-to-node connections leave from 0.0.0.0 and so arrive from here.
ARRIVES_FROM = '127.0.0.1'
BAN_SECONDS = 3600


class NodePeers(KavrelTest):
    num_nodes = 2
    ip_prefix = '127.0.7.'

    def run_test(self):
        a, b = self.nodes
        # The test's own calls to A leave from an address A never bans.
        a.rpc = RpcProxy(a.ip, RPC_PORT, source=self.ip_prefix + '9')
        self.connect(b, a)
        for node in self.nodes:
            node.start()
        wait_until(lambda: len(a.connections()) == 1 and len(b.connections()) == 1, what='B to connect to A')

        seen_by_a, seen_by_b = a.connections()[0], b.connections()[0]
        for record in (seen_by_a, seen_by_b):
            assert_equal(set(record), CONNECTION_KEYS, 'keys of a connection record')
            assert_equal(len(record['connection_id']), 32, 'connection id digits')
            assert_equal(len(record['peer_id']), 16, 'peer id digits')
            assert_equal(record['address_type'], 1, 'an IPv4 peer')
            assert_true(record['localhost'], 'a loopback peer')
        assert_true(seen_by_a['incoming'] and not seen_by_b['incoming'], 'who opened the link')
        assert_equal(seen_by_a['ip'], ARRIVES_FROM, 'where B arrives from')
        assert_equal(seen_by_b['address'], '%s:18080' % a.ip, 'where B went')

        info = a.rpc.sync_info()
        assert_equal(info['height'], a.height(), 'sync_info height')
        assert_equal(len(info['peers']), 1, 'sync_info peers')
        assert_equal(set(info['peers'][0]['info']), CONNECTION_KEYS, 'keys of a sync_info peer')
        assert_equal(info['overview'], '[]', 'an empty download queue')
        self.log('the link is listed on both sides')

        banned_at = time.monotonic()
        a.rpc.set_bans(bans=[{'host': ARRIVES_FROM, 'ban': True, 'seconds': BAN_SECONDS}])
        wait_until(lambda: not a.connections(), what='A to drop the banned peer')
        bans = a.rpc.get_bans()['bans']
        assert_equal([ban['host'] for ban in bans], [ARRIVES_FROM], 'banned hosts')
        assert_equal(bans[0]['ip'], 127 + (1 << 24), 'integer form of 127.0.0.1: octets from the lowest byte')
        # The ban began after `banned_at`: what is left is the whole ban less
        # the seconds since at most (and a second of rounding).
        since = time.monotonic() - banned_at
        assert_true(BAN_SECONDS - since - 1 <= bans[0]['seconds'] <= BAN_SECONDS,
                    'seconds left: %d, %.0f s after the ban' % (bans[0]['seconds'], since))
        assert_true(a.rpc.banned(address=ARRIVES_FROM)['banned'], 'banned answers true')
        self.log('a ban cuts the link')

        a.rpc.set_bans(bans=[{'host': ARRIVES_FROM}])
        assert_equal(a.rpc.get_bans().get('bans', []), [], 'no bans left')
        wait_until(lambda: len(a.connections()) == 1, what='B to come back')
        self.log('lifting the ban lets B back in')
        for node in self.nodes:
            node.stop()


if __name__ == '__main__':
    NodePeers().main()
