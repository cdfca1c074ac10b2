#!/usr/bin/python3
"""Reference values for merge-mining slots and depth words.

Usage: merge_mining_oracle.py SEED

Prints one case per line:
  slot ID_HEX NONCE N_AUX_CHAINS EXPECTED_SLOT
  depth N_AUX_CHAINS NONCE EXPECTED_WORD DECODED_N DECODED_NONCE
The slot is the first 4 bytes (little-endian) of SHA-256 over the id, the
nonce as 4 little-endian bytes and the byte "m", modulo the chain count
(hashlib's SHA-256). The depth word is built bit field by bit field.
"""
import hashlib
import random
import sys

M32 = 2**32


def slot(chain_id, nonce, n):
    digest = hashlib.sha256(chain_id + nonce.to_bytes(4, "little") + b"m").digest()
    return int.from_bytes(digest[:4], "little") % n


def bits_for(n):
    """Bits needed to write n - 1, at least 1."""
    return max(1, (n - 1).bit_length())


def encode(n, nonce):
    n_bits = bits_for(n)
    word = (n_bits - 1) + ((n - 1) << 3) + (nonce << (n_bits + 3))
    return word % M32


def decode(word):
    n_bits = 1 + word % 8
    return 1 + (word >> 3) % (1 << n_bits), word >> (n_bits + 3)


def main():
    rng = random.Random(int(sys.argv[1]))
    ids = [bytes(32), b"\xff" * 32] + [rng.randbytes(32) for _ in range(300)]
    for chain_id in ids:
        for _ in range(4):
            nonce = rng.choice([0, 1, M32 - 1, rng.getrandbits(32)])
            n = rng.choice([1, 2, 3, 10, 256, rng.randrange(1, 1000), rng.getrandbits(32) or 1])
            print("slot", chain_id.hex(), nonce, n, slot(chain_id, nonce, n))
    for n in range(1, 257):
        for nonce in [0, 1, 5, M32 - 1, rng.getrandbits(32), rng.getrandbits(rng.randrange(1, 29))]:
            word = encode(n, nonce)
            print("depth", n, nonce, word, *decode(word))


if __name__ == "__main__":
    main()
