#!/usr/bin/python3
"""Reference Keccak digests for the fast-hash tests.

Input of length n is the first n bytes of message(600), byte i being
(i * 131 + 7) mod 256. Prints one line per length 0..600:
  K <n> <keccak-256> <keccak-384> <keccak-512>
using pycryptodome's original (pre-FIPS 202) Keccak, then, for a few lengths,
  S <n> <full 200-byte state after absorbing at rate 136>
computed with the small Keccak-f[1600] model below, and
  R <rounds> <25 lanes after that many rounds from lanes i * 0x0123456789abcdef>
"""
from Cryptodome.Hash import keccak


def message(n):
    return bytes((i * 131 + 7) % 256 for i in range(n))


RC = [0x0000000000000001, 0x0000000000008082, 0x800000000000808A, 0x8000000080008000,
      0x000000000000808B, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
      0x000000000000008A, 0x0000000000000088, 0x0000000080008009, 0x000000008000000A,
      0x000000008000808B, 0x800000000000008B, 0x8000000000008089, 0x8000000000008003,
      0x8000000000008002, 0x8000000000000080, 0x000000000000800A, 0x800000008000000A,
      0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008]
MASK = (1 << 64) - 1


def rol(v, n):
    return ((v << n) | (v >> (64 - n))) & MASK if n else v


def rotation(x, y):
    # rho offsets from the (x, y) walk of the Keccak reference
    if (x, y) == (0, 0):
        return 0
    px, py = 1, 0
    for t in range(24):
        if (px, py) == (x, y):
            return ((t + 1) * (t + 2) // 2) % 64
        px, py = py, (2 * px + 3 * py) % 5
    raise AssertionError


def keccak_f(a, rounds=24):
    for rc in RC[:rounds]:
        c = [a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20] for x in range(5)]
        d = [c[(x - 1) % 5] ^ rol(c[(x + 1) % 5], 1) for x in range(5)]
        a = [a[i] ^ d[i % 5] for i in range(25)]
        b = [0] * 25
        for x in range(5):
            for y in range(5):
                b[y + 5 * ((2 * x + 3 * y) % 5)] = rol(a[x + 5 * y], rotation(x, y))
        a = [b[i] ^ ((~b[(i % 5 + 1) % 5 + 5 * (i // 5)]) & b[(i % 5 + 2) % 5 + 5 * (i // 5)]) for i in range(25)]
        a[0] ^= rc
    return a


def full_state(data, rate=136):
    a = [0] * 25
    padded = bytearray(data) + b"\x01" + bytes((-len(data) - 1) % rate)
    padded[-1] |= 0x80
    for off in range(0, len(padded), rate):
        block = padded[off:off + rate]
        for i in range(rate // 8):
            a[i] ^= int.from_bytes(block[8 * i:8 * i + 8], "little")
        a = keccak_f(a)
    return b"".join(v.to_bytes(8, "little") for v in a)


def main():
    for n in range(601):
        m = message(n)
        digests = [keccak.new(digest_bits=bits, data=m).hexdigest() for bits in (256, 384, 512)]
        print("K", n, *digests)
    for n in (0, 1, 135, 136, 137, 272, 600):
        state = full_state(message(n))
        assert state[:32].hex() == keccak.new(digest_bits=256, data=message(n)).hexdigest()
        print("S", n, state.hex())
    start = [(i * 0x0123456789ABCDEF) & MASK for i in range(25)]
    for rounds in (1, 2, 3, 23, 24):
        print("R", rounds, *("%016x" % v for v in keccak_f(start, rounds)))
    zero = keccak_f([0] * 25)
    assert zero[0] == 0xF1258F7940E1DDE7 and zero[24] == 0xEAF1FF7B5CECA249


if __name__ == "__main__":
    main()
