#!/usr/bin/python3
"""Independent model of the RPC payment client string: 64 hex digits of the
client's public key, 16 characters of timestamp, 128 hex digits of a signature
over the Keccak-256 of the timestamp characters exactly as written.

usage:
  rpc_payment_signature_model.py make SECRET_HEX TIMESTAMP_TEXT SEED
      prints the client string, signed with this model's own nonce
  rpc_payment_signature_model.py check CLIENT_STRING NOW_US
      prints "ok KEY_HEX TIMESTAMP" or "refused REASON"

Keccak is pycryptodome's and the group arithmetic libsodium's (keys_model.py);
the timestamp is read with the C library's strtoull rules, written out here.
"""
import random
import string
import sys

import keys_model as km

TOP = 2**64 - 1
TOLERANCE_US = 60000000


def strtoull16(text):
    """(value, out_of_range) as strtoull(text, NULL, 16) gives them."""
    i = 0
    while i < len(text) and text[i] in " \t\n\v\f\r":
        i += 1
    negative = False
    if i < len(text) and text[i] in "+-":
        negative = text[i] == "-"
        i += 1
    if text[i:i + 2].lower() == "0x" and i + 2 < len(text) and text[i + 2] in string.hexdigits:
        i += 2
    j = i
    while j < len(text) and text[j] in string.hexdigits:
        j += 1
    if j == i:
        return 0, False
    value = int(text[i:j], 16)
    if value > TOP:
        return TOP, True
    return ((-value) % 2**64 if negative else value), False


def make(secret_hex, ts_text, seed):
    secret = bytes.fromhex(secret_hex)
    pub = km.mul_base(km.num(secret))
    sig = km.sign(km.fast_hash(ts_text.encode()), pub, secret, random.Random(seed))
    return pub.hex() + ts_text + sig.hex()


def hex_bytes(text):
    if any(c not in string.hexdigits for c in text):
        return None
    return bytes.fromhex(text)


def signature_ok(msg, pub, sig):
    c, r = km.num(sig[:32]), km.num(sig[32:])
    if c >= km.L or r >= km.L:
        return False
    try:
        # r*G + c*P
        point = km.add(km.mul_base(r), km.na.crypto_scalarmult_ed25519_noclamp(km.scalar(c), pub))
    except Exception:
        return False
    return km.num(km.hash_to_scalar(msg + pub + point)) == c


def check(message, now):
    if len(message) != 208:
        return "refused Bad message size: %d" % len(message)
    pub = hex_bytes(message[:64])
    if pub is None:
        return "refused Bad client id"
    sig = hex_bytes(message[80:])
    if sig is None:
        return "refused Bad signature"
    ts_text = message[64:80]
    if not signature_ok(km.fast_hash(ts_text.encode()), pub, sig):
        return "refused signature does not verify"
    ts, out_of_range = strtoull16(ts_text)
    if ts == TOP and out_of_range:
        return "refused bad timestamp"
    if ts > now + TOLERANCE_US:
        return "refused Timestamp is in the future"
    if ts < now - TOLERANCE_US:
        return "refused Timestamp is too old"
    return "ok %s %d" % (pub.hex(), ts)


def main():
    if sys.argv[1] == "make":
        print(make(sys.argv[2], sys.argv[3], int(sys.argv[4])))
    else:
        print(check(sys.argv[2], int(sys.argv[3])))


if __name__ == "__main__":
    main()
