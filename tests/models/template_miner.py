#!/usr/bin/python3
"""A pool-style miner written apart from the node: it takes a block
template over JSON-RPC, writes nonces at bytes 39-42 of the template's
hashing blob, hashes each under the template's seed with Debian's
librandomx (rpc_payment_client's loader) and tests hash x difficulty
< 2^256 itself; the winning nonce goes into the template blob, at the
place the block header's own fields put it, for submit_block.

usage:
  template_miner.py URL WALLET_ADDRESS
      mines one block on the node at URL (".../json_rpc") and prints its
      hash and the nonces tried
"""
import random
import sys

from rpc_payment_client import NONCE_OFFSET, RandomX, meets, members, rpc


def call(url, method, params):
    """The result of a JSON-RPC call, or (code, message) of its error."""
    answer = members(rpc(url, method, params))
    if "error" in answer:
        error = members(answer["error"])
        return None, (error.get("code"), error.get("message"))
    return members(answer["result"]), None


def varint_end(blob, at):
    """The offset just past the base-128 integer starting at `at`."""
    while blob[at] & 0x80:
        at += 1
    return at + 1


def header_nonce_offset(block_blob):
    """Where the nonce sits in a whole block: after the major and minor
    versions and the timestamp (each a base-128 integer) and the 32-byte
    previous block hash."""
    at = 0
    for _ in range(3):
        at = varint_end(block_blob, at)
    return at + 32


def with_nonce(blob, offset, nonce):
    out = bytearray(blob)
    out[offset:offset + 4] = nonce.to_bytes(4, "little")
    return bytes(out)


class Template:
    def __init__(self, answer):
        self.answer = answer
        self.difficulty = answer["difficulty"]
        self.hashing_blob = bytes.fromhex(answer["blockhashing_blob"])
        self.block_blob = bytes.fromhex(answer["blocktemplate_blob"])
        self.hasher = RandomX(bytes.fromhex(answer["seed_hash"]))
        # The block's first field; versions up to 127 take one byte.
        self.major_version = self.block_blob[0]

    def hashing_blob_with(self, nonce):
        return with_nonce(self.hashing_blob, NONCE_OFFSET, nonce)

    def hash_with(self, nonce):
        return self.hasher.hash(self.hashing_blob_with(nonce))

    def search(self, hits, seed=1):
        """The first nonce, from a seeded random walk, whose hash meets the
        difficulty (hits=True) or misses it (hits=False); and how many were
        tried."""
        rng = random.Random(seed)
        tried = 0
        while True:
            nonce = rng.getrandbits(32)
            tried += 1
            if meets(self.hash_with(nonce), self.difficulty) == hits:
                return nonce, tried

    def block_with(self, nonce):
        return with_nonce(self.block_blob, header_nonce_offset(self.block_blob), nonce).hex()


def main():
    url, address = sys.argv[1], sys.argv[2]
    answer, error = call(url, "get_block_template", {"wallet_address": address, "reserve_size": 8})
    if error:
        sys.exit("template refused: %s %s" % error)
    template = Template(answer)
    nonce, tried = template.search(hits=True)
    result, error = call(url, "submit_block", [template.block_with(nonce)])
    if error:
        sys.exit("block refused: %s %s" % error)
    print("block", result["block_id"], "tried", tried)


if __name__ == "__main__":
    main()
