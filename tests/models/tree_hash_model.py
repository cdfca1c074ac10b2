#!/usr/bin/python3
"""Reference roots for the tree-hash tests, from a recursive model of the tree.

Leaf i is keccak-256 of the 4 little-endian bytes of i (pycryptodome's
original Keccak). For every count 1..300 prints "T <count> <root hex>".

The model describes the shape instead of the fold: a tree over n >= 2 leaves
is a complete binary tree over cnt (the largest power of two below n, or 1
for n = 2) slots at its second level; the first 2*cnt - n slots hold a
leaf each and the remaining slots hold the hash of two consecutive leaves.
"""
from Cryptodome.Hash import keccak


def H(data):
    return keccak.new(digest_bits=256, data=data).digest()


def leaf(i):
    return H(i.to_bytes(4, "little"))


def complete_root(nodes):
    # nodes is a power-of-two list; pair recursively
    if len(nodes) == 1:
        return nodes[0]
    half = len(nodes) // 2
    return H(complete_root(nodes[:half]) + complete_root(nodes[half:]))


def root(leaves):
    n = len(leaves)
    if n == 1:
        return leaves[0]
    cnt = 1
    while cnt * 2 < n:
        cnt *= 2
    carried = 2 * cnt - n
    slots = leaves[:carried]
    rest = leaves[carried:]
    slots += [H(rest[k] + rest[k + 1]) for k in range(0, len(rest), 2)]
    assert len(slots) == cnt
    return complete_root(slots) if cnt > 1 else slots[0]


def main():
    leaves = [leaf(i) for i in range(300)]
    for n in range(1, 301):
        print("T", n, root(leaves[:n]).hex())


if __name__ == "__main__":
    main()
