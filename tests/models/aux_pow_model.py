#!/usr/bin/python3
"""The merge-mining commitment a pool is handed, from the slot and depth-word
rules of merge_mining_oracle.py and the tree of tree_hash_model.py.

Reads cases, one per line, from the file named by the only argument:
  IDS HASHES LIMIT
(IDS and HASHES comma-separated hex of 32 bytes each, in the caller's order)
and prints for each the first nonce below LIMIT under which every chain has a
slot of its own, with the depth word and the tree root over the hashes in the
caller's order:
  NONCE WORD ROOT_HEX
or "none" when every nonce collides.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import merge_mining_oracle  # noqa: E402
import tree_hash_model  # noqa: E402


def first_free_nonce(ids, limit):
    n = len(ids)
    for nonce in range(limit):
        slots = {merge_mining_oracle.slot(i, nonce, n) for i in ids}
        if len(slots) == n:
            return nonce
    return None


def main():
    with open(sys.argv[1]) as f:
        for line in f:
            ids_text, hashes_text, limit = line.split()
            ids = [bytes.fromhex(x) for x in ids_text.split(",")]
            hashes = [bytes.fromhex(x) for x in hashes_text.split(",")]
            nonce = first_free_nonce(ids, int(limit))
            if nonce is None:
                print("none")
                continue
            word = merge_mining_oracle.encode(len(ids), nonce)
            print(nonce, word, tree_hash_model.root(hashes).hex())


if __name__ == "__main__":
    main()
