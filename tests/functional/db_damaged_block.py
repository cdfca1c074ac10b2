#!/usr/bin/python3
"""A node on a store whose disk changed one byte of a block's blob (written
here with Debian's python3-lmdb while the node is stopped): it starts, and
every reader of that block says the store is damaged at its height and
serves nothing of it. RPC clients get each call's own refusal (getblock,
the header calls, /getblocks_by_height.bin, /getblocks.bin), the log names
the height, and a peer asking for the block gets its id back in
missed_ids beside the sound block it also asked for. The blocks around it
are served as before."""
import os
import socket
import struct
import sys
import time

import lmdb

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, '..', 'models'))
import ludra_packet_model as lp  # noqa: E402
import portable_storage_model as ps  # noqa: E402
from test_framework.accounts import miner_address  # noqa: E402
from test_framework.node import P2P_PORT  # noqa: E402
from test_framework.rpc import RpcError  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import TestFailure, assert_equal  # noqa: E402
from test_framework.wire_peer import FLAG_REQUEST, HANDSHAKE, handshake_body, packets  # noqa: E402

BLOCKS = 12
DAMAGED = 10
PEER_IP = '127.0.43.9'
REQUEST_GET_OBJECTS = 2003
RESPONSE_GET_OBJECTS = 2004
# The JSON-RPC code of a failed chain read.
ERROR_INTERNAL = -5


def flip_stored_byte(store, height, offset_from_end):
    """Flips the lowest bit of one byte of the block blob stored at `height`."""
    env = lmdb.open(store, max_dbs=64, subdir=True, map_size=os.path.getsize(os.path.join(store, 'data.mdb')))
    try:
        blocks = env.open_db(b'blocks', integerkey=True, create=False)
        key = struct.pack('<Q', height)
        with env.begin(write=True, db=blocks) as txn:
            blob = bytearray(txn.get(key))
            blob[len(blob) - offset_from_end] ^= 1
            txn.put(key, bytes(blob))
    finally:
        env.close()


def refused(node, method, **params):
    """The JSON-RPC error of a call that must fail."""
    try:
        node.rpc.call(method, **params)
    except RpcError as e:
        return e.code, e.message
    raise TestFailure('%s %s served the damaged block' % (method, params))


class DamagedBlock(KavrelTest):
    num_nodes = 1
    ip_prefix = '127.0.43.'
    extra_args = ('--keep-fakechain', '--fixed-difficulty', '1')

    def run_test(self):
        node = self.nodes[0]
        node.start(['--offline'])
        answer = node.rpc.generateblocks(amount_of_blocks=BLOCKS, wallet_address=miner_address())
        assert_equal(answer['status'], 'OK', 'generateblocks')
        ids = {h: node.rpc.getblockheaderbyheight(height=h)['block_header']['hash'] for h in (DAMAGED - 1, DAMAGED)}
        node.stop()

        # A byte of the miner transaction's extra: the blob still parses, as
        # another block than the one its id names.
        flip_stored_byte(os.path.join(node.data_dir, 'fake', 'lmdb'), DAMAGED, 5)
        node.start()
        self.log('started on the damaged store')

        said = 'The store is damaged at height %d: the block stored there hashes to <' % DAMAGED
        assert_equal(refused(node, 'getblock', height=DAMAGED),
                     (ERROR_INTERNAL, "Internal error: can't get block by hash. Hash = ."), 'getblock by height')
        assert_equal(refused(node, 'getblock', hash=ids[DAMAGED]),
                     (ERROR_INTERNAL, "Internal error: can't get block by hash. Hash = %s." % ids[DAMAGED]),
                     'getblock by hash')
        assert_equal(refused(node, 'getblockheaderbyheight', height=DAMAGED),
                     (ERROR_INTERNAL, "Internal error: can't get block by height. Height = %d." % DAMAGED),
                     'getblockheaderbyheight')
        assert_equal(refused(node, 'getblockheaderbyhash', hash=ids[DAMAGED]),
                     (ERROR_INTERNAL, "Internal error: can't get block by hash. Hash = %s." % ids[DAMAGED]),
                     'getblockheaderbyhash')
        assert_equal(node.rpc.getblock(height=DAMAGED - 1)['block_header']['hash'], ids[DAMAGED - 1],
                     'the block below it')
        by_height = node.rpc.binary('/getblocks_by_height.bin',
                                  {b'heights': ('arr', ps.Arr('u64', [DAMAGED - 1, DAMAGED]))})
        assert_equal(by_height[b'status'][1], b'Error retrieving block at height %d' % DAMAGED,
                     '/getblocks_by_height.bin')
        blocks = node.rpc.binary('/getblocks.bin', {b'start_height': ('u64', DAMAGED - 2), b'prune': ('bool', True)})
        assert_equal(blocks[b'status'][1], b'Failed', '/getblocks.bin')
        node.assert_log(said)
        self.log('RPC clients refused, the damage said')

        node.mark_log()
        entry = self.ask_objects(node, [ids[DAMAGED - 1], ids[DAMAGED]])
        assert_equal(entry[b'missed_ids'][1], bytes.fromhex(ids[DAMAGED]), 'the damaged block is missed')
        served = entry[b'blocks'][1].items
        assert_equal(len(served), 1, 'the sound block is served')
        assert_equal(entry[b'current_blockchain_height'][1], BLOCKS + 1, 'the height')
        node.assert_log(said)
        self.log('a peer got the damaged block in missed_ids')
        node.stop()

    def ask_objects(self, node, hex_ids):
        """A peer's object request after its handshake, and the node's answer."""
        sock = socket.create_connection((node.ip, P2P_PORT), timeout=30, source_address=(PEER_IP, 0))
        try:
            info = node.rpc.get_info()
            body = handshake_body(info['height'], info['cumulative_difficulty'], bytes.fromhex(info['top_block_hash']))
            sock.sendall(lp.header(HANDSHAKE, len(body), FLAG_REQUEST, 1) + body)
            deadline = time.monotonic() + 60
            for command, _flags, _body in packets(sock, deadline):
                if command == HANDSHAKE:
                    break
            else:
                raise TestFailure('no handshake answer')
            request = ps.store_to_binary({b'blocks': ('str', b''.join(bytes.fromhex(h) for h in hex_ids)),
                                          b'prune': ('bool', False)})
            sock.sendall(lp.header(REQUEST_GET_OBJECTS, len(request), FLAG_REQUEST, 0) + request)
            for command, _flags, answer in packets(sock, deadline):
                if command == RESPONSE_GET_OBJECTS:
                    return ps.load_from_binary(answer)
            raise TestFailure('no answer to the object request')
        finally:
            sock.close()


if __name__ == '__main__':
    DamagedBlock().main()
