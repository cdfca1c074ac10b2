#!/usr/bin/python3
"""Independent model of the message RingCT ring signatures sign.

Reads one JSON object per line from the file named on the command line (a RingCT
signature's type, message, fee, pseudo outputs, amount tuples, commitments and range
proofs, keys as hex) and prints, per line, the hex of
Keccak-256(message || Keccak-256(base) || Keccak-256(range proof keys)).

The base is written here from scratch: the type byte, the fee as a varint, the pseudo
outputs of type 2, the amount tuples (8 bytes of the amount for types 4 to 6, mask and
amount otherwise), then the commitments.
"""
import json
import sys

from Cryptodome.Hash import keccak


def keccak256(data):
    return keccak.new(digest_bits=256, data=data).digest()


def varint(n):
    out = bytearray()
    while n >= 0x80:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def b(hexkey):
    raw = bytes.fromhex(hexkey)
    assert len(raw) == 32
    return raw


def base_bytes(sig):
    t = sig["type"]
    out = bytearray([t]) + varint(sig["fee"])
    if t == 2:
        for p in sig["pseudoOuts"]:
            out += b(p)
    for mask, amount in sig["ecdh"]:
        out += b(amount)[:8] if t in (4, 5, 6) else b(mask) + b(amount)
    for c in sig["outPk"]:
        out += b(c)
    return bytes(out)


def proof_keys(sig):
    t = sig["type"]
    keys = []
    if t in (3, 4, 5):
        for p in sig["bulletproofs"]:
            keys += [p[n] for n in ("A", "S", "T1", "T2", "taux", "mu")] + p["L"] + p["R"]
            keys += [p[n] for n in ("a", "b", "t")]
    elif t == 6:
        for p in sig["bulletproofs_plus"]:
            keys += [p[n] for n in ("A", "A1", "B", "r1", "s1", "d1")] + p["L"] + p["R"]
    else:
        for r in sig["rangeSigs"]:
            keys += r["s0"] + r["s1"] + [r["ee"]] + r["Ci"]
    return b"".join(b(k) for k in keys)


def message(sig):
    return keccak256(b(sig["message"]) + keccak256(base_bytes(sig)) + keccak256(proof_keys(sig)))


def main():
    with open(sys.argv[1]) as lines:
        for line in lines:
            if line.strip():
                print(message(json.loads(line)).hex())


if __name__ == "__main__":
    main()
