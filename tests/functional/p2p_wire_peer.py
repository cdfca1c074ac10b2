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
import portable_storage_model as ps  # noqa: E402
from test_framework.node import P2P_PORT  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import TestFailure, assert_equal  # noqa: E402

PEER_IP = '127.0.1.9'
# The identifier of the main network, which regtest shares, carried in every handshake.
NETWORK_ID = bytes.fromhex('9aff04a90cf923fae49611fe811ecc11')
# Regtest runs the newest version from height 1.
NEWEST_VERSION = 16
HANDSHAKE = 1001
REQUEST_CHAIN = 2006
FLAG_REQUEST, FLAG_RESPONSE = 1, 2
# The longest the node may keep a peer that stopped answering its request.
DROP_LIMIT = 150


def connect(node, timeout=15):
    sock = socket.create_connection((node.ip, P2P_PORT), timeout=timeout, source_address=(PEER_IP, 0))
    return sock


def closed_within(sock, seconds):
    """True when the node closes the connection within `seconds`."""
    sock.settimeout(seconds)
    end = time.monotonic() + seconds
    try:
        while time.monotonic() < end:
            if not sock.recv(65536):
                return True
    except socket.timeout:
        return False
    except ConnectionResetError:
        return True
    return False


def packets(sock, deadline):
    """Yields (command, flags, body) of the node's packets until the deadline."""
    buffer = b''
    while time.monotonic() < deadline:
        sock.settimeout(max(0.1, deadline - time.monotonic()))
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            return
        if not chunk:
            return
        buffer += chunk
        while len(buffer) >= lp.HEADER.size:
            _sig, size, _expect, command, _code, flags, _v = lp.HEADER.unpack(buffer[:lp.HEADER.size])
            if len(buffer) < lp.HEADER.size + size:
                break
            yield command, flags, buffer[lp.HEADER.size:lp.HEADER.size + size]
            buffer = buffer[lp.HEADER.size + size:]


def handshake_body(height, difficulty, top_id, network_id=NETWORK_ID):
    node_data = {b'network_id': ('str', network_id), b'peer_id': ('u64', 0x4b617672656c),
                 b'my_port': ('u32', 0), b'support_flags': ('u32', 1)}
    payload = {b'current_height': ('u64', height), b'cumulative_difficulty': ('u64', difficulty),
               b'cumulative_difficulty_top64': ('u64', 0), b'top_id': ('str', top_id),
               b'top_version': ('u8', NEWEST_VERSION)}
    return ps.store_to_binary({b'node_data': ('sec', node_data), b'payload_data': ('sec', payload)})


class ScriptedPeer(KavrelTest):
    num_nodes = 1
    ip_prefix = '127.0.1.'

    def run_test(self):
        node = self.nodes[0]
        node.start()

        sock = connect(node)
        sock.sendall(struct.pack('<Q', 0x0202020202020202) + lp.header(HANDSHAKE, 10, FLAG_REQUEST, 1)[8:])
        assert_equal(closed_within(sock, 20), True, 'a bad signature closes the connection')
        sock.close()

        sock = connect(node)
        sock.sendall(lp.header(HANDSHAKE, 1 << 31, FLAG_REQUEST, 1))
        assert_equal(closed_within(sock, 20), True, 'an oversized body closes the connection')
        sock.close()
        self.log('bad header and oversized body dropped')

        # A longer chain announced in the handshake: the node asks for it. The
        # peer then stops answering, and the node drops it in bounded time.
        sock = connect(node)
        body = handshake_body(500, 500, bytes(range(32)))
        sock.sendall(lp.header(HANDSHAKE, len(body), FLAG_REQUEST, 1) + body)
        asked = any(command == REQUEST_CHAIN for command, _f, _b in packets(sock, time.monotonic() + 30))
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
