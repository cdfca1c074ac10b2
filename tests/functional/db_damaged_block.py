#!/usr/bin/python3
"""A node on a store whose disk damaged two blocks: one byte of the blob at
one height changed (written here with Debian's python3-lmdb while the node
is stopped), and, while it runs, the size of the record at another height on
its page of the file grown past the file's end (a torn write). It starts,
and every reader of either block says the store is damaged there and serves
nothing of it. RPC clients get each call's own refusal (getblock, the header
calls, /getblocks_by_height.bin, /getblocks.bin), the log names the place
once however often it is asked for, and a peer asking for the block gets its
id back in missed_ids beside the sound block it also asked for. The blocks
around them are served as before."""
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
from test_framework.util import PATIENCE_S, TestFailure, assert_equal  # noqa: E402
from test_framework.wire_peer import FLAG_REQUEST, HANDSHAKE, handshake_body, packets  # noqa: E402

BLOCKS = 12
DAMAGED = 10
TORN = 5
PEER_IP = '127.0.44.9'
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


def tear_stored_record(store, height, blob):
    """Sets the size of the record of the block at `height`, on its leaf page
    of the data file, past the end of the file: every node of the file whose
    key is the height and whose record is `blob` (the live one and older copies
    on free pages), as LMDB lays a node out: the record's size in two 16-bit
    halves, its flags, the key's size, then the key and the record."""
    path = os.path.join(store, 'data.mdb')
    with open(path, 'r+b') as f:
        data = f.read()
        needle = struct.pack('<Q', height) + blob
        found = 0
        at = data.find(needle)
        while at != -1:
            node = at - 8
            size = struct.unpack_from('<H', data, node)[0] | struct.unpack_from('<H', data, node + 2)[0] << 16
            flags, key_size = struct.unpack_from('<HH', data, node + 4)
            if node >= 0 and size == len(blob) and flags == 0 and key_size == 8:
                torn = len(data)
                f.seek(node)
                f.write(struct.pack('<HH', torn & 0xffff, torn >> 16))
                found += 1
            at = data.find(needle, at + 1)
    if not found:
        raise TestFailure('the record of block %d is not in the file' % height)


def refused(node, method, **params):
    """The JSON-RPC error of a call that must fail."""
    try:
        node.rpc.call(method, **params)
    except RpcError as e:
        return e.code, e.message
    raise TestFailure('%s %s served the damaged block' % (method, params))


class DamagedBlock(KavrelTest):
    num_nodes = 1
    ip_prefix = '127.0.44.'
    extra_args = ('--keep-fakechain', '--fixed-difficulty', '1')

    def run_test(self):
        node = self.nodes[0]
        node.start(['--offline'])
        answer = node.rpc.generateblocks(amount_of_blocks=BLOCKS, wallet_address=miner_address())
        assert_equal(answer['status'], 'OK', 'generateblocks')
        ids = {h: node.rpc.getblockheaderbyheight(height=h)['block_header']['hash'] for h in range(BLOCKS)}
        torn_blob = bytes.fromhex(node.rpc.getblock(height=TORN)['blob'])
        node.stop()

        # A byte of the miner transaction's extra: the blob still parses, as
        # another block than the one its id names.
        store = os.path.join(node.data_dir, 'fake', 'lmdb')
        flip_stored_byte(store, DAMAGED, 5)
        node.start()
        self.log('started on the damaged store')
        tear_stored_record(store, TORN, torn_blob)
        self.log('a record torn under the running node')

        damages = (
            ('a changed byte', DAMAGED,
             'The store is damaged at height %d: the block stored there hashes to <' % DAMAGED),
            ('a torn record', TORN,
             'The database is damaged: the record of table "blocks" at key %d runs past the end of the '
             'database file' % TORN),
        )
        for name, height, said in damages:
            node.mark_log()
            for _ in range(3):
                self.refuse_to_clients(node, height, ids)
                self.refuse_to_a_peer(node, height, ids)
            said_times = node.log_since_mark().count(said)
            assert_equal(said_times, 1, '%s: the damage said once' % name)
            self.log('%s: RPC clients and a peer refused, the damage said once' % name)
        node.stop()

    def refuse_to_clients(self, node, height, ids):
        """Each RPC call's own refusal of the damaged block at `height`; the
        block below it served."""
        assert_equal(refused(node, 'getblock', height=height),
                     (ERROR_INTERNAL, "Internal error: can't get block by hash. Hash = ."), 'getblock by height')
        assert_equal(refused(node, 'getblock', hash=ids[height]),
                     (ERROR_INTERNAL, "Internal error: can't get block by hash. Hash = %s." % ids[height]),
                     'getblock by hash')
        assert_equal(refused(node, 'getblockheaderbyheight', height=height),
                     (ERROR_INTERNAL, "Internal error: can't get block by height. Height = %d." % height),
                     'getblockheaderbyheight')
        assert_equal(refused(node, 'getblockheaderbyhash', hash=ids[height]),
                     (ERROR_INTERNAL, "Internal error: can't get block by hash. Hash = %s." % ids[height]),
                     'getblockheaderbyhash')
        assert_equal(node.rpc.getblock(height=height - 1)['block_header']['hash'], ids[height - 1],
                     'the block below it')
        by_height = node.rpc.binary('/getblocks_by_height.bin',
                                    {b'heights': ('arr', ps.Arr('u64', [height - 1, height]))})
        assert_equal(by_height[b'status'][1], b'Error retrieving block at height %d' % height,
                     '/getblocks_by_height.bin')
        blocks = node.rpc.binary('/getblocks.bin', {b'start_height': ('u64', height - 2), b'prune': ('bool', True)})
        assert_equal(blocks[b'status'][1], b'Failed', '/getblocks.bin')

    def refuse_to_a_peer(self, node, height, ids):
        """A peer asking for the block below and the damaged block gets the
        first and finds the second in missed_ids."""
        entry = self.ask_objects(node, [ids[height - 1], ids[height]])
        assert_equal(entry[b'missed_ids'][1], bytes.fromhex(ids[height]), 'the damaged block is missed')
        served = entry[b'blocks'][1].items
        assert_equal(len(served), 1, 'the sound block is served')
        assert_equal(entry[b'current_blockchain_height'][1], BLOCKS + 1, 'the height')

    def ask_objects(self, node, hex_ids):
        """A peer's object request after its handshake, and the node's answer."""
        sock = socket.create_connection((node.ip, P2P_PORT), timeout=PATIENCE_S, source_address=(PEER_IP, 0))
        try:
            info = node.rpc.get_info()
            body = handshake_body(info['height'], info['cumulative_difficulty'], bytes.fromhex(info['top_block_hash']))
            sock.sendall(lp.header(HANDSHAKE, len(body), FLAG_REQUEST, 1) + body)
            deadline = time.monotonic() + PATIENCE_S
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
