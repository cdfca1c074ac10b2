#!/usr/bin/python3
"""A node that syncs from a peer onto a data folder on a small tmpfs, which
fills half-way:

- The node says what is wrong (no space left, what the store needs) once per
  try, tries again at most every 10 s (each line comes more than 10 s after
  the one before), and meanwhile uses little processor time, measured from
  the process itself over the first half of each pause, which the node
  promises to spend waiting, until they add up to a window.
- Its peer, whose blocks were good, is neither dropped nor banned.
- Once the file system has room, the node syncs to the peer's top by itself.
- The same peer both ways (each names the other: one outgoing and one
  incoming connection between them): the node goes on trying, and syncs to
  the top once the file system has room.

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
# The pause after each try of a full store before the next, and the window
# the test watches the node through while its disk is full, in first halves
# of such pauses.
RETRY_INTERVAL_S = 10
WINDOW_S = 15
# The processor time the node may take in that window, where it only waits:
# far below the two busy cores of a node that tries without pause.
MAX_PROCESSOR_SHARE = 0.5
FULL_LINE = 'no space left: '


def connection_ids(node):
    return sorted(c['connection_id'] for c in node.rpc.get_connections().get('connections', []))


class FullDiskSync(KavrelTest):
    num_nodes = 3
    ip_prefix = '127.0.47.'
    extra_args = ('--fixed-difficulty', '1', '--keep-fakechain')

    def run_test(self):
        a, b, c = self.nodes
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
        self.same_peer_both_ways(a, c)
        a.stop()

    def same_peer_both_ways(self, a, c):
        self.connect(a, c)
        self.connect(c, a)
        a.restart()
        c.log_path = os.path.join(self.folder, 'node2.log')
        c.log_level = '0'
        disk = SmallTmpfs(os.path.join(c.data_dir, 'fake'), TMPFS_SIZE)
        try:
            c.start(['--log-file', c.log_path])
            wait_until(lambda: FULL_LINE in c.log_text(), what='C\'s disk to fill')
            wait_until(lambda: len(connection_ids(c)) == 2, what='C\'s two connections to A')
            self.log('C, with A as its peer both ways, has its disk full at height %d' % c.height())
            c.mark_log()
            wait_until(lambda: FULL_LINE in c.log_since_mark(), what='C to try again')
            disk.resize('64m')
            wait_until(lambda: c.top_hash() == a.top_hash(), what='C to reach A\'s top')
            assert_equal(c.rpc.get_bans().get('bans', []), [], 'C\'s bans')
            self.log('C went on trying and, with room again, synced to A\'s top')
            c.stop()
        finally:
            c.cleanup()
            disk.unmount()

    def pauses_between_tries(self, b):
        """Follows B's tries until the first halves of the pauses after them
        add up to WINDOW_S: the processor time and seconds of those halves,
        and the tries seen. Fails when a try's line, by the node's clock,
        comes sooner than the pause after the one before. (The window is the
        subject of the test: a node that tries without pause fills it with
        work and lines, one that waits does not.)"""
        b.mark_log()
        tries, cpu, seconds = 0, 0.0, 0.0
        while seconds < WINDOW_S:
            ended_after, tries = self.next_tries(b, tries)
            # The node waits RETRY_INTERVAL_S from the end of a try, which came
            # after `ended_after`: the pause's first half lies within, however
            # late the test looks.
            half_ends, started, cpu_before = ended_after + RETRY_INTERVAL_S / 2, time.monotonic(), b.cpu_seconds()
            if started < half_ends:
                time.sleep(half_ends - started)
                cpu, seconds = cpu + b.cpu_seconds() - cpu_before, seconds + time.monotonic() - started
        times = b.line_times(FULL_LINE)
        gaps = [later - earlier for earlier, later in zip(times, times[1:])]
        # Each try's line comes before its end, and the next try begins a
        # pause after that end; the lines' times are whole milliseconds.
        assert_true(all(gap > RETRY_INTERVAL_S - 0.001 for gap in gaps), 'seconds between B\'s tries: %s' % gaps)
        return cpu, seconds, tries

    def next_tries(self, b, tries_seen):
        """Waits for lines of B's tries beyond the `tries_seen` first since
        the mark: the moment the last look began that did not find them (the
        tries ended after it), and the count of tries found."""
        looks = {'without': time.monotonic(), 'count': tries_seen}

        def found():
            before = time.monotonic()
            looks['count'] = b.log_since_mark().count(FULL_LINE)
            if looks['count'] > tries_seen:
                return True
            looks['without'] = before
            return False
        wait_until(found, what='B to try again')
        return looks['without'], looks['count']

    def sync_onto_full_disk(self, a, b, disk):
        wait_until(lambda: FULL_LINE in b.log_text(), what='B\'s disk to fill')
        full_at = b.height()
        assert_true(full_at < a.height(), 'B synced all of A\'s chain onto its small disk')
        peers = connection_ids(b)
        assert_equal(len(peers), 1, 'B\'s connections')
        self.log('B\'s disk is full at height %d' % full_at)

        cpu, seconds, tries = self.pauses_between_tries(b)
        self.log('over %.1f s of its pauses with its disk full B took %.2f s of processor time; %d tries watched'
                 % (seconds, cpu, tries))
        assert_true(cpu < MAX_PROCESSOR_SHARE * seconds, 'B\'s processor time: %.2f s in %.1f s' % (cpu, seconds))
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
