#!/usr/bin/python3
"""Independent model of the node's key operations, signatures and ring signatures.

usage: keys_model.py SEED COUNT

Prints test cases, one per line, each an operation name followed by its inputs and
expected outputs in hex (output indexes and ring sizes in decimal, "-" for an
absent key). The group arithmetic is libsodium's (crypto_core_ed25519_add and
crypto_scalarmult_ed25519_*_noclamp through PyNaCl); Keccak-256 is pycryptodome's;
the map from a hash to a curve point is written out here in plain integer
arithmetic modulo 2^255 - 19 (libsodium's own map is a different one). Signatures,
transaction proofs and ring signatures are made here with this model's own nonces,
so a checker that accepts them hashes exactly the bytes this model hashes.
"""
import random
import sys

import nacl.bindings as na
from Cryptodome.Hash import keccak

P = 2**255 - 19
L = 2**252 + 27742317777372353535851937790883648493
A = 486662
D_CURVE = (-121665 * pow(121666, P - 2, P)) % P
SQRTM1 = pow(2, (P - 1) // 4, P)
IDENTITY = bytes([1]) + bytes(31)
G = bytes([0x58]) + bytes([0x66]) * 31


# --- hashing, scalars, encodings -------------------------------------------------

def fast_hash(data):
    return keccak.new(digest_bits=256, data=data).digest()


def scalar(n):
    return (n % L).to_bytes(32, "little")


def num(b):
    return int.from_bytes(b, "little")


def hash_to_scalar(data):
    return scalar(num(fast_hash(data)))


def varint(n):
    out = bytearray()
    while n >= 0x80:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


# --- group operations through libsodium -------------------------------------------

def add(p, q):
    return na.crypto_core_ed25519_add(p, q)


def sub(p, q):
    return na.crypto_core_ed25519_sub(p, q)


def times8(p):
    for _ in range(3):
        p = add(p, p)
    return p


def mul_base(n):
    """n*G for any integer n."""
    n %= L
    return IDENTITY if n == 0 else na.crypto_scalarmult_ed25519_base_noclamp(scalar(n))


def mul_prime(n, p):
    """n*p for a point p of the prime-order subgroup (or the identity)."""
    n %= L
    if n == 0 or p == IDENTITY:
        return IDENTITY
    return na.crypto_scalarmult_ed25519_noclamp(scalar(n), p)


def double_mul_base(a, p, b):
    """a*p + b*G for p in the prime-order subgroup."""
    return add(mul_prime(a, p), mul_base(b))


# --- hash to point, in integer arithmetic modulo p ----------------------------------

def sqrt_even(a):
    r = pow(a, (P + 3) // 8, P)
    if r * r % P != a % P:
        r = r * SQRTM1 % P
    assert r * r % P == a % P, "not a square"
    return P - r if r & 1 else r


FFFB1 = sqrt_even(-2 * A * (A + 2))
FFFB2 = sqrt_even(2 * A * (A + 2))
FFFB3 = sqrt_even(-SQRTM1 * A * (A + 2))
FFFB4 = sqrt_even(SQRTM1 * A * (A + 2))


def div_pow_m1(u, v):
    return u * pow(v, 3, P) * pow(u * pow(v, 7, P), (P - 5) // 8, P) % P


def encode(x, y):
    return (y % P | (x % P & 1) << 255).to_bytes(32, "little")


def map_to_point(s):
    """The 32-byte hash s mapped to a curve point (before the factor 8)."""
    u = num(s) % P
    v = 2 * u * u % P
    w = (v + 1) % P
    x = (w * w - A * A * v) % P
    rx = div_pow_m1(w, x)
    t = rx * rx * x % P
    z = -A % P
    if (w - t) % P == 0:
        rx, z, sign = rx * FFFB2 * u % P, z * v % P, 0
    elif (w + t) % P == 0:
        rx, z, sign = rx * FFFB1 * u % P, z * v % P, 0
    else:
        t = t * SQRTM1 % P
        rx = rx * (FFFB4 if (w - t) % P == 0 else FFFB3) % P
        sign = 1
    if rx & 1 != sign:
        rx = -rx % P
    y = (z - w) * pow(z + w, P - 2, P) % P
    assert (y * y - rx * rx - 1 - D_CURVE * rx * rx * y * y) % P == 0, "not on the curve"
    return encode(rx, y)


def hash_to_ec(pub):
    return times8(map_to_point(fast_hash(pub)))


def self_check():
    """The hash-to-point map against its published values."""
    table = [
        ("00" * 32, "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", IDENTITY.hex()),
        ("06" + "00" * 31, "d077430bb005b3743fa30458230520281887b13629bc33ca7826a3a6aff4d00c",
         "3c88da67320fefca40abfd084ca423a36aa8f0205ad467cb7c39a6d4beb5bfc5"),
        ("02" + "00" * 31, "fb6e2b404ea0a97df827c8ad5d3a4676fe7176665cbd464c46de72e633caca13",
         "daf772089ebee374475ef92a03e3ae5c25f5977bf6cace54798cfb6ee9b018ec"),
        ("00" * 31 + "80", "dcb2d5b787a4d37cda41775e3f5beee0243f0471005e0a5b41029dfa4ac9c6d8",
         "bfc782dc998bcb229efcd7715ded2fdb71cfa270d1173d6a318ed8d13aaaa6b1"),
        ("01" + "00" * 31, "5278d545cf9c859bb5ce01dc6c8b8d4e3a02271ca6d529c835e05a64981fcb8c",
         "7c317e7a16c0ffe160a9d82197b462a0ee52f0dedc8d064350196b16f2677fd9"),
        (bytes(range(32)).hex(), "834d9636b918def1dd051e855c540c32ea019a65ad347b0b59944b4dabb6fd54",
         "0691eee3cf70a0056df6bfa03120635636581b5c4ea571dfc680f78c7e0b4137"),
        ("ff" * 32, "80c90f3f23af8763b058cf5029e42f6a78a3e48dc0eeb38f31b3a6419e64fdbf",
         "119d000ace03ca6a6bf6100a8d72f5779e96cd67deeca9267c480077a0a45e8a"),
    ]
    for t in TORSION:
        assert times8(t) == IDENTITY and t != IDENTITY or t == TORSION[0]
    for s, mapped, times_eight in table:
        point = map_to_point(bytes.fromhex(s))
        assert point.hex() == mapped, s
        assert times8(point).hex() == times_eight, s
    assert FFFB1 == 0x7e71fbefdad61b1720a9c53741fb19e3d19404a8b92a738d22a76975321c41ee
    assert FFFB2 == 0x4d061e0a045a2cf691d451b7c0165fbe51de03460456f7dfd2de6483607c9ae0
    assert FFFB3 == 0x674a110d14c208efb89546403f0da2ed4024ff4ea5964229581b7d8717302c66
    assert FFFB4 == 0x1a43f3031067dbf926c0f4887ef7432eee46fc08a13f4a49853d1903b6b39186


# --- the node's operations -----------------------------------------------------------

# The eight points of order dividing 8: sums with them carry a torsion part.
TORSION = [bytes.fromhex(h) for h in (
    "01" + "00" * 31,
    "ec" + "ff" * 30 + "7f",
    "00" * 32,
    "00" * 31 + "80",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
)]


def key_derivation(pub, secret):
    """8*secret*pub for any curve point pub."""
    return mul_prime(num(secret), times8(pub))


def derivation_to_scalar(derivation, index):
    return hash_to_scalar(derivation + varint(index))


def derive_public_key(derivation, index, base):
    return add(mul_base(num(derivation_to_scalar(derivation, index))), base)


def derive_secret_key(derivation, index, base):
    return scalar(num(base) + num(derivation_to_scalar(derivation, index)))


def derive_subaddress_public_key(out, derivation, index):
    return sub(out, mul_base(num(derivation_to_scalar(derivation, index))))


def key_image(pub, secret):
    return mul_prime(num(secret), hash_to_ec(pub))


def view_tag(derivation, index):
    return fast_hash(b"view_tag" + derivation + varint(index))[:1]


def clear_torsion(pub):
    """The prime-order part of pub: (8^-1 mod l) * (8 * pub)."""
    return mul_prime(pow(8, -1, L), times8(pub))


def sign(msg, pub, secret, rng):
    k = rng.randrange(1, L)
    c = num(hash_to_scalar(msg + pub + mul_base(k)))
    return scalar(c) + scalar(k - c * num(secret))


TXPROOF_V2 = fast_hash(b"TXPROOF_V2")


def tx_proof(version, msg, R, A_key, B, D, secret, rng):
    k = rng.randrange(1, L)
    X = mul_prime(k, B) if B else mul_base(k)
    Y = mul_prime(k, A_key)
    transcript = msg + D + X + Y
    if version == 2:
        transcript += TXPROOF_V2 + R + A_key + (B or bytes(32))
    c = num(hash_to_scalar(transcript))
    return scalar(c) + scalar(k - c * num(secret))


def ring_sign(msg, image, ring, secret, s, rng):
    buf = msg
    total = 0
    sigs = []
    for i, pub in enumerate(ring):
        if i == s:
            k = rng.randrange(1, L)
            buf += mul_base(k) + mul_prime(k, hash_to_ec(pub))
            sigs.append(None)
        else:
            c, r = rng.randrange(1, L), rng.randrange(1, L)
            buf += double_mul_base(c, pub, r) + add(mul_prime(r, hash_to_ec(pub)), mul_prime(c, image))
            total += c
            sigs.append(scalar(c) + scalar(r))
    cs = (num(hash_to_scalar(buf)) - total) % L
    sigs[s] = scalar(cs) + scalar(k - cs * num(secret))
    return sigs


# --- case generation -----------------------------------------------------------------

def main():
    self_check()
    rng = random.Random(int(sys.argv[1]))
    count = int(sys.argv[2])

    def rand_bytes(n):
        return bytes(rng.getrandbits(8) for _ in range(n))

    def rand_scalar():
        return scalar(rng.randrange(1, L))

    indexes = [0, 1, 127, 128, 300, 16383, 16384, 2**32, 2**63, 2**64 - 1]

    def rand_index(i):
        return indexes[i % len(indexes)] if i < 2 * len(indexes) else rng.getrandbits(rng.choice([8, 16, 32, 64]))

    def emit(*fields):
        print(" ".join(f if isinstance(f, str) else str(f) if isinstance(f, int) else f.hex() for f in fields))

    for i in range(count):
        data = rand_bytes(rng.choice([0, 1, 32, 135, 136, 137, 300]))
        emit("hash_to_scalar", data if data else "-", hash_to_scalar(data))

        a, r = rand_scalar(), rand_scalar()
        A_pub, R = mul_base(num(a)), mul_base(num(r))
        emit("public_key", a, A_pub)

        seed = rand_bytes(32)
        emit("recover", seed, scalar(num(seed)), mul_base(num(seed)))

        # A public key with a torsion part, and a secret that is not reduced
        # (but below 2^255), exercise the factor 8 of the derivation.
        odd_pub = add(R, TORSION[i % len(TORSION)])
        odd_secret = (num(a) + L * rng.randrange(0, 6)).to_bytes(32, "little")
        D = key_derivation(R, a)
        emit("derivation", R, a, D)
        emit("derivation", odd_pub, odd_secret, key_derivation(odd_pub, odd_secret))

        index = rand_index(i)
        emit("derivation_to_scalar", D, index, derivation_to_scalar(D, index))
        B = mul_base(rng.randrange(1, L))
        out = derive_public_key(D, index, B)
        emit("derive_public_key", D, index, B, out)
        base_secret = rand_bytes(32)
        emit("derive_secret_key", D, index, base_secret, derive_secret_key(D, index, base_secret))
        emit("derive_subaddress_public_key", out, D, index, derive_subaddress_public_key(out, D, index))
        emit("view_tag", D, index, view_tag(D, index))

        emit("hash_to_ec", odd_pub, hash_to_ec(odd_pub))
        emit("key_image", A_pub, a, key_image(A_pub, a))
        emit("clear_torsion", odd_pub, clear_torsion(odd_pub))

        msg = rand_bytes(32)
        emit("signature", msg, A_pub, sign(msg, A_pub, a, rng))

        # Transaction proof: R = r*G (or r*B for a subaddress), D = r*A.
        spend = mul_base(rng.randrange(1, L)) if i % 2 else None
        R_tx = mul_prime(num(r), spend) if spend else R
        D_tx = mul_prime(num(r), A_pub)
        for version in (1, 2):
            emit("tx_proof", version, msg, R_tx, A_pub, spend or "-", D_tx,
                 tx_proof(version, msg, R_tx, A_pub, spend, D_tx, r, rng))

        n = [1, 2, 3, 11, 16][i % 5]
        s = rng.randrange(n)
        secrets = [rand_scalar() for _ in range(n)]
        ring = [mul_base(num(x)) for x in secrets]
        image = key_image(ring[s], secrets[s])
        sigs = ring_sign(msg, image, ring, secrets[s], s, rng)
        emit("ring", msg, image, n, *ring, *sigs)


if __name__ == "__main__":
    main()
