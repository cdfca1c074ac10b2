#!/usr/bin/python3
"""Independent model of the RingCT ring signatures (MLSAG, CLSAG) and Borromean range proofs.

usage: rct_sigs_model.py verify FILE
       rct_sigs_model.py make SEED

"verify" reads one signature per line of FILE and prints, per line, 1 when the model
accepts it and 0 when it refuses it. Line forms (keys in hex, counts in decimal):
  mlsag MSG DSROWS COLS ROWS PK[col][row]... SS[col][row]... CC II[0..DSROWS)
  mlsag_simple MSG N DEST... MASK... PSEUDO SS[col][0..2)... CC II
  mlsag_full MSG COLS ROWS DEST[col][row]... MASK[col][row]... NOUT OUTPK... FEEKEY SS... CC II...
  clsag MSG N DEST... MASK... PSEUDO S... C1 I D
  range C CI[64] S0[64] S1[64] EE

"make" prints signatures this model made with its own nonces, one per line; the node's
verifiers must accept each of them:
  mlsag_simple MSG N INDEX DEST... MASK... PSEUDO SS... CC II
  mlsag_full MSG COLS ROWS INDEX DEST... MASK... NOUT OUTPK... FEEKEY SS... CC II...
  clsag MSG N INDEX DEST... MASK... PSEUDO S... C1 I D
  range AMOUNT C CI[64] S0[64] S1[64] EE

The group arithmetic is libsodium's through PyNaCl and the hash-to-point map is the
integer model of keys_model.py beside this script; Keccak-256 is pycryptodome's. Every
rule here is written from the signature definitions, not from the node's code.
"""
import random
import sys

import keys_model as km
from keys_model import IDENTITY, L, add, fast_hash, hash_to_ec, hash_to_scalar, mul_base, mul_prime, num, scalar, sub, times8

# The amount generator: 8 times the Keccak-256 hash of G's encoding read as a point.
H = bytes.fromhex("8b655970153799af2aeadc9ff1add0ea6c7251d54154cfa92c173a0dd39c1f94")
assert H == times8(add(fast_hash(km.G), IDENTITY)), "H does not follow from G"
INV8 = pow(8, -1, L)


def pow2_h():
    out = [H]
    for _ in range(63):
        out.append(add(out[-1], out[-1]))
    return out


POW2H = pow2_h()


def hs(keys):
    return num(hash_to_scalar(b"".join(keys)))


def domain(text):
    return text.encode() + bytes(32 - len(text))


def canonical(k):
    return num(k) < L


# --- MLSAG ---------------------------------------------------------------------------

def mlsag_sign(msg, pk, xx, index, ds, rng):
    cols, rows = len(pk), len(pk[0])
    alpha = [rng.randrange(1, L) for _ in range(rows)]
    images = [mul_prime(xx[j], hash_to_ec(pk[index][j])) for j in range(ds)]
    ss = [[0] * rows for _ in range(cols)]

    def round_keys(col, left, right):
        keys = [msg]
        for j in range(rows):
            keys += [pk[col][j], left[j]] + ([right[j]] if j < ds else [])
        return keys

    c = hs(round_keys(index, [mul_base(a) for a in alpha],
                      [mul_prime(alpha[j], hash_to_ec(pk[index][j])) for j in range(ds)]))
    cc = None
    i = (index + 1) % cols
    if i == 0:
        cc = c
    while i != index:
        ss[i] = [rng.randrange(0, L) for _ in range(rows)]
        left = [add(mul_base(ss[i][j]), mul_prime(c, pk[i][j])) for j in range(rows)]
        right = [add(mul_prime(ss[i][j], hash_to_ec(pk[i][j])), mul_prime(c, images[j])) for j in range(ds)]
        c = hs(round_keys(i, left, right))
        i = (i + 1) % cols
        if i == 0:
            cc = c
    ss[index] = [(alpha[j] - c * xx[j]) % L for j in range(rows)]
    return [[scalar(v) for v in col] for col in ss], scalar(cc), images


def mlsag_verify(msg, pk, ss, cc, images, ds):
    cols = len(pk)
    if cols < 2 or len(pk[0]) < 1:
        return False
    rows = len(pk[0])
    if any(len(col) != rows for col in pk) or len(images) != ds or len(ss) != cols:
        return False
    if any(len(col) != rows for col in ss) or ds > rows:
        return False
    if not all(canonical(s) for col in ss for s in col) or not canonical(cc):
        return False
    if any(im == IDENTITY for im in images):
        return False
    c = num(cc)
    for i in range(cols):
        keys = [msg]
        for j in range(rows):
            s = num(ss[i][j])
            keys += [pk[i][j], add(mul_base(s), mul_prime(c, pk[i][j]))]
            if j < ds:
                keys.append(add(mul_prime(s, hash_to_ec(pk[i][j])), mul_prime(c, images[j])))
        c = hs(keys)
        if c == 0:
            return False
    return c == num(cc)


def simple_matrix(dest, mask, pseudo):
    return [[d, sub(m, pseudo)] for d, m in zip(dest, mask)]


def full_matrix(dest, mask, outpk, fee_key):
    """dest and mask indexed [member][input]; the last row balances inputs and outputs."""
    matrix = []
    for d_col, m_col in zip(dest, mask):
        last = IDENTITY
        for m in m_col:
            last = add(last, m)
        for c in outpk:
            last = sub(last, c)
        matrix.append(list(d_col) + [sub(last, fee_key)])
    return matrix


# --- CLSAG ---------------------------------------------------------------------------

def clsag_mu(P, C, image, d_stored, pseudo):
    tail = list(P) + list(C) + [image, d_stored, pseudo]
    return hs([domain("CLSAG_agg_0")] + tail), hs([domain("CLSAG_agg_1")] + tail)


def clsag_round(P, C, pseudo, msg, left, right):
    return hs([domain("CLSAG_round")] + list(P) + list(C) + [pseudo, msg, left, right])


def clsag_sign(msg, P, C, pseudo, p, z, index, rng):
    n = len(P)
    hp = hash_to_ec(P[index])
    image = mul_prime(p, hp)
    d_full = mul_prime(z, hp)
    d_stored = mul_prime(INV8, d_full)
    mu_p, mu_c = clsag_mu(P, C, image, d_stored, pseudo)
    a = rng.randrange(1, L)
    c = clsag_round(P, C, pseudo, msg, mul_base(a), mul_prime(a, hp))
    s = [0] * n
    c1 = None
    i = (index + 1) % n
    if i == 0:
        c1 = c
    while i != index:
        s[i] = rng.randrange(0, L)
        cp, cc = mu_p * c % L, mu_c * c % L
        zi = sub(C[i], pseudo)
        left = add(add(mul_base(s[i]), mul_prime(cp, P[i])), mul_prime(cc, zi))
        right = add(add(mul_prime(s[i], hash_to_ec(P[i])), mul_prime(cp, image)), mul_prime(cc, d_full))
        c = clsag_round(P, C, pseudo, msg, left, right)
        i = (i + 1) % n
        if i == 0:
            c1 = c
    s[index] = (a - c * (mu_p * p + mu_c * z)) % L
    return [scalar(v) for v in s], scalar(c1), image, d_stored


def clsag_verify(msg, P, C, pseudo, s, c1, image, d_stored):
    n = len(P)
    if n < 1 or len(s) != n or len(C) != n:
        return False
    if not all(canonical(v) for v in s) or not canonical(c1) or image == IDENTITY:
        return False
    d8 = times8(d_stored)
    if d8 == IDENTITY:
        return False
    mu_p, mu_c = clsag_mu(P, C, image, d_stored, pseudo)
    c = num(c1)
    for i in range(n):
        cp, cc = mu_p * c % L, mu_c * c % L
        si = num(s[i])
        left = add(add(mul_base(si), mul_prime(cp, P[i])), mul_prime(cc, sub(C[i], pseudo)))
        right = add(add(mul_prime(si, hash_to_ec(P[i])), mul_prime(cp, image)), mul_prime(cc, d8))
        c = clsag_round(P, C, pseudo, msg, left, right)
        if c == 0:
            return False
    return c == num(c1)


# --- Borromean range proofs ----------------------------------------------------------

def borromean_sign(x, P1, P2, known, rng):
    k = [rng.randrange(1, L) for _ in range(64)]
    s0, s1, L1 = [0] * 64, [0] * 64, [None] * 64
    for i in range(64):
        if known[i] == 0:
            s1[i] = rng.randrange(0, L)
            c = hs([mul_base(k[i])])
            L1[i] = add(mul_base(s1[i]), mul_prime(c, P2[i]))
        else:
            L1[i] = mul_base(k[i])
    ee = hs(L1)
    for i in range(64):
        if known[i] == 0:
            s0[i] = (k[i] - x[i] * ee) % L
        else:
            s0[i] = rng.randrange(0, L)
            e = hs([add(mul_base(s0[i]), mul_prime(ee, P1[i]))])
            s1[i] = (k[i] - x[i] * e) % L
    return [scalar(v) for v in s0], [scalar(v) for v in s1], scalar(ee)


def borromean_verify(P1, P2, s0, s1, ee):
    L1 = []
    for i in range(64):
        c = hs([add(mul_prime(num(ee), P1[i]), mul_base(num(s0[i])))])
        L1.append(add(mul_prime(c, P2[i]), mul_base(num(s1[i]))))
    return scalar(hs(L1)) == ee


def range_prove(amount, rng):
    masks = [rng.randrange(1, L) for _ in range(64)]
    bits = [(amount >> i) & 1 for i in range(64)]
    ci = [add(mul_base(masks[i]), POW2H[i]) if bits[i] else mul_base(masks[i]) for i in range(64)]
    total = IDENTITY
    for c in ci:
        total = add(total, c)
    s0, s1, ee = borromean_sign(masks, ci, [sub(c, POW2H[i]) for i, c in enumerate(ci)], bits, rng)
    return total, ci, s0, s1, ee


def range_verify(commitment, ci, s0, s1, ee):
    total = IDENTITY
    for c in ci:
        total = add(total, c)
    if total != commitment:
        return False
    return borromean_verify(ci, [sub(c, POW2H[i]) for i, c in enumerate(ci)], s0, s1, ee)


# --- the two commands ----------------------------------------------------------------

def take(fields, pos, count):
    return [bytes.fromhex(f) for f in fields[pos:pos + count]], pos + count


def verify_line(fields):
    kind, msg = fields[0], None
    if kind == "range":
        keys = [bytes.fromhex(f) for f in fields[1:]]
        return range_verify(keys[0], keys[1:65], keys[65:129], keys[129:193], keys[193])
    msg = bytes.fromhex(fields[1])
    if kind == "mlsag":
        ds, cols, rows = int(fields[2]), int(fields[3]), int(fields[4])
        flat, pos = take(fields, 5, cols * rows)
        ssf, pos = take(fields, pos, cols * rows)
        cc = bytes.fromhex(fields[pos])
        images, _ = take(fields, pos + 1, ds)
        pk = [flat[c * rows:(c + 1) * rows] for c in range(cols)]
        ss = [ssf[c * rows:(c + 1) * rows] for c in range(cols)]
        return mlsag_verify(msg, pk, ss, cc, images, ds)
    if kind == "mlsag_simple":
        n = int(fields[2])
        dest, pos = take(fields, 3, n)
        mask, pos = take(fields, pos, n)
        pseudo = bytes.fromhex(fields[pos])
        ssf, pos = take(fields, pos + 1, 2 * n)
        cc = bytes.fromhex(fields[pos])
        images, _ = take(fields, pos + 1, 1)
        ss = [ssf[2 * c:2 * c + 2] for c in range(n)]
        return mlsag_verify(msg, simple_matrix(dest, mask, pseudo), ss, cc, images, 1)
    if kind == "mlsag_full":
        cols, rows = int(fields[2]), int(fields[3])
        destf, pos = take(fields, 4, cols * rows)
        maskf, pos = take(fields, pos, cols * rows)
        nout = int(fields[pos])
        outpk, pos = take(fields, pos + 1, nout)
        fee_key = bytes.fromhex(fields[pos])
        ssf, pos = take(fields, pos + 1, cols * (rows + 1))
        cc = bytes.fromhex(fields[pos])
        images, _ = take(fields, pos + 1, rows)
        dest = [destf[c * rows:(c + 1) * rows] for c in range(cols)]
        mask = [maskf[c * rows:(c + 1) * rows] for c in range(cols)]
        ss = [ssf[c * (rows + 1):(c + 1) * (rows + 1)] for c in range(cols)]
        return mlsag_verify(msg, full_matrix(dest, mask, outpk, fee_key), ss, cc, images, rows)
    if kind == "clsag":
        n = int(fields[2])
        dest, pos = take(fields, 3, n)
        mask, pos = take(fields, pos, n)
        pseudo = bytes.fromhex(fields[pos])
        s, pos = take(fields, pos + 1, n)
        c1, image, d_stored = (bytes.fromhex(f) for f in fields[pos:pos + 3])
        return clsag_verify(msg, dest, mask, pseudo, s, c1, image, d_stored)
    raise ValueError("unknown line kind " + kind)


def hexes(keys):
    return " ".join(k.hex() for k in keys)


def random_key(rng):
    return scalar(rng.randrange(0, L))


def ring_case(n, index, rng):
    """A random ring with a real member at index: the message, keys, commitments, pseudo
    output, and the secrets x (of the key) and z (commitment mask minus pseudo mask)."""
    msg = random_key(rng)
    dest = [mul_base(rng.randrange(1, L)) for _ in range(n)]
    mask = [mul_base(rng.randrange(1, L)) for _ in range(n)]
    x, z_in, z_out = (rng.randrange(1, L) for _ in range(3))
    amount = rng.randrange(0, 2**64)
    dest[index] = mul_base(x)
    mask[index] = add(mul_base(z_in), mul_prime(amount, H))
    pseudo = add(mul_base(z_out), mul_prime(amount, H))
    return msg, dest, mask, pseudo, x, (z_in - z_out) % L


def make(seed):
    rng = random.Random(seed)
    for n in (2, 3, 11, 16):
        for index in sorted({0, n - 1, rng.randrange(n)}):
            msg, dest, mask, pseudo, x, z = ring_case(n, index, rng)
            ss, cc, images = mlsag_sign(msg, simple_matrix(dest, mask, pseudo), [x, z], index, 1, rng)
            print("mlsag_simple", msg.hex(), n, index, hexes(dest), hexes(mask), pseudo.hex(),
                  hexes(k for col in ss for k in col), cc.hex(), hexes(images))
    for n in (1, 2, 11, 16):
        for index in sorted({0, n - 1, rng.randrange(n)}):
            msg, dest, mask, pseudo, x, z = ring_case(n, index, rng)
            s, c1, image, d_stored = clsag_sign(msg, dest, mask, pseudo, x, z, index, rng)
            print("clsag", msg.hex(), n, index, hexes(dest), hexes(mask), pseudo.hex(), hexes(s), c1.hex(),
                  image.hex(), d_stored.hex())
    for cols, rows in ((2, 1), (3, 2), (11, 2)):
        index = rng.randrange(cols)
        msg = random_key(rng)
        dest = [[mul_base(rng.randrange(1, L)) for _ in range(rows)] for _ in range(cols)]
        mask = [[mul_base(rng.randrange(1, L)) for _ in range(rows)] for _ in range(cols)]
        xs = [rng.randrange(1, L) for _ in range(rows)]
        zs = [rng.randrange(1, L) for _ in range(rows)]
        amounts = [rng.randrange(0, 2**40) for _ in range(rows)]
        fee = rng.randrange(0, min(amounts) + 1)
        for j in range(rows):
            dest[index][j] = mul_base(xs[j])
            mask[index][j] = add(mul_base(zs[j]), mul_prime(amounts[j], H))
        out_amounts = [sum(amounts) - fee - 1, 1]
        out_masks = [rng.randrange(1, L) for _ in out_amounts]
        outpk = [add(mul_base(m), mul_prime(a, H)) for m, a in zip(out_masks, out_amounts)]
        fee_key = mul_prime(fee, H)
        last = (sum(zs) - sum(out_masks)) % L
        ss, cc, images = mlsag_sign(msg, full_matrix(dest, mask, outpk, fee_key), xs + [last], index, rows, rng)
        print("mlsag_full", msg.hex(), cols, rows, index, hexes(k for col in dest for k in col),
              hexes(k for col in mask for k in col), len(outpk), hexes(outpk), fee_key.hex(),
              hexes(k for col in ss for k in col), cc.hex(), hexes(images))
    for amount in (0, 1, 2**64 - 1, rng.randrange(0, 2**64)):
        total, ci, s0, s1, ee = range_prove(amount, rng)
        print("range", amount, total.hex(), hexes(ci), hexes(s0), hexes(s1), ee.hex())


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "verify":
        with open(sys.argv[2]) as lines:
            for line in lines:
                fields = line.split()
                if fields:
                    try:
                        ok = verify_line(fields)
                    except (ValueError, RuntimeError, AssertionError):
                        ok = False  # a key that is not a point (or not a key) fails the check
                    print(1 if ok else 0)
    elif len(sys.argv) == 3 and sys.argv[1] == "make":
        make(int(sys.argv[2]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
