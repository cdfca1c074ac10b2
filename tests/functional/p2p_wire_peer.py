#!/usr/bin/python3
"""A scripted ludra peer against a real node, speaking the wire format from
its own codec (tests/models: ludra_packet_model, portable_storage_model):
a peer sending a bad header or an oversized body is dropped; one that stops
answering in the middle of a packet is dropped in bounded time; one that
announces a longer chain is asked for it."""
import os
import socket
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, '..', 'models'))
import ludra_packet_model as lp  # noqa: E402
from test_framework.node import P2P_PORT  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import PATIENCE_S, TestFailure, assert_equal  # noqa: E402
from test_framework.wire_peer import (FLAG_REQUEST, HANDSHAKE, REQUEST_CHAIN, closed_within,  # noqa: E402
                                      handshake_body, packets)

PEER_IP = '127.0.1.9'
# The longest the node may keep a peer that stopped answering its request.
# The node drops a peer that owes it an answer 20 s after its request,
# looking every 8 s: 28 s; it would keep one it took for merely idle for
# 240 s. The bound lies between, with room for a loaded machine, and is
# measured from the request's arrival, after the node's own count began.
DROP_LIMIT = 150


def connect(node):
    return socket.create_connection((node.ip, P2P_PORT), timeout=PATIENCE_S, source_address=(PEER_IP, 0))


class ScriptedPeer(KavrelTest):
    num_nodes = 1
    ip_prefix = '127.0.1.'

    def run_test(self):
        node = self.nodes[0]
        node.start()

        sock = connect(node)
        sock.sendall(struct.pack('<Q', 0x0202020202020202) + lp.header(HANDSHAKE, 10, FLAG_REQUEST, 1)[8:])
        assert_equal(closed_within(sock, PATIENCE_S), True, 'a bad signature closes the connection')
        sock.close()

        sock = connect(node)
        sock.sendall(lp.header(HANDSHAKE, 1 << 31, FLAG_REQUEST, 1))
        assert_equal(closed_within(sock, PATIENCE_S), True, 'an oversized body closes the connection')
        sock.close()
        self.log('bad header and oversized body dropped')

        # A longer chain announced in the handshake: the node asks for it. The
        # peer then stops answering, and the node drops it in bounded time.
        sock = connect(node)
        body = handshake_body(500, 500, bytes(range(32)))
        sock.sendall(lp.header(HANDSHAKE, len(body), FLAG_REQUEST, 1) + body)
        asked = any(command == REQUEST_CHAIN for command, _f, _b in packets(sock, time.monotonic() + PATIENCE_S))
        assert_equal(asked, True, 'the node requests the longer chain')
        self.log('longer chain asked for')
        started = time.monotonic()
        if not closed_within(sock, DROP_LIMIT):
            raise TestFailure('a peer that stopped answering was kept for %d s' % DROP_LIMIT)
        self.log('silent peer dropped after %.0f s' % (time.monotonic() - started))
        sock.close()
        node.stop()


if __name__ == '__main__':
    ScriptedPeer().main()
