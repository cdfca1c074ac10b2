#!/usr/bin/python3
"""Exact arithmetic modulo l = 2^252 + 27742317777372353535851937790883648493 for the
scalar tests. Inputs are any 256-bit values, reduced or not.

Usage: scalar_oracle.py edges          every triple (a, b, c) of the edge values, d = b
       scalar_oracle.py SEED COUNT     COUNT random lines
       scalar_oracle.py sums SEED COUNT
Each line of the first two holds eleven little-endian 32-byte hex values:
  a b c d  a mod l  a+b  a-b  a*b  a*b+c  c-a*b  (c + d * 2^256) mod l
with every result reduced into [0, l). Each line of sums holds a count n, then n pairs
a_i b_i, a value c and (c + sum of a_i * b_i) mod l: COUNT random lines (n up to 40),
then lines of 1, 2, 3 and 1000 pairs of 2^256 - 1 with c = 2^256 - 1 (the widest sums).
"""
import itertools
import random
import sys

L = 2**252 + 27742317777372353535851937790883648493
TOP = 2**256

EDGES = [0, 1, 2, L - 1, L, L + 1, 2**252 - 1, 2**252, 2**253 - 1, 2**255, L - 2**252,
         2 * L, 15 * L + 1, TOP - 1]


def le(x):
    return (x % L).to_bytes(32, "little").hex()


def raw(x):
    return x.to_bytes(32, "little").hex()


def line(a, b, c, d):
    results = (a, a + b, a - b, a * b, a * b + c, c - a * b, c + d * TOP)
    return " ".join([raw(a), raw(b), raw(c), raw(d)] + [le(x) for x in results])


def limb(rng):
    # Limbs of all zeros and all ones make the carry chains run their whole length.
    kind = rng.randrange(6)
    if kind == 0:
        return 0
    if kind == 1:
        return 2**64 - 1
    if kind == 2:
        return rng.randrange(16)
    return rng.getrandbits(64)


def value(rng):
    kind = rng.randrange(5)
    if kind == 0:
        return rng.randrange(L)
    if kind == 1:
        return rng.getrandbits(256)
    if kind == 2:
        return sum(limb(rng) << (64 * i) for i in range(4))
    if kind == 3:
        return (rng.choice(EDGES) + rng.randrange(-2**20, 2**20)) % TOP
    return (rng.randrange(16) * L + rng.randrange(-2**130, 2**130)) % TOP


def sum_line(pairs, c):
    total = c + sum(a * b for a, b in pairs)
    fields = [str(len(pairs))] + [raw(x) for pair in pairs for x in pair] + [raw(c), le(total)]
    return " ".join(fields)


def sums(seed, count):
    rng = random.Random(seed)
    for _ in range(count):
        pairs = [(value(rng), value(rng)) for _ in range(rng.randrange(41))]
        print(sum_line(pairs, value(rng)))
    for n in (1, 2, 3, 1000):
        print(sum_line([(TOP - 1, TOP - 1)] * n, TOP - 1))


def main():
    if sys.argv[1] == "sums":
        sums(int(sys.argv[2]), int(sys.argv[3]))
        return
    if sys.argv[1] == "edges":
        for a, b, c in itertools.product(EDGES, repeat=3):
            print(line(a, b, c, b))
        return
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    for _ in range(count):
        print(line(value(rng), value(rng), value(rng), value(rng)))


if __name__ == "__main__":
    main()
