#!/usr/bin/env python3
# A SOCKS 5 proxy standing in for Tor and I2P: it knows a fixed set of
# hidden-service names, each mapped to a loopback node, and never resolves a
# name (nor accepts an IP address as the target). It reads the peer-to-peer
# packet headers passing through, so a test can see which commands the nodes
# exchanged over the anonymity network.
#
# argv[1]: the address to listen on; then "name:port=ip:port" routes.
# Prints "PORT <n>", then one line per event:
#   "CONNECT <name:port>", "REFUSED <target>", "CMD <up|down> <command>",
#   and for every packet towards a hidden service "PACKET <name:port> <hex>"
#   (header and body as they passed), so a test can check what an observer
#   of that connection saw.
# A connection whose first byte is "S" (not a SOCKS 5 greeting) ends it.
#
# The lines go out through one writer thread: the test reads them only once
# the stand-in has ended, and a pump blocked on a full output pipe would stop
# the traffic it is meant to watch.
import queue
import socket
import struct
import sys
import threading

import exit_with_parent

LUDRA_SIGNATURE = 0x0101010101012101
LUDRA_HEADER = struct.Struct("<QQBIiII")  # signature, body size, want reply, command, code, flags, version

lines = queue.Queue()


def say(line):
    lines.put(line)


def write_lines():
    while True:
        line = lines.get()
        if line is None:
            return
        print(line, flush=True)


def recv_exact(conn, size):
    data = b""
    while len(data) < size:
        part = conn.recv(size - len(data))
        if not part:
            raise ConnectionError("closed")
        data += part
    return data


def read_target(conn):
    """The SOCKS 5 exchange up to the request; the target as text and whether it is a name."""
    version, methods = recv_exact(conn, 2)
    if version != 5:
        raise ConnectionError("not SOCKS 5")
    if 0 not in recv_exact(conn, methods):
        conn.sendall(b"\x05\xff")
        raise ConnectionError("no acceptable method")
    conn.sendall(b"\x05\x00")
    version, command, _, kind = recv_exact(conn, 4)
    if version != 5 or command != 1:
        raise ConnectionError("not a connect request")
    if kind == 3:
        host = recv_exact(conn, recv_exact(conn, 1)[0]).decode("ascii", "replace")
    elif kind == 1:
        host = socket.inet_ntop(socket.AF_INET, recv_exact(conn, 4))
    elif kind == 4:
        host = "[" + socket.inet_ntop(socket.AF_INET6, recv_exact(conn, 16)) + "]"
    else:
        raise ConnectionError("unknown address type")
    (port,) = struct.unpack(">H", recv_exact(conn, 2))
    return "%s:%d" % (host, port), kind == 3


def pump(source, sink, direction, target):
    """Copies bytes one way and reports the command of every packet header;
    upwards also the whole packet."""
    pending = b""
    skip = 0
    packet = b""
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
            pending += data
            while True:
                if skip:
                    taken = min(skip, len(pending))
                    packet += pending[:taken]
                    pending = pending[taken:]
                    skip -= taken
                    if skip:
                        break
                if packet and direction == "up":
                    say("PACKET %s %s" % (target, packet.hex()))
                packet = b""
                if len(pending) < LUDRA_HEADER.size:
                    break
                signature, size, _, command, _, _, _ = LUDRA_HEADER.unpack_from(pending)
                if signature != LUDRA_SIGNATURE:
                    say("CMD %s garbage" % direction)
                    return
                say("CMD %s %d" % (direction, command))
                packet = pending[:LUDRA_HEADER.size]
                pending = pending[LUDRA_HEADER.size:]
                skip = size
    except OSError:
        pass
    finally:
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def serve(conn, routes):
    try:
        target, is_name = read_target(conn)
        if not is_name or target not in routes:
            say("REFUSED " + target)
            conn.sendall(b"\x05\x04\x00\x01" + bytes(6))  # host unreachable
            conn.close()
            return
        onward = socket.create_connection(routes[target], timeout=10)
        onward.settimeout(None)
        conn.sendall(b"\x05\x00\x00\x01" + bytes(6))
        say("CONNECT " + target)
    except (OSError, ConnectionError):
        conn.close()
        return
    threading.Thread(target=pump, args=(onward, conn, "down", target), daemon=True).start()
    pump(conn, onward, "up", target)


def main():
    exit_with_parent.watch_parent()
    routes = {}
    for route in sys.argv[2:]:
        name, where = route.split("=")
        host, port = where.rsplit(":", 1)
        routes[name] = (host, int(port))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((sys.argv[1], 0))
    listener.listen(16)
    writer = threading.Thread(target=write_lines, daemon=True)
    writer.start()
    say("PORT %d" % listener.getsockname()[1])
    while True:
        conn, _ = listener.accept()
        if conn.recv(1, socket.MSG_PEEK) == b"S":
            conn.close()
            break
        threading.Thread(target=serve, args=(conn, routes), daemon=True).start()
    lines.put(None)
    writer.join()


if __name__ == "__main__":
    main()
