#!/usr/bin/python3
# Reference SOCKS request bytes, packed with struct from the published
# layouts (SOCKS 4, its 4a name extension and Tor's resolve command, RFC 1928
# and RFC 1929). Input lines: kind<TAB>host<TAB>port<TAB>user<TAB>password,
# where kind is v4, v4a, resolve, v5-ipv4, v5-ipv6 or v5-name and user "-"
# means no credentials. Output: the request parts one behind the other, hex.
import socket
import struct
import sys


def socks4(command, port, address, name=None):
    out = struct.pack("!BBH4sB", 4, command, port, address, 0)
    if name is not None:
        out += name + b"\0"
    return out


def socks5(kind, host, port, user, password):
    if user is None:
        greeting, auth = bytes([5, 1, 0]), b""
    else:
        greeting = bytes([5, 2, 0, 2])
        auth = struct.pack("!BB", 1, len(user)) + user + struct.pack("!B", len(password)) + password
    if kind == "v5-ipv4":
        address = struct.pack("!B4s", 1, socket.inet_pton(socket.AF_INET, host.decode()))
    elif kind == "v5-ipv6":
        address = struct.pack("!B16s", 4, socket.inet_pton(socket.AF_INET6, host.decode()))
    else:
        address = struct.pack("!BB", 3, len(host)) + host
    return greeting + auth + struct.pack("!BBB", 5, 1, 0) + address + struct.pack("!H", port)


def main():
    with open(sys.argv[1], "rb") as cases:
        for line in cases.read().split(b"\n"):
            if not line:
                continue
            kind, host, port, user, password = line.split(b"\t")
            kind, port = kind.decode(), int(port)
            if user == b"-":
                user = password = None
            if kind == "v4":
                out = socks4(1, port, socket.inet_pton(socket.AF_INET, host.decode()))
            elif kind == "v4a":
                out = socks4(1, port, bytes([0, 0, 0, 1]), host)
            elif kind == "resolve":
                out = socks4(0xF0, 0, bytes([0, 0, 0, 1]), host)
            else:
                out = socks5(kind, host, port, user, password)
            print(out.hex())


main()
