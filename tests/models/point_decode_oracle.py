#!/usr/bin/python3
"""Exact decoding of 32-byte point encodings, for the point decoder tests.

Usage: point_decode_oracle.py SEED COUNT
Prints COUNT lines "<input hex> <result>", result "-" for a rejected input or the
little-endian hex of x for an accepted one. Inputs: random bytes, random y values
with either sign, and values next to p, so that accepted and rejected inputs of every
kind appear.
"""
import random
import sys

P = 2**255 - 19
D = (-121665 * pow(121666, P - 2, P)) % P
SQRTM1 = pow(2, (P - 1) // 4, P)


def decode(s):
    v = int.from_bytes(s, "little")
    sign = v >> 255
    y = v & (2**255 - 1)
    if y >= P:
        return None
    u = (y * y - 1) % P
    w = (D * y * y + 1) % P
    x2 = u * pow(w, P - 2, P) % P
    x = pow(x2, (P + 3) // 8, P)
    if x * x % P != x2:
        x = x * SQRTM1 % P
        if x * x % P != x2:
            return None
    if x == 0 and sign:
        return None
    if x & 1 != sign:
        x = P - x
    return x


def main():
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    for n in range(count):
        kind = n % 4
        if kind == 0:
            s = bytes(rng.getrandbits(8) for _ in range(32))
        elif kind == 1:
            y = rng.randrange(P)
            s = (y | (rng.getrandbits(1) << 255)).to_bytes(32, "little")
        elif kind == 2:
            y = (P + rng.randrange(-40, 19)) % 2**255
            s = (y | (rng.getrandbits(1) << 255)).to_bytes(32, "little")
        else:
            y = rng.randrange(64)
            s = (y | (rng.getrandbits(1) << 255)).to_bytes(32, "little")
        x = decode(s)
        print(s.hex(), "-" if x is None else x.to_bytes(32, "little").hex())


if __name__ == "__main__":
    main()
