#!/usr/bin/python3
"""Independent model of the compressed integer arrays of output distributions.

usage: leb128_model.py FILE

FILE holds one case per line: the hex of a compressed string ("-" for the
empty one). For each, prints "ok V1 V2 ..." (decimal values) or "fail".

The form, as the serving nodes write and read it: unsigned LEB128 numbers one
after the other, seven bits per byte, least significant group first, the high
bit on every byte of a value but its last. Beyond plain LEB128: a value must
fit in 64 bits and its tenth byte may only be 0x01, a 0x00 byte after a
value's first byte is refused, and a string ending inside a value gives that
value as the bits read so far. The model splits the string into values first
and judges each one whole, with Python's unbounded integers.
"""
import sys


def split_values(data):
    """Byte groups, each ending at a byte without the high bit or at the end."""
    groups, current = [], []
    for byte in data:
        current.append(byte)
        if byte < 0x80:
            groups.append(current)
            current = []
    if current:
        groups.append(current)
    return groups


def value_of(group):
    if any(b == 0 for b in group[1:]):
        return None
    if len(group) >= 10 and group[9] > 1:
        return None
    value = sum((b & 0x7F) << (7 * i) for i, b in enumerate(group))
    return value if value < 2**64 else None


def decode(data):
    values = [value_of(g) for g in split_values(data)]
    return None if any(v is None for v in values) else values


def main(argv):
    with open(argv[1]) as f:
        for line in f:
            text = line.strip()
            values = decode(b'' if text == '-' else bytes.fromhex(text))
            print('fail' if values is None else ' '.join(['ok'] + [str(v) for v in values]))


if __name__ == '__main__':
    main(sys.argv)
