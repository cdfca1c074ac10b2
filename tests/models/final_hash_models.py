#!/usr/bin/python3
"""Small models of the slow hash's four final hashes, written from the
algorithms' definitions (BLAKE-256, Groestl-256, JH-256, Skein-512-256).

Usage:
  final_hash_models.py digests <algorithm> <seed> <length>...
      For each length, a message of that many bytes from a generator seeded
      with <seed>: prints "<length> <message hex or -> <digest hex>".
  final_hash_models.py bits <algorithm> <seed> <bit length>...
      The same for messages of any number of bits (groestl256, jh256 and
      skein512_256); the unused low bits of the last byte are random.
  final_hash_models.py hmac <blake256|blake224> <seed> <key length>:<length>...
      For each pair, a key and a message from a generator seeded with <seed>:
      prints "<key hex or -> <message hex or -> <HMAC hex>" (Python's hmac).
  final_hash_models.py constants
      Prints the constants the implementations keep, derived here from their
      definitions: "<name> <hex words...>".

Every model first reproduces the published digests in final-hashes.txt and
blake224-known-answers.txt (next to the tests' data) and ends the script with status 1 when it does not.
"""
import math
import os
import random
import sys

M32 = (1 << 32) - 1
M64 = (1 << 64) - 1


def bit_list(value, count):
    return [(value >> (count - 1 - i)) & 1 for i in range(count)]


def bits_of_bytes(data):
    return [(b >> (7 - j)) & 1 for b in data for j in range(8)]


def bytes_of_bits(bits):
    return bytes(sum(bits[8 * i + j] << (7 - j) for j in range(8)) for i in range(len(bits) // 8))


# ---------------------------------------------------------------- BLAKE-256
def pi_fraction_bits(bits):
    """floor(frac(pi) * 2^bits) by Machin's formula in integers."""
    scale = 1 << (bits + 32)

    def arctan_inv(x):
        total, term, n, sign = 0, scale // x, 1, 1
        while term:
            total += sign * (term // n)
            term //= x * x
            n += 2
            sign = -sign
        return total

    pi = 16 * arctan_inv(5) - 4 * arctan_inv(239)
    return (pi >> 32) - (3 << bits)


def sqrt_fraction_words(count, bits):
    primes = [p for p in range(2, 100) if all(p % q for q in range(2, p))][:count]
    return [math.isqrt(p << (2 * bits)) & ((1 << bits) - 1) for p in primes]


BLAKE_C = [(pi_fraction_bits(512) >> (32 * (15 - i))) & M32 for i in range(16)]
BLAKE_IV = sqrt_fraction_words(8, 32)
# BLAKE-224 starts where SHA-224 does: the low words of the 64-bit square-root
# fractions of the ninth to sixteenth primes.
BLAKE224_IV = [w & M32 for w in sqrt_fraction_words(16, 64)[8:]]
BLAKE_SIGMA = [
    [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15],
    [14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3],
    [11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4],
    [7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8],
    [9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13],
    [2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9],
    [12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11],
    [13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10],
    [6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5],
    [10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0],
]


def rotr32(x, n):
    return ((x >> n) | (x << (32 - n))) & M32


def blake_compress(h, block, counter):
    m = [int.from_bytes(block[4 * i:4 * i + 4], "big") for i in range(16)]
    t0, t1 = counter & M32, counter >> 32
    v = h[:] + BLAKE_C[:4] + [t0 ^ BLAKE_C[4], t0 ^ BLAKE_C[5], t1 ^ BLAKE_C[6], t1 ^ BLAKE_C[7]]

    def g(a, b, c, d, x, y):
        v[a] = (v[a] + v[b] + x) & M32
        v[d] = rotr32(v[d] ^ v[a], 16)
        v[c] = (v[c] + v[d]) & M32
        v[b] = rotr32(v[b] ^ v[c], 12)
        v[a] = (v[a] + v[b] + y) & M32
        v[d] = rotr32(v[d] ^ v[a], 8)
        v[c] = (v[c] + v[d]) & M32
        v[b] = rotr32(v[b] ^ v[c], 7)

    cols = [(0, 4, 8, 12), (1, 5, 9, 13), (2, 6, 10, 14), (3, 7, 11, 15),
            (0, 5, 10, 15), (1, 6, 11, 12), (2, 7, 8, 13), (3, 4, 9, 14)]
    for r in range(14):
        s = BLAKE_SIGMA[r % 10]
        for i, (a, b, c, d) in enumerate(cols):
            g(a, b, c, d, m[s[2 * i]] ^ BLAKE_C[s[2 * i + 1]], m[s[2 * i + 1]] ^ BLAKE_C[s[2 * i]])
    return [h[i] ^ v[i] ^ v[i + 8] for i in range(8)]


def blake(msg, iv=BLAKE_IV, last_bit=0x01, size=32):
    bits = 8 * len(msg)
    # message, a 1 bit, zeros to 447 mod 512, a 1 bit (BLAKE-256 only), the
    # 64-bit length
    padded = bytearray(msg) + b"\x80"
    while len(padded) % 64 != 56:
        padded.append(0)
    padded[-1] |= last_bit
    padded += bits.to_bytes(8, "big")
    h = iv[:]
    for start in range(0, len(padded), 64):
        # the counter is the number of message bits up to the end of the
        # block, or 0 for a block that holds none
        counter = min(8 * (start + 64), bits) if 8 * start < bits else 0
        h = blake_compress(h, padded[start:start + 64], counter)
    return b"".join(w.to_bytes(4, "big") for w in h)[:size]


def blake256(msg):
    return blake(msg)


def blake224(msg):
    return blake(msg, BLAKE224_IV, 0x00, 28)


class HashlibBlake:
    """The hashlib interface over a model, so that Python's own hmac module
    (an independent HMAC) can run on BLAKE."""
    block_size = 64

    def __init__(self, model, data=b""):
        self.model, self.data = model, bytes(data)
        self.digest_size = len(model(b""))

    def update(self, data):
        self.data += bytes(data)

    def copy(self):
        return HashlibBlake(self.model, self.data)

    def digest(self):
        return self.model(self.data)


# -------------------------------------------------------------- Groestl-256
# Groestl's S-box is the AES S-box; both come from the one AES model.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from aes_model import SBOX, gf_mul  # noqa: E402
GROESTL_B = [2, 2, 3, 4, 5, 3, 5, 7]  # first row of the circulant MixBytes matrix
GF_PRODUCTS = {c: [gf_mul(c, x) for x in range(256)] for c in set(GROESTL_B)}


def groestl_permutation(state, q):
    """state: 8x8 matrix a[row][col]; ten rounds of P (q False) or Q."""
    a = [row[:] for row in state]
    shifts = [1, 3, 5, 7, 0, 2, 4, 6] if q else list(range(8))
    for r in range(10):
        for c in range(8):
            if q:
                for row in range(8):
                    a[row][c] ^= 0xFF
                a[7][c] ^= (c << 4) ^ r
            else:
                a[0][c] ^= (c << 4) ^ r
        a = [[SBOX[a[row][c]] for c in range(8)] for row in range(8)]
        a = [[a[row][(c + shifts[row]) % 8] for c in range(8)] for row in range(8)]
        mixed = [[0] * 8 for _ in range(8)]
        for c in range(8):
            for i in range(8):
                v = 0
                for j in range(8):
                    v ^= GF_PRODUCTS[GROESTL_B[(j - i) % 8]][a[j][c]]
                mixed[i][c] = v
        a = mixed
    return a


def to_matrix(block):
    return [[block[8 * c + row] for c in range(8)] for row in range(8)]


def from_matrix(a):
    return bytes(a[row][c] for c in range(8) for row in range(8))


def xor_bytes(*blocks):
    out = bytearray(len(blocks[0]))
    for block in blocks:
        for i, b in enumerate(block):
            out[i] ^= b
    return bytes(out)


def groestl256_bits(msg, nbits):
    # the message bits, a 1 bit, zeros to 448 mod 512, the 64-bit block count
    bits = bits_of_bytes(msg)[:nbits] + [1]
    bits += [0] * ((448 - len(bits)) % 512)
    bits += bit_list((len(bits) + 64) // 512, 64)
    padded = bytes_of_bits(bits)
    h = (256).to_bytes(64, "big")
    for start in range(0, len(padded), 64):
        m = padded[start:start + 64]
        p = from_matrix(groestl_permutation(to_matrix(xor_bytes(h, m)), False))
        q = from_matrix(groestl_permutation(to_matrix(m), True))
        h = xor_bytes(p, q, h)
    return xor_bytes(from_matrix(groestl_permutation(to_matrix(h), False)), h)[32:]


def groestl256(msg):
    return groestl256_bits(msg, 8 * len(msg))


# ------------------------------------------------------------ Skein-512-256
SKEIN_R = [[46, 36, 19, 37], [33, 27, 14, 42], [17, 49, 36, 39], [44, 9, 54, 56],
           [39, 30, 34, 24], [13, 50, 10, 17], [25, 29, 39, 43], [8, 35, 56, 22]]
SKEIN_PI = [2, 1, 4, 7, 6, 5, 0, 3]
SKEIN_C240 = 0x1BD11BDAA9FC1A22


def rotl64(x, n):
    return ((x << n) | (x >> (64 - n))) & M64


def threefish512(key, tweak, plain):
    """key, plain: eight 64-bit words; tweak: 128-bit integer."""
    k = key + [SKEIN_C240 ^ key[0] ^ key[1] ^ key[2] ^ key[3] ^ key[4] ^ key[5] ^ key[6] ^ key[7]]
    t = [tweak & M64, tweak >> 64, (tweak & M64) ^ (tweak >> 64)]

    def subkey(s):
        sk = [k[(s + i) % 9] for i in range(8)]
        sk[5] = (sk[5] + t[s % 3]) & M64
        sk[6] = (sk[6] + t[(s + 1) % 3]) & M64
        sk[7] = (sk[7] + s) & M64
        return sk

    v = plain[:]
    for d in range(72):
        if d % 4 == 0:
            v = [(a + b) & M64 for a, b in zip(v, subkey(d // 4))]
        f = []
        for j in range(4):
            y0 = (v[2 * j] + v[2 * j + 1]) & M64
            f += [y0, rotl64(v[2 * j + 1], SKEIN_R[d % 8][j]) ^ y0]
        v = [f[SKEIN_PI[i]] for i in range(8)]
    return [(a + b) & M64 for a, b in zip(v, subkey(18))]


def ubi(g, message, type_value, bit_padded=False):
    """UBI(G, M, Ts) with Ts = type << 120, for a byte message (whose last
    byte was completed by the bit-padding rule when bit_padded)."""
    blocks = [message[i:i + 64] for i in range(0, len(message), 64)] or [b""]
    for i, block in enumerate(blocks):
        position = min(64 * (i + 1), len(message))
        tweak = position + (type_value << 120)
        if i == 0:
            tweak |= 1 << 126
        if i == len(blocks) - 1:
            tweak |= 1 << 127
            if bit_padded:
                tweak |= 1 << 119
        words = [int.from_bytes(block.ljust(64, b"\0")[8 * j:8 * j + 8], "little") for j in range(8)]
        g = [c ^ w for c, w in zip(threefish512(g, tweak, words), words)]
    return g


def skein512_iv(digest_bits):
    config = b"SHA3" + (1).to_bytes(2, "little") + bytes(2) + digest_bits.to_bytes(8, "little") + bytes(16)
    return ubi([0] * 8, config, 4)


def skein512(msg, digest_bits, nbits=None):
    nbits = 8 * len(msg) if nbits is None else nbits
    bits = bits_of_bytes(msg)[:nbits]
    if nbits % 8:  # a 1 bit, then zeros to the byte boundary
        bits += [1] + [0] * (7 - nbits % 8)
    g = ubi(skein512_iv(digest_bits), bytes_of_bits(bits), 48, nbits % 8 != 0)
    g = ubi(g, bytes(8), 63)
    return b"".join(w.to_bytes(8, "little") for w in g)[:(digest_bits + 7) // 8]


def skein512_256(msg):
    return skein512(msg, 256)



# ------------------------------------------------------------------- JH-256
# JH's element form as the algorithm defines it: the 1024-bit state grouped into 256
# 4-bit elements, S-boxes chosen by constant bits, the MDS map L on element
# pairs and the permutation P8 = phi . P' . pi after every round.
JH_S = [[9, 0, 4, 11, 13, 12, 3, 15, 1, 10, 2, 6, 7, 5, 8, 14],
        [3, 12, 6, 13, 5, 7, 1, 9, 15, 2, 0, 4, 11, 10, 14, 8]]


def gf16_times_x(a):
    a <<= 1
    return a ^ 0x13 if a & 0x10 else a


def jh_permute(a):
    n = len(a)
    b = a[:]
    for i in range(n // 4):  # pi
        b[4 * i + 2], b[4 * i + 3] = a[4 * i + 3], a[4 * i + 2]
    c = [b[2 * i] for i in range(n // 2)] + [b[2 * i + 1] for i in range(n // 2)]  # P'
    e = c[:]
    for i in range(n // 4, n // 2):  # phi
        e[2 * i], e[2 * i + 1] = c[2 * i + 1], c[2 * i]
    return e


def jh_round(a, constant_bits):
    v = [JH_S[c][x] for x, c in zip(a, constant_bits)]
    w = []
    for i in range(len(a) // 2):
        d = v[2 * i + 1] ^ gf16_times_x(v[2 * i])
        w += [v[2 * i] ^ gf16_times_x(d), d]
    return jh_permute(w)


def jh_constants():
    c = math.isqrt(2 << 512) & ((1 << 256) - 1)  # fraction bits of sqrt(2)
    out = []
    for _ in range(42):
        out.append(c)
        elements = jh_round([(c >> (252 - 4 * i)) & 15 for i in range(64)], [0] * 64)
        c = 0
        for e in elements:
            c = (c << 4) | e
    return out


JH_C = jh_constants()


def jh_e8(h):
    """h: 1024 bits as a list."""
    q = []
    for i in range(128):
        q.append(sum(h[i + 256 * k] << (3 - k) for k in range(4)))
        q.append(sum(h[i + 128 + 256 * k] << (3 - k) for k in range(4)))
    for r in range(42):
        q = jh_round(q, bit_list(JH_C[r], 256))
    out = [0] * 1024
    for i in range(128):
        for k in range(4):
            out[i + 256 * k] = (q[2 * i] >> (3 - k)) & 1
            out[i + 128 + 256 * k] = (q[2 * i + 1] >> (3 - k)) & 1
    return out


def jh_f8(h, m):
    hb, mb = bits_of_bytes(h), bits_of_bytes(m) + [0] * 512
    y = jh_e8([a ^ b for a, b in zip(hb, mb)])
    return bytes_of_bits([a ^ b for a, b in zip(y, [0] * 512 + mb[:512])])


def jh_h0(digest_bits):
    return jh_f8(digest_bits.to_bytes(2, "big") + bytes(126), bytes(64))


def jh_bits(msg, nbits, digest_bits):
    # a 1 bit, zeros and the 128-bit length; at least 512 padding bits
    bits = bits_of_bytes(msg)[:nbits] + [1] + [0] * (383 + (-nbits) % 512) + bit_list(nbits, 128)
    padded = bytes_of_bits(bits)
    h = jh_h0(digest_bits)
    for start in range(0, len(padded), 64):
        h = jh_f8(h, padded[start:start + 64])
    return h[128 - digest_bits // 8:]


def jh(msg, digest_bits):
    return jh_bits(msg, 8 * len(msg), digest_bits)


def jh_bitslice_constants():
    """The round constants rearranged for the bitslice form: follow where each
    element sits (position p of the even words, or 128 + p of the odd words)
    while rounds permute elements and swap bit groups 2^(r mod 7) apart in
    the odd words."""
    source = jh_permute(list(range(256)))
    location = [i // 2 + (128 if i % 2 else 0) for i in range(256)]
    out = []
    for r in range(42):
        bits = [0] * 256
        for e, bit in enumerate(bit_list(JH_C[r], 256)):
            bits[location[e]] = bit
        out.append(bytes_of_bits(bits))
        location = [at if at < 128 else 128 + ((at - 128) ^ (1 << (r % 7))) for at in
                    (location[source[j]] for j in range(256))]
    assert location == [i // 2 + (128 if i % 2 else 0) for i in range(256)]
    return out


BIT_MODELS = {"groestl256": groestl256_bits, "jh256": lambda msg, n: jh_bits(msg, n, 256),
              "skein512_256": lambda msg, n: skein512(msg, 256, n)}

MODELS = {"blake256": blake256, "blake224": blake224, "groestl256": groestl256, "skein512_256": skein512_256}
for _bits in (160, 224, 384, 512):
    MODELS["skein512_%d" % _bits] = lambda msg, bits=_bits: skein512(msg, bits)
for _bits in (224, 256, 384, 512):
    MODELS["jh%d" % _bits] = lambda msg, bits=_bits: jh(msg, bits)


def check_published():
    here = os.path.dirname(os.path.abspath(__file__))
    for table in ("final-hashes.txt", "blake224-known-answers.txt"):
        with open(os.path.join(here, "..", "data", table)) as f:
            for line in f:
                if line.startswith("#") or not line.strip():
                    continue
                name, msg, digest = line.split()
                if name in MODELS and MODELS[name](bytes.fromhex(msg)).hex() != digest:
                    sys.exit("model %s disagrees with the published digest of %s" % (name, msg))


def main():
    check_published()
    if sys.argv[1] == "constants":
        print("blake_pi", " ".join("%08x" % w for w in BLAKE_C))
        print("blake_iv", " ".join("%08x" % w for w in BLAKE_IV))
        print("blake224_iv", " ".join("%08x" % w for w in BLAKE224_IV))
        # Groestl table: S[x] entering from row 0, byte i = output row i, as little-endian words
        print("groestl_t0", " ".join(
            "%016x" % int.from_bytes(bytes(gf_mul(GROESTL_B[(0 - i) % 8], SBOX[x]) for i in range(8)), "little")
            for x in range(256)))
        for bits in (224, 256, 384, 512):
            print("skein512_iv_%d" % bits, " ".join("%016x" % w for w in skein512_iv(bits)))
            print("jh_h0_%d" % bits, jh_h0(bits).hex())
        print("jh_round_constants", " ".join(c.hex() for c in jh_bitslice_constants()))
        return
    rng = random.Random(int(sys.argv[3]))
    if sys.argv[1] == "hmac":
        import hmac
        model = MODELS[sys.argv[2]]
        for pair in sys.argv[4:]:
            key_length, length = map(int, pair.split(":"))
            key, msg = rng.randbytes(key_length), rng.randbytes(length)
            mac = hmac.new(key, msg, lambda d=b"": HashlibBlake(model, d)).digest()
            print(key.hex() or "-", msg.hex() or "-", mac.hex())
        return
    if sys.argv[1] == "bits":
        for nbits in map(int, sys.argv[4:]):
            msg = rng.randbytes((nbits + 7) // 8)
            print(nbits, msg.hex() or "-", BIT_MODELS[sys.argv[2]](msg, nbits).hex())
        return
    model = MODELS[sys.argv[2]]
    for length in map(int, sys.argv[4:]):
        msg = rng.randbytes(length)
        print(length, msg.hex() or "-", model(msg).hex())


if __name__ == "__main__":
    main()
