#!/usr/bin/python3
"""Independent model of account keys: restoring from a recovery key and the
in-memory encryption of the secret keys.

usage:
  account_model.py restore SEED COUNT
      Prints COUNT lines "recovery spend_secret spend_public view_secret view_public"
      (hex): the spend secret is the recovery key reduced modulo the group order,
      the view secret the Keccak-256 of the spend secret reduced the same way. The
      first lines are edge recovery keys (zero, the group order and its
      neighbours, all bits set), then random ones from SEED.
  account_model.py key-streams
      Prints the known answers of tests/data/account_key_streams.txt:
      "chacha_key iv spend view multisig enc_spend enc_view enc_multisig" (hex;
      multisig keys joined by ',' or '-' when there are none). The stream key is
      the slow hash (variant 0) of chacha_key followed by the byte 0x6B, and the
      secrets are XORed, in the order spend, view, multisig keys, with the
      ChaCha20 stream (pycryptodome, 64-bit nonce form) of that key and the IV.
      The pure-Python slow hash takes about half a minute a case, so this was run
      once to write the file:

        /usr/bin/python3 tests/models/account_model.py key-streams > tests/data/account_key_streams.txt
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import keys_model as km  # noqa: E402

STREAM_KEY_TAIL = b"\x6b"


def restored(recovery):
    spend = km.scalar(km.num(recovery))
    view = km.scalar(km.num(km.fast_hash(spend)))
    return spend, km.mul_base(km.num(spend)), view, km.mul_base(km.num(view))


def restore_cases(seed, count):
    rng = random.Random(seed)
    edges = [0, 1, km.L - 1, km.L, km.L + 1, 2**256 - 1]
    keys = [n.to_bytes(32, "little") for n in edges]
    while len(keys) < count:
        keys.append(rng.randbytes(32))
    for recovery in keys[:count]:
        print(" ".join(v.hex() for v in (recovery,) + restored(recovery)))


def key_stream(chacha_key, iv, n):
    from Cryptodome.Cipher import ChaCha20

    import slow_hash_model

    stream_key = slow_hash_model.slow_hash(chacha_key + STREAM_KEY_TAIL, 0)
    return ChaCha20.new(key=stream_key, nonce=iv).encrypt(bytes(n))


def xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


def key_stream_cases():
    import slow_hash_model

    slow_hash_model.self_check()
    rng = random.Random(20261216)
    for multisig_count in (0, 1, 3):
        chacha_key, iv = rng.randbytes(32), rng.randbytes(8)
        secrets = [km.scalar(rng.randrange(km.L)) for _ in range(2 + multisig_count)]
        stream = key_stream(chacha_key, iv, 32 * len(secrets))
        encrypted = [xor(s, stream[32 * i:32 * i + 32]) for i, s in enumerate(secrets)]

        def joined(keys):
            return ",".join(k.hex() for k in keys) or "-"

        print(chacha_key.hex(), iv.hex(), secrets[0].hex(), secrets[1].hex(), joined(secrets[2:]),
              encrypted[0].hex(), encrypted[1].hex(), joined(encrypted[2:]), flush=True)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "restore":
        restore_cases(int(sys.argv[2]), int(sys.argv[3]))
    elif len(sys.argv) == 2 and sys.argv[1] == "key-streams":
        key_stream_cases()
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
