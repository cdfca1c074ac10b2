#!/usr/bin/python3
"""A peer that stalls on the span the chain needs next does not hold the
node back from its fast peers.

Four peers hold a chain of 1,200 blocks, each behind a relay A dials. S's
relay holds what S sends from A's first request for blocks on; the three
fast peers' relays open only once S has stalled, so S holds the first span.
A syncs with a bounded queue (--block-download-max-size): the fast peers
fill it and wait while the first span, S's, is missing. A waiting fast
peer races the stalled span (the downloading peer is stalling) and the node
moves on while S's answer is still held, not by the rule for a span not
received after 30 s. S stays stalled past the time A gives up on its
request; its answer, let through then, comes late and charges S nothing: A
keeps its one connection to S, bans nobody and syncs the whole chain."""
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.accounts import miner_address  # noqa: E402
from test_framework.node import P2P_PORT  # noqa: E402
from test_framework.pacing_proxy import PacingProxy  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import assert_equal, assert_true, wait_until  # noqa: E402

# Long enough that the fast peers wait with a full queue instead of running
# out of spans: a full queue stops a peer only more than 1,000 blocks above
# the chain's height.
CHAIN_BLOCKS = 1200
MINING_CALL = 100
QUEUE_BYTES = 20000
STALL_RACED = 'we should download it as the downloading peer is stalling for'
LATE_RACED = "we should download it as it's not been received yet after"
# After the connection's log prefix.
GIVEN_UP = ' kicking idle peer'
LATE_ANSWER = 'came after its request was given up'
OUT_OF_THE_BLUE = 'Got NOTIFY_RESPONSE_GET_OBJECTS out of the blue'


class StalledSpan(KavrelTest):
    num_nodes = 5
    ip_prefix = '127.0.115.'
    extra_args = ('--fixed-difficulty', '1', '--keep-fakechain')

    def run_test(self):
        a, s = self.nodes[:2]
        fast = self.nodes[2:]
        s.start(['--offline'])
        for _ in range(CHAIN_BLOCKS // MINING_CALL):
            s.rpc.generateblocks(amount_of_blocks=MINING_CALL, wallet_address=miner_address())
        top = s.height()
        s.stop()
        for peer in fast:
            shutil.copytree(os.path.join(s.data_dir, 'fake', 'lmdb'), os.path.join(peer.data_dir, 'fake', 'lmdb'))
        self.log('four peers hold a chain of height %d' % top)

        stalling = PacingProxy(self.ip_prefix + '10', P2P_PORT, s.ip, P2P_PORT)
        relays = [PacingProxy(self.ip_prefix + str(11 + i), P2P_PORT, peer.ip, P2P_PORT, stall=False)
                  for i, peer in enumerate(fast)]
        try:
            for peer in [s] + fast:
                peer.start()
            stalling.open()
            a.peers = [stalling] + relays
            a.log_level = '1,net.nd:DEBUG'
            a.start(['--block-download-max-size', str(QUEUE_BYTES)])
            self.race_past_the_stall(a, stalling, relays)
            self.late_answer_charges_nothing(a, stalling, top)
        finally:
            for relay in [stalling] + relays:
                relay.close()
        for node in self.nodes:
            node.stop()

    def race_past_the_stall(self, a, stalling, relays):
        wait_until(stalling.stalling, what='A to ask S for its first span')
        for relay in relays:
            relay.open()
        wait_until(lambda: a.height() > 1, what='A to move past the stalled span')
        moved = time.monotonic() - stalling.stalled_at
        assert_true(stalling.stalling(), 'S still stalled when A moved on')
        log = a.log_since_mark()
        assert_true(STALL_RACED in log, 'a fast peer raced the stalled span')
        assert_true(LATE_RACED not in log, 'the span raced only after 30 s')
        asked = a.line_times('-->>NOTIFY_REQUEST_GET_OBJECTS')[0]
        raced = a.line_times(STALL_RACED)[0]
        self.log('A moved on %.1f s after S stalled; its span was raced %.1f s after A asked S for it' %
                 (moved, raced - asked))

    def late_answer_charges_nothing(self, a, stalling, top):
        a.wait_for_log('[%s:%d OUT] %s' % (stalling.ip, P2P_PORT, GIVEN_UP))
        stalling.release()

        def answered():
            log = a.log_since_mark()
            return LATE_ANSWER in log or OUT_OF_THE_BLUE in log
        wait_until(answered, what='S\'s held answer to reach A')
        a.assert_log(LATE_ANSWER)
        assert_true(OUT_OF_THE_BLUE not in a.log_since_mark(), 'S\'s late answer taken as one never asked for')
        wait_until(lambda: a.height() == top, what='A to sync the whole chain')
        assert_equal(stalling.connections, 1, 'connections A made to S')
        assert_equal(a.rpc.get_bans().get('bans', []), [], 'A\'s bans')
        self.log('S\'s late answer charged it nothing; A synced to %d' % top)


if __name__ == '__main__':
    StalledSpan().main()
