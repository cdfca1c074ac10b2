#!/usr/bin/python3
"""Byte-wise model of the AES round for the software-AES tests.

Usage: aes_model.py <seed> <count>

The model is written from the standard's description (S-box as inverse plus
affine map, ShiftRows, MixColumns, AddRoundKey, KeyExpansion). Before printing
anything it checks itself against pycryptodome's AES for 128-, 192- and
256-bit keys; a mismatch ends the script with status 1. Then, from a random
generator seeded with <seed>, it prints <count> cases of each kind:
  E <key> <expanded key>         KeyExpansion of a 16-, 24- or 32-byte key
  R <block> <round key> <out>    one full round
  T <key32> <block> <out>        ten full rounds with round keys 0..9
  A <key32> <block> <out>        AES-256 encryption (pycryptodome)
"""
import random
import sys

from Cryptodome.Cipher import AES


def gf_mul(a, b):
    p = 0
    while b:
        if b & 1:
            p ^= a
        a = ((a << 1) ^ (0x11B if a & 0x80 else 0)) & 0x1FF
        b >>= 1
    return p & 0xFF


def make_sbox():
    box = []
    for x in range(256):
        inv = 0 if x == 0 else next(y for y in range(1, 256) if gf_mul(x, y) == 1)
        s = 0x63
        for shift in range(5):
            s ^= ((inv << shift) | (inv >> (8 - shift))) & 0xFF
        box.append(s)
    return box


SBOX = make_sbox()


def sub_bytes(state):
    return [SBOX[b] for b in state]


def shift_rows(state):
    # byte r of column c comes from byte r of column c + r
    return [state[4 * ((c + r) % 4) + r] for c in range(4) for r in range(4)]


def mix_columns(state):
    out = []
    for c in range(4):
        a = state[4 * c:4 * c + 4]
        for r in range(4):
            out.append(gf_mul(a[r], 2) ^ gf_mul(a[(r + 1) % 4], 3) ^ a[(r + 2) % 4] ^ a[(r + 3) % 4])
    return out


def add_round_key(state, key):
    return [s ^ k for s, k in zip(state, key)]


def full_round(block, key):
    return bytes(add_round_key(mix_columns(shift_rows(sub_bytes(list(block)))), key))


def expand_key(key):
    nk = len(key) // 4
    words = [list(key[4 * i:4 * i + 4]) for i in range(nk)]
    rcon = 1
    for i in range(nk, 4 * (nk + 7)):
        temp = list(words[i - 1])
        if i % nk == 0:
            temp = [SBOX[b] for b in temp[1:] + temp[:1]]
            temp[0] ^= rcon
            rcon = gf_mul(rcon, 2)
        elif nk > 6 and i % nk == 4:
            temp = [SBOX[b] for b in temp]
        words.append([a ^ b for a, b in zip(words[i - nk], temp)])
    return bytes(b for w in words for b in w)


def encrypt(key, block):
    rk = expand_key(key)
    rounds = len(key) // 4 + 6
    state = add_round_key(list(block), rk[:16])
    for r in range(1, rounds):
        state = list(full_round(state, rk[16 * r:16 * r + 16]))
    state = add_round_key(shift_rows(sub_bytes(state)), rk[16 * rounds:16 * rounds + 16])
    return bytes(state)


def ten_rounds(key, block):
    rk = expand_key(key)
    for r in range(10):
        block = full_round(block, rk[16 * r:16 * r + 16])
    return block


def main():
    rng = random.Random(int(sys.argv[1]))
    count = int(sys.argv[2])
    for key_size in (16, 24, 32):
        for _ in range(8):
            key, block = rng.randbytes(key_size), rng.randbytes(16)
            if encrypt(key, block) != AES.new(key, AES.MODE_ECB).encrypt(block):
                sys.exit("model disagrees with pycryptodome")
    for i in range(count):
        key = rng.randbytes((16, 24, 32)[i % 3])
        print("E", key.hex(), expand_key(key).hex())
    for _ in range(count):
        block, key = rng.randbytes(16), rng.randbytes(16)
        print("R", block.hex(), key.hex(), full_round(block, key).hex())
    for _ in range(count):
        key, block = rng.randbytes(32), rng.randbytes(16)
        print("T", key.hex(), block.hex(), ten_rounds(key, block).hex())
    for _ in range(count):
        key, block = rng.randbytes(32), rng.randbytes(16)
        print("A", key.hex(), block.hex(), AES.new(key, AES.MODE_ECB).encrypt(block).hex())


if __name__ == "__main__":
    main()
