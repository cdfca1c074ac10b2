#!/usr/bin/python3
"""Decodes the "backlog" of a get_txpool_backlog answer.

Reads the JSON-RPC answer from the file named by the only argument with
Python's json module (strict: a raw control character fails it) and prints
one line per record: weight, fee and seconds in the pool. The backlog is a
string of 24-byte records, three little-endian 64-bit numbers each; its bytes
from 0x80 up are not UTF-8, so the text is decoded with surrogate escapes and
the string encoded back the same way.
"""
import json
import struct
import sys

with open(sys.argv[1], "rb") as f:
    answer = json.loads(f.read().decode("utf-8", "surrogateescape"))
raw = answer.get("result", {}).get("backlog", "").encode("utf-8", "surrogateescape")
if len(raw) % 24:
    sys.exit("backlog of %d bytes is not whole records" % len(raw))
for at in range(0, len(raw), 24):
    print("%d %d %d" % struct.unpack_from("<QQQ", raw, at))
