#!/usr/bin/python3
"""An independent model of the JSON forms of transactions and blocks that the
ZeroMQ interface sends, written from the layout of the binary format and the
member tables of the JSON forms.

Input: a file with one object per line, "tx <hex>", "prunedtx <hex>" or
"block <hex>" (a pruned transaction is given whole; its JSON leaves the
prunable data out), or "blockentry <block hex> [<tx hex>...]". Output: one line
of compact JSON per input line; for a block entry, whose blobs travel as the
raw bytes of JSON strings (read here as latin-1), the hex of the JSON text.

The blob reader is chain_format_model.py's, extended here to take the prunable
part apart. A Bulletproof's V is not on the wire: a parsed transaction carries
each output commitment times 1/8 there, computed with libsodium.
"""
import json
import os
import sys

import nacl.bindings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chain_format_model import Reader, read_prefix, read_base, varint  # noqa: E402

L_ORDER = 2**252 + 27742317777372353535851937790883648493
INV_EIGHT = pow(8, L_ORDER - 2, L_ORDER).to_bytes(32, "little")


def hx(b):
    return b.hex()


def keys(r, n):
    return [hx(r.raw(32)) for _ in range(n)]


def times_inv_eight(point):
    return nacl.bindings.crypto_scalarmult_ed25519_noclamp(INV_EIGHT, point)


def read_prunable(r, t, n_in, n_out, ring):
    p = dict(range_proofs=[], bulletproofs=[], bulletproofs_plus=[], mlsags=[], clsags=[], pseudo_outs=[])
    if t >= 3:
        count = int.from_bytes(r.raw(4), "little") if t == 3 else r.varint(32)
        for _ in range(count):
            if t == 6:
                a, a1, b, r1, s1, d1 = keys(r, 6)
                lk = keys(r, r.count())
                rk = keys(r, r.count())
                p["bulletproofs_plus"].append(dict(V=None, A=a, A1=a1, B=b, r1=r1, s1=s1, d1=d1, L=lk, R=rk))
            else:
                a_, s, t1, t2, taux, mu = keys(r, 6)
                lk = keys(r, r.count())
                rk = keys(r, r.count())
                a, b, tt = keys(r, 3)
                p["bulletproofs"].append(dict(V=None, A=a_, S=s, T1=t1, T2=t2, taux=taux, mu=mu, L=lk, R=rk,
                                              a=a, b=b, t=tt))
    else:
        for _ in range(n_out):
            s0, s1, ee, ci = keys(r, 64), keys(r, 64), hx(r.raw(32)), keys(r, 64)
            p["range_proofs"].append(dict(asig=dict(s0=s0, s1=s1, ee=ee), Ci=ci))
    if t in (5, 6):
        for _ in range(n_in):
            s = keys(r, ring)
            c1, d = keys(r, 2)
            p["clsags"].append(dict(s=s, c1=c1, D=d))
    else:
        n_mg, width = (1, n_in + 1) if t == 1 else (n_in, 2)
        for _ in range(n_mg):
            ss = [keys(r, width) for _ in range(ring)]
            p["mlsags"].append(dict(ss=ss, cc=hx(r.raw(32))))
    if t >= 3:
        p["pseudo_outs"] = keys(r, n_in)
    return p


def read_tx(r):
    prefix = read_prefix(r)
    n_in, n_out = len(prefix["vin"]), len(prefix["vout"])
    tx = dict(prefix=prefix, sigs=[], base=dict(type=0), prunable=None)
    if prefix["version"] == 1:
        for i in prefix["vin"]:
            ring = len(i[2]) if i[0] == "key" else 0
            tx["sigs"].append([hx(r.raw(64)) for _ in range(ring)])
    elif n_in:
        tx["base"] = read_base(r, n_in, n_out)
        t = tx["base"]["type"]
        if t:
            first = prefix["vin"][0]
            tx["prunable"] = read_prunable(r, t, n_in, n_out, len(first[2]) if first[0] == "key" else 1)
            commitments = tx["base"]["outpk"]
            for proof in tx["prunable"]["bulletproofs"] + tx["prunable"]["bulletproofs_plus"]:
                proof["V"] = [hx(times_inv_eight(c)) for c in commitments]
    return tx


def input_json(i):
    if i[0] == "gen":
        return {"gen": {"height": i[1]}}
    return {"to_key": {"amount": i[1], "key_offsets": i[2], "key_image": hx(i[3])}}


def output_json(o):
    amount, tag = o[0], o[1]
    if tag == 0:
        target = ("to_script", {"keys": [hx(k) for k in o[2]], "script": hx(o[3])})
    elif tag == 1:
        target = ("to_scripthash", {"hash": hx(o[2])})
    elif tag == 2:
        target = ("to_key", {"key": hx(o[2])})
    else:
        target = ("to_tagged_key", {"key": hx(o[2]), "view_tag": hx(o[3])})
    return {"amount": amount, target[0]: target[1]}


def ecdh_json(t, blob):
    if t >= 4:  # the compact encoding: only the first 8 bytes of the amount travel
        return {"mask": hx(bytes(32)), "amount": hx(blob + bytes(24))}
    return {"mask": hx(blob[:32]), "amount": hx(blob[32:])}


def ringct_json(tx, pruned):
    base = tx["base"]
    t = base["type"]
    out = {"type": t}
    if t:
        out["encrypted"] = [ecdh_json(t, e) for e in base["ecdh"]]
        out["commitments"] = [hx(c) for c in base["outpk"]]
        out["fee"] = base["fee"]
    p = tx["prunable"] or dict(range_proofs=[], bulletproofs=[], bulletproofs_plus=[], mlsags=[], clsags=[],
                               pseudo_outs=[])
    pseudo = p["pseudo_outs"] if t in (3, 4, 5, 6) else [hx(k) for k in base.get("pseudo", [])]
    has_content = any(p[k] for k in ("range_proofs", "bulletproofs", "bulletproofs_plus", "mlsags")) or pseudo
    if not pruned and has_content:
        out["prunable"] = {k: p[k] for k in ("range_proofs", "bulletproofs", "bulletproofs_plus", "mlsags",
                                              "clsags")}
        out["prunable"]["pseudo_outs"] = pseudo
    return out


def tx_json(tx, pruned=False):
    p = tx["prefix"]
    out = {"version": p["version"], "unlock_time": p["unlock"], "inputs": [input_json(i) for i in p["vin"]],
           "outputs": [output_json(o) for o in p["vout"]], "extra": hx(p["extra"])}
    if not pruned:
        out["signatures"] = tx["sigs"]
    out["ringct"] = ringct_json(tx, pruned)
    return out


def block_json(r):
    major, minor, timestamp = r.varint(8), r.varint(8), r.varint()
    prev, nonce = r.raw(32), int.from_bytes(r.raw(4), "little")
    miner = read_tx(r)
    hashes = [hx(r.raw(32)) for _ in range(r.count())]
    return {"major_version": major, "minor_version": minor, "timestamp": timestamp, "prev_id": hx(prev),
            "nonce": nonce, "miner_tx": tx_json(miner), "tx_hashes": hashes}


def blob_string(blob):
    """A JSON string of the blob's raw bytes: only the bytes below 0x20, the
    quote and the backslash are escaped (control escapes in upper case)."""
    short = {0x08: "\\b", 0x09: "\\t", 0x0A: "\\n", 0x0C: "\\f", 0x0D: "\\r", 0x22: '\\"', 0x5C: "\\\\"}
    out = []
    for ch in blob.decode("latin-1"):
        c = ord(ch)
        if c in short:
            out.append(short[c])
        elif c < 0x20:
            out.append("\\u%04X" % c)
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def block_entry_json(block, txs):
    zero = '"' + "00" * 32 + '"'
    entries = ",".join('{"blob":' + blob_string(t) + ',"prunable_hash":' + zero + "}" for t in txs)
    text = '{"block":' + blob_string(block) + ',"transactions":[' + entries + "]}"
    return text.encode("latin-1").hex()


def main():
    with open(sys.argv[1]) as f:
        for line in f:
            kind, text, *rest = line.split()
            if kind == "blockentry":
                print(block_entry_json(bytes.fromhex(text), [bytes.fromhex(t) for t in rest]))
                continue
            r = Reader(bytes.fromhex(text))
            obj = block_json(r) if kind == "block" else tx_json(read_tx(r), pruned=(kind == "prunedtx"))
            assert r.left() == 0, "trailing bytes"
            print(json.dumps(obj, separators=(",", ":")))


if __name__ == "__main__":
    main()
