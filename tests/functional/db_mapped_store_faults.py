#!/usr/bin/python3
"""Faults of the disk under a store that LMDB maps, as an operator meets them.

- The fastest sync mode maps data.mdb writable at the map's size, sparse: a
  page gets its block on the disk when first written. On a small file system
  (a tmpfs of 24 MB, an ext4 of 64 MB made with no blocks reserved for root)
  that fills after five blocks, generateblocks answers the store's refusal
  (-7 "Block not accepted") and the log says the disk is full, as in the
  other sync modes (and not that the batch it refused failed to end); the
  node used to die by SIGBUS (status 135) without a word. Once the disk has room again the next block goes in, the node stops
  cleanly, and its chain is whole at the next start.

- A store on a disk that cannot read some of its pages (a FUSE passthrough
  whose reads of data.mdb past its header pages begin to fail with EIO once
  the node has started): asked for an old block, the node ends with status 1,
  its last log line naming data.mdb and an I/O error; it used to die by
  SIGBUS, its last line the RPC call. Once the disk reads again the store is
  whole.

Skipped (77) where a tmpfs, an ext4 image or a FUSE file system cannot be
mounted."""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.accounts import miner_address  # noqa: E402
from test_framework.ext4 import Ext4Image  # noqa: E402
from test_framework.failing_fuse import FailingFuse  # noqa: E402
from test_framework.rpc import RpcError  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.tmpfs import SmallTmpfs  # noqa: E402
from test_framework.util import PATIENCE_S, assert_equal, assert_true  # noqa: E402

FASTEST = ['--db-sync-mode', 'fastest']
MINING_CALL = 20
# More calls than a full disk ever lets through.
MINING_CALLS = 10
BLOCK_NOT_ACCEPTED = -7
BLOCKS_ON_FAILING_DISK = 100


class MappedStoreFaults(KavrelTest):
    num_nodes = 1
    ip_prefix = '127.0.174.'
    extra_args = ('--fixed-difficulty', '1', '--offline', '--keep-fakechain')

    def run_test(self):
        node = self.nodes[0]
        # The log stays off the small disks: what fills there is the store.
        node.log_path = os.path.join(self.folder, 'node0.log')
        folder = os.path.join(node.data_dir, 'fake')
        for kind in ('tmpfs', 'ext4'):
            disk = SmallTmpfs(folder, '24m') if kind == 'tmpfs' else Ext4Image(
                folder, os.path.join(self.folder, 'store.img'), size_mb=64)
            try:
                self.fill_while_mining(node, disk, kind)
            finally:
                node.cleanup()
                disk.unmount()
        shutil.rmtree(folder)
        disk = FailingFuse(os.path.join(self.folder, 'backing'), os.path.join(folder, 'lmdb'),
                           os.path.join(self.folder, 'fail reads'))
        try:
            self.read_failing(node, disk)
        finally:
            node.cleanup()
            disk.unmount()

    def fill_while_mining(self, node, disk, kind):
        address = miner_address()
        node.start(['--log-file', node.log_path] + FASTEST)
        node.rpc.generateblocks(amount_of_blocks=5, wallet_address=address)
        disk.fill()
        node.mark_log()
        refusal = None
        for _ in range(MINING_CALLS):
            try:
                node.rpc.generateblocks(amount_of_blocks=MINING_CALL, wallet_address=address)
            except RpcError as e:
                refusal = e
                break
            except OSError:
                # The connection went with the node.
                node.process.wait(PATIENCE_S)
                break
        assert_true(node.process.poll() is None, 'the node ended with status %s on a full %s%s' % (
            node.process.poll(), kind, node.output_tail()))
        assert_true(refusal is not None, 'a full %s refused no block' % kind)
        assert_equal((refusal.code, refusal.message), (BLOCK_NOT_ACCEPTED, 'Block not accepted'),
                     'generateblocks on a full ' + kind)
        log = node.log_since_mark()
        assert_true('no space left: ' in log, 'the full disk in the log')
        # The batch the store refused to begin is not ended as one it began.
        assert_true('Exception in cleanup_handle_incoming_blocks' not in log, 'a refused batch ended in the log')
        self.log('a full %s in the fastest mode: generateblocks refused at height %d' % (kind, node.height()))

        height = node.height()
        os.remove(os.path.join(disk.folder, 'filler'))
        last = node.rpc.generateblocks(amount_of_blocks=1, wallet_address=address)['blocks'][0]
        node.stop()
        node.start(['--log-file', node.log_path] + FASTEST)
        assert_equal((node.height(), node.top_hash()), (height + 1, last), 'the chain after a restart')
        node.stop()
        node.cleanup()
        self.log('room again: the next block stored, the chain whole after a restart')

    def read_failing(self, node, disk):
        node.start(['--log-file', node.log_path])
        # Enough blocks that block 3 lies on a page of its own, which the
        # start does not read.
        node.rpc.generateblocks(amount_of_blocks=BLOCKS_ON_FAILING_DISK, wallet_address=miner_address())
        height, top = node.height(), node.top_hash()
        node.stop()
        # LMDB opening the file drops the pages read before from the cache:
        # the node's next touch of a page reads the disk.
        node.start(['--log-file', node.log_path])
        disk.fail_reads()
        try:
            node.rpc.get_block(height=3)
        except OSError:
            pass
        node.process.wait(PATIENCE_S)
        status = node.process.returncode
        node.process = None
        assert_equal(status, 1, 'status of the node on the failing disk' + node.output_tail())
        last = node.log_since_mark().strip().splitlines()[-1]
        data = os.path.join(disk.mount_point, 'data.mdb')
        assert_true('FATAL' in last and 'The store\'s file %s could not be read where the node maps it: an I/O error '
                    'of its disk.' % data in last, 'the last log line: ' + last)
        self.log('a page the disk cannot read: status 1, said in the log: ' + last)

        os.remove(disk.control)
        node.start(['--log-file', node.log_path])
        assert_equal((node.height(), node.top_hash()), (height, top), 'the chain once the disk reads again')
        node.stop()


if __name__ == '__main__':
    MappedStoreFaults().main()
