#!/usr/bin/python3
"""Independent model of ludra packets, written from the packet layout: the
33-byte header packed with struct, noise packets and fixed-size notifications
(zero fill or fragments). Reads one case per line from the file named on the
command line and prints the packet bytes in hex, one line per case:

  header <command> <body_size> <flags> <expect_response> <return_code> [<version>]
  noise <total_size>
  fixed <packet_size> <command> <body hex or ->
"""
import struct
import sys

SIGNATURE = 0x0101010101012101
HEADER = struct.Struct('<QQBiiII')
assert HEADER.size == 33


def header(command, body_size, flags, expect_response, return_code=0, version=1):
    return HEADER.pack(SIGNATURE, body_size, expect_response, command, return_code, flags, version)


def noise(total):
    if total < 33:
        return b''
    return header(0, total - 33, 12, 0) + bytes(total - 33)


def fixed(n, command, body):
    if n < 66:
        return b''
    if 33 + len(body) <= n:
        body = body + bytes(n - 33 - len(body))
        return header(command, len(body), 1, 0) + body
    inner = header(command, len(body), 1, 0) + body
    payload = n - 33
    chunks = [inner[i:i + payload] for i in range(0, len(inner), payload)]
    out = b''
    for i, chunk in enumerate(chunks):
        flags = 4 if i == 0 else (8 if i == len(chunks) - 1 else 0)
        out += header(0, payload, flags, 0) + chunk + bytes(payload - len(chunk))
    return out


def main():
    with open(sys.argv[1]) as cases:
        for line in cases:
            words = line.split()
            if not words:
                continue
            if words[0] == 'header':
                c, size, flags, expect, rc = (int(w) for w in words[1:6])
                version = int(words[6]) if len(words) > 6 else 1
                print(header(c, size, flags, expect, rc, version).hex())
            elif words[0] == 'noise':
                print(noise(int(words[1])).hex())
            elif words[0] == 'fixed':
                body = b'' if words[3] == '-' else bytes.fromhex(words[3])
                print(fixed(int(words[1]), int(words[2]), body).hex())
            else:
                raise SystemExit('unknown case ' + words[0])


if __name__ == '__main__':
    main()
