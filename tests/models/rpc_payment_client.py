#!/usr/bin/python3
"""A paying RPC client written apart from the node: JSON-RPC over HTTP with
urllib, client strings from rpc_payment_signature_model.py, and proof-of-work
hashes from Debian's librandomx through ctypes.

usage:
  rpc_payment_client.py call URL METHOD PARAMS_JSON
      prints "error CODE MESSAGE", or one line "KEY=VALUE" per member of the
      result in document order (strings bare, other values as JSON)
  rpc_payment_client.py mine URL SECRET_HEX NOW_US
      earns credits with rpc_access_info and rpc_access_submit_nonce, then
      spends one on a paid get_info; prints "info ...", "submitted ...",
      "paid ...", "again ..." lines (see mine()). NOW_US is the node's clock
      in microseconds, from which the client strings' timestamps count up.
"""
import ctypes
import json
import random
import sys
import urllib.request

import rpc_payment_signature_model as sig


def rpc(url, method, params):
    body = json.dumps({"jsonrpc": "2.0", "id": "0", "method": method, "params": params}).encode()
    request = urllib.request.Request(url, body, {"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=60) as reply:
        return json.loads(reply.read(), object_pairs_hook=list)


def members(pairs):
    return dict(pairs) if isinstance(pairs, list) else pairs


def call(url, method, params_json):
    answer = members(rpc(url, method, json.loads(params_json)))
    if "error" in answer:
        error = members(answer["error"])
        print("error", error.get("code"), error.get("message"))
        return
    for key, value in answer["result"]:
        print(key + "=" + (value if isinstance(value, str) else json.dumps(value)))


class Signer:
    """Client strings whose timestamps start at the node's clock and rise."""

    def __init__(self, secret_hex, now_us):
        self.secret_hex = secret_hex
        self.last = now_us

    def fresh(self, seed):
        self.last += 1
        return sig.make(self.secret_hex, "%016x" % self.last, seed)


def result_of(answer):
    answer = members(answer)
    if "error" in answer:
        error = members(answer["error"])
        sys.exit("error %s %s" % (error.get("code"), error.get("message")))
    return members(answer["result"])


class RandomX:
    """Light-mode hashing: a cache keyed by the seed hash, one machine."""

    def __init__(self, key):
        lib = ctypes.CDLL("librandomx.so.0")
        lib.randomx_get_flags.restype = ctypes.c_int
        lib.randomx_alloc_cache.restype = ctypes.c_void_p
        lib.randomx_alloc_cache.argtypes = [ctypes.c_int]
        lib.randomx_init_cache.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
        lib.randomx_create_vm.restype = ctypes.c_void_p
        lib.randomx_create_vm.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p]
        lib.randomx_calculate_hash.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p]
        flags = lib.randomx_get_flags()
        self.lib = lib
        self.cache = lib.randomx_alloc_cache(flags)
        lib.randomx_init_cache(self.cache, key, len(key))
        self.vm = lib.randomx_create_vm(flags, self.cache, None)
        if not self.vm:
            raise RuntimeError("randomx_create_vm failed")

    def hash(self, blob):
        out = ctypes.create_string_buffer(32)
        self.lib.randomx_calculate_hash(self.vm, blob, len(blob), out)
        return out.raw


NONCE_OFFSET = 39


def meets(hash_bytes, difficulty):
    # The hash read as a little-endian 256-bit number, times the difficulty,
    # must stay below 2^256.
    return int.from_bytes(hash_bytes, "little") * difficulty < 2**256


def mine(url, secret_hex, now_us):
    signer = Signer(secret_hex, now_us)
    info = result_of(rpc(url, "rpc_access_info", {"client": signer.fresh(1)}))
    print("info", info["status"], info["credits"], info["diff"], info["credits_per_hash_found"], info["cookie"])
    blob = bytearray(bytes.fromhex(info["hashing_blob"]))
    hasher = RandomX(bytes.fromhex(info["seed_hash"]))
    rng = random.Random(7)
    tried = 0
    while True:
        nonce = rng.getrandbits(32)
        blob[NONCE_OFFSET:NONCE_OFFSET + 4] = nonce.to_bytes(4, "little")
        tried += 1
        if meets(hasher.hash(bytes(blob)), info["diff"]):
            break
    result = result_of(rpc(url, "rpc_access_submit_nonce",
                           {"client": signer.fresh(2), "nonce": nonce, "cookie": info["cookie"]}))
    print("submitted", result.get("status"), result.get("credits"), "tried", tried)
    paid = result_of(rpc(url, "get_info", {"client": signer.fresh(4)}))
    print("paid", paid["status"], paid["credits"], paid["height"])
    again = members(rpc(url, "rpc_access_submit_nonce",
                        {"client": signer.fresh(3), "nonce": nonce, "cookie": info["cookie"]}))
    error = members(again.get("error", []))
    print("again", error.get("code"), error.get("message"))

def main():
    if sys.argv[1] == "call":
        call(sys.argv[2], sys.argv[3], sys.argv[4])
    elif sys.argv[1] == "mine":
        mine(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    else:
        sys.exit("unknown case " + sys.argv[1])


if __name__ == "__main__":
    main()
