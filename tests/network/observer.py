#!/usr/bin/python3
"""A listening peer: connects to every node given, completes a handshake
with each (claiming only the genesis block, and no port of its own, so that
no node lists it or asks it for blocks) and prints one JSON line per
transaction message a node sends it: the time, the node's address, whether
the message was marked as a fluff, and the blobs in hexadecimal.

Every node sees it as an incoming connection: Dandelion++ stems go only to
outgoing ones, so what it hears is what the network announces.

  observer.py SECONDS ADDRESS...
Runs for at most SECONDS, then exits 0; a handshake refused exits 1."""
import json
import os
import selectors
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'functional'))
sys.path.insert(0, os.path.join(HERE, '..', 'models'))
import ludra_packet_model as lp  # noqa: E402
import portable_storage_model as ps  # noqa: E402
from test_framework.node import P2P_PORT  # noqa: E402
from test_framework.util import PATIENCE_S  # noqa: E402
from test_framework.wire_peer import FLAG_REQUEST, HANDSHAKE, handshake_body  # noqa: E402

NEW_TRANSACTIONS = 2002
# The regtest genesis block's hash: the chain the observer claims to have.
GENESIS = bytes.fromhex(os.environ.get('KVN_GENESIS', '00' * 32))
# A whole packet larger than this ends the observer: no node sends one.
PACKET_LIMIT = 64 << 20


def transaction_message(body):
    doc = ps.load_from_binary(body)
    txs = doc.get(b'txs', ('arr', ps.Arr('str')))[1].items
    fluff = doc.get(b'dandelionpp_fluff', ('bool', True))[1]
    return [t.hex() for t in txs], bool(fluff)


def main():
    seconds, addresses = float(sys.argv[1]), sys.argv[2:]
    deadline = time.monotonic() + seconds
    selector = selectors.DefaultSelector()
    for address in addresses:
        sock = socket.create_connection((address, P2P_PORT), timeout=PATIENCE_S)
        body = handshake_body(1, 1, GENESIS)
        sock.sendall(lp.header(HANDSHAKE, len(body), FLAG_REQUEST, 1) + body)
        sock.setblocking(False)
        selector.register(sock, selectors.EVENT_READ, [address, b''])
    print(json.dumps({'ready': addresses}), flush=True)
    while selector.get_map() and time.monotonic() < deadline:
        for key, _ in selector.select(max(0.0, min(0.5, deadline - time.monotonic()))):
            address, buffer = key.data
            try:
                chunk = key.fileobj.recv(1 << 20)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                chunk = b''
            if not chunk:
                print(json.dumps({'closed': address, 't': time.monotonic()}), flush=True)
                selector.unregister(key.fileobj)
                key.fileobj.close()
                continue
            buffer += chunk
            while len(buffer) >= lp.HEADER.size:
                _sig, size, _expect, command, _code, _flags, _v = lp.HEADER.unpack(buffer[:lp.HEADER.size])
                if size > PACKET_LIMIT:
                    raise SystemExit('%s sent a packet of %d bytes' % (address, size))
                if len(buffer) < lp.HEADER.size + size:
                    break
                body = buffer[lp.HEADER.size:lp.HEADER.size + size]
                buffer = buffer[lp.HEADER.size + size:]
                if command == NEW_TRANSACTIONS:
                    txs, fluff = transaction_message(body)
                    print(json.dumps({'t': time.monotonic(), 'from': address, 'fluff': fluff, 'txs': txs}),
                          flush=True)
            key.data[1] = buffer
    return 0


if __name__ == '__main__':
    sys.exit(main())
