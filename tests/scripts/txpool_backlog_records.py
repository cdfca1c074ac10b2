#!/usr/bin/python3
"""Decodes the "backlog" of a get_txpool_backlog answer.

Reads the JSON-RPC answer from the file named by the only argument and prints
one line per record: weight, fee and seconds in the pool. The backlog is a
string of 24-byte records, three little-endian 64-bit numbers each. The
node's JSON writer copies a string's bytes as they are except for nine,
which it writes as a backslash and a letter; those are undone here, so no
general JSON reader (which would refuse raw control bytes and "\\v") is used.
"""
import struct
import sys

ESCAPES = {ord("b"): 0x08, ord("t"): 0x09, ord("n"): 0x0A, ord("v"): 0x0B, ord("f"): 0x0C,
           ord("r"): 0x0D, ord('"'): 0x22, ord("/"): 0x2F, ord("\\"): 0x5C}


def backlog_bytes(text):
    key = b'"backlog": "'
    at = text.find(key)
    if at < 0:
        return b""
    at += len(key)
    out = bytearray()
    while text[at] != ord('"'):
        if text[at] == ord("\\"):
            out.append(ESCAPES[text[at + 1]])
            at += 2
        else:
            out.append(text[at])
            at += 1
    return bytes(out)


with open(sys.argv[1], "rb") as f:
    raw = backlog_bytes(f.read().rstrip(b"\n"))
if len(raw) % 24:
    sys.exit("backlog of %d bytes is not whole records" % len(raw))
for at in range(0, len(raw), 24):
    print("%d %d %d" % struct.unpack_from("<QQQ", raw, at))
