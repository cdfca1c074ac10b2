#!/usr/bin/python3
"""Model of the client's URL escaping. Reads hex-encoded texts, one per line,
from the file named last and prints, per line, the hex of the escaped text
and the hex of the unescaped text, separated by a space.

Unescaping takes a percent sign with the two bytes after it together: a
valid escape becomes its byte, anything else stays as those three bytes
(unlike urllib, which would look again at the second byte)."""
import re
import sys

# Bytes 33 to 122 pass, except these; everything else is escaped.
ESCAPED_PRINTABLE = set(b'"<>%\\^[]`+$,@:;!#&')


def escape(data):
    out = []
    for b in data:
        if 33 <= b <= 122 and b not in ESCAPED_PRINTABLE:
            out.append(chr(b))
        else:
            out.append("%%%02X" % b)
    return "".join(out).encode("ascii")


TRIPLE = re.compile(rb"%(..)", re.DOTALL)


def unescape(data):
    def one(match):
        try:
            return bytes([int(match.group(1).decode("latin-1"), 16)]) if re.fullmatch(
                rb"[0-9A-Fa-f]{2}", match.group(1)) else match.group(0)
        except ValueError:
            return match.group(0)
    return TRIPLE.sub(one, data)


with open(sys.argv[-1]) as cases:
    for line in cases:
        data = bytes.fromhex(line.strip())
        print(escape(data).hex(), unescape(data).hex())
