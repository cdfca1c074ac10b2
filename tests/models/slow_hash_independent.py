#!/usr/bin/python3
"""A second, self-contained model of the slow hash (variants 0 to 5, plain and
prehashed), used only to produce the fixtures in
tests/data/slow_hash_independent_vectors.txt that the C++ test compares with.
It is plain Python and slow (tens of seconds per hash), so CI never runs it.

Everything but the four final hashes and the Keccak-256 reference is built
here: the Keccak-f[1600] permutation and sponge, the AES S-box, round and
key expansion, the scratchpad fill, the main loop of every variant, the random
program of variants 4 and 5 (generator and interpreter) and the final fold.
The final hashes come from final_hash_models.py. Before hashing, the script
checks its pieces against independent references and stops with status 1 when
one disagrees:
  - the final-hash models against the published digests in final-hashes.txt;
  - the Keccak sponge (32-byte output) against Cryptodome's Keccak-256;
  - a full AES-256 block encryption built from this key expansion and round
    (plus a last round without MixColumns) against Cryptodome's AES-ECB;
  - the double-precision square-root recipe of variants 2 and 3 against the
    exact integer square root on random and edge inputs;
  - the compiled form of each random program against its interpreter.

Usage (Debian's python3):
  /usr/bin/python3 tests/models/slow_hash_independent.py selftest
  /usr/bin/python3 tests/models/slow_hash_independent.py hash <variant> <height> <prehashed 0|1> <input hex or ->
  /usr/bin/python3 tests/models/slow_hash_independent.py program <height>
  /usr/bin/python3 tests/models/slow_hash_independent.py fixtures [jobs] > tests/data/slow_hash_independent_vectors.txt
The last one regenerates the fixture file (at most 4 worker processes; about
a quarter of an hour of CPU in all).
"""
import hashlib
import math
import multiprocessing
import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import final_hash_models  # noqa: E402

from Cryptodome.Cipher import AES  # noqa: E402
from Cryptodome.Hash import keccak as cryptodome_keccak  # noqa: E402

M32 = (1 << 32) - 1
M64 = (1 << 64) - 1
M128 = (1 << 128) - 1

# ---------------------------------------------------------------- Keccak

KECCAK_ROUNDS = 24


def _keccak_round_constants():
    # The LFSR rc(t) of the Keccak reference: x^8 + x^6 + x^5 + x^4 + 1.
    def rc_bit(t):
        if t % 255 == 0:
            return 1
        r = 1
        for _ in range(t % 255):
            r <<= 1
            if r & 0x100:
                r ^= 0x171
        return r & 1
    constants = []
    for ir in range(KECCAK_ROUNDS):
        value = 0
        for j in range(7):
            if rc_bit(j + 7 * ir):
                value |= 1 << ((1 << j) - 1)
        constants.append(value)
    return constants


def _keccak_rotation_offsets():
    # rho offsets: lane (0,0) keeps 0; then (x,y) walks (1,0), (y, 2x+3y) with offsets (t+1)(t+2)/2.
    offsets = [[0] * 5 for _ in range(5)]
    x, y = 1, 0
    for t in range(24):
        offsets[x][y] = ((t + 1) * (t + 2) // 2) % 64
        x, y = y, (2 * x + 3 * y) % 5
    return offsets


KECCAK_RC = _keccak_round_constants()
KECCAK_RHO = _keccak_rotation_offsets()


def _rotl64(v, n):
    n %= 64
    return ((v << n) | (v >> (64 - n))) & M64 if n else v


def keccak_f1600(lanes):
    """Permutes 25 lanes (lane x + 5y) in place with the 24 rounds."""
    a = lanes
    for rnd in range(KECCAK_ROUNDS):
        # theta
        c = [a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20] for x in range(5)]
        d = [c[(x - 1) % 5] ^ _rotl64(c[(x + 1) % 5], 1) for x in range(5)]
        for i in range(25):
            a[i] ^= d[i % 5]
        # rho and pi: B[y, 2x+3y] = rot(A[x, y], r[x, y])
        b = [0] * 25
        for x in range(5):
            for y in range(5):
                b[y + 5 * ((2 * x + 3 * y) % 5)] = _rotl64(a[x + 5 * y], KECCAK_RHO[x][y])
        # chi
        for y in range(5):
            row = b[5 * y:5 * y + 5]
            for x in range(5):
                a[x + 5 * y] = row[x] ^ ((~row[(x + 1) % 5]) & row[(x + 2) % 5])
        # iota
        a[0] ^= KECCAK_RC[rnd]
    return a


def state_to_lanes(state):
    return list(struct.unpack("<25Q", state))


def lanes_to_state(lanes):
    return struct.pack("<25Q", *lanes)


def keccak_permute_bytes(state):
    return lanes_to_state(keccak_f1600(state_to_lanes(state)))


KECCAK_RATE = 136  # the 200-byte output and the 32-byte digest both absorb 136 bytes per block


def keccak1600_state(data):
    """The whole 200-byte state after absorbing data with the 0x01 ... 0x80 padding."""
    lanes = [0] * 25
    padded = bytearray(data)
    remaining = len(data) % KECCAK_RATE
    padded += bytes(KECCAK_RATE - remaining)
    padded[len(data)] ^= 0x01
    padded[-1] ^= 0x80
    for offset in range(0, len(padded), KECCAK_RATE):
        block = struct.unpack("<17Q", bytes(padded[offset:offset + KECCAK_RATE]))
        for i in range(17):
            lanes[i] ^= block[i]
        keccak_f1600(lanes)
    return lanes_to_state(lanes)


def check_keccak():
    rng = random.Random(1)
    for length in (0, 1, 43, 76, 135, 136, 137, 200, 271, 272, 273, 500):
        msg = rng.randbytes(length)
        want = cryptodome_keccak.new(digest_bits=256, data=msg).digest()
        if keccak1600_state(msg)[:32] != want:
            sys.exit("Keccak sponge disagrees with Cryptodome for length %d" % length)


# ---------------------------------------------------------------- AES

def _gf_mul(a, b):
    p = 0
    for _ in range(8):
        if b & 1:
            p ^= a
        b >>= 1
        a <<= 1
        if a & 0x100:
            a ^= 0x11B
    return p


def _aes_sbox():
    # S(x) = affine(inverse(x)) over GF(2^8) with the AES polynomial.
    inverse = [0] * 256
    for x in range(1, 256):
        for y in range(1, 256):
            if _gf_mul(x, y) == 1:
                inverse[x] = y
                break
    sbox = []
    for x in range(256):
        b = inverse[x]
        s = b
        for shift in range(1, 5):
            s ^= ((b << shift) | (b >> (8 - shift))) & 0xFF
        sbox.append(s ^ 0x63)
    return sbox


SBOX = _aes_sbox()
# Columns are little-endian 32-bit words: byte 4c + r of a block is row r of column c.
T0 = [_gf_mul(2, s) | (s << 8) | (s << 16) | (_gf_mul(3, s) << 24) for s in SBOX]
T1 = [_gf_mul(3, s) | (_gf_mul(2, s) << 8) | (s << 16) | (s << 24) for s in SBOX]
T2 = [s | (_gf_mul(3, s) << 8) | (_gf_mul(2, s) << 16) | (s << 24) for s in SBOX]
T3 = [s | (s << 8) | (_gf_mul(3, s) << 16) | (_gf_mul(2, s) << 24) for s in SBOX]


def aes_expand_key(key):
    """FIPS-197 KeyExpansion; returns the round keys as lists of four column words."""
    nk = len(key) // 4
    rounds_keys = nk + 7
    words = [list(key[4 * i:4 * i + 4]) for i in range(nk)]
    rcon = 1
    for i in range(nk, 4 * rounds_keys):
        temp = list(words[i - 1])
        if i % nk == 0:
            temp = temp[1:] + temp[:1]
            temp = [SBOX[b] for b in temp]
            temp[0] ^= rcon
            rcon = _gf_mul(rcon, 2)
        elif nk > 6 and i % nk == 4:
            temp = [SBOX[b] for b in temp]
        words.append([w ^ t for w, t in zip(words[i - nk], temp)])
    column_words = [int.from_bytes(bytes(w), "little") for w in words]
    return [column_words[4 * r:4 * r + 4] for r in range(rounds_keys)]


def aes_round_cols(c0, c1, c2, c3, k0, k1, k2, k3):
    """SubBytes, ShiftRows, MixColumns, AddRoundKey on four column words."""
    return (T0[c0 & 255] ^ T1[(c1 >> 8) & 255] ^ T2[(c2 >> 16) & 255] ^ T3[c3 >> 24] ^ k0,
            T0[c1 & 255] ^ T1[(c2 >> 8) & 255] ^ T2[(c3 >> 16) & 255] ^ T3[c0 >> 24] ^ k1,
            T0[c2 & 255] ^ T1[(c3 >> 8) & 255] ^ T2[(c0 >> 16) & 255] ^ T3[c1 >> 24] ^ k2,
            T0[c3 & 255] ^ T1[(c0 >> 8) & 255] ^ T2[(c1 >> 16) & 255] ^ T3[c2 >> 24] ^ k3)


def _aes_last_round_cols(c, k):
    """SubBytes, ShiftRows, AddRoundKey (no MixColumns): only for the check against real AES."""
    out = []
    for col in range(4):
        word = 0
        for row in range(4):
            word |= SBOX[(c[(col + row) % 4] >> (8 * row)) & 255] << (8 * row)
        out.append(word ^ k[col])
    return out


def block_to_cols(block):
    return list(struct.unpack("<4I", block))


def cols_to_block(cols):
    return struct.pack("<4I", *cols)


def check_aes():
    if cols_to_block(aes_round_cols(0, 0, 0, 0, 0, 0, 0, 0)) != b"\x63" * 16:
        sys.exit("AES round of zeros is not sixteen 0x63")
    rng = random.Random(2)
    keys = [bytes(range(32))] + [rng.randbytes(32) for _ in range(8)]
    for key in keys:
        schedule = aes_expand_key(key)
        if cols_to_block(schedule[0]) + cols_to_block(schedule[1]) != key:
            sys.exit("round keys 0 and 1 are not the key")
        for _ in range(4):
            plain = rng.randbytes(16)
            c = [x ^ k for x, k in zip(block_to_cols(plain), schedule[0])]
            for r in range(1, 14):
                c = list(aes_round_cols(*c, *schedule[r]))
            c = _aes_last_round_cols(c, schedule[14])
            if cols_to_block(c) != AES.new(key, AES.MODE_ECB).encrypt(plain):
                sys.exit("AES-256 from this round and key expansion disagrees with Cryptodome")
    # FIPS-197 appendix C.3 (AES-256 example vector)
    key = bytes(range(32))
    if AES.new(key, AES.MODE_ECB).encrypt(bytes.fromhex("00112233445566778899aabbccddeeff")) \
            != bytes.fromhex("8ea2b7ca516745bfeafc49904b496089"):
        sys.exit("Cryptodome AES-256 does not give the FIPS-197 example")


# ---------------------------------------------------------------- final hashes

FINAL_HASH_NAMES = ["blake256", "groestl256", "jh256", "skein512_256"]


def final_hash(index, data):
    return final_hash_models.MODELS[FINAL_HASH_NAMES[index]](data)


def check_final_hashes():
    here = os.path.dirname(os.path.abspath(__file__))
    checked = set()
    with open(os.path.join(here, "..", "data", "final-hashes.txt")) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, msg, digest = line.split()
            if final_hash_models.MODELS[name](bytes.fromhex(msg)).hex() != digest:
                sys.exit("final hash model %s disagrees with the published digest of %s" % (name, msg))
            checked.add(name)
    if checked != set(FINAL_HASH_NAMES):
        sys.exit("final-hashes.txt does not cover all four final hashes")


# ---------------------------------------------------------------- random program (variants 4, 5)

MUL, ADD, SUB, ROR, ROL, XOR, RET = range(7)
OP_NAMES = ["MUL", "ADD", "SUB", "ROR", "ROL", "XOR", "RET"]
LATENCY = [3, 2, 1, 2, 2, 1]
IDEAL_LATENCY = [3, 1, 1, 1, 1, 1]
TARGET_LATENCY = 45
MIN_INSTRUCTIONS = 60
MAX_INSTRUCTIONS = 70
MAX_REJECTIONS = 64
MAX_DRAWS = 256
MAX_WAIT = 7


class ProgramBytes:
    """The generator's byte source: BLAKE-256 chained over a 32-byte buffer."""

    def __init__(self, height):
        buf = bytearray(32)
        buf[0:8] = struct.pack("<Q", height)
        buf[20] = 0xDA
        self.buf = bytes(buf)
        self.pos = 32

    def take(self, n):
        if self.pos + n > 32:
            self.buf = final_hash(0, self.buf)
            self.pos = 0
        out = self.buf[self.pos:self.pos + n]
        self.pos += n
        return out


def generate_program(height):
    """A list of (opcode, dst, src, C), the RET record last."""
    rnd = ProgramBytes(height)
    while True:
        lat = [0] * 9
        ideal = [0] * 9
        last = [0, 1, 2, 3] + [0xFFFFFF] * 5
        busy = [[False] * 3 for _ in range(TARGET_LATENCY + 1)]
        rotated = [False] * 4
        rotations = 0
        rejections = 0
        draws = 0
        program = []
        r8_read = False
        while min(lat[0:4]) < TARGET_LATENCY and rejections < MAX_REJECTIONS:
            if draws == MAX_DRAWS:
                break
            draws += 1
            c = rnd.take(1)[0]
            low = c & 7
            if low <= 2:
                op = MUL
            elif low == 3:
                op = ADD
            elif low == 4:
                op = SUB
            elif low == 5:
                op = ROR if rnd.take(1)[0] < 0x80 else ROL
            else:
                op = XOR
            a = (c >> 3) & 3
            b = c >> 5
            if op in (ADD, SUB, XOR) and a == b:
                b = 8
            is_rotation = op in (ROR, ROL)
            if is_rotation and rotated[a]:
                continue
            if op != MUL and (last[a] & 0xFFFF00) == (op << 8) + ((last[b] & 0xFF) << 16):
                continue
            t = max(lat[a], lat[b])
            unit = None
            while t < TARGET_LATENCY:
                for u in ((0,) if op == MUL else (2, 1, 0)):
                    if busy[t][u]:
                        continue
                    if op == ADD and busy[t + 1][u]:
                        continue
                    if is_rotation and t < rotations * 2:
                        continue
                    unit = u
                    break
                if unit is not None:
                    break
                t += 1
            if t > lat[a] + MAX_WAIT:
                continue
            if unit is None or t + LATENCY[op] > TARGET_LATENCY:
                rejections += 1
                continue
            if is_rotation:
                rotations += 1
            busy[t][unit] = True
            if op == ADD:
                busy[t + 1][unit] = True
            lat[a] = t + LATENCY[op]
            ideal[a] = max(ideal[a], ideal[b]) + IDEAL_LATENCY[op]
            rotated[a] = is_rotation
            last[a] = len(program) + (op << 8) + ((last[b] & 0xFF) << 16)
            constant = 0
            if b == 8:
                r8_read = True
            if op == ADD:
                constant = struct.unpack("<I", rnd.take(4))[0]
            program.append((op, a, b, constant))
            if len(program) == MIN_INSTRUCTIONS:
                break
        first_fill = len(program)
        while len(program) < MAX_INSTRUCTIONS and max(ideal[0:4]) < TARGET_LATENCY:
            lo = hi = 0
            for i in range(1, 4):
                if ideal[i] < ideal[lo]:
                    lo = i
                if ideal[i] > ideal[hi]:
                    hi = i
            op = (ROR, MUL, MUL)[(len(program) - first_fill) % 3]
            ideal[lo] = ideal[hi] + IDEAL_LATENCY[op]
            program.append((op, lo, hi, 0))
        if r8_read and MIN_INSTRUCTIONS <= len(program) <= MAX_INSTRUCTIONS:
            return program + [(RET, 0, 0, 0)]


def run_program(program, r):
    """The interpreter: applies the program to the nine registers r in place."""
    for op, dst, src, constant in program:
        if op == RET:
            break
        x = r[dst]
        y = r[src]
        if op == MUL:
            x = (x * y) & M32
        elif op == ADD:
            x = (x + y + constant) & M32
        elif op == SUB:
            x = (x - y) & M32
        elif op == ROR:
            n = y & 31
            x = ((x >> n) | (x << (32 - n))) & M32
        elif op == ROL:
            n = y & 31
            x = ((x << n) | (x >> (32 - n))) & M32
        elif op == XOR:
            x ^= y
        r[dst] = x


def compile_program(program):
    """The same program as one Python function over a register list (faster in the loop)."""
    lines = ["def run(r):", "    r0, r1, r2, r3, r4, r5, r6, r7, r8 = r"]
    for op, dst, src, constant in program:
        if op == RET:
            break
        d, s = "r%d" % dst, "r%d" % src
        if op == MUL:
            lines.append("    %s = (%s * %s) & 0xFFFFFFFF" % (d, d, s))
        elif op == ADD:
            lines.append("    %s = (%s + %s + %d) & 0xFFFFFFFF" % (d, d, s, constant))
        elif op == SUB:
            lines.append("    %s = (%s - %s) & 0xFFFFFFFF" % (d, d, s))
        elif op in (ROR, ROL):
            lines.append("    n = %s & 31" % s)
            if op == ROR:
                lines.append("    %s = ((%s >> n) | (%s << (32 - n))) & 0xFFFFFFFF" % (d, d, d))
            else:
                lines.append("    %s = ((%s << n) | (%s >> (32 - n))) & 0xFFFFFFFF" % (d, d, d))
        elif op == XOR:
            lines.append("    %s ^= %s" % (d, s))
    lines.append("    return r0, r1, r2, r3")
    namespace = {}
    exec("\n".join(lines), namespace)
    run = namespace["run"]
    rng = random.Random(3)
    for trial in range(2000):
        regs = [rng.getrandbits(32) for _ in range(9)]
        if trial < 9:
            regs[trial] = 0
        expected = list(regs)
        run_program(program, expected)
        if list(run(regs)) != expected[0:4]:
            sys.exit("compiled program disagrees with the interpreter")
    return run


def check_program_shape(program):
    body = program[:-1]
    assert program[-1] == (RET, 0, 0, 0)
    assert MIN_INSTRUCTIONS <= len(body) <= MAX_INSTRUCTIONS
    assert any(src == 8 for _, _, src, _ in body)
    for op, dst, src, constant in body:
        assert dst <= 3 and src <= 8
        assert op not in (ADD, SUB, XOR) or src != dst
        assert op == ADD or constant == 0


# ---------------------------------------------------------------- square root of variants 2 and 3

def sqrt_exact(sqrt_input):
    return math.isqrt(4 * ((1 << 64) + sqrt_input)) - (1 << 33)


def sqrt_double_recipe(sqrt_input):
    x = struct.unpack("<d", struct.pack("<Q", (sqrt_input >> 12) | 0x3FF0000000000000))[0]
    y = math.sqrt(x)
    r = ((struct.unpack("<Q", struct.pack("<d", y))[0] - 0x3FF0000000000000) >> 19) & M64
    s = r >> 1
    e = r & 1
    r2 = (s * (s + e) + (r << 32)) & M64
    if ((r2 + e) & M64) > sqrt_input:
        r -= 1
    if ((r2 + (1 << 32)) & M64) < ((sqrt_input - s) & M64):
        r += 1
    return r


def check_sqrt():
    rng = random.Random(4)
    samples = [0, 1, 2, M64, M64 - 1, 1 << 63, (1 << 63) - 1]
    for k in range(1, 64):
        samples += [(k * k) & M64, (k * k - 1) & M64, 1 << k, (1 << k) - 1]
    # near the points where the exact result steps
    for r in [0, 1, 2, 3, 1 << 20, (1 << 32) - 1, (1 << 32), rng.getrandbits(32), rng.getrandbits(32)]:
        edge = ((r + (1 << 33)) ** 2) // 4 - (1 << 64)
        for delta in (-2, -1, 0, 1, 2):
            if 0 <= edge + delta <= M64:
                samples.append(edge + delta)
    samples += [rng.getrandbits(64) for _ in range(20000)]
    for v in samples:
        if sqrt_exact(v) != sqrt_double_recipe(v):
            sys.exit("square-root recipe disagrees with the exact root for %d" % v)


# ---------------------------------------------------------------- the slow hash

SCRATCHPAD_BYTES = 2097152
SCRATCHPAD_BLOCKS = SCRATCHPAD_BYTES // 16
ITERATIONS = 524288
ADDRESS_MASK = 0x1FFFF0


def _ten_rounds(c, keys):
    c0, c1, c2, c3 = c
    for k in keys:
        c0, c1, c2, c3 = aes_round_cols(c0, c1, c2, c3, *k)
    return [c0, c1, c2, c3]


def _add_halves(x, y):
    return (((x & M64) + (y & M64)) & M64) | ((((x >> 64) + (y >> 64)) & M64) << 64)


def slow_hash(data, variant, prehashed, height, trace=None):
    """Returns (32-byte hash, index of the final hash used)."""
    data = bytes(data)
    if prehashed:
        if len(data) != 200:
            raise ValueError("prehashed input must be a 200-byte state")
        state = data
    else:
        state = keccak1600_state(data)
    w = struct.unpack("<25Q", state)
    if variant == 1:
        if len(data) < 43:
            raise ValueError("variant 1 needs at least 43 bytes of data")
        tweak = struct.unpack("<Q", data[35:43])[0] ^ w[24]
    else:
        tweak = 0
    v1 = variant == 1
    v2 = variant >= 2
    v4 = variant >= 4
    v2only = v2 and not v4

    # fill
    keys1 = aes_expand_key(state[0:32])[0:10]
    text = [block_to_cols(state[64 + 16 * b:80 + 16 * b]) for b in range(8)]
    pad = [0] * SCRATCHPAD_BLOCKS
    for i in range(SCRATCHPAD_BYTES // 128):
        for b in range(8):
            c = _ten_rounds(text[b], keys1)
            text[b] = c
            pad[8 * i + b] = c[0] | (c[1] << 32) | (c[2] << 64) | (c[3] << 96)

    def block_int(offset):
        return int.from_bytes(state[offset:offset + 16], "little")

    a = block_int(0) ^ block_int(32)
    b = block_int(16) ^ block_int(48)
    b1 = block_int(64) ^ block_int(80) if v2 else 0
    division_result = w[12]
    sqrt_result = w[13]
    regs = list(struct.unpack("<4I", state[96:112])) + [0] * 5
    run = None
    if v4:
        program = generate_program(height)
        check_program_shape(program)
        run = compile_program(program)

    for _ in range(ITERATIONS):
        j = (a & ADDRESS_MASK) >> 4
        a0 = a
        x = pad[j]
        c0, c1, c2, c3 = aes_round_cols(x & M32, (x >> 32) & M32, (x >> 64) & M32, x >> 96,
                                        a0 & M32, (a0 >> 32) & M32, (a0 >> 64) & M32, a0 >> 96)
        c = c0 | (c1 << 32) | (c2 << 64) | (c3 << 96)
        if v2:
            q1, q2, q3 = pad[j ^ 1], pad[j ^ 2], pad[j ^ 3]
            pad[j ^ 1] = _add_halves(q3, b1)
            pad[j ^ 2] = _add_halves(q1, b)
            pad[j ^ 3] = _add_halves(q2, a0)
            if v4:
                c ^= q1 ^ q2 ^ q3
        sj = c ^ b
        if v1:
            t = (sj >> 88) & 0xFF
            n = (((t >> 3) & 6) | (t & 1)) << 1
            sj ^= ((0x75310 >> n) & 0x30) << 88
        pad[j] = sj
        c_lo = c & M64
        c_hi = c >> 64
        k = (c_lo & ADDRESS_MASK) >> 4
        d = pad[k]
        d_lo = d & M64
        d_hi = d >> 64
        if v2only:
            d_lo ^= division_result ^ ((sqrt_result << 32) & M64)
            divisor = ((c_lo + 2 * sqrt_result) & M32) | 0x80000001
            division_result = ((c_hi // divisor) & M32) + ((c_hi % divisor) << 32)
            sqrt_input = (c_lo + division_result) & M64
            sqrt_result = sqrt_exact(sqrt_input)
        elif v4:
            d_lo ^= ((regs[0] + regs[1]) & M32) | (((regs[2] + regs[3]) & M32) << 32)
            a_lo = a & M64
            a_hi = a >> 64
            regs[4] = a_lo & M32
            regs[5] = a_hi & M32
            regs[6] = b & M32
            regs[7] = b1 & M32
            regs[8] = (b1 >> 64) & M32
            regs[0:4] = run(regs)
            a_lo ^= regs[2] | (regs[3] << 32)
            a_hi ^= regs[0] | (regs[1] << 32)
            a = a_lo | (a_hi << 64)
        product = c_lo * d_lo
        hi = product >> 64
        lo = product & M64
        if v2only:
            n1 = pad[k ^ 1]
            pad[k ^ 1] = n1 ^ (hi | (lo << 64))
            n2 = pad[k ^ 2]
            hi ^= n2 & M64
            lo ^= n2 >> 64
        if v2:
            q1, q2, q3 = pad[k ^ 1], pad[k ^ 2], pad[k ^ 3]
            pad[k ^ 1] = _add_halves(q3, b1)
            pad[k ^ 2] = _add_halves(q1, b)
            pad[k ^ 3] = _add_halves(q2, a0)
            if v4:
                c ^= q1 ^ q2 ^ q3
        a_lo = ((a & M64) + hi) & M64
        a_hi = ((a >> 64) + lo) & M64
        pad[k] = a_lo | ((a_hi ^ tweak) << 64)
        a = (a_lo ^ d_lo) | ((a_hi ^ d_hi) << 64)
        b1 = b
        b = c
        if trace is not None:
            trace.append((a, b))

    # final pass
    keys2 = aes_expand_key(state[32:64])[0:10]
    text = [block_to_cols(state[64 + 16 * b:80 + 16 * b]) for b in range(8)]
    for i in range(SCRATCHPAD_BYTES // 128):
        for bi in range(8):
            s = pad[8 * i + bi]
            t = text[bi]
            text[bi] = _ten_rounds([t[0] ^ (s & M32), t[1] ^ ((s >> 32) & M32),
                                    t[2] ^ ((s >> 64) & M32), t[3] ^ (s >> 96)], keys2)
    folded = state[0:64] + b"".join(cols_to_block(t) for t in text) + state[192:200]
    final_state = keccak_permute_bytes(folded)
    index = final_state[0] & 3
    return final_hash(index, final_state), index


def selftest():
    check_final_hashes()
    check_keccak()
    check_aes()
    check_sqrt()
    for height in (0, 1, 2, 1000, 123456789, M64):
        check_program_shape(generate_program(height))


# ---------------------------------------------------------------- fixtures

def _rng_bytes(seed, length):
    return random.Random(seed).randbytes(length)


# A block-header-like blob: two version bytes, then 74 bytes standing for timestamp,
# previous id, nonce and transaction root.
HEADER_LIKE = bytes([0x0b, 0x0b]) + _rng_bytes(10, 74)
assert len(HEADER_LIKE) == 76
HEIGHT_PROGRAM_A = 0
HEIGHT_PROGRAM_B = 1
HEIGHT_MID = 1500000
HEIGHT_LARGE = 0x0123456789ABCDEF
HEIGHT_MAX = M64


def fixture_cases():
    """(name, variant, height, prehashed, input)."""
    zeros32 = bytes(32)
    text43 = b"The quick brown fox jumps over the lazy dog"
    assert len(text43) == 43
    long257 = _rng_bytes(11, 257)
    state200 = _rng_bytes(12, 200)
    header_state = keccak1600_state(HEADER_LIKE)
    return [
        ("v0_empty", 0, 0, 0, b""),
        ("v0_key32", 0, 0, 0, zeros32),
        ("v0_header76", 0, 0, 0, HEADER_LIKE),
        ("v0_prehashed_header76_state", 0, 0, 1, header_state),
        ("v0_long257", 0, 7, 0, long257),
        ("v1_text43", 1, 0, 0, text43),
        ("v1_header76", 1, 0, 0, HEADER_LIKE),
        ("v1_long257", 1, 0, 0, long257),
        ("v2_empty", 2, 0, 0, b""),
        ("v2_header76", 2, 0, 0, HEADER_LIKE),
        ("v3_header76", 3, 99, 0, HEADER_LIKE),
        ("v2_prehashed_state200", 2, 0, 1, state200),
        ("v3_text43", 3, 0, 0, text43),
        ("v4_header76_h0", 4, HEIGHT_PROGRAM_A, 0, HEADER_LIKE),
        ("v4_header76_h1", 4, HEIGHT_PROGRAM_B, 0, HEADER_LIKE),
        ("v4_header76_hmid", 4, HEIGHT_MID, 0, HEADER_LIKE),
        ("v5_header76_hmid", 5, HEIGHT_MID, 0, HEADER_LIKE),
        ("v4_empty_hlarge", 4, HEIGHT_LARGE, 0, b""),
        ("v5_long257_hmax", 5, HEIGHT_MAX, 0, long257),
        ("v4_prehashed_state200_h2", 4, 2, 1, state200),
    ]


def _run_case(case):
    import time
    name, variant, height, prehashed, data = case
    started = time.time()
    digest, index = slow_hash(data, variant, prehashed, height)
    return name, digest, index, time.time() - started


FILE_HEADER = """\
# Slow-hash fixtures from an independent model (tests/models/slow_hash_independent.py;
# regenerate with: /usr/bin/python3 tests/models/slow_hash_independent.py fixtures > this file).
# One case per line, fields separated by single spaces:
#   name variant height prehashed input_hex expected_hash_hex final_hash
# height is decimal (read only by variants 4 and 5); prehashed is 0 or 1 (1: input is a
# 200-byte Keccak state used as is); input_hex is "-" for the empty input; final_hash names
# the final hash the state chose (information only; every one of the four occurs at least once).
# Pairs that must agree: v3_header76 = v2_header76, v5_header76_hmid = v4_header76_hmid, and
# v0_prehashed_header76_state (the absorbed state of the 76-byte input) = v0_header76.
# Heights 0, 1, 2, 1500000, 0x0123456789abcdef and 2^64 - 1 give six different programs.
"""


def make_fixtures(jobs):
    selftest()
    cases = fixture_cases()
    with multiprocessing.Pool(min(max(jobs, 1), 4)) as pool:
        results = pool.map(_run_case, cases, chunksize=1)
    by_name = {r[0]: r for r in results}
    used = set()
    lines = [FILE_HEADER.rstrip("\n")]
    for name, variant, height, prehashed, data in cases:
        _, digest, index, seconds = by_name[name]
        used.add(index)
        sys.stderr.write("%s %.1f s\n" % (name, seconds))
        lines.append("%s %d %d %d %s %s %s" % (name, variant, height, prehashed,
                                               data.hex() or "-", digest.hex(), FINAL_HASH_NAMES[index]))
    if used != {0, 1, 2, 3}:
        sys.stderr.write("warning: final hashes not all used: %s\n" % sorted(used))
    print("\n".join(lines))


def main():
    command = sys.argv[1] if len(sys.argv) > 1 else "selftest"
    if command == "selftest":
        selftest()
        print("ok")
    elif command == "hash":
        selftest()
        variant, height, prehashed = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
        data = b"" if sys.argv[5] == "-" else bytes.fromhex(sys.argv[5])
        digest, index = slow_hash(data, variant, prehashed, height)
        print(digest.hex(), FINAL_HASH_NAMES[index])
    elif command == "program":
        for op, dst, src, constant in generate_program(int(sys.argv[2])):
            print(OP_NAMES[op], dst, src, constant)
    elif command == "fixtures":
        make_fixtures(int(sys.argv[2]) if len(sys.argv) > 2 else 4)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
