#!/usr/bin/python3
"""Independent model of address texts and of the block reward.

usage: address_oracle.py addresses SEED
       address_oracle.py rewards SEED

"addresses" prints one case per line; every text is given as the hex of its bytes
("-" for the empty text), so that texts with spaces or odd bytes survive the lines:
  addr NET KIND SPEND VIEW PID TEXT     the text this model writes for the keys
                                        (KIND standard, subaddress or integrated;
                                        PID "-" without payment id)
  parse NET TEXT RESULT                 what this model's parser makes of the text:
                                        "fail", or "ok KIND SPEND VIEW PID"
The base58 blocks, the varint tag and the checksum are written out here from the
format's description; Keccak-256 is pycryptodome's, and the key check (a point of
the prime-order subgroup other than the identity) is libsodium's
crypto_core_ed25519_is_valid_point through PyNaCl.

"rewards" prints "reward MEDIAN WEIGHT GENERATED VERSION EXPECTED" lines, EXPECTED
being the reward in decimal or "refused", computed with Python's exact integers.
"""
import random
import sys

import nacl.bindings as na

from keys_model import IDENTITY, TORSION, add, fast_hash, mul_base, varint
from point_decode_oracle import decode as decode_point

# Network type -> (standard, integrated, subaddress) prefixes; the fake chain
# (3) shares the main network's.
PREFIXES = {0: (18, 19, 42), 1: (53, 54, 63), 2: (24, 25, 36), 3: (18, 19, 42)}

ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
FULL_BLOCK = 8
# Characters of a block of 0..8 bytes: the fewest that can hold 256^n values.
ENCODED_SIZE = [0, 2, 3, 5, 6, 7, 9, 10, 11]


def read_varint(data):
    """(value, length) of the varint at the start of data, or None."""
    value = 0
    for i, byte in enumerate(data[:10]):
        value |= (byte & 0x7F) << (7 * i)
        if byte < 0x80:
            if value >= 2**64 or (i > 0 and byte == 0):
                return None
            return value, i + 1
    return None


def b58_encode(data):
    out = []
    for start in range(0, len(data), FULL_BLOCK):
        block = data[start:start + FULL_BLOCK]
        n = int.from_bytes(block, "big")
        chars = []
        for _ in range(ENCODED_SIZE[len(block)]):
            chars.append(ALPHABET[n % 58])
            n //= 58
        out.append("".join(reversed(chars)))
    return "".join(out)


def b58_decode(text):
    """The bytes, or None for a text that is not valid base58."""
    out = bytearray()
    full_encoded = ENCODED_SIZE[FULL_BLOCK]
    for start in range(0, len(text), full_encoded):
        chunk = text[start:start + full_encoded]
        if len(chunk) not in ENCODED_SIZE:
            return None
        size = ENCODED_SIZE.index(len(chunk))
        n = 0
        for c in chunk:
            if c not in ALPHABET:
                return None
            n = n * 58 + ALPHABET.index(c)
        if n >= 256**size:
            return None
        out += n.to_bytes(size, "big")
    return bytes(out)


def encode_addr(tag, payload):
    data = varint(tag) + payload
    return b58_encode(data + fast_hash(data)[:4])


def decode_addr(text):
    """(tag, payload) or None."""
    data = b58_decode(text)
    if data is None or len(data) <= 4:
        return None
    body, checksum = data[:-4], data[-4:]
    if fast_hash(body)[:4] != checksum:
        return None
    tag = read_varint(body)
    if tag is None:
        return None
    return tag[0], body[tag[1]:]


def valid_key(key):
    return key != IDENTITY and na.crypto_core_ed25519_is_valid_point(key)


HEX_DIGITS = "0123456789abcdefABCDEF"


def parse(net, text):
    """(kind, spend, view, pid or None), or None when refused."""
    standard, integrated, sub = PREFIXES[net]
    if len(text) == 132:
        if any(c not in HEX_DIGITS for c in text):
            return None
        raw = bytes.fromhex(text)
        if raw[0] != 0 or sum(raw[:65]) % 256 != raw[65]:
            return None
        result = ("standard", raw[1:33], raw[33:65], None)
    else:
        decoded = decode_addr(text)
        if decoded is None:
            return None
        tag, payload = decoded
        if tag == integrated and len(payload) == 72:
            result = ("integrated", payload[:32], payload[32:64], payload[64:])
        elif tag in (standard, sub) and len(payload) == 64:
            result = ("subaddress" if tag == sub else "standard", payload[:32], payload[32:], None)
        else:
            return None
    if not (valid_key(result[1]) and valid_key(result[2])):
        return None
    return result


def address_text(net, kind, spend, view, pid):
    standard, integrated, sub = PREFIXES[net]
    if kind == "integrated":
        return encode_addr(integrated, spend + view + pid)
    return encode_addr(sub if kind == "subaddress" else standard, spend + view)


def legacy_text(version, spend, view, checksum_delta=0):
    raw = bytes([version]) + spend + view
    return (raw + bytes([(sum(raw) + checksum_delta) % 256])).hex()


def text_hex(text):
    return text.encode("latin-1").hex() or "-"


def print_parse(net, text):
    result = parse(net, text)
    if result is None:
        print("parse", net, text_hex(text), "fail")
    else:
        kind, spend, view, pid = result
        print("parse", net, text_hex(text), "ok", kind, spend.hex(), view.hex(), "-" if pid is None else pid.hex())


def random_point(rng):
    return mul_base(rng.randrange(1, 2**252))


def bad_point(rng):
    """An encoding below p that is not a curve point."""
    while True:
        candidate = rng.randrange(2**255 - 19).to_bytes(32, "little")
        if decode_point(candidate) is None:
            return candidate


def mutations(rng, text):
    """Texts near a valid one: a changed, dropped, added or swapped character."""
    chars = list(text)
    i = rng.randrange(len(chars))
    changed = chars[:]
    changed[i] = rng.choice([c for c in ALPHABET if c != chars[i]])
    yield "".join(changed)
    yield text[:i] + text[i + 1:]
    yield text[:i] + rng.choice(ALPHABET) + text[i:]
    j = rng.randrange(len(chars))
    swapped = chars[:]
    swapped[i], swapped[j] = swapped[j], swapped[i]
    yield "".join(swapped)
    yield text[:i] + rng.choice("0OIl+/ \x00\xff") + text[i + 1:]


def addresses(rng):
    kinds = ("standard", "subaddress", "integrated")
    for net in range(4):
        for kind in kinds:
            for _ in range(4):
                spend, view = random_point(rng), random_point(rng)
                pid = bytes(rng.getrandbits(8) for _ in range(8)) if kind == "integrated" else None
                text = address_text(net, kind, spend, view, pid)
                print("addr", net, kind, spend.hex(), view.hex(), "-" if pid is None else pid.hex(), text_hex(text))
                # The same text read on every network, and its near misses.
                for other in range(4):
                    print_parse(other, text)
                for near in mutations(rng, text):
                    print_parse(net, near)

    for net in range(4):
        standard, integrated, sub = PREFIXES[net]
        good = random_point(rng)
        # Keys that are no valid address key, in either position.
        for bad in (IDENTITY, bad_point(rng), add(good, TORSION[rng.randrange(1, 8)]), rng.choice(TORSION)):
            print_parse(net, address_text(net, "standard", bad, good, None))
            print_parse(net, address_text(net, "subaddress", good, bad, None))
            print_parse(net, legacy_text(0, bad, good))
        # Payloads of the wrong length for their prefix, and unknown prefixes.
        payload = good + random_point(rng) + bytes(9)
        for tag in (standard, integrated, sub, rng.randrange(128), rng.randrange(2**64)):
            for size in (0, 32, 63, 64, 65, 71, 72, 73):
                print_parse(net, encode_addr(tag, payload[:size]))
        # The old hexadecimal form, right and wrong, in either case.
        spend, view = random_point(rng), random_point(rng)
        for text in (legacy_text(0, spend, view), legacy_text(0, spend, view).upper(),
                     legacy_text(1, spend, view), legacy_text(rng.randrange(1, 256), spend, view),
                     legacy_text(0, spend, view, rng.randrange(1, 256)),
                     legacy_text(0, spend, view)[:131], legacy_text(0, spend, view) + "0",
                     "g" + legacy_text(0, spend, view)[1:], " " + legacy_text(0, spend, view)[1:]):
            print_parse(net, text)
        # Random texts of the lengths around those of real addresses.
        for size in (0, 1, 2, 94, 95, 96, 105, 106, 107, 131, 132, 133):
            print_parse(net, "".join(rng.choice(ALPHABET) for _ in range(size)))


MIN_BLOCK_WEIGHT = [(2, 20000), (5, 60000), (256, 300000)]


def min_block_weight(version):
    return next(weight for below, weight in MIN_BLOCK_WEIGHT if version < below)


def reward(median, weight, generated, version):
    minutes = 1 if version < 2 else 2
    base = max((2**64 - 1 - generated) >> (20 - (minutes - 1)), 300000000000 * minutes)
    median = max(median, min_block_weight(version))
    if weight <= median:
        return base
    if weight > 2 * median:
        return None
    return base * (2 * median - weight) * weight // median // median


def rewards(rng):
    versions = [0, 1, 2, 3, 4, 5, 6, 16, 255]
    # Generated coins where the main curve meets the tail emission, for both targets.
    crossings = [2**64 - 1 - (300000000000 << 20), 2**64 - 1 - (600000000000 << 19)]
    generated_values = [0, 1, 2**63, 2**64 - 2, 2**64 - 1] + [c + d for c in crossings for d in (-1, 0, 1)]
    medians = [0, 1, 19999, 20000, 20001, 59999, 60000, 60001, 100000, 299999, 300000, 300001,
               2**31, 2**32 - 1, 2**32, 2**40 + 7, 2**63 - 1, 2**63, 2**64 - 1]
    cases = []
    for median in medians:
        for version in versions:
            m = max(median, min_block_weight(version))
            weights = [0, m - 1, m, m + 1, 2 * m - 1, 2 * m, 2 * m + 1, m + m // 2, m + m // 3]
            for weight in weights:
                if 0 <= weight < 2**64:
                    cases.append((median, weight, rng.choice(generated_values), version))
    for _ in range(3000):
        median = rng.choice([rng.randrange(400000), rng.randrange(2**32), rng.randrange(2**64)])
        version = rng.choice([rng.randrange(256), rng.randrange(7)])
        m = max(median, min_block_weight(version))
        weight = rng.choice([rng.randrange(m + 1), m + 1 + rng.randrange(m), rng.randrange(2**64)])
        weight = min(weight, 2**64 - 1)
        generated = rng.choice([rng.randrange(2**64), rng.choice(generated_values),
                                2**64 - 1 - rng.randrange(2**45)])
        cases.append((median, weight, generated, version))
    for median, weight, generated, version in cases:
        expected = reward(median, weight, generated, version)
        print("reward", median, weight, generated, version, "refused" if expected is None else expected)


def main():
    mode, seed = sys.argv[1], int(sys.argv[2])
    rng = random.Random(seed)
    {"addresses": addresses, "rewards": rewards}[mode](rng)


if __name__ == "__main__":
    main()
