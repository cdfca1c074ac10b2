#!/usr/bin/env python3
# Anonymity-network names built from random keys the way the networks build
# them: Tor v3 onion names (base32 of key, SHA3-256 checksum and version 3)
# and I2P b32 names (base32 of the SHA-256 of a destination). Prints
# "tor <name>" and "i2p <name>" lines; argv[1] is the seed, argv[2] the count.
import base64
import hashlib
import random
import sys

from Cryptodome.Hash import SHA3_256

rng = random.Random(int(sys.argv[1]))
for _ in range(int(sys.argv[2])):
    key = bytes(rng.getrandbits(8) for _ in range(32))
    checksum = SHA3_256.new(b".onion checksum" + key + b"\x03").digest()[:2]
    onion = base64.b32encode(key + checksum + b"\x03").decode().lower() + ".onion"
    assert len(onion) == 62
    print("tor", onion)
    destination = bytes(rng.getrandbits(8) for _ in range(387))
    b32 = base64.b32encode(hashlib.sha256(destination).digest()).decode().lower().rstrip("=") + ".b32.i2p"
    assert len(b32) == 60
    print("i2p", b32)
