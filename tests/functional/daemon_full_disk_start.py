#!/usr/bin/python3
"""A first start on a full disk, as an operator meets it: the node's store
folder lies on a small file system filled to its last block (a tmpfs, and an
ext4 made with no blocks reserved for root), with no store and no lock file
in it yet.

- In each sync mode (the default, safe, and fastest, which maps the data file
  writable) the node ends by itself with status 1 and the store's refusal in
  words, leaving the folder as it was. It used to die by SIGBUS (status 135)
  writing through LMDB's map of the sparse lock file it had just made, and
  left that file behind.
- With exactly the room the store allocates ahead of a new store's first
  start (its lock file, as big as LMDB makes it, and the data file's first 32
  pages), the node starts and stops cleanly in the default and the fastest
  mode: whatever its start writes lies in that room, or writing through a
  map of a page without a block would have killed it.

Skipped (77) where a tmpfs or an ext4 image cannot be mounted."""
import os
import signal
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.ext4 import Ext4Image  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.tmpfs import SmallTmpfs, fill_file_system  # noqa: E402
from test_framework.util import assert_equal, assert_true, wait_until  # noqa: E402

import lmdb  # noqa: E402

MODES = (None, 'safe', 'fastest')
REFUSAL = "Error opening database: Failed to make room for the store's files: no space left: 0 MB free in "
# What the store allocates ahead of a new store's first start, besides the
# lock file.
NEW_STORE_PAGES = 32
# LMDB's own number of reader slots, which the node keeps below 111 threads.
MAX_CONCURRENCY = '4'
READER_SLOTS = 126


def lmdb_lock_file_size():
    """The size LMDB gives a lock file of the node's slots, in an environment of
    its own."""
    folder = tempfile.mkdtemp(prefix='kavrel-lock-size-')
    env = lmdb.open(folder, max_readers=READER_SLOTS)
    env.close()
    size = os.path.getsize(os.path.join(folder, 'lock.mdb'))
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    os.rmdir(folder)
    return size


class FullDiskStart(KavrelTest):
    num_nodes = 1
    ip_prefix = '127.0.171.'
    extra_args = ('--fixed-difficulty', '1', '--offline', '--max-concurrency', MAX_CONCURRENCY)

    def run_test(self):
        node = self.nodes[0]
        self.store = os.path.join(node.data_dir, 'fake', 'lmdb')
        for kind in ('tmpfs', 'ext4'):
            for mode in MODES:
                disk = self.mount(kind)
                try:
                    disk.fill()
                    self.start_refused(node, mode, kind)
                finally:
                    node.cleanup()
                    disk.unmount()
        room = NEW_STORE_PAGES * os.sysconf('SC_PAGESIZE') + lmdb_lock_file_size()
        for mode in (None, 'fastest'):
            disk = self.mount('tmpfs')
            try:
                self.start_in_exact_room(node, mode, room)
            finally:
                node.cleanup()
                disk.unmount()

    def mount(self, kind):
        if kind == 'tmpfs':
            return SmallTmpfs(self.store, '1m')
        return Ext4Image(self.store, os.path.join(self.folder, 'store.img'))

    def mode_args(self, mode):
        return ['--db-sync-mode', mode] if mode else []

    def start_refused(self, node, mode, kind):
        before = sorted(os.listdir(self.store))
        node.start(self.mode_args(mode), wait=False)
        wait_until(lambda: node.process.poll() is not None, what='the node to end on the full disk')
        status = node.process.returncode
        node.process = None
        assert_equal(status, 1, 'status of a first start on a full %s in mode %s%s' % (kind, mode, node.output_tail()))
        node.assert_log(REFUSAL + self.store + ', the store needs about 1 MB more')
        assert_equal(sorted(os.listdir(self.store)), before, 'the store folder after the refusal')
        self.log('a full %s in mode %s: refused with status 1, the folder as it was' % (kind, mode or 'default'))

    def start_in_exact_room(self, node, mode, room):
        # A tmpfs counts whole pages: the filler given back `room` bytes leaves
        # exactly that much.
        filler = os.path.join(self.store, 'filler')
        fill_file_system(self.store)
        os.truncate(filler, os.path.getsize(filler) - room)
        node.start(self.mode_args(mode))
        assert_equal(node.height(), 1, 'height of a new store')
        node.stop(signal.SIGTERM)
        allocated = sum(os.stat(os.path.join(self.store, f)).st_blocks * 512 for f in ('data.mdb', 'lock.mdb'))
        assert_true(allocated == room, 'the store\'s files hold %d bytes of the %d allocated ahead' % (allocated, room))
        self.log('exactly the room allocated ahead (%d bytes), mode %s: started and stopped' %
                 (room, mode or 'default'))


if __name__ == '__main__':
    FullDiskStart().main()
