#!/usr/bin/python3
"""Reference keystreams for the ChaCha tests.

usage: chacha_oracle.py SEED COUNT

Prints COUNT cases, one per line: rounds key iv first_block data cipher (hex, the
block number in decimal). 20-round cases come from pycryptodome's ChaCha20 (64-bit
nonce form, seeked to the first block). 8-round cases come from the small model
below, which is first checked against pycryptodome at 20 rounds on the same input.
"""
import random
import struct
import sys

from Cryptodome.Cipher import ChaCha20

MASK = 0xFFFFFFFF


def rotl(v, n):
    return ((v << n) | (v >> (32 - n))) & MASK


def quarter(x, a, b, c, d):
    x[a] = (x[a] + x[b]) & MASK; x[d] = rotl(x[d] ^ x[a], 16)
    x[c] = (x[c] + x[d]) & MASK; x[b] = rotl(x[b] ^ x[c], 12)
    x[a] = (x[a] + x[b]) & MASK; x[d] = rotl(x[d] ^ x[a], 8)
    x[c] = (x[c] + x[d]) & MASK; x[b] = rotl(x[b] ^ x[c], 7)


def model(rounds, key, iv, first_block, data):
    out = bytearray()
    block = first_block
    for off in range(0, len(data), 64):
        state = [0x61707865, 0x3320646E, 0x79622D32, 0x6B206574]
        state += list(struct.unpack("<8I", key))
        state += [block & MASK, (block >> 32) & MASK]
        state += list(struct.unpack("<2I", iv))
        x = list(state)
        for _ in range(rounds // 2):
            quarter(x, 0, 4, 8, 12); quarter(x, 1, 5, 9, 13)
            quarter(x, 2, 6, 10, 14); quarter(x, 3, 7, 11, 15)
            quarter(x, 0, 5, 10, 15); quarter(x, 1, 6, 11, 12)
            quarter(x, 2, 7, 8, 13); quarter(x, 3, 4, 9, 14)
        stream = struct.pack("<16I", *[(a + b) & MASK for a, b in zip(x, state)])
        chunk = data[off:off + 64]
        out += bytes(c ^ s for c, s in zip(chunk, stream))
        block += 1
    return bytes(out)


def library(key, iv, first_block, data):
    cipher = ChaCha20.new(key=key, nonce=iv)
    cipher.seek(first_block * 64)
    return cipher.encrypt(data)


def main():
    rng = random.Random(int(sys.argv[1]))
    count = int(sys.argv[2])
    lengths = [0, 1, 63, 64, 65, 127, 128, 129, 200, 1000]
    blocks = [0, 0, 0, 1, 0xFFFFFFFE, 0xFFFFFFFF, 0x123456789]
    for i in range(count):
        rounds = 20 if i % 2 == 0 else 8
        key = bytes(rng.getrandbits(8) for _ in range(32))
        iv = bytes(rng.getrandbits(8) for _ in range(8))
        length = lengths[i % len(lengths)] if i < 2 * len(lengths) else rng.randrange(0, 400)
        first_block = rng.choice(blocks)
        data = bytes(rng.getrandbits(8) for _ in range(length))
        expected = library(key, iv, first_block, data)
        if model(20, key, iv, first_block, data) != expected:
            sys.exit("the ChaCha model disagrees with pycryptodome")
        if rounds == 8:
            expected = model(8, key, iv, first_block, data)
        print(rounds, key.hex(), iv.hex(), first_block, data.hex() or "-", expected.hex() or "-")


if __name__ == "__main__":
    main()
