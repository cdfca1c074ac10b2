#!/usr/bin/python3
"""Independent derivation of the range-proof generators and the Bulletproof+ transcript start.

usage: bulletproof_generators.py {bp|bpp} COUNT

Prints COUNT lines "i Gi Hi" (hex encodings) for the generator pairs 0 to COUNT - 1,
then, for bpp, one line "transcript T" with the transcript's starting point.

Generator k of a family is H_p(Keccak-256(H || domain || varint(k))), where H is the
amount generator, domain is "bulletproof" (bp) or "bulletproof_plus" (bpp), and H_p(x)
is 8 * map(Keccak-256(x)) with keys_model's integer hash-to-point map. Hi is generator
2i and Gi generator 2i + 1. The transcript starts at H_p(Keccak-256(
"bulletproof_plus_transcript")). Every point is checked to lie in the prime-order
subgroup (libsodium) and to be distinct from all others.
"""
import sys

import nacl.bindings as na

from keys_model import fast_hash, hash_to_ec, varint
from rct_ops_model import H

DOMAINS = {"bp": b"bulletproof", "bpp": b"bulletproof_plus"}


def generator(domain, k):
    return hash_to_ec(fast_hash(H() + domain + varint(k)))


def main():
    family, count = sys.argv[1], int(sys.argv[2])
    domain = DOMAINS[family]
    seen = set()
    for i in range(count):
        hi, gi = generator(domain, 2 * i), generator(domain, 2 * i + 1)
        for point in (gi, hi):
            assert na.crypto_core_ed25519_is_valid_point(point), point.hex()
            assert point not in seen, point.hex()
            seen.add(point)
        print(i, gi.hex(), hi.hex())
    if family == "bpp":
        print("transcript", hash_to_ec(fast_hash(b"bulletproof_plus_transcript")).hex())


if __name__ == "__main__":
    main()
