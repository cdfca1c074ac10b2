#!/usr/bin/python3
"""A misbehaving peer against one node, in rounds, each on fresh
connections (the node keeps one incoming connection per host):

  junk       handshakes as a peer of the right network, then sends
             transaction messages of many megabytes of blobs that are no
             transactions, again and again;
  oversized  a header announcing a body far beyond any limit;
  malformed  a header with a wrong signature;
  repeated   handshakes of another network, until the node no longer lets
             the connection say anything.

Prints one JSON line per round: how many connections the node closed, and
for "repeated" how many handshakes it took before the node shut the door.

  flooder.py ADDRESS JUNK_MESSAGES JUNK_MIB"""
import json
import os
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'functional'))
sys.path.insert(0, os.path.join(HERE, '..', 'models'))
import ludra_packet_model as lp  # noqa: E402
import portable_storage_model as ps  # noqa: E402
from observer import GENESIS, NEW_TRANSACTIONS  # noqa: E402
from test_framework.node import P2P_PORT  # noqa: E402
from test_framework.util import PATIENCE_S  # noqa: E402
from test_framework.wire_peer import (FLAG_REQUEST, FLAG_RESPONSE, HANDSHAKE, NETWORK_ID,  # noqa: E402
                                      closed_within, handshake_body, packets)

# Far more handshakes of another network than any fail-score limit needs.
REPEAT_LIMIT = 40
# How long the node may take to close a connection it refuses, and to
# answer a handshake.
CLOSE_WAIT = PATIENCE_S
# The pause between two tries of a connection the node still refuses for
# this host's last one.
PAUSE = 0.3
# Connections closed at once, in a row, that show the node shut its door.
SHUT_PROOFS = 3
# The node keeps a connection that says nothing for its first deadline, 10 s
# for a peer elsewhere (this host's test-range address): one it closes
# within half of that, before anything was sent, it shut.
SHUT_WINDOW = 5


def connect(address):
    return socket.create_connection((address, P2P_PORT), timeout=PATIENCE_S)


def handshake(sock, network_id=NETWORK_ID):
    body = handshake_body(1, 1, GENESIS, network_id)
    sock.sendall(lp.header(HANDSHAKE, len(body), FLAG_REQUEST, 1) + body)


def junk_message(mib):
    """A transaction message of `mib` MiB in blobs of 64 KiB, none a transaction."""
    blobs = [bytes([i % 251]) * 65536 for i in range(mib * 16)]
    body = ps.store_to_binary({b'txs': ('arr', ps.Arr('str', blobs)), b'_': ('str', b'')})
    return lp.header(NEW_TRANSACTIONS, len(body), FLAG_REQUEST, 0) + body


def closes(address, payload):
    """Sends `payload` on a new connection: True when the node closes it."""
    try:
        sock = connect(address)
    except OSError:
        return True
    try:
        sock.sendall(payload)
        return closed_within(sock, CLOSE_WAIT)
    except OSError:
        return True
    finally:
        sock.close()


def open_peer(address):
    """A connection whose handshake the node answered. Right after the node
    closed this host's last connection it may still count it (one incoming
    connection per host) and refuse the next: such tries are repeated, for
    as long as the patience lasts."""
    give_up = time.monotonic() + PATIENCE_S
    while time.monotonic() < give_up:
        try:
            sock = connect(address)
            handshake(sock)
            deadline = time.monotonic() + CLOSE_WAIT
            if any(command == HANDSHAKE and flags & FLAG_RESPONSE for command, flags, _b in packets(sock, deadline)):
                return sock
            sock.close()
        except OSError:
            pass
        time.sleep(PAUSE)
    raise SystemExit('the node answered no handshake in %d s of tries' % PATIENCE_S)


def junk_round(address, messages, mib):
    message = junk_message(mib)
    closed = 0
    for _ in range(messages):
        sock = open_peer(address)
        try:
            sock.sendall(message)
            closed += closed_within(sock, CLOSE_WAIT)
        except OSError:
            closed += 1
        finally:
            sock.close()
    return {'round': 'junk', 'sent': messages, 'closed': closed}


def repeated_round(address):
    """Handshakes of another network until the node shuts the door: closes
    (or refuses) new connections before anything is sent on them, several
    times in a row with pauses between (one such close alone may be the
    node still counting this host's last connection)."""
    handled = 0
    shut_in_a_row = 0
    while handled < REPEAT_LIMIT and shut_in_a_row < SHUT_PROOFS:
        time.sleep(PAUSE)
        try:
            sock = connect(address)
        except OSError:
            shut_in_a_row += 1
            continue
        try:
            if closed_within(sock, SHUT_WINDOW):
                shut_in_a_row += 1
                continue
            shut_in_a_row = 0
            handshake(sock, network_id=bytes(16))
            if not closed_within(sock, CLOSE_WAIT):
                return {'round': 'repeated', 'kept_open_at': handled + 1}
            handled += 1
        except OSError:
            handled += 1
        finally:
            sock.close()
    if shut_in_a_row < SHUT_PROOFS:
        return {'round': 'repeated', 'never_shut': handled}
    return {'round': 'repeated', 'shut_after': handled}


def main():
    address, messages, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    print(json.dumps(junk_round(address, messages, mib)), flush=True)
    oversized = lp.header(HANDSHAKE, 1 << 31, FLAG_REQUEST, 1)
    print(json.dumps({'round': 'oversized', 'closed': sum(closes(address, oversized) for _ in range(5))}), flush=True)
    malformed = b'\x02' * 8 + lp.header(HANDSHAKE, 10, FLAG_REQUEST, 1)[8:]
    print(json.dumps({'round': 'malformed', 'closed': sum(closes(address, malformed) for _ in range(5))}), flush=True)
    print(json.dumps(repeated_round(address)), flush=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
