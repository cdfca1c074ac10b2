#!/usr/bin/python3
"""Exact arithmetic modulo 2^255 - 19 for the field tests.

Usage: field_oracle.py SEED COUNT
Prints COUNT lines of nine little-endian hex values:
  a b c d  (a+b)(c-d)  (a+b+c)^2  2(a-b)^2  a^(p-2)  a*b^3*(a*b^7)^((p-5)/8)
with a, b, c, d random below p (every tenth line uses values near 0 and p).
"""
import random
import sys

P = 2**255 - 19


def le(x):
    return (x % P).to_bytes(32, "little").hex()


def main():
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    edge = [0, 1, 2, 18, 19, P - 1, P - 2, P - 19, 2**255 - 20, 2**254, 2**128 - 1]
    for n in range(count):
        if n % 10 == 0:
            a, b, c, d = (rng.choice(edge) for _ in range(4))
        else:
            a, b, c, d = (rng.randrange(P) for _ in range(4))
        mul = (a + b) * (c - d)
        sq = (a + b + c) ** 2
        sq2 = 2 * (a - b) ** 2
        inv = pow(a, P - 2, P)
        root = a * pow(b, 3, P) * pow(a * pow(b, 7, P), (P - 5) // 8, P)
        print(" ".join(le(x) for x in (a, b, c, d, mul, sq, sq2, inv, root)))


if __name__ == "__main__":
    main()
