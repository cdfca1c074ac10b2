#!/usr/bin/python3
"""Exact sums of scalar multiples of curve points, for the multi-exponentiation tests.

usage: multiexp_oracle.py SEED COUNT

Prints COUNT lines, each one case: "KIND N s1 P1 ... sN PN SUM" in hex (scalars as 32
little-endian bytes, points as encodings). SUM is s1*P1 + ... + sN*PN in exact integer
arithmetic on the curve -x^2 + y^2 = 1 + d*x^2*y^2 modulo 2^255 - 19, every scalar taken
as the full 256-bit integer (no reduction), so points with a small-order part, the
identity, zero scalars and scalars with bit 255 set are all handled exactly.

KIND says which methods the case suits:
  any             every scalar below 2^256 (Straus and Pippenger)
  reduced         every scalar below the group order (also the robust Bos-Coster)
  random_reduced  every scalar a random nonzero value below the group order (also the
                  plain Bos-Coster, which needs nonzero scalars of similar size)
"""
import random
import sys

from point_decode_oracle import D, P, decode

L = 2**252 + 27742317777372353535851937790883648493
IDENTITY = (0, 1)


def add(p, q):
    (x1, y1), (x2, y2) = p, q
    t = D * x1 * x2 * y1 * y2 % P
    x3 = (x1 * y2 + y1 * x2) * pow(1 + t, -1, P) % P
    y3 = (y1 * y2 + x1 * x2) * pow(1 - t, -1, P) % P
    return (x3, y3)


def mul(n, p):
    out, base = IDENTITY, p
    while n:
        if n & 1:
            out = add(out, base)
        base = add(base, base)
        n >>= 1
    return out


def encode(p):
    x, y = p
    return (y | (x & 1) << 255).to_bytes(32, "little")


def random_point(rng):
    """Any curve point: most carry a small-order part."""
    while True:
        y = rng.randrange(P)
        x = decode((y | rng.getrandbits(1) << 255).to_bytes(32, "little"))
        if x is not None:
            return (x, y)


def small_order_points(rng):
    """The eight points of order dividing 8: the multiples of one of order 8."""
    while True:
        t = mul(L, random_point(rng))
        if mul(4, t) != IDENTITY:
            return [mul(k, t) for k in range(8)]


def main():
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    torsion = small_order_points(rng)
    for case in range(count):
        kind = ("any", "reduced", "random_reduced")[case % 3]
        n = rng.randrange(2, 13)
        points = []
        for _ in range(n):
            roll = rng.random()
            if roll < 0.15 and points:
                points.append(rng.choice(points))      # a repeated point
            elif roll < 0.3:
                points.append(rng.choice(torsion))     # small order, the identity among them
            elif roll < 0.45 and kind != "random_reduced":
                points.append(IDENTITY)
            else:
                points.append(random_point(rng))
        scalars = []
        for _ in range(n):
            if kind == "random_reduced":
                scalars.append(rng.randrange(1, L))
                continue
            roll = rng.random()
            if roll < 0.15:
                scalars.append(0)
            elif roll < 0.3:
                scalars.append(rng.randrange(1, 16))
            elif roll < 0.45:
                scalars.append(L - rng.randrange(1, 16))
            elif kind == "any" and roll < 0.7:
                scalars.append(rng.getrandbits(256) | 1 << 255)
            else:
                scalars.append(rng.randrange(L if kind == "reduced" else 2**256))
        total = IDENTITY
        for s, p in zip(scalars, points):
            total = add(total, mul(s, p))
        fields = [kind, str(n)]
        for s, p in zip(scalars, points):
            fields += [s.to_bytes(32, "little").hex(), encode(p).hex()]
        fields.append(encode(total).hex())
        print(" ".join(fields))


if __name__ == "__main__":
    main()
