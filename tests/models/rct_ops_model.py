#!/usr/bin/python3
"""Independent model of the RingCT key arithmetic, commitments, hashes and amount encoding.

usage: rct_ops_model.py constants
       rct_ops_model.py zero_commitments
       rct_ops_model.py cases SEED COUNT

"constants" checks the fixed keys from their definitions and prints them by name.
"zero_commitments" prints the 173 round amounts with G + amount*H, one per line.
"cases" prints random test cases, one per line: an operation name, then its inputs and
expected outputs in hex (counts and amounts in decimal, "-" for no bytes).

The group arithmetic is libsodium's through PyNaCl (keys_model.py beside this script),
Keccak-256 is pycryptodome's, the hash-to-point map is keys_model's integer version.
Points with a small-order part are built as Q + T with Q of prime order and T of order
dividing 8, so that a multiplication by a scalar that is not reduced modulo l can be
modelled as (a mod l)*Q + (a mod 8)*T.
"""
import random
import sys

import keys_model as km
from keys_model import G, IDENTITY, L, TORSION, add, fast_hash, map_to_point, mul_base, mul_prime, num, scalar, sub, times8


_H = []


def H():
    """8 * (the hash of G's encoding, read as a point encoding)."""
    if not _H:
        _H.append(times8(add(fast_hash(G), IDENTITY)))
    return _H[0]


def mul_any(a, q, t):
    """a*(q + t) for q of prime order and t of order dividing 8; a any integer >= 0."""
    out = mul_prime(a, q)
    for _ in range(a % 8):
        out = add(out, t)
    return out


def commit(mask, amount):
    return add(mul_base(mask), mul_prime(amount, H()))


def hash_to_scalar(data):
    return scalar(num(fast_hash(data)))


def commitment_mask(k):
    return hash_to_scalar(b"commitment_mask" + k)


def ecdh_encode(mask, amount, k, compact):
    if compact:
        pad = fast_hash(b"amount" + k)
        return bytes(32), bytes(x ^ y for x, y in zip(amount[:8], pad[:8])) + amount[8:]
    s1 = hash_to_scalar(k)
    s2 = hash_to_scalar(s1)
    return scalar(num(mask) + num(s1)), scalar(num(amount) + num(s2))


def ecdh_decode(mask, amount, k, compact):
    if compact:
        pad = fast_hash(b"amount" + k)
        return commitment_mask(k), bytes(x ^ y for x, y in zip(amount[:8], pad[:8])) + amount[8:]
    s1 = hash_to_scalar(k)
    s2 = hash_to_scalar(s1)
    return scalar(num(mask) - num(s1)), scalar(num(amount) - num(s2))


def round_amounts():
    return [0] + [d * 10**k for k in range(19) for d in range(1, 10)] + [10**19]


def constants():
    km.self_check()
    h = H()
    assert h.hex() == "8b655970153799af2aeadc9ff1add0ea6c7251d54154cfa92c173a0dd39c1f94"
    assert mul_prime(L - 1, h) == sub(IDENTITY, h), "H has prime order"
    inv8 = pow(8, -1, L)
    assert inv8 == (3 * L + 1) // 8
    print("G", G.hex())
    print("H", h.hex())
    print("groupOrder", L.to_bytes(32, "little").hex())
    print("invEight", scalar(inv8).hex())


def main():
    if sys.argv[1] == "constants":
        constants()
        return
    if sys.argv[1] == "zero_commitments":
        for amount in round_amounts():
            print(amount, (G if amount == 0 else commit(1, amount)).hex())
        return

    rng = random.Random(int(sys.argv[2]))
    count = int(sys.argv[3])

    def rand_bytes(n):
        return bytes(rng.getrandbits(8) for _ in range(n))

    def rand_scalar():
        return rng.randrange(1, L)

    def rand_point():
        """(encoding, prime-order part, small-order part); the small part is often zero."""
        q = mul_base(rand_scalar())
        t = TORSION[rng.randrange(len(TORSION))] if rng.random() < 0.5 else IDENTITY
        return add(q, t), q, t

    def emit(*fields):
        print(" ".join(f if isinstance(f, str) else str(f) if isinstance(f, int) else (f.hex() or "-")
                       for f in fields))

    for i in range(count):
        # Scalars below 2^255 that are not reduced (the constant-time ladders take any
        # such value), and arbitrary 256-bit strings for the operations that reduce.
        wide = rng.randrange(0, 2**255)
        any256 = rand_bytes(32)
        emit("scalarmult_base", any256, mul_base(num(any256)))
        emit("scalarmult_h", scalar(0) if i == 0 else wide.to_bytes(32, "little"), mul_prime(0 if i == 0 else wide, H()))
        P, q, t = rand_point()
        emit("scalarmult_key", P, wide.to_bytes(32, "little"), mul_any(wide, q, t))
        emit("scalarmult8", P, times8(P))
        emit("subgroup", P, 1 if t == IDENTITY else 0)

        A, _, _ = rand_point()
        B, _, _ = rand_point()
        emit("add", A, B, add(A, B))
        emit("sub", A, B, sub(A, B))
        points = [rand_point()[0] for _ in range(rng.choice([1, 2, 3, 7]))]
        total = IDENTITY
        for p in points:
            total = add(total, p)
        emit("add_vector", len(points), *points, total)

        # The variable-time sums take reduced scalars.
        a, b, c = rand_scalar(), rand_scalar(), rand_scalar()
        C, qc, tc = rand_point()
        emit("add_scaled_base", any256, B, add(mul_base(num(any256)), B))
        emit("add2", scalar(a), scalar(b), P, add(mul_base(a), mul_any(b, q, t)))
        Apt, qa, ta = rand_point()
        Bpt, qb, tb = rand_point()
        emit("add3", scalar(a), Apt, scalar(b), Bpt, add(mul_any(a, qa, ta), mul_any(b, qb, tb)))
        emit("triple_base", scalar(a), scalar(b), Bpt, scalar(c), C,
             add(add(mul_base(a), mul_any(b, qb, tb)), mul_any(c, qc, tc)))
        emit("triple", scalar(a), Apt, scalar(b), Bpt, scalar(c), C,
             add(add(mul_any(a, qa, ta), mul_any(b, qb, tb)), mul_any(c, qc, tc)))

        mask = scalar(rand_scalar())
        amount = rng.choice([0, 1, rng.getrandbits(64), 2**64 - 1, rng.getrandbits(20)])
        emit("commit", mask, amount, commit(num(mask), amount))
        emit("zero_commit", amount, G if amount == 0 else commit(1, amount))

        k = rand_bytes(32)
        emit("commitment_mask", k, commitment_mask(k))
        emit("hash_to_p3", k, times8(map_to_point(fast_hash(k))))

        # Byte strings hashed as raw bytes and as key vectors (multiples of 32 bytes),
        # commitment-pair vectors (of 64), a 64-key array (2048) or four keys (128).
        size = [0, 1, 31, 32, 64, 128, 135, 136, 137, 192, 2048, 300][i % 12]
        data = rand_bytes(size)
        emit("hash", data, fast_hash(data), hash_to_scalar(data))

        # Amount encoding: compact and old forms; some compact amounts carry high bytes.
        amount_key = amount.to_bytes(32, "little")
        if i % 4 == 3:
            amount_key = amount_key[:8] + rand_bytes(24)
        for compact in (0, 1):
            enc = ecdh_encode(mask, amount_key if compact else amount.to_bytes(32, "little"), k, compact)
            dec = ecdh_decode(*enc, k, compact)
            emit("ecdh", compact, mask, amount_key if compact else amount.to_bytes(32, "little"), k, *enc, *dec)


if __name__ == "__main__":
    main()
