#!/usr/bin/python3
"""Independent model of the relay's transaction message: the body of a
transaction notification with its space padding, written from the padding
rule alone on top of the portable storage model.

Usage: tx_message_model.py PAD FLUFF LEN...
    PAD and FLUFF are 0 or 1; each LEN makes one blob of that many bytes,
    blob i filled with the byte (i * 37 + 11) mod 256.
Prints two lines: the padding before the trial correction, and the body
in hexadecimal.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import portable_storage_model as ps  # noqa: E402


def varint_len(n):
    size = 1
    while n >= 0x80:
        n >>= 7
        size += 1
    return size


def first_padding(blobs):
    estimate = 13 + varint_len(len(blobs)) + sum(varint_len(len(b)) + len(b) for b in blobs)
    padding = 1024 - estimate % 1024
    overhead = varint_len(padding) + 2
    return padding - overhead if padding >= overhead else 0


def body(blobs, padding, fluff):
    sec = {}
    ps.store_values(sec, b'txs', 'str', list(blobs))  # an empty list is not written
    sec[b'_'] = ('str', b' ' * padding)
    if not fluff:
        sec[b'dandelionpp_fluff'] = ('bool', False)
    return ps.store_to_binary(sec)


def main():
    pad, fluff = sys.argv[1] == '1', sys.argv[2] == '1'
    blobs = [bytes([(i * 37 + 11) % 256]) * int(n) for i, n in enumerate(sys.argv[3:])]
    padding = first_padding(blobs) if pad else 0
    if pad:
        remove = len(body(blobs, padding, fluff)) % 1024
        final = padding - remove if padding >= remove else 0
    else:
        final = 0
    print(padding)
    print(body(blobs, final, fluff).hex())


main()
