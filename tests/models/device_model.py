#!/usr/bin/python3
"""Independent model of the software key device's composite operations.

usage: device_model.py SEED COUNT

Prints test cases, one per line: an operation name followed by its inputs and
expected outputs in hex (indexes and flags in decimal). The group arithmetic,
hashing and derivations are those of keys_model.py (libsodium through PyNaCl,
pycryptodome's Keccak); the byte layouts of subaddress secrets, payment-id pads,
output keys and the signing responses are written out here again.
"""
import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import keys_model as km  # noqa: E402


def subaddress_secret(view_secret, major, minor):
    return km.hash_to_scalar(b"SubAddr\0" + view_secret + struct.pack("<II", major, minor))


def subaddress(view_secret, spend_pub, major, minor):
    """(m, D, C): the subaddress secret, spend key and view key."""
    if major == 0 and minor == 0:
        return None, spend_pub, km.mul_base(km.num(view_secret))
    m = subaddress_secret(view_secret, major, minor)
    D = km.add(spend_pub, km.mul_base(km.num(m)))
    return m, D, km.mul_prime(km.num(view_secret), D)


def encrypt_payment_id(pid, pub, secret):
    pad = km.fast_hash(km.key_derivation(pub, secret) + b"\x8d")[:8]
    return bytes(a ^ b for a, b in zip(pid, pad))


def main():
    rng = random.Random(int(sys.argv[1]))
    count = int(sys.argv[2])

    def rand_scalar():
        return km.scalar(rng.randrange(1, km.L))

    def emit(*fields):
        print(" ".join(f if isinstance(f, str) else str(f) if isinstance(f, int) else f.hex() for f in fields))

    edge = [0, 1, 2, 255, 256, 2**31, 2**32 - 1]
    for i in range(count):
        view, spend = rand_scalar(), rand_scalar()
        spend_pub = km.mul_base(km.num(spend))
        major = edge[i % len(edge)] if i < len(edge) else rng.getrandbits(32)
        minor = edge[(i * 3 + 1) % len(edge)] if i < len(edge) else rng.getrandbits(32)
        if major == 0 and minor == 0:
            minor = 1
        m, D, C = subaddress(view, spend_pub, major, minor)
        emit("subaddress", view, spend_pub, major, minor, m, D, C)

        pid = bytes(rng.getrandbits(8) for _ in range(8))
        pub, sec = km.mul_base(rng.randrange(1, km.L)), rand_scalar()
        emit("payment_id", pid, pub, sec, encrypt_payment_id(pid, pub, sec))

        # One output of a transaction: the sender's view secret is unrelated to the
        # destination's view key, so the change branch gives a derivation of its own.
        sender_view = rand_scalar()
        tx_secret = rand_scalar()
        tx_pub = km.mul_base(km.num(tx_secret))
        dest_spend = km.mul_base(rng.randrange(1, km.L))
        dest_view = km.mul_base(rng.randrange(1, km.L))
        additional = rand_scalar()
        is_sub, need_add, is_change = i % 2, (i // 2) % 2, (i // 4) % 2
        version, index, tags = 1 + (i // 8) % 2, rng.randrange(0, 300), (i // 16) % 2 ^ 1
        add_pub = km.mul_prime(km.num(additional), dest_spend) if is_sub else km.mul_base(km.num(additional))
        if is_change:
            derivation = km.key_derivation(tx_pub, sender_view)
        elif need_add and is_sub:
            derivation = km.key_derivation(dest_view, additional)
        else:
            derivation = km.key_derivation(dest_view, tx_secret)
        amount_key = km.derivation_to_scalar(derivation, index) if version > 1 else "-"
        tag = km.view_tag(derivation, index) if tags else "-"
        one_time = km.derive_public_key(derivation, index, dest_spend)
        emit("output", version, sender_view, tx_pub, tx_secret, dest_spend, dest_view, is_sub, need_add,
             is_change, index, additional, tags, add_pub if need_add else "-", amount_key, tag, one_time)

        c, a, p, z, mu_p, mu_c = (rand_scalar() for _ in range(6))
        s = km.scalar(km.num(a) - km.num(c) * (km.num(mu_p) * km.num(p) + km.num(mu_c) * km.num(z)))
        emit("clsag_sign", c, a, p, z, mu_p, mu_c, s)

        rows = 1 + i % 3
        xx = [rand_scalar() for _ in range(rows)]
        alpha = [rand_scalar() for _ in range(rows)]
        ss = [km.scalar(km.num(al) - km.num(c) * km.num(x)) for x, al in zip(xx, alpha)]
        emit("mlsag_sign", rows, c, *xx, *alpha, *ss)


if __name__ == "__main__":
    main()
