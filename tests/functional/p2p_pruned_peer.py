#!/usr/bin/python3
"""Nodes whose only peer prunes the blocks they need, on a chain a little
past the pruning tip (tests/data/p2p/pruned_chain.tar.xz, see
test_framework/pruned_chain.py): P keeps heights 1 to 99 only pruned.

- The pruned peer answers a chain request for pruned blocks, and says in
  its log why it does not answer one for whole blocks from a block it keeps
  only pruned (a scripted peer asks it both ways).
- Two empty nodes name P alone, one with --sync-pruned-blocks (which an
  unpruned node cannot use): each keeps its one connection to P, is never
  cut off, and says at the default log rules, once a minute, which blocks it
  lacks and what kind of peer keeps them.
- A full node F then connects to both: they complete the chain, and nobody
  is banned."""
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'models'))
import ludra_packet_model as lp  # noqa: E402
import portable_storage_model as ps  # noqa: E402
from test_framework import pruned_chain  # noqa: E402
from test_framework.node import P2P_PORT  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import PATIENCE_S, assert_equal, assert_true, wait_until  # noqa: E402
from test_framework.wire_peer import (FLAG_REQUEST, FLAG_RESPONSE, HANDSHAKE, REQUEST_CHAIN,  # noqa: E402
                                      closed_within, handshake_body, packets)

RESPONSE_CHAIN_ENTRY = 2007
SCRIPTED_PEER_IP = '127.0.120.9'
FIRST_LACKED, LAST_LACKED = 1, pruned_chain.pruned_heights()[1]
LACK_LINE = ('This node lacks blocks %d to %d, and every peer ahead of it keeps them only pruned: it needs a peer '
             'that keeps them whole (one that does not prune, or one pruned on stripe 1)' % (FIRST_LACKED, LAST_LACKED))
CUT_OFF_LINE = 'kavreld is now disconnected from the network'
REFUSED_WORDS = 'Not answering NOTIFY_REQUEST_CHAIN: the peer takes only whole blocks, and block 0'
# The pruned peer's line before it said why.
FAILED_WORDS = 'Failed to handle NOTIFY_REQUEST_CHAIN.'
# The node says a lasting trouble once a minute.
REPORT_PERIOD_S = 60


class PrunedPeer(KavrelTest):
    num_nodes = 4
    ip_prefix = '127.0.120.'
    extra_args = ('--fixed-difficulty', '1', '--keep-fakechain')

    def run_test(self):
        plain, pruned_sync, pruned, full = self.nodes
        pruned_chain.unpack(pruned_chain.PRUNED, pruned)
        pruned_chain.unpack(pruned_chain.WHOLE, full)
        pruned.log_level = '1,net.nd:DEBUG'
        pruned.start(['--prune-blockchain'])
        assert_equal(pruned.height(), pruned_chain.HEIGHT, 'the pruned peer\'s height')
        seed = pruned.rpc.prune_blockchain(check=True)['pruning_seed']
        assert_true(pruned_chain.stripe_of(seed) not in (0, 1), 'the peer prunes stripe 1 (seed %#x)' % seed)

        self.pruned_peer_answers(pruned)
        pruned.mark_log()
        for node in (plain, pruned_sync):
            node.log_level = '0'
            self.connect(node, pruned)
        plain.start()
        pruned_sync.start(['--sync-pruned-blocks'])
        self.only_peer_pruned([plain, pruned_sync], pruned)

        self.connect(full, plain)
        self.connect(full, pruned_sync)
        full.start()
        top = full.top_hash()
        for node in (plain, pruned_sync):
            wait_until(lambda: node.top_hash() == top, what='node %d to complete the chain' % node.index)
        self.log('with a full peer both complete the chain of %d blocks' % pruned_chain.HEIGHT)
        for node in self.nodes:
            assert_equal(node.rpc.get_bans().get('bans', []), [], 'node %d\'s bans' % node.index)
            node.stop()

    def pruned_peer_answers(self, pruned):
        """A scripted peer that shares only the genesis block asks P for the
        chain: for pruned blocks it gets the chain entry, for whole ones the
        refusal in P's log, and the connection stays."""
        genesis = bytes.fromhex(pruned.rpc.get_block_header_by_height(height=0)['block_header']['hash'])
        sock = socket.create_connection((pruned.ip, P2P_PORT), timeout=PATIENCE_S, source_address=(SCRIPTED_PEER_IP, 0))
        body = handshake_body(1, 1, genesis)
        sock.sendall(lp.header(HANDSHAKE, len(body), FLAG_REQUEST, 1) + body)
        shaken = any(command == HANDSHAKE and flags & FLAG_RESPONSE
                     for command, flags, _b in packets(sock, time.monotonic() + PATIENCE_S))
        assert_true(shaken, 'the pruned peer answers the handshake')
        for prune in (False, True):
            request = ps.store_to_binary({b'block_ids': ('str', genesis), b'prune': ('bool', prune)})
            sock.sendall(lp.header(REQUEST_CHAIN, len(request), FLAG_REQUEST, 0) + request)
            if not prune:
                wait_until(lambda: REFUSED_WORDS in pruned.log_since_mark() or FAILED_WORDS in pruned.log_since_mark(),
                           what='the pruned peer to handle the chain request')
                pruned.assert_log(REFUSED_WORDS)
        answered = any(command == RESPONSE_CHAIN_ENTRY for command, _f, _b in packets(sock, time.monotonic() + PATIENCE_S))
        assert_true(answered, 'the pruned peer answers a request for pruned blocks')
        assert_true(not closed_within(sock, 0.5), 'the pruned peer keeps the connection')
        sock.close()
        self.log('the pruned peer answers for pruned blocks and says why not for whole ones')

    def only_peer_pruned(self, nodes, pruned):
        """Each node says what it lacks, again a minute later, and meanwhile
        keeps its one connection to P, at height 1, never cut off."""
        for node in nodes:
            wait_until(lambda: LACK_LINE in node.log_since_mark() or CUT_OFF_LINE in node.log_since_mark(),
                       what='node %d to say what it lacks' % node.index)
            node.assert_log(LACK_LINE)
        first_ids = {node.index: [c['connection_id'] for c in node.connections()] for node in nodes}
        for node in nodes:
            wait_until(lambda: len(node.line_times(LACK_LINE)) >= 2, what='node %d to say it again' % node.index)
            said = node.line_times(LACK_LINE)
            gap = said[1] - said[0]
            # Not before the period is over (the node's promise), and again
            # within the next one: the node looks every second, a loaded
            # machine later, but a line held back a whole period was lost.
            assert_true(REPORT_PERIOD_S <= gap + 0.001 < 2 * REPORT_PERIOD_S,
                        'node %d said what it lacks %.1f s apart' % (node.index, gap))
            assert_equal([c['connection_id'] for c in node.connections()], first_ids[node.index],
                         'node %d\'s one connection, kept' % node.index)
            assert_equal(node.height(), 1, 'node %d\'s height' % node.index)
            assert_true(CUT_OFF_LINE not in node.log_since_mark(), 'node %d was never cut off' % node.index)
        asked = [words for words in (FAILED_WORDS, REFUSED_WORDS) if words in pruned.log_since_mark()]
        assert_equal(asked, [], 'what the pruned peer said of chain requests for whole blocks')
        self.log('with a pruned peer alone, each node kept it and said once a minute what it lacks')


if __name__ == '__main__':
    PrunedPeer().main()
