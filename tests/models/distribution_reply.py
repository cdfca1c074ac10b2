#!/usr/bin/python3
"""Reads a binary reply of "/get_output_distribution.bin" with the
independent portable storage model and prints, per distribution:

  <amount> <start_height> <base> <form> <values...>

where form is "array" (a typed array of numbers), "packed" (a string of
8-byte little-endian numbers) or "leb128" (unsigned LEB128 numbers back to
back in "compressed_data"). The first line is the status.

Usage: distribution_reply.py FILE
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import portable_storage_model as psm  # noqa: E402


def leb128_values(data):
    values, value, shift = [], 0, 0
    for byte in data:
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            values.append(value)
            value, shift = 0, 0
    if shift:
        raise ValueError("a value is cut off")
    return values


def describe(section):
    amount = section[b"amount"][1]
    start = section[b"start_height"][1]
    base = section[b"base"][1]
    if b"compressed_data" in section:
        assert b"distribution" not in section
        return amount, start, base, "leb128", leb128_values(section[b"compressed_data"][1])
    if b"distribution" not in section:
        return amount, start, base, "none", []
    kind, value = section[b"distribution"]
    if kind == "arr":
        return amount, start, base, "array", list(value.items)
    assert kind == "str" and len(value) % 8 == 0
    return amount, start, base, "packed", [v for (v,) in struct.iter_unpack("<Q", value)]


def main():
    with open(sys.argv[1], "rb") as f:
        root = psm.load_from_binary(f.read())
    print(root[b"status"][1].decode())
    if b"distributions" in root:
        for section in root[b"distributions"][1].items:
            amount, start, base, form, values = describe(section)
            print(" ".join(str(v) for v in [amount, start, base, form] + values))


if __name__ == "__main__":
    main()
