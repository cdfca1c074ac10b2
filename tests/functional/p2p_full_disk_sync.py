#!/usr/bin/python3
"""A node that syncs from a peer onto a data folder on a small tmpfs, which
fills half-way:

- The node says what is wrong (no space left, what the store needs) once per
  try, tries again at most every 10 s, and meanwhile uses little processor
  time, measured from the process itself over a window while the disk is
  full.
- Its peer, whose blocks were good, is neither dropped nor banned.
- Once the file system has room, the node syncs to the peer's top by itself.

Skipped (77) where a tmpfs cannot be mounted."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.accounts import miner_address  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.tmpfs import SmallTmpfs  # noqa: E402
from test_framework.util import assert_equal, assert_true, wait_until  # noqa: E402

# The peer's chain, and a file system that holds about half of it.
CHAIN_BLOCKS = 400
MINING_CALL = 100
TMPFS_SIZE = '512k'
# The interval between the tries of a full store, and the window the test
# watches the node through while its disk is full.
RETRY_INTERVAL_S = 10
WINDOW_S = 30
# The processor time the node may take in that window: the tries' share (a
# try prepares one span again, some 1.5 s of processor time here), far below
# the two busy cores of a node that tries without pause.
MAX_PROCESSOR_SHARE = 0.5
FULL_LINE = 'no space left: '


def connection_ids(node):
    return sorted(c['connection_id'] for c in node.rpc.get_connections().get('connections', []))


class FullDiskSync(KavrelTest):
    num_nodes = 2
    ip_prefix = '127.0.47.'
    extra_args = ('--fixed-difficulty', '1', '--keep-fakechain')

    def run_test(self):
        a, b = self.nodes
        address = miner_address()
        a.start(['--offline'])
        while a.height() < CHAIN_BLOCKS:
            a.rpc.generateblocks(amount_of_blocks=MINING_CALL, wallet_address=address)
        a.restart()
        self.log('A holds %d blocks' % a.height())

        # B's log stays off the tmpfs, at the level an operator runs with.
        b.log_path = os.path.join(self.folder, 'node1.log')
        b.log_level = '0'
        disk = SmallTmpfs(os.path.join(b.data_dir, 'fake'), TMPFS_SIZE)
        try:
            self.connect(b, a)
            b.start(['--log-file', b.log_path])
            self.sync_onto_full_disk(a, b, disk)
            b.stop()
        finally:
            b.cleanup()
            disk.unmount()
        a.stop()

    def sync_onto_full_disk(self, a, b, disk):
        wait_until(lambda: FULL_LINE in b.log_text(), what='B\'s disk to fill')
        full_at = b.height()
        assert_true(full_at < a.height(), 'B synced all of A\'s chain onto its small disk')
        peers = connection_ids(b)
        assert_equal(len(peers), 1, 'B\'s connections')
        self.log('B\'s disk is full at height %d' % full_at)

        b.mark_log()
        cpu_before, started = b.cpu_seconds(), time.monotonic()
        # The window is the subject of the test: a node that tries without
        # pause fills it with work and lines, one that waits does not.
        time.sleep(WINDOW_S)
        cpu, seconds = b.cpu_seconds() - cpu_before, time.monotonic() - started
        tries = b.log_since_mark().count(FULL_LINE)
        self.log('over %.1f s with its disk full B took %.2f s of processor time and tried %d times'
                 % (seconds, cpu, tries))
        assert_true(cpu < MAX_PROCESSOR_SHARE * seconds, 'B\'s processor time: %.2f s in %.1f s' % (cpu, seconds))
        assert_true(tries <= seconds / RETRY_INTERVAL_S + 1, 'B\'s tries in %.1f s: %d' % (seconds, tries))
        # It goes on trying, each try saying what the store needs.
        b.mark_log()
        wait_until(lambda: FULL_LINE in b.log_since_mark(), what='B to try again')
        assert_true('the store needs about ' in b.log_since_mark(), 'what the store needs in B\'s log')
        assert_equal(connection_ids(b), peers, 'B\'s connection to A')
        assert_equal(b.rpc.get_bans().get('bans', []), [], 'B\'s bans')

        disk.resize('64m')
        wait_until(lambda: b.top_hash() == a.top_hash(), what='B to reach A\'s top')
        assert_equal(connection_ids(b), peers, 'B\'s connection to A after the sync')
        self.log('with room again B synced to A\'s top on the same connection')


if __name__ == '__main__':
    FullDiskSync().main()
