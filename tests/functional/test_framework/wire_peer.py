"""A peer's side of the ludra wire, written from the tests' own codec
(tests/models: ludra_packet_model, portable_storage_model): the handshake a
scripted peer sends, the node's packets as they arrive, and whether the
node closed the connection. The wire-peer script and the private network's
observer and flooder all speak through it."""
import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'models'))
import ludra_packet_model as lp  # noqa: E402
import portable_storage_model as ps  # noqa: E402

# The identifier of the main network, which regtest shares, carried in every handshake.
NETWORK_ID = bytes.fromhex('9aff04a90cf923fae49611fe811ecc11')
# Regtest runs the newest version from height 1.
NEWEST_VERSION = 16
HANDSHAKE = 1001
REQUEST_CHAIN = 2006
FLAG_REQUEST, FLAG_RESPONSE = 1, 2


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
