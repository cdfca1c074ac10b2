#!/usr/bin/python3
"""Model of the slow hash (every variant), written from the algorithm's
description with plain Python integers. It is far too slow for the test run
(20 to 40 seconds a hash), so it was run once to write the reference hashes
the C++ tests read:

    /usr/bin/python3 tests/models/slow_hash_model.py vectors > tests/data/slow_hash_vectors.txt

(about 10 minutes on one core; `vectors N/M` computes only every M-th line starting at
line N, so several processes can share the work; concatenate and sort).
Single hashes:

    slow_hash_model.py hash <variant> <height> <input hex or ->

Building blocks and how they are checked before any hash is computed:
  - Keccak: the sponge and permutation of keccak_vectors.py, whose first 32
    state bytes are compared with pycryptodome's Keccak-256;
  - AES: a table form of one encryption round built from aes_model.py's
    S-box, compared with aes_model's byte-wise round, and the AES-256 key
    expansion of aes_model.py, which it checks against pycryptodome's AES;
  - the four final hashes of final_hash_models.py, checked there against
    published digests;
  - the height-chosen program of variant4_program_model.py.
"""
import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from Cryptodome.Hash import keccak as cd_keccak  # noqa: E402

import aes_model  # noqa: E402
import final_hash_models  # noqa: E402
import keccak_vectors  # noqa: E402
import variant4_program_model as v4  # noqa: E402

M32 = (1 << 32) - 1
M64 = (1 << 64) - 1
SCRATCHPAD = 1 << 21
ITERATIONS = 1 << 19
MASK = 0x1FFFF0


# ------------------------------------------------------------------ AES round
def _tables():
    s = aes_model.SBOX
    mul = aes_model.gf_mul
    t0 = [mul(s[x], 2) | s[x] << 8 | s[x] << 16 | mul(s[x], 3) << 24 for x in range(256)]
    rot = [lambda w, n=n: ((w << (8 * n)) | (w >> (32 - 8 * n))) & M32 for n in range(4)]
    return [[rot[n](w) for w in t0] for n in range(4)]


T0, T1, T2, T3 = _tables()


def aes_round(lo, hi, klo, khi):
    """One AES encryption round (SubBytes, ShiftRows, MixColumns, key) on a
    block held as two little-endian 64-bit halves, columns c0..c3."""
    c0, c1, c2, c3 = lo & M32, lo >> 32, hi & M32, hi >> 32
    n0 = T0[c0 & 255] ^ T1[(c1 >> 8) & 255] ^ T2[(c2 >> 16) & 255] ^ T3[c3 >> 24]
    n1 = T0[c1 & 255] ^ T1[(c2 >> 8) & 255] ^ T2[(c3 >> 16) & 255] ^ T3[c0 >> 24]
    n2 = T0[c2 & 255] ^ T1[(c3 >> 8) & 255] ^ T2[(c0 >> 16) & 255] ^ T3[c1 >> 24]
    n3 = T0[c3 & 255] ^ T1[(c0 >> 8) & 255] ^ T2[(c1 >> 16) & 255] ^ T3[c2 >> 24]
    return (n0 | n1 << 32) ^ klo, (n2 | n3 << 32) ^ khi


def halves(b):
    return int.from_bytes(b[:8], "little"), int.from_bytes(b[8:16], "little")


def join(lo, hi):
    return lo.to_bytes(8, "little") + hi.to_bytes(8, "little")


def round_keys(key32):
    rk = aes_model.expand_key(key32)
    return [halves(rk[16 * r:16 * r + 16]) for r in range(10)]


def ten_rounds(keys, lo, hi):
    for klo, khi in keys:
        lo, hi = aes_round(lo, hi, klo, khi)
    return lo, hi


def self_check():
    rng = random.Random(7)
    for _ in range(32):
        block, key = rng.randbytes(16), rng.randbytes(16)
        if join(*aes_round(*halves(block), *halves(key))) != aes_model.full_round(block, key):
            sys.exit("table round disagrees with the byte-wise round")
        key32 = rng.randbytes(32)
        if aes_model.encrypt(key32, block) != aes_model.AES.new(key32, aes_model.AES.MODE_ECB).encrypt(block):
            sys.exit("key expansion disagrees with pycryptodome")
        if join(*ten_rounds(round_keys(key32), *halves(block))) != aes_model.ten_rounds(key32, block):
            sys.exit("ten rounds disagree")
    for n in (0, 1, 43, 135, 136, 137, 300):
        msg = rng.randbytes(n)
        if keccak_vectors.full_state(msg)[:32] != cd_keccak.new(data=msg, digest_bits=256).digest():
            sys.exit("keccak state disagrees with pycryptodome")
    for height in (0, 1, 99):
        prog = v4.generate(height)
        f = compile_program(prog)
        regs = [rng.getrandbits(32) for _ in range(9)]
        mine = list(regs)
        f(mine)
        if mine != v4.run(prog, regs):
            sys.exit("compiled program disagrees with the interpreter model")


def compile_program(prog):
    """The program as one Python function over a list of nine registers."""
    lines = ["def f(r):"]
    for op, d, s, c in prog:
        if op == v4.RET:
            break
        if op == v4.MUL:
            lines.append(" r[%d] = (r[%d] * r[%d]) & %d" % (d, d, s, M32))
        elif op == v4.ADD:
            lines.append(" r[%d] = (r[%d] + r[%d] + %d) & %d" % (d, d, s, c, M32))
        elif op == v4.SUB:
            lines.append(" r[%d] = (r[%d] - r[%d]) & %d" % (d, d, s, M32))
        elif op == v4.XOR:
            lines.append(" r[%d] ^= r[%d]" % (d, s))
        else:
            shift = "n" if op == v4.ROR else "(32 - n) % 32"
            lines.append(" n = r[%d] %% 32; n = %s; x = r[%d]; r[%d] = ((x >> n) | (x << (32 - n))) & %d"
                         % (s, shift, d, d, M32))
    lines.append(" return")
    scope = {}
    exec("\n".join(lines), scope)
    return scope["f"]


# ------------------------------------------------------------------ slow hash
def slow_hash(data, variant, height=0):
    state = bytearray(keccak_vectors.full_state(data, 136))
    w = [int.from_bytes(state[8 * i:8 * i + 8], "little") for i in range(25)]
    if variant == 1:
        if len(data) < 43:
            raise ValueError("variant 1 needs 43 bytes")
        tweak = int.from_bytes(data[35:43], "little") ^ w[24]
    else:
        tweak = 0
    k1 = round_keys(bytes(state[0:32]))
    k2 = round_keys(bytes(state[32:64]))
    text = [halves(state[64 + 16 * b:80 + 16 * b]) for b in range(8)]

    sp = [0] * (SCRATCHPAD // 8)  # lo, hi of block n at 2n, 2n + 1
    for i in range(SCRATCHPAD // 128):
        text = [ten_rounds(k1, lo, hi) for lo, hi in text]
        for b, (lo, hi) in enumerate(text):
            sp[16 * i + 2 * b] = lo
            sp[16 * i + 2 * b + 1] = hi

    a_lo, a_hi = w[0] ^ w[4], w[1] ^ w[5]
    b_lo, b_hi = w[2] ^ w[6], w[3] ^ w[7]
    b1_lo, b1_hi = w[8] ^ w[10], w[9] ^ w[11]
    div_result, sqrt_result = w[12], w[13]
    regs = [w[12] & M32, w[12] >> 32, w[13] & M32, w[13] >> 32, 0, 0, 0, 0, 0]
    program = compile_program(v4.generate(height)) if variant >= 4 else None

    def shuffle(x, a0_lo, a0_hi):
        n = x >> 3  # index of the lo word of block x; blocks x ^ 0x10, 0x20, 0x30
        i1, i2, i3 = n ^ 2, n ^ 4, n ^ 6
        q1 = (sp[i1], sp[i1 + 1])
        q2 = (sp[i2], sp[i2 + 1])
        q3 = (sp[i3], sp[i3 + 1])
        sp[i1], sp[i1 + 1] = (q3[0] + b1_lo) & M64, (q3[1] + b1_hi) & M64
        sp[i2], sp[i2 + 1] = (q1[0] + b_lo) & M64, (q1[1] + b_hi) & M64
        sp[i3], sp[i3 + 1] = (q2[0] + a0_lo) & M64, (q2[1] + a0_hi) & M64
        return q1[0] ^ q2[0] ^ q3[0], q1[1] ^ q2[1] ^ q3[1]

    for _ in range(ITERATIONS):
        j = (a_lo & MASK) >> 3
        a0_lo, a0_hi = a_lo, a_hi
        c_lo, c_hi = aes_round(sp[j], sp[j + 1], a0_lo, a0_hi)
        if variant >= 2:
            x_lo, x_hi = shuffle(j << 3, a0_lo, a0_hi)
            if variant >= 4:
                c_lo ^= x_lo
                c_hi ^= x_hi
        sp[j], sp[j + 1] = c_lo ^ b_lo, c_hi ^ b_hi
        if variant == 1:
            t = (sp[j + 1] >> 24) & 0xFF
            n = (((t >> 3) & 6) | (t & 1)) << 1
            sp[j + 1] ^= ((0x75310 >> n) & 0x30) << 24
        k = (c_lo & MASK) >> 3
        d_lo, d_hi = sp[k], sp[k + 1]
        if variant in (2, 3):
            d_lo ^= div_result ^ ((sqrt_result << 32) & M64)
            divisor = ((c_lo + 2 * sqrt_result) & M32) | 0x80000001
            div_result = ((c_hi // divisor) & M32) + ((c_hi % divisor) << 32)
            sqrt_input = (c_lo + div_result) & M64
            sqrt_result = math.isqrt(4 * ((1 << 64) + sqrt_input)) - (1 << 33)
        elif variant >= 4:
            d_lo ^= ((regs[0] + regs[1]) & M32) | (((regs[2] + regs[3]) & M32) << 32)
            regs[4], regs[5] = a_lo & M32, a_hi & M32
            regs[6], regs[7], regs[8] = b_lo & M32, b1_lo & M32, b1_hi & M32
            program(regs)
            a_lo ^= regs[2] | regs[3] << 32
            a_hi ^= regs[0] | regs[1] << 32
        product = c_lo * d_lo
        hi, lo = product >> 64, product & M64
        if variant in (2, 3):
            k1w, k2w = k ^ 2, k ^ 4
            sp[k1w] ^= hi
            sp[k1w + 1] ^= lo
            hi ^= sp[k2w]
            lo ^= sp[k2w + 1]
        if variant >= 2:
            x_lo, x_hi = shuffle(k << 3, a0_lo, a0_hi)
            if variant >= 4:
                c_lo ^= x_lo
                c_hi ^= x_hi
        a_lo = (a_lo + hi) & M64
        a_hi = (a_hi + lo) & M64
        sp[k], sp[k + 1] = a_lo, a_hi ^ tweak
        a_lo ^= d_lo
        a_hi ^= d_hi
        b1_lo, b1_hi = b_lo, b_hi
        b_lo, b_hi = c_lo, c_hi

    text = [halves(state[64 + 16 * b:80 + 16 * b]) for b in range(8)]
    for i in range(SCRATCHPAD // 128):
        text = [ten_rounds(k2, lo ^ sp[16 * i + 2 * b], hi ^ sp[16 * i + 2 * b + 1])
                for b, (lo, hi) in enumerate(text)]
    state[64:192] = b"".join(join(lo, hi) for lo, hi in text)
    lanes = keccak_vectors.keccak_f([int.from_bytes(state[8 * i:8 * i + 8], "little") for i in range(25)])
    state = b"".join(v.to_bytes(8, "little") for v in lanes)
    final = (final_hash_models.blake256, final_hash_models.groestl256,
             lambda m: final_hash_models.jh(m, 256), final_hash_models.skein512_256)[state[0] & 3]
    return final(state)


def vector_cases():
    """(variant, height, input) of the reference file."""
    rng = random.Random(20261216)
    blob76 = rng.randbytes(76)
    blob43 = rng.randbytes(43)
    cases = []
    for variant in (0, 1, 2, 4):
        inputs = [blob43, blob76, rng.randbytes(200)]
        if variant != 1:
            inputs = [b""] + inputs
        else:
            inputs.append(rng.randbytes(44))
        heights = [0] if variant < 4 else [1806260, 1806261, 3000000]
        for height in heights:
            for data in inputs:
                cases.append((variant, height, data))
    cases.append((0, 0, b"This is a test"))
    return cases


def main():
    self_check()
    if sys.argv[1] == "hash":
        data = bytes.fromhex(sys.argv[4]) if sys.argv[4] != "-" else b""
        print(slow_hash(data, int(sys.argv[2]), int(sys.argv[3])).hex())
    elif sys.argv[1] == "vectors":
        part, parts = map(int, sys.argv[2].split("/")) if len(sys.argv) > 2 else (0, 1)
        for n, (variant, height, data) in enumerate(vector_cases()):
            if n % parts == part:
                print(n, variant, height, data.hex() or "-", slow_hash(data, variant, height).hex(), flush=True)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
