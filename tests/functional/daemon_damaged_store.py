#!/usr/bin/python3
"""A node on a damaged copy of its store, as an operator meets one after a
torn write or a failing disk: the store of a short mined chain is copied and
damaged in its bytes (located with Debian's python3-lmdb, independently of
the node), and kavreld starts on it.

- Record sizes inflated on one page of the blocks table: the start reads that
  page (the hard-fork rescan) and used to die by SIGBUS without a word; it
  must end with an error naming the table and the block, no signal.
- A table's name changed in the catalogue, or the catalogue's root moved to
  another page: the start used to make an empty table in its place, or take
  the store for a new one and write a genesis block over the chain; it must
  refuse the store as damaged and leave its file's bytes as they were.
- A running node whose block page gets damaged under it: its RPC read of that
  block answers an error, names the damage in the log, and the node goes on
  serving the rest and stops cleanly."""
import os
import signal
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from test_framework.accounts import miner_address  # noqa: E402
from test_framework.rpc import RpcError  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import TestFailure, assert_equal, assert_true, wait_until  # noqa: E402

import lmdb  # noqa: E402

BLOCKS = 30
# LMDB's leaf node: data size (two 16-bit halves), flags, key size, key, data.
NODE_HEADER = 8
# Header page: the catalogue tree's root at byte 128, the transaction id at 144.
META_CATALOGUE_ROOT_AT = 128
META_TXNID_AT = 144
# JSON-RPC answers of getblock for a block it cannot read: the call's own
# "can't get block" failure, or the dispatcher's for a handler that threw.
BLOCK_READ_FAILURES = (-5, -32603)


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)


class StoreLayout:
    """What the damage aims at, read from the sound store by python3-lmdb:
    the page size, each block record's node offsets in the file (an older
    copy on a free page counts too), the catalogue's root and the newer header
    page."""

    def __init__(self, store_dir, data):
        env = lmdb.open(store_dir, readonly=True, lock=False, max_dbs=64, subdir=True)
        self.page_size = env.stat()['psize']
        txnid = env.info()['last_txnid']
        self.newer_meta = 0 if struct.unpack_from('<Q', data, META_TXNID_AT)[0] == txnid else self.page_size
        self.catalogue_root = struct.unpack_from('<Q', data, self.newer_meta + META_CATALOGUE_ROOT_AT)[0]
        root, depth = self.table_tree(data, b'blocks')
        live = set(self.leaf_pages(data, root, depth))
        blocks = env.open_db(b'blocks', integerkey=True, create=False)
        self.block_nodes = {}
        with env.begin(db=blocks) as txn:
            for key, value in txn.cursor():
                height = struct.unpack('<Q', key)[0]
                self.block_nodes[height] = [at - NODE_HEADER for at in self.find_all(data, key + value)
                                            if (at - NODE_HEADER) // self.page_size in live and
                                            self.node_is(data, at - NODE_HEADER, key, value)]
                assert_equal(len(self.block_nodes[height]), 1, 'live records of block %d' % height)
        env.close()

    def catalogue_page(self, data):
        at = self.catalogue_root * self.page_size
        return at, data[at:at + self.page_size]

    def table_tree(self, data, name):
        """The root page and depth of a table, from its record in the
        catalogue's one page (depth at byte 6, root at byte 40 of the 48-byte
        record that follows the name)."""
        _, page = self.catalogue_page(data)
        key = struct.pack('<H', len(name)) + name
        assert_equal(page.count(key), 1, 'the catalogue holds %s once' % name)
        record = page.find(key) + len(key)
        return struct.unpack_from('<Q', page, record + 40)[0], struct.unpack_from('<H', page, record + 6)[0]

    def leaf_pages(self, data, page, depth):
        """The leaf pages of the tree below `page`: a branch page's nodes name
        their children in their first six bytes."""
        if depth == 1:
            return [page]
        at = page * self.page_size
        lower = struct.unpack_from('<H', data, at + 12)[0]
        leaves = []
        for i in range((lower - 16) // 2):
            node = at + struct.unpack_from('<H', data, at + 16 + 2 * i)[0]
            lo, hi, top = struct.unpack_from('<HHH', data, node)
            leaves += self.leaf_pages(data, lo | hi << 16 | top << 32, depth - 1)
        return leaves

    @staticmethod
    def find_all(data, needle):
        at = data.find(needle)
        while at >= 0:
            yield at
            at = data.find(needle, at + 1)

    @staticmethod
    def node_is(data, node, key, value):
        if node < 0:
            return False
        lo, hi, flags, key_size = struct.unpack_from('<HHHH', data, node)
        return key_size == len(key) and flags == 0 and lo | hi << 16 == len(value) and \
            data[node + NODE_HEADER:node + NODE_HEADER + len(key)] == key

    def page_of(self, height):
        return self.block_nodes[height][0] // self.page_size


def inflated_page(data, layout, height):
    """The file with the size of every block record on `height`'s page grown
    to 16 MiB, far past the end of the file."""
    page = layout.page_of(height)
    damaged = bytearray(data)
    heights = []
    for h, nodes in layout.block_nodes.items():
        for node in nodes:
            if node // layout.page_size == page:
                struct.pack_into('<HH', damaged, node, 0, 0x100)
                heights.append(h)
    return bytes(damaged), sorted(set(heights))


class DamagedStore(KavrelTest):
    num_nodes = 1
    ip_prefix = '127.0.53.'
    extra_args = ('--fixed-difficulty', '1', '--offline', '--keep-fakechain')

    def run_test(self):
        node = self.nodes[0]
        node.start()
        node.rpc.generateblocks(amount_of_blocks=BLOCKS, wallet_address=miner_address())
        height = node.height()
        top = node.top_hash()
        node.stop()
        self.store_dir = os.path.join(node.data_dir, 'fake', 'lmdb')
        self.data_file = os.path.join(self.store_dir, 'data.mdb')
        sound = read(self.data_file)
        layout = StoreLayout(self.store_dir, sound)
        self.log('a chain of %d blocks in %d bytes, pages of %d' % (height, len(sound), layout.page_size))

        damaged, heights = inflated_page(sound, layout, height - 2)
        self.log('record sizes inflated on the page of blocks %s' % heights)
        self.start_refused(node, damaged, 'The database is damaged: the record of table "blocks" at key ')

        self.start_refused(node, self.renamed_table(sound, layout, b'txs_pruned', b'txs_prunee'),
                           'is damaged: its catalogue of tables has no table "txs_pruned"; it was not opened and '
                           'was left unchanged')

        # A live leaf page of the blocks table, which the check of the file
        # takes for a leaf like the catalogue's.
        moved = bytearray(sound)
        struct.pack_into('<Q', moved, layout.newer_meta + META_CATALOGUE_ROOT_AT, layout.page_of(height // 2))
        self.start_refused(node, bytes(moved), 'is damaged: it has no format version, yet ')

        self.log('the sound copy starts, and its top is the chain\'s')
        write(self.data_file, sound)
        node.start()
        assert_equal((node.height(), node.top_hash()), (height, top), 'chain of the sound copy')
        self.damage_running_node(node, layout, height // 2)

    def start_refused(self, node, data, expected, same_file=True):
        """Starts the node on `data`: it must end, by itself and without a
        signal, with `expected` in its log, and write no genesis block; a
        refused open must leave the file's bytes as they were."""
        write(self.data_file, data)
        node.start(wait=False)
        wait_until(lambda: node.process.poll() is not None, what='the node to end on the damaged store')
        status = node.process.returncode
        node.process = None
        assert_true(status > 0, 'the node ended with status %d, not an error status%s' % (status, node.output_tail()))
        log = node.log_since_mark()
        assert_true(expected in log, '"%s" not in the log:\n%s' % (expected, log[-3000:]))
        assert_true('generating genesis block' not in log, 'a new chain was begun over the damaged store')
        if same_file:
            assert_true(read(self.data_file) == data, 'the refused open changed the data file')
        self.log('refused: %s' % next(line for line in log.splitlines() if expected in line).strip()[-200:])

    def renamed_table(self, data, layout, name, changed):
        """The file with a table's name changed in the catalogue's page, one
        letter, so that the names keep their order."""
        at, page = layout.catalogue_page(data)
        key = struct.pack('<H', len(name)) + name
        assert_equal(page.count(key), 1, 'the catalogue holds %s once' % name)
        offset = at + page.find(key) + 2
        return data[:offset] + changed + data[offset + len(name):]

    def damage_running_node(self, node, layout, height):
        """Grows the record of block `height` past the file's end in the file
        the running node has mapped, and reads it over RPC."""
        with open(self.data_file, 'r+b') as f:
            for at in layout.block_nodes[height]:
                f.seek(at)
                f.write(struct.pack('<HH', 0, 0x100))
        node.mark_log()
        try:
            node.rpc.getblock(height=height)
            raise TestFailure('getblock answered the damaged block %d' % height)
        except RpcError as e:
            assert_true(e.code in BLOCK_READ_FAILURES, 'getblock failed with %s: %s' % (e.code, e.message))
        node.wait_for_log('The database is damaged: the record of table "blocks" at key %d ' % height)
        # The rest of the chain is served as before.
        assert_equal(node.rpc.getblock(height=height + 1)['status'], 'OK', 'getblock of the next block')
        assert_true(node.process.poll() is None, 'the node ended after the damaged read')
        self.log('a running node refused its damaged block %d over RPC' % height)
        node.stop(signal.SIGTERM)


if __name__ == '__main__':
    DamagedStore().main()
