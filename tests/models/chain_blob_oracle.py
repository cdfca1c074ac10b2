#!/usr/bin/python3
"""Hashes, weights and fees of transaction and block blobs, taken from the
independent format model (chain_format_model.py) and weight model
(tx_weight_model.py), for the tests of the transactions and blocks the node
builds.

Arguments: objects, each "tx:<hex>" or "block:<hex>".
Output, one line per object:
  tx <transaction hash> <weight> <fee>
  block <block hash> <miner transaction hash> <miner transaction weight>
  refused <reason>
The fee of a version-1 transaction is its inputs less its outputs; of a
RingCT transaction, the fee its signature names; 0 for a miner transaction.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import chain_format_model as fm  # noqa: E402
import tx_weight_model as wm  # noqa: E402


def proof_groups(tx):
    """Padded amount count of each range proof of a Bulletproof type."""
    rct_type = tx["base"]["type"]
    if rct_type < 3:
        return []
    r = fm.Reader(tx["prunable"])
    count = int.from_bytes(r.raw(4), "little") if rct_type == 3 else r.varint(32)
    head, tail = (6, 0) if rct_type == 6 else (6, 3)
    groups = []
    for _ in range(count):
        r.raw(32 * head)
        l_size = r.count()
        r.raw(32 * l_size)
        r.raw(32 * r.count())
        r.raw(32 * tail)
        groups.append(fm.padded_amounts(l_size))
    return groups


def tx_figures(tx, blob_size):
    prefix = tx["prefix"]
    version = prefix["version"]
    n_out = len(prefix["vout"])
    if version == 1:
        ins = sum(i[1] for i in prefix["vin"] if i[0] == "key")
        outs = sum(o[0] for o in prefix["vout"])
        fee = ins - outs if ins else 0
        return blob_size, fee
    if tx["base"] is None or tx["base"]["type"] == 0:
        return blob_size, 0
    rct_type = tx["base"]["type"]
    weight = wm.full_weight(version, rct_type, n_out, blob_size, proof_groups(tx))
    return weight, tx["base"]["fee"]


def main():
    for arg in sys.argv[1:]:
        kind, text = arg.split(":", 1)
        data = bytes.fromhex(text)
        try:
            if kind == "tx":
                tx = fm.whole(fm.read_tx, data)
                weight, fee = tx_figures(tx, len(data))
                print("tx", fm.tx_hash(tx).hex(), weight, fee)
            else:
                b = fm.whole(fm.read_block, data)
                blob = fm.block_hashing_blob(b)
                miner_size = len(fm.write_tx(b["miner"]))
                weight, _ = tx_figures(b["miner"], miner_size)
                print("block", fm.H(fm.varint(len(blob)) + blob).hex(), fm.tx_hash(b["miner"]).hex(), weight)
        except fm.Refused as why:
            print("refused", str(why).replace(" ", "_"))


if __name__ == "__main__":
    main()
