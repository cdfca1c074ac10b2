#!/usr/bin/python3
"""Independent model of the two aggregated range proofs, Bulletproof ("bp") and
Bulletproof+ ("bpp"): generators, transcripts, proving and verification.

It is written from the description of the proofs alone, to check the node's
C++ against something that shares none of its code. Curve arithmetic on points
in the prime-order subgroup goes through libsodium (nacl.bindings); decoding of
untrusted point encodings, the hash-to-point map and everything on scalars are
written out here with Python integers. Run it with Debian's /usr/bin/python3.

Encodings
    A key is 32 bytes: a point in its compressed form, or a scalar as a
    little-endian integer modulo the group order l. Every point stored in a
    proof, the commitments V included, is the protocol's point times 8^-1; the
    verifier decodes each one and multiplies it by 8. Decoding accepts exactly
    the canonical encodings of curve points (small-order points included) and
    refuses y >= p and x = 0 with the sign bit set.
    hash_to_scalar(bytes) is Keccak-256 (Keccak padding, not SHA3) reduced
    modulo l. hash_to_p3(k) is 8 * map(Keccak-256(k)), map being the
    Elligator-style hash-to-point map of the curve code.

Generators
    Generator idx of a kind is hash_to_p3(Keccak-256(H || label || varint(idx)))
    with label "bulletproof" (bp) or "bulletproof_plus" (bpp); Hi[i] is index 2i
    and Gi[i] index 2i+1, for i < 1024 (16 amounts of 64 bits). A proof of m
    amounts pads them to M, the next power of two, and uses MN = 64*M pairs.

Transcripts (the challenges, hash = hash_to_scalar over concatenated keys)
    bp:  c = hash(V...); y = hash(c A S); z = hash(y); x = hash(z z T1 T2);
         x_ip = hash(x x taux mu t); w[j] = hash(c L[j] R[j]) chained.
    bpp: c = point encoding of hash_to_p3(Keccak-256("bulletproof_plus_transcript"));
         c = hash(c hash(V...)); y = hash(c A); z = hash(y);
         w[j] = hash(c L[j] R[j]) chained; e = hash(c A1 B).

Proof text (one proof per block, blocks separated by an empty line)
    Each line is `<field> <hex>` with the proof's member names:
      bp:  V A S T1 T2 taux mu L R a b t
      bpp: V A A1 B r1 s1 d1 L R
    The list members V, L and R take one line per element, in order. A block
    may also hold `amount <decimal>` and `gamma <hex>` lines, the committed
    amounts and masks in V's order; the verifier ignores them. V is written as
    the proof holds it (divided by 8). `prove` writes the fields in the order
    above, then the amount lines, then the gamma lines. A block's kind shows in
    its field names (S and T1 only in bp, A1 and B only in bpp); the kind "any"
    of the commands below takes it from there, so one file may mix kinds.
    A line that is not `<field> <hex>`, an unknown field, a key that is not 64
    hex digits, a missing or repeated single member, or a block of the other
    kind is a format error: a message on stderr and exit status 2.

Commands
    prove {bp|bpp} --seed S --amounts A[,A...]
        Prints one proof block with its amount and gamma lines. Amounts are
        decimal, 0 to 2^64-1, 1 to 16 of them. The masks, then the prover's
        random scalars in the order the prover draws them, come from a
        generator seeded by the text S (Keccak-256 in counter mode, rejection
        sampled below l), so a seed always gives the same proof.
    verify {bp|bpp|any} FILE
        Prints `ok` or `bad` for each block of FILE, in order (a point that does
        not decode is `bad`); the reason of each `bad` goes to stderr. Exit 0.
        Each block is verified as a batch of one with fresh random weights.
    challenges {bp|bpp|any} FILE
        Prints, for each block, one line of space-separated name=hex pairs
        recomputed from the proof bytes (no validity check; round values are
        taken over the L/R pairs present):
          bp:  y z x x_ip w0 ... w{rounds-1}
          bpp: y z w0 ... w{rounds-1} e
    selftest
        Checks the hash-to-point map against known encodings, then for both
        kinds proves 1, 2, 3, 4 and 16 amounts (amounts 0, 1 and 2^64-1 among
        them), verifies them alone and in a batch, checks that every member
        altered, a non-reduced scalar, an undecodable point, a shortened list
        and an amount of 2^64 make verification fail, and that the prover's
        challenges are the ones recomputed from the bytes. Prints the timings.
    dataset
        Prints the proofs of tests/data/bulletproof_model_proofs.txt: bp blocks
        first, then bpp blocks, each the output of `prove` for the seeds and
        amounts listed in DATASET below. Regenerate the file with
          /usr/bin/python3 tests/models/bulletproof_model.py dataset \\
              > tests/data/bulletproof_model_proofs.txt

Verification answers `bad` for a proof with more than 16 commitments (11 or more
rounds): the generator tables end at 1024 pairs and such proofs never reach the
verifier from a transaction.
"""

import os
import secrets
import sys
import time

import nacl.bindings as sodium
from Cryptodome.Hash import keccak

# ---------------------------------------------------------------------------
# Field, scalars and hashes
# ---------------------------------------------------------------------------

P = 2**255 - 19
L = 2**252 + 27742317777372353535851937790883648493
D = (-121665 * pow(121666, P - 2, P)) % P
SQRTM1 = pow(2, (P - 1) // 4, P)
INV8 = pow(8, L - 2, L)
TWO64_MINUS_ONE = 2**64 - 1

MAX_AMOUNTS = 16
BITS = 64
MAX_PAIRS = BITS * MAX_AMOUNTS

IDENTITY = b"\x01" + bytes(31)
G_ENC = bytes.fromhex("58" + "66" * 31)
H_ENC = bytes.fromhex("8b655970153799af2aeadc9ff1add0ea6c7251d54154cfa92c173a0dd39c1f94")


def keccak256(data):
    return keccak.new(digest_bits=256, data=data).digest()


def sc(value):
    """A scalar as its 32-byte key."""
    return (value % L).to_bytes(32, "little")


def sc_int(key):
    return int.from_bytes(key, "little")


def hash_to_scalar(data):
    return sc_int(keccak256(data)) % L


def hs_keys(*keys):
    return hash_to_scalar(b"".join(keys))


def inv(x):
    if x % L == 0:
        raise ValueError("Cannot invert zero!")
    return pow(x, -1, L)


def varint(n):
    out = bytearray()
    while n >= 0x80:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


# ---------------------------------------------------------------------------
# Points in Python (affine twisted Edwards, complete formulas): decoding of
# untrusted bytes, the hash-to-point map and the multiplication by 8
# ---------------------------------------------------------------------------

def fe_divpowm1(u, v):
    """u * v^3 * (u * v^7)^((p-5)/8): the square-root candidate of u/v."""
    return u * pow(v, 3, P) * pow(u * pow(v, 7, P), (P - 5) // 8, P) % P


def pt_add(p1, p2):
    x1, y1 = p1
    x2, y2 = p2
    t = D * x1 * x2 * y1 * y2 % P
    x3 = (x1 * y2 + y1 * x2) * pow(1 + t, -1, P) % P
    y3 = (y1 * y2 + x1 * x2) * pow(1 - t, -1, P) % P
    return (x3, y3)


def pt_mul8(pt):
    for _ in range(3):
        pt = pt_add(pt, pt)
    return pt


def pt_encode(pt):
    x, y = pt
    return (y | ((x & 1) << 255)).to_bytes(32, "little")


def pt_decode(key):
    """The curve point of a 32-byte encoding, or None when it is not one."""
    if len(key) != 32:
        return None
    raw = int.from_bytes(key, "little")
    y = raw & (2**255 - 1)
    if y >= P:
        return None
    u = (y * y - 1) % P
    v = (D * y * y + 1) % P
    x = fe_divpowm1(u, v)
    w = x * x * v % P
    if (w - u) % P:
        if (w + u) % P:
            return None
        x = x * SQRTM1 % P
    if (x & 1) != (raw >> 255):
        if x == 0:
            return None
        x = P - x
    return (x, y)


# Constants of the hash-to-point map: -A, -A^2 and the even square roots of
# -2A(A+2), 2A(A+2), -sqrt(-1)A(A+2) and sqrt(-1)A(A+2), A = 486662.
MONT_A = 486662
FE_MA = (-MONT_A) % P
FE_MA2 = (-MONT_A * MONT_A) % P
FE_FFFB1 = int("7e71fbefdad61b1720a9c53741fb19e3d19404a8b92a738d22a76975321c41ee", 16)
FE_FFFB2 = int("4d061e0a045a2cf691d451b7c0165fbe51de03460456f7dfd2de6483607c9ae0", 16)
FE_FFFB3 = int("674a110d14c208efb89546403f0da2ed4024ff4ea5964229581b7d8717302c66", 16)
FE_FFFB4 = int("1a43f3031067dbf926c0f4887ef7432eee46fc08a13f4a49853d1903b6b39186", 16)


def map_to_point(s):
    """Maps 32 bytes to a curve point (possibly with a small-order part)."""
    u = int.from_bytes(s, "little") % P
    v = 2 * u * u % P
    w = (v + 1) % P
    x = (w * w + FE_MA2 * v) % P
    rx = fe_divpowm1(w, x)
    t = rx * rx * x % P
    z = FE_MA
    if (w - t) % P == 0:
        rx = rx * FE_FFFB2 * u % P
        z = z * v % P
        sign = 0
    elif (w + t) % P == 0:
        rx = rx * FE_FFFB1 * u % P
        z = z * v % P
        sign = 0
    else:
        t = t * SQRTM1 % P
        rx = rx * (FE_FFFB4 if (w - t) % P == 0 else FE_FFFB3) % P
        sign = 1
    if (rx & 1) != sign:
        rx = (P - rx) % P
    rz = (z + w) % P
    ry = (z - w) % P
    zinv = pow(rz, -1, P)
    return (rx * rz * zinv % P, ry * zinv % P)


def hash_to_p3(key):
    return pt_mul8(map_to_point(keccak256(key)))


# ---------------------------------------------------------------------------
# Sums of multiples over the prime-order subgroup (libsodium)
# ---------------------------------------------------------------------------

def smult(scalar, point):
    """scalar * point for an encoded point of the prime-order subgroup."""
    scalar %= L
    if scalar == 0 or point == IDENTITY:
        return IDENTITY
    try:
        return sodium.crypto_scalarmult_ed25519_noclamp(sc(scalar), point)
    except Exception:
        # Only reached off the subgroup; keep the answer exact anyway.
        return pt_encode(pt_smult_slow(scalar, pt_decode(point)))


def pt_smult_slow(scalar, pt):
    acc = (0, 1)
    while scalar:
        if scalar & 1:
            acc = pt_add(acc, pt)
        pt = pt_add(pt, pt)
        scalar >>= 1
    return acc


def padd(p1, p2):
    if p1 == IDENTITY:
        return p2
    if p2 == IDENTITY:
        return p1
    return sodium.crypto_core_ed25519_add(p1, p2)


def multiexp(terms):
    """Encoding of the sum of scalar * point over (scalar, point) terms."""
    acc = IDENTITY
    for scalar, point in terms:
        acc = padd(acc, smult(scalar, point))
    return acc


def times8(key):
    """8 times a stored point; ValueError when the bytes are not a point."""
    pt = pt_decode(key)
    if pt is None:
        raise ValueError("point does not decode")
    return pt_encode(pt_mul8(pt))


# ---------------------------------------------------------------------------
# Generators
# ---------------------------------------------------------------------------

LABELS = {"bp": b"bulletproof", "bpp": b"bulletproof_plus"}
_generators = {}


def get_exponent(kind, idx):
    enc = pt_encode(hash_to_p3(keccak256(H_ENC + LABELS[kind] + varint(idx))))
    if enc == IDENTITY:
        raise ValueError("Exponent is point at infinity")
    return enc


def generators(kind, count=MAX_PAIRS):
    """(Gi, Hi): the first count generator pairs of a kind, as encodings.
    Derived on demand, so that a small proof does not pay for all 1024."""
    gi, hi = _generators.setdefault(kind, ([], []))
    while len(gi) < count:
        hi.append(get_exponent(kind, 2 * len(gi)))
        gi.append(get_exponent(kind, 2 * len(gi) + 1))
    return gi[:count], hi[:count]


def initial_transcript():
    return pt_encode(hash_to_p3(keccak256(b"bulletproof_plus_transcript")))


# ---------------------------------------------------------------------------
# Randomness
# ---------------------------------------------------------------------------

class SeededScalars:
    """Uniform scalars below l from Keccak-256 in counter mode over a seed."""

    def __init__(self, seed):
        self.key = keccak256(b"kavrel range proof model seed:" + seed.encode())
        self.counter = 0

    def __call__(self):
        while True:
            block = keccak256(self.key + self.counter.to_bytes(8, "little"))
            self.counter += 1
            value = sc_int(block) & (2**253 - 1)
            if value < L:
                return value


def system_scalar():
    return secrets.randbelow(L - 1) + 1


# ---------------------------------------------------------------------------
# Shared proof helpers
# ---------------------------------------------------------------------------

class ProofError(Exception):
    """A prover input refused with the system's message."""


class Retry(Exception):
    """A challenge came out as zero; the prover starts a new attempt."""


def check_prover_inputs(sv, gamma):
    if len(sv) != len(gamma):
        raise ProofError("Incompatible sizes of sv and gamma")
    if not sv:
        raise ProofError("sv is empty")
    if any(not 0 <= v < L for v in sv):
        raise ProofError("Invalid sv input")
    if any(not 0 <= g < L for g in gamma):
        raise ProofError("Invalid gamma input")
    if len(sv) > MAX_AMOUNTS:
        raise ProofError("sv/gamma are too large")
    m_pad = 1
    while m_pad < len(sv):
        m_pad *= 2
    return m_pad, BITS * m_pad


def commitments(sv, gamma):
    return [padd(smult(g * INV8, G_ENC), smult(v * INV8, H_ENC)) for v, g in zip(sv, gamma)]


def bit_vectors(sv, m_pad):
    """aL and aR of the padded amounts: only bits 0 to 63 of each are read."""
    a_l, a_r = [], []
    for j in range(m_pad):
        for i in range(BITS):
            bit = j < len(sv) and (sv[j] >> i) & 1
            a_l.append(1 if bit else 0)
            a_r.append(0 if bit else L - 1)
    return a_l, a_r


def powers(x, n):
    out, acc = [], 1
    for _ in range(n):
        out.append(acc)
        acc = acc * x % L
    return out


def inner(a, b):
    return sum(p * q for p, q in zip(a, b)) % L


def challenge_products(ws, winvs):
    """P[i]: product over rounds j of w[j] when bit (rounds-1-j) of i is set,
    else of w[j]^-1 (round 0 is the most significant bit)."""
    prods = [1]
    for w, winv in zip(ws, winvs):
        prods = [x for p in prods for x in (p * winv % L, p * w % L)]
    return prods


def log_m_of(count):
    log_m = 0
    while (1 << log_m) < count and log_m < 5:
        log_m += 1
    return log_m


class Reject(Exception):
    """The verifier refuses a proof; the message says why."""


def fold(points, a, b):
    """points[i] <- a_i * points[i] + b_i * points[n+i] with per-index scalars."""
    n = len(points) // 2
    return [padd(smult(a[i], points[i]), smult(b[i], points[n + i])) for i in range(n)]


def zero_check(value, what):
    if value == 0:
        raise Retry(what)
    return value


def prove_with(kind, attempt, sv, gamma, rand):
    """Checks the inputs, commits and decomposes once, then repeats attempts
    with fresh randomness until no challenge comes out as zero."""
    m_pad, mn = check_prover_inputs(sv, gamma)
    gi, hi = generators(kind, mn)
    V = commitments(sv, gamma)
    a_l, a_r = bit_vectors(sv, m_pad)
    while True:
        try:
            return attempt(sv, gamma, rand, m_pad, mn, gi, hi, V, a_l, a_r)
        except Retry:
            continue


def generator_commitment(mn, gi, hi, a_l, a_r, alpha):
    """8^-1 * (alpha G + sum aL[k] Gi[k] + aR[k] Hi[k])."""
    return padd(multiexp([(a_l[k] * INV8, gi[k]) for k in range(mn)]
                         + [(a_r[k] * INV8, hi[k]) for k in range(mn)]),
                smult(alpha * INV8, G_ENC))


def bit_weights(z2, m_pad):
    """d[64 j + i] = z^(2(j+1)) 2^i."""
    d = [z2 * (1 << i) % L for i in range(BITS)]
    for _ in range(1, m_pad):
        d += [v * z2 % L for v in d[-BITS:]]
    return d


def check_shape(pr):
    """The size checks both verifiers make before any challenge."""
    if not pr["V"]:
        raise Reject("V does not have at least one element")
    if len(pr["L"]) != len(pr["R"]):
        raise Reject("Mismatched L and R sizes")
    if not pr["L"]:
        raise Reject("Empty proof")


def check_rounds(pr):
    """log2 of the padded amount count, once L has the size it implies."""
    log_m = log_m_of(len(pr["V"]))
    if len(pr["L"]) != log_m + 6:
        raise Reject("Proof is not the expected size")
    # The generator tables end at 16 amounts: 17 to 32 commitments would pass
    # the size check with 11 rounds but have no generators to check against.
    if log_m > 4:
        raise Reject("Proof is too large for the generator tables")
    return log_m


def check_scalars(pr, names):
    if any(sc_int(pr[name]) >= L for name in names):
        raise Reject("Input scalar not in range")


class Batch:
    """The single sum a batch verification tests against the identity: the
    generator scalars summed over the proofs, the G and H scalars, and every
    other (scalar, point) term."""

    def __init__(self, kind):
        self.kind = kind
        self.gen_g = [0] * MAX_PAIRS
        self.gen_h = [0] * MAX_PAIRS
        self.g = 0
        self.h = 0
        self.terms = []

    def check(self):
        terms = self.terms + [(self.g, G_ENC), (self.h, H_ENC)]
        used = max([i + 1 for i, (g, h) in enumerate(zip(self.gen_g, self.gen_h)) if g or h] or [0])
        gi, hi = generators(self.kind, used)
        terms += list(zip(self.gen_g, gi)) + list(zip(self.gen_h, hi))
        if multiexp(terms) != IDENTITY:
            raise Reject("Verification failure")
        return True


# ---------------------------------------------------------------------------
# Bulletproof
# ---------------------------------------------------------------------------

BP_FIELDS = ["V", "A", "S", "T1", "T2", "taux", "mu", "L", "R", "a", "b", "t"]
BPP_FIELDS = ["V", "A", "A1", "B", "r1", "s1", "d1", "L", "R"]
LIST_FIELDS = {"V", "L", "R"}


def bp_prove(sv, gamma, rand):
    return prove_with("bp", bp_attempt, sv, gamma, rand)


def bp_attempt(sv, gamma, rand, m_pad, mn, gi, hi, V, a_l, a_r):
    c = hs_keys(*V)
    alpha = rand()
    A = generator_commitment(mn, gi, hi, a_l, a_r, alpha)
    s_l = [rand() for _ in range(mn)]
    s_r = [rand() for _ in range(mn)]
    rho = rand()
    S = smult(INV8, multiexp([(s_l[k], gi[k]) for k in range(mn)]
                             + [(s_r[k], hi[k]) for k in range(mn)]
                             + [(rho, G_ENC)]))
    y = zero_check(hs_keys(sc(c), A, S), "y")
    z = zero_check(hs_keys(sc(y)), "z")
    l0 = [(a - z) % L for a in a_l]
    zpow = powers(z, m_pad + 2)
    d = [zpow[j + 2] * (1 << i) % L for j in range(m_pad) for i in range(BITS)]
    ypow = powers(y, mn)
    r0 = [((a_r[k] + z) * ypow[k] + d[k]) % L for k in range(mn)]
    r1 = [ypow[k] * s_r[k] % L for k in range(mn)]
    t1 = (inner(l0, r1) + inner(s_l, r0)) % L
    t2 = inner(s_l, r1)
    tau1, tau2 = rand(), rand()
    T1 = padd(smult(t1 * INV8, H_ENC), smult(tau1 * INV8, G_ENC))
    T2 = padd(smult(t2 * INV8, H_ENC), smult(tau2 * INV8, G_ENC))
    x = zero_check(hs_keys(sc(z), sc(z), T1, T2), "x")
    taux = (tau1 * x + tau2 * x * x + sum(zpow[j + 2] * gamma[j] for j in range(len(sv)))) % L
    mu = (x * rho + alpha) % L
    l_vec = [(l0[k] + x * s_l[k]) % L for k in range(mn)]
    r_vec = [(r0[k] + x * r1[k]) % L for k in range(mn)]
    t = inner(l_vec, r_vec)
    x_ip = zero_check(hs_keys(sc(x), sc(x), sc(taux), sc(mu), sc(t)), "x_ip")

    g_p, h_p, a_p, b_p = gi[:mn], hi[:mn], l_vec, r_vec
    scale = powers(inv(y), mn)
    c = x_ip
    Ls, Rs, ws = [], [], []
    n = mn
    while n > 1:
        n //= 2
        s = scale if scale is not None else [1] * (2 * n)
        c_l = inner(a_p[:n], b_p[n:])
        c_r = inner(a_p[n:], b_p[:n])
        Lj = smult(INV8, multiexp([(a_p[i], g_p[n + i]) for i in range(n)]
                                  + [(b_p[n + i] * s[i], h_p[i]) for i in range(n)]
                                  + [(c_l * x_ip, H_ENC)]))
        Rj = smult(INV8, multiexp([(a_p[n + i], g_p[i]) for i in range(n)]
                                  + [(b_p[i] * s[n + i], h_p[n + i]) for i in range(n)]
                                  + [(c_r * x_ip, H_ENC)]))
        w = zero_check(hs_keys(sc(c), Lj, Rj), "w[round]")
        c = w
        winv = inv(w)
        if n > 1:
            g_p = fold(g_p, [winv] * n, [w] * n)
            h_p = fold(h_p, [w * s[i] for i in range(n)], [winv * s[n + i] for i in range(n)])
        a_p = [(w * a_p[i] + winv * a_p[n + i]) % L for i in range(n)]
        b_p = [(winv * b_p[i] + w * b_p[n + i]) % L for i in range(n)]
        scale = None
        Ls.append(Lj)
        Rs.append(Rj)
        ws.append(w)
    proof = {"V": V, "A": A, "S": S, "T1": T1, "T2": T2, "taux": sc(taux), "mu": sc(mu),
             "L": Ls, "R": Rs, "a": sc(a_p[0]), "b": sc(b_p[0]), "t": sc(t)}
    challenges = [("y", y), ("z", z), ("x", x), ("x_ip", x_ip)]
    challenges += [("w%d" % j, w) for j, w in enumerate(ws)]
    return proof, challenges


def bp_challenges(proof):
    """The transcript of a Bulletproof, from its bytes, as (name, scalar) pairs."""
    c = hs_keys(*proof["V"])
    y = hs_keys(sc(c), proof["A"], proof["S"])
    z = hs_keys(sc(y))
    x = hs_keys(sc(z), sc(z), proof["T1"], proof["T2"])
    x_ip = hs_keys(sc(x), sc(x), proof["taux"], proof["mu"], proof["t"])
    out = [("y", y), ("z", z), ("x", x), ("x_ip", x_ip)]
    c = x_ip
    for j, (Lj, Rj) in enumerate(zip(proof["L"], proof["R"])):
        c = hs_keys(sc(c), Lj, Rj)
        out.append(("w%d" % j, c))
    return out


def bp_verify(proofs, weight=system_scalar):
    """True when every Bulletproof of the batch is valid; Reject says why not."""
    records = []
    for pr in proofs:
        check_scalars(pr, ("taux", "mu", "a", "b", "t"))
        check_shape(pr)
        ch = dict(bp_challenges(pr))
        for name in ("y", "z", "x", "x_ip"):
            if ch[name] == 0:
                raise Reject("%s == 0" % name)
        log_m = check_rounds(pr)
        ws = [ch["w%d" % j] for j in range(log_m + 6)]
        if any(w == 0 for w in ws):
            raise Reject("w[i] == 0")
        records.append((pr, ch, log_m, ws))

    batch = Batch("bp")
    for pr, ch, log_m, ws in records:
        m_pad = 1 << log_m
        mn = BITS * m_pad
        y, z, x, x_ip = ch["y"], ch["z"], ch["x"], ch["x_ip"]
        w1, w2 = weight(), weight()
        V8, L8, R8 = ([times8(p) for p in pr[f]] for f in ("V", "L", "R"))
        T18, T28, S8, A8 = (times8(pr[f]) for f in ("T1", "T2", "S", "A"))
        taux, mu, a, b, t = (sc_int(pr[f]) for f in ("taux", "mu", "a", "b", "t"))
        zpow = powers(z, m_pad + 3)
        s_y = sum(powers(y, mn)) % L
        k = (-zpow[2] * s_y - sum(zpow[j + 3] for j in range(m_pad)) * TWO64_MINUS_ONE) % L
        batch.g -= taux * w1
        batch.h -= (t - (z * s_y + k)) * w1
        batch.terms += [(zpow[j + 2] * w1, v) for j, v in enumerate(V8)]
        batch.terms += [(x * w1, T18), (x * x * w1, T28), (w2, A8), (x * w2, S8)]
        yinv = inv(y)
        winvs = [inv(w) for w in ws]
        prods = challenge_products(ws, winvs)
        ypow, yinvpow = 1, 1
        for i in range(mn):
            g = a * prods[i] + z
            h = (b * yinvpow * prods[mn - 1 - i]
                 - (z * ypow + zpow[2 + i // BITS] * (1 << (i % BITS))) * yinvpow)
            batch.gen_g[i] = (batch.gen_g[i] - g * w2) % L
            batch.gen_h[i] = (batch.gen_h[i] - h * w2) % L
            ypow = ypow * y % L
            yinvpow = yinvpow * yinv % L
        batch.g -= mu * w2
        for j in range(len(ws)):
            batch.terms += [(ws[j] * ws[j] * w2, L8[j]), (winvs[j] * winvs[j] * w2, R8[j])]
        batch.h += (t - a * b) * x_ip * w2
    return batch.check()


# ---------------------------------------------------------------------------
# Bulletproof+
# ---------------------------------------------------------------------------

def weighted_inner(a, b, y):
    r, p = 0, 1
    for x, z in zip(a, b):
        p = p * y % L
        r = (r + x * z * p) % L
    return r


def compute_lr(size, y, gs, g0, hs, h0, a, a0, b, b0, c, d):
    """8^-1 * (y * sum a[a0+i] G[g0+i] + sum b[b0+i] H[h0+i] + c H + d G)."""
    terms = []
    for i in range(size):
        terms.append((a[a0 + i] * y * INV8, gs[g0 + i]))
        terms.append((b[b0 + i] * INV8, hs[h0 + i]))
    terms += [(c * INV8, H_ENC), (d * INV8, G_ENC)]
    return multiexp(terms)


def bpp_prove(sv, gamma, rand):
    return prove_with("bpp", bpp_attempt, sv, gamma, rand)


def bpp_attempt(sv, gamma, rand, m_pad, mn, gi, hi, V, a_l, a_r):
    c = hs_keys(initial_transcript(), sc(hs_keys(*V)))
    alpha = rand()
    A = generator_commitment(mn, gi, hi, a_l, a_r, alpha)
    y = zero_check(hs_keys(sc(c), A), "y")
    z = zero_check(hs_keys(sc(y)), "z")
    c = z
    z2 = z * z % L
    d = bit_weights(z2, m_pad)
    ypow = powers(y, mn + 2)
    a_p = [(a - z) % L for a in a_l]
    b_p = [(a_r[k] + z + d[k] * ypow[mn - k]) % L for k in range(mn)]
    alpha1 = alpha
    t = 1
    for j in range(len(sv)):
        t = t * z2 % L
        alpha1 = (ypow[mn + 1] * t * gamma[j] + alpha1) % L
    yinv = inv(y)
    yinvpow = powers(yinv, mn)
    g_p, h_p = gi[:mn], hi[:mn]
    Ls, Rs, ws = [], [], []
    n = mn
    while n > 1:
        n //= 2
        c_l = weighted_inner(a_p[:n], b_p[n:], y)
        c_r = weighted_inner([a_p[n + i] * ypow[n] % L for i in range(n)], b_p[:n], y)
        d_l, d_r = rand(), rand()
        Lj = compute_lr(n, yinvpow[n], g_p, n, h_p, 0, a_p, 0, b_p, n, c_l, d_l)
        Rj = compute_lr(n, ypow[n], g_p, 0, h_p, n, a_p, n, b_p, 0, c_r, d_r)
        w = zero_check(hs_keys(sc(c), Lj, Rj), "challenge")
        c = w
        winv = inv(w)
        g_p = fold(g_p, [winv] * n, [w * yinvpow[n]] * n)
        h_p = fold(h_p, [w] * n, [winv] * n)
        a_p = [(w * a_p[i] + winv * ypow[n] * a_p[n + i]) % L for i in range(n)]
        b_p = [(winv * b_p[i] + w * b_p[n + i]) % L for i in range(n)]
        alpha1 = (d_l * w * w + alpha1) % L
        alpha1 = (d_r * winv * winv + alpha1) % L
        Ls.append(Lj)
        Rs.append(Rj)
        ws.append(w)
    r, s, delta, eta = rand(), rand(), rand(), rand()
    A1 = multiexp([(r * INV8, g_p[0]), (s * INV8, h_p[0]), (delta * INV8, G_ENC),
                   ((r * y * b_p[0] + s * y * a_p[0]) * INV8, H_ENC)])
    B = padd(smult(eta * INV8, G_ENC), smult(r * y * s * INV8, H_ENC))
    e = zero_check(hs_keys(sc(c), A1, B), "e")
    r1 = (a_p[0] * e + r) % L
    s1 = (b_p[0] * e + s) % L
    d1 = (delta * e + eta + alpha1 * e * e) % L
    proof = {"V": V, "A": A, "A1": A1, "B": B, "r1": sc(r1), "s1": sc(s1), "d1": sc(d1),
             "L": Ls, "R": Rs}
    challenges = [("y", y), ("z", z)] + [("w%d" % j, w) for j, w in enumerate(ws)]
    challenges.append(("e", e))
    return proof, challenges


def bpp_challenges(proof):
    """The transcript of a Bulletproof+, from its bytes, as (name, scalar) pairs."""
    c = hs_keys(initial_transcript(), sc(hs_keys(*proof["V"])))
    y = hs_keys(sc(c), proof["A"])
    z = hs_keys(sc(y))
    out = [("y", y), ("z", z)]
    c = z
    for j, (Lj, Rj) in enumerate(zip(proof["L"], proof["R"])):
        c = hs_keys(sc(c), Lj, Rj)
        out.append(("w%d" % j, c))
    out.append(("e", hs_keys(sc(c), proof["A1"], proof["B"])))
    return out


def bpp_verify(proofs, weight=system_scalar):
    """True when every Bulletproof+ of the batch is valid; Reject says why not."""
    records = []
    for pr in proofs:
        check_scalars(pr, ("r1", "s1", "d1"))
        check_shape(pr)
        ch = dict(bpp_challenges(pr))
        for name in ("y", "z"):
            if ch[name] == 0:
                raise Reject("%s == 0" % name)
        log_m = check_rounds(pr)
        ws = [ch["w%d" % j] for j in range(log_m + 6)]
        if any(w == 0 for w in ws):
            raise Reject("challenges[j] == 0")
        if ch["e"] == 0:
            raise Reject("e == 0")
        records.append((pr, ch, log_m, ws))

    batch = Batch("bpp")
    for pr, ch, log_m, ws in records:
        m_pad = 1 << log_m
        mn = BITS * m_pad
        y, z, e = ch["y"], ch["z"], ch["e"]
        w = weight()
        V8, L8, R8 = ([times8(p) for p in pr[f]] for f in ("V", "L", "R"))
        A18, B8, A8 = (times8(pr[f]) for f in ("A1", "B", "A"))
        r1, s1, d1 = (sc_int(pr[f]) for f in ("r1", "s1", "d1"))
        y_mn = pow(y, mn, L)
        y_mn1 = y_mn * y % L
        e2 = e * e % L
        z2 = z * z % L
        d = bit_weights(z2, m_pad)
        sum_d = TWO64_MINUS_ONE * sum(pow(z, 2 * (j + 1), L) for j in range(m_pad)) % L
        sum_y = sum(powers(y, mn + 1)[1:]) % L
        t = -e2 * y_mn1 * w % L
        for v in V8:
            t = t * z2 % L
            batch.terms.append((t, v))
        batch.terms += [(-w, B8), (-w * e, A18), (-w * e2, A8)]
        batch.g += w * d1
        batch.h += w * (e2 * ((z2 - z) * sum_y + y_mn1 * z * sum_d) + r1 * y * s1)
        yinv = inv(y)
        chinv = [inv(x) for x in ws]
        prods = challenge_products(ws, chinv)
        yinvpow = 1
        for i in range(mn):
            g = w * (e * r1 * yinvpow * prods[i] + e2 * z)
            h = w * (e * s1 * prods[mn - 1 - i] - e2 * z - e2 * y_mn * yinvpow * d[i])
            batch.gen_g[i] = (batch.gen_g[i] + g) % L
            batch.gen_h[i] = (batch.gen_h[i] + h) % L
            yinvpow = yinvpow * yinv % L
        for j in range(len(ws)):
            batch.terms += [(ws[j] * ws[j] * (-w * e2), L8[j]),
                            (chinv[j] * chinv[j] * (-w * e2), R8[j])]
    return batch.check()


KINDS = {
    "bp": (BP_FIELDS, bp_prove, bp_verify, bp_challenges),
    "bpp": (BPP_FIELDS, bpp_prove, bpp_verify, bpp_challenges),
}


def verify_one(kind, proof):
    """(True, "") or (False, reason) for a single proof."""
    try:
        KINDS[kind][2]([proof])
        return True, ""
    except (Reject, ValueError) as err:
        return False, str(err)


# ---------------------------------------------------------------------------
# Proof text
# ---------------------------------------------------------------------------

class FormatError(Exception):
    pass


def is_decimal(text):
    return text.isascii() and text.isdigit()


def format_proof(kind, proof, amounts=(), gammas=()):
    lines = []
    for name in KINDS[kind][0]:
        values = proof[name] if name in LIST_FIELDS else [proof[name]]
        lines += ["%s %s" % (name, v.hex()) for v in values]
    lines += ["amount %d" % v for v in amounts]
    lines += ["gamma %s" % sc(g).hex() for g in gammas]
    return "\n".join(lines) + "\n"


def kind_of(names):
    own = {k: set(f) - LIST_FIELDS - {"A"} for k, (f, _, _, _) in KINDS.items()}
    found = [k for k, fields in own.items() if names & fields]
    if len(found) != 1:
        raise FormatError("cannot tell the kind of the block from its fields")
    return found[0]


def parse_block(lines, kind, number):
    """(kind, proof) of one block of `<field> <hex>` lines."""
    entries = []
    for line in lines:
        parts = line.split()
        if len(parts) != 2:
            raise FormatError("block %d: line is not '<field> <value>': %r" % (number, line[:80]))
        entries.append(parts)
    names = {n for n, _ in entries} - {"amount", "gamma"}
    if kind == "any":
        kind = kind_of(names)
    fields = KINDS[kind][0]
    proof = {n: [] for n in LIST_FIELDS}
    for name, value in entries:
        if name == "amount":
            if not is_decimal(value):
                raise FormatError("block %d: amount is not decimal" % number)
            continue
        if name != "gamma" and name not in fields:
            raise FormatError("block %d: field %r is not a member of a %s proof"
                              % (number, name[:20], kind))
        if len(value) != 64:
            raise FormatError("block %d: %s is not 64 hex digits" % (number, name))
        try:
            key = bytes.fromhex(value)
        except ValueError:
            raise FormatError("block %d: %s is not hex" % (number, name)) from None
        if name == "gamma":
            continue
        if name in LIST_FIELDS:
            proof[name].append(key)
        elif name in proof:
            raise FormatError("block %d: %s appears twice" % (number, name))
        else:
            proof[name] = key
    missing = [n for n in fields if n not in proof]
    if missing:
        raise FormatError("block %d: missing %s" % (number, ", ".join(missing)))
    return kind, proof


def parse_file(text, kind):
    blocks, current = [], []
    for raw in text.splitlines():
        line = raw.strip()
        if line:
            current.append(line)
        elif current:
            blocks.append(current)
            current = []
    if current:
        blocks.append(current)
    return [parse_block(b, kind, i + 1) for i, b in enumerate(blocks)]


# ---------------------------------------------------------------------------
# Commands
# ---------------------------------------------------------------------------

def prove_text(kind, seed, amounts):
    rand = SeededScalars(seed)
    gammas = [rand() for _ in amounts]
    proof, _ = KINDS[kind][1](list(amounts), gammas, rand)
    return format_proof(kind, proof, amounts, gammas)


def parse_amounts(text):
    amounts = []
    for item in text.split(","):
        if not is_decimal(item) or int(item) > TWO64_MINUS_ONE:
            raise FormatError("amount %r is not a 64-bit decimal number" % item[:30])
        amounts.append(int(item))
    return amounts


def read_file(path):
    with open(path, encoding="ascii") as handle:
        return handle.read()


def cmd_verify(kind, path):
    for number, (block_kind, proof) in enumerate(parse_file(read_file(path), kind), 1):
        ok, reason = verify_one(block_kind, proof)
        print("ok" if ok else "bad")
        if not ok:
            print("block %d: %s" % (number, reason), file=sys.stderr)


def cmd_challenges(kind, path):
    for block_kind, proof in parse_file(read_file(path), kind):
        pairs = KINDS[block_kind][3](proof)
        print(" ".join("%s=%s" % (name, sc(value).hex()) for name, value in pairs))


# Seeds and amounts of tests/data/bulletproof_model_proofs.txt, for each kind.
DATASET = [
    ("one-zero", [0]),
    ("one-max", [TWO64_MINUS_ONE]),
    ("two", [1, TWO64_MINUS_ONE]),
    ("three", [0, 1, TWO64_MINUS_ONE]),
    ("four", [1000000000000, 0, 12345678901234567890, 1]),
    ("sixteen", [0, 1, TWO64_MINUS_ONE, 2, 3, 255, 256, 65535, 2**32, 2**32 - 1,
                 2**63, 2**63 - 1, 10**19, 123456789, 987654321012, 7]),
]


def cmd_dataset():
    texts = []
    for kind in ("bp", "bpp"):
        for name, amounts in DATASET:
            texts.append(prove_text(kind, "%s-%s" % (kind, name), amounts))
    sys.stdout.write("\n".join(texts))


# ---------------------------------------------------------------------------
# Self-test
# ---------------------------------------------------------------------------

# Inputs of the hash-to-point map with the encodings of the mapped point and of
# eight times it, one or more for each branch of the map.
MAP_VECTORS = [
    ("00" * 32, "ec" + "ff" * 30 + "7f", IDENTITY.hex()),
    ("ed" + "ff" * 30 + "7f", "ec" + "ff" * 30 + "7f", IDENTITY.hex()),
    ("06" + "00" * 31, "d077430bb005b3743fa30458230520281887b13629bc33ca7826a3a6aff4d00c",
     "3c88da67320fefca40abfd084ca423a36aa8f0205ad467cb7c39a6d4beb5bfc5"),
    ("02" + "00" * 31, "fb6e2b404ea0a97df827c8ad5d3a4676fe7176665cbd464c46de72e633caca13",
     "daf772089ebee374475ef92a03e3ae5c25f5977bf6cace54798cfb6ee9b018ec"),
    ("00" * 31 + "80", "dcb2d5b787a4d37cda41775e3f5beee0243f0471005e0a5b41029dfa4ac9c6d8",
     "bfc782dc998bcb229efcd7715ded2fdb71cfa270d1173d6a318ed8d13aaaa6b1"),
    ("13" + "00" * 31, "dcb2d5b787a4d37cda41775e3f5beee0243f0471005e0a5b41029dfa4ac9c6d8",
     "bfc782dc998bcb229efcd7715ded2fdb71cfa270d1173d6a318ed8d13aaaa6b1"),
    ("01" + "00" * 31, "5278d545cf9c859bb5ce01dc6c8b8d4e3a02271ca6d529c835e05a64981fcb8c",
     "7c317e7a16c0ffe160a9d82197b462a0ee52f0dedc8d064350196b16f2677fd9"),
    (bytes(range(32)).hex(), "834d9636b918def1dd051e855c540c32ea019a65ad347b0b59944b4dabb6fd54",
     "0691eee3cf70a0056df6bfa03120635636581b5c4ea571dfc680f78c7e0b4137"),
    ("ff" * 32, "80c90f3f23af8763b058cf5029e42f6a78a3e48dc0eeb38f31b3a6419e64fdbf",
     "119d000ace03ca6a6bf6100a8d72f5779e96cd67deeca9267c480077a0a45e8a"),
]


class SelfTest:
    def __init__(self):
        self.failures = []

    def check(self, condition, what):
        if not condition:
            self.failures.append(what)
            print("FAIL:", what, file=sys.stderr)

    def foundations(self):
        a2 = MONT_A * (MONT_A + 2)
        for name, root, square in (("fffb1", FE_FFFB1, -2 * a2), ("fffb2", FE_FFFB2, 2 * a2),
                                   ("fffb3", FE_FFFB3, -SQRTM1 * a2),
                                   ("fffb4", FE_FFFB4, SQRTM1 * a2)):
            self.check(root * root % P == square % P and root % 2 == 0,
                       "map constant %s is the even root of its square" % name)
        for src, mapped, times_eight in MAP_VECTORS:
            pt = map_to_point(bytes.fromhex(src))
            self.check(pt_encode(pt).hex() == mapped, "map of %s" % src)
            self.check(pt_encode(pt_mul8(pt)).hex() == times_eight, "8 * map of %s" % src)
        self.check(pt_decode(G_ENC) is not None and pt_decode(H_ENC) is not None,
                   "G and H decode")
        self.check(varint(127) == b"\x7f" and varint(128) == b"\x80\x01", "varint widths")
        self.check(pt_decode(b"\xed" + b"\xff" * 30 + b"\x7f") is None, "y = p refused")
        self.check(pt_decode(b"\x01" + bytes(30) + b"\x80") is None, "x = 0 with sign refused")
        self.check(pt_decode(b"\x02" + bytes(31)) is None, "y without x refused")
        self.check(pt_decode(b"\xec" + b"\xff" * 30 + b"\x7f") is not None,
                   "the point of order 2 decodes")
        self.check(pt_decode(initial_transcript()) is not None, "initial transcript is a point")
        for kind in KINDS:
            gi, hi = generators(kind)
            self.check(len(set(gi + hi)) == 2 * MAX_PAIRS and IDENTITY not in gi + hi,
                       "%s generators distinct and not the identity" % kind)

    def proofs(self, kind, cases):
        made = []
        fields, prove, verify, challenges = KINDS[kind]
        for seed, amounts in cases:
            rand = SeededScalars(seed)
            gammas = [rand() for _ in amounts]
            proof, prover_challenges = prove(list(amounts), gammas, rand)
            tag = "%s %s m=%d" % (kind, seed, len(amounts))
            rounds = log_m_of(len(amounts)) + 6
            self.check(len(proof["V"]) == len(amounts) and len(proof["L"]) == rounds
                       and len(proof["R"]) == rounds, tag + ": sizes")
            for v, g, amount in zip(proof["V"], gammas, amounts):
                self.check(times8(v) == padd(smult(g, G_ENC), smult(amount, H_ENC)),
                           tag + ": V commits to its amount")
            self.check(prover_challenges == challenges(proof), tag + ": transcript")
            text = format_proof(kind, proof, amounts, gammas)
            self.check(parse_file(text, kind) == [(kind, proof)], tag + ": text round trip")
            ok, why = verify_one(kind, proof)
            self.check(ok, tag + ": verifies (%s)" % why)
            made.append((tag, proof))
        return made

    def batches(self, kind, made):
        verify = KINDS[kind][2]
        self.check(verify([]) is True, kind + ": empty batch")
        self.check(verify([p for _, p in made]) is True, kind + ": batch of all")
        bad = dict(made[0][1])
        scalar = "t" if kind == "bp" else "r1"
        bad[scalar] = sc(sc_int(bad[scalar]) + 1)
        try:
            verify([made[1][1], bad])
            self.check(False, kind + ": batch with one altered proof fails")
        except Reject as err:
            self.check(str(err) == "Verification failure", kind + ": batch failure reason")

    def tampering(self, kind, tag, proof):
        """Every member altered, one at a time, makes the proof fail."""
        other = smult(5, G_ENC)
        order_two = pt_decode(b"\xec" + b"\xff" * 30 + b"\x7f")
        variants = []
        for name in KINDS[kind][0]:
            if name in LIST_FIELDS:
                for idx in (0, len(proof[name]) - 1):
                    changed = list(proof[name])
                    changed[idx] = padd(changed[idx], other)
                    variants.append(("%s[%d] moved" % (name, idx), {name: changed}))
                variants.append((name + " shortened", {name: proof[name][:-1]}))
                variants.append((name + " lengthened", {name: proof[name] + [other]}))
            elif name in ("A", "S", "T1", "T2", "A1", "B"):
                variants.append((name + " moved", {name: padd(proof[name], other)}))
                variants.append((name + " undecodable", {name: b"\x02" + bytes(31)}))
                # Adding the point of order 2 leaves 8*point alone: only the
                # transcript, which hashes the stored bytes, can notice it.
                variants.append((name + " plus small order",
                                 {name: pt_encode(pt_add(pt_decode(proof[name]), order_two))}))
            else:
                value = sc_int(proof[name])
                variants.append((name + " plus one", {name: sc(value + 1)}))
                variants.append((name + " not reduced", {name: (value + L).to_bytes(32, "little")}))
        for what, change in variants:
            altered = dict(proof)
            altered.update(change)
            ok, _ = verify_one(kind, altered)
            self.check(not ok, "%s: %s is refused" % (tag, what))

    def out_of_range(self, kind):
        """An amount key of 2^64 is proven from its low 64 bits and must fail."""
        rand = SeededScalars(kind + "-out-of-range")
        proof, _ = KINDS[kind][1]([2**64], [rand()], rand)
        ok, _ = verify_one(kind, proof)
        self.check(not ok, kind + ": a commitment to 2^64 is refused")

    def prover_refusals(self, kind):
        prove = KINDS[kind][1]
        rand = SeededScalars("refusals")
        for sv, gamma, message in (([1], [], "Incompatible sizes of sv and gamma"),
                                   ([], [], "sv is empty"),
                                   ([L], [1], "Invalid sv input"),
                                   ([1], [L], "Invalid gamma input"),
                                   ([1] * 17, [1] * 17, "sv/gamma are too large")):
            try:
                prove(sv, gamma, rand)
                self.check(False, "%s: %s" % (kind, message))
            except ProofError as err:
                self.check(str(err) == message, "%s: %s" % (kind, message))

    def run(self):
        start = time.time()
        self.foundations()
        print("foundations and generators: %.1f s" % (time.time() - start))
        cases = [("one", [0]), ("one-max", [TWO64_MINUS_ONE]), ("two", [1, TWO64_MINUS_ONE]),
                 ("three", [0, 1, TWO64_MINUS_ONE]), ("four", [5, 0, 2**63, 1]),
                 ("sixteen", [i * 1234567890123 for i in range(15)] + [TWO64_MINUS_ONE])]
        for kind in KINDS:
            t0 = time.time()
            made = self.proofs(kind, cases)
            t1 = time.time()
            self.batches(kind, made)
            t2 = time.time()
            for tag, proof in made[:1] + made[3:4]:
                self.tampering(kind, tag, proof)
            self.out_of_range(kind)
            self.prover_refusals(kind)
            t3 = time.time()
            print("%s: prove and verify %.1f s, batches %.1f s, refusals %.1f s"
                  % (kind, t1 - t0, t2 - t1, t3 - t2))
        print("total %.1f s" % (time.time() - start))
        if self.failures:
            print("%d check(s) failed" % len(self.failures))
            return 1
        print("selftest passed")
        return 0


def usage():
    print(__doc__, file=sys.stderr)
    return 2


def main(argv):
    try:
        if argv[:1] == ["selftest"] and len(argv) == 1:
            return SelfTest().run()
        if argv[:1] == ["dataset"] and len(argv) == 1:
            cmd_dataset()
            return 0
        if len(argv) == 6 and argv[0] == "prove" and argv[1] in KINDS \
                and argv[2] == "--seed" and argv[4] == "--amounts":
            sys.stdout.write(prove_text(argv[1], argv[3], parse_amounts(argv[5])))
            return 0
        if len(argv) == 3 and argv[0] in ("verify", "challenges") \
                and argv[1] in list(KINDS) + ["any"]:
            (cmd_verify if argv[0] == "verify" else cmd_challenges)(argv[1], argv[2])
            return 0
    except (FormatError, ProofError, OSError, UnicodeDecodeError) as err:
        print("error: %s" % err, file=sys.stderr)
        return 2
    return usage()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
