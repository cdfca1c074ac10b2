#!/usr/bin/python3
"""Reference values for the proof-of-work test and the difficulty rule,
computed with Python's exact integers.

Usage: difficulty_oracle.py SEED

Prints one case per line:
  check HASH_HEX DIFFICULTY EXPECTED(0|1)
  next TARGET EXPECTED EXPECTED64 N T_1 .. T_N C_1 .. C_N
EXPECTED64 is "-" when a cumulative difficulty does not fit in 64 bits.
Numbers are decimal; the hash is its 32 bytes in hex.
"""
import random
import sys

U64 = 2**64
U128 = 2**128
U256 = 2**256
WINDOW = 720
KEPT = 600


def meets(hash_bytes, difficulty):
    value = int.from_bytes(hash_bytes, "little")
    return value * difficulty < U256


def rule(timestamps, cumulative, target):
    """Returns (kept range begin, end, time span, work) of the rule."""
    timestamps = sorted(timestamps[:WINDOW])
    cumulative = cumulative[:WINDOW]
    n = len(timestamps)
    if n <= KEPT:
        begin, end = 0, n
    else:
        begin = (n - KEPT + 1) // 2
        end = begin + KEPT
    span = max(timestamps[end - 1] - timestamps[begin], 1)
    work = cumulative[end - 1] - cumulative[begin]
    return span, work


def next_difficulty(timestamps, cumulative, target):
    if min(len(timestamps), WINDOW) <= 1:
        return 1
    span, work = rule(timestamps, cumulative, target)
    result = -(-(work * target) // span)  # ceiling
    return result if result < U128 else 0


def next_difficulty_64(timestamps, cumulative, target):
    if min(len(timestamps), WINDOW) <= 1:
        return 1
    span, work = rule(timestamps, cumulative, target)
    scaled = work * target
    if scaled >= U64 or scaled + span - 1 >= U64:
        return 0
    return (scaled + span - 1) // span


def random_word(rng):
    kind = rng.randrange(6)
    if kind == 0:
        return 0
    if kind == 1:
        return U64 - 1
    if kind == 2:
        return rng.getrandbits(rng.randrange(1, 65))
    return rng.getrandbits(64)


def random_hash(rng):
    words = [random_word(rng) for _ in range(4)]
    if rng.randrange(4) == 0:
        words[3] = rng.getrandbits(rng.randrange(0, 20))  # small top word: passes the first step
    return b"".join(w.to_bytes(8, "little") for w in words)


def difficulties_for(rng, hash_bytes):
    value = int.from_bytes(hash_bytes, "little")
    found = [0, 1, 2, U64 - 1, U64, U64 + 1, U128 - 1, rng.getrandbits(rng.randrange(1, 129))]
    if value:
        limit = (U256 - 1) // value  # the largest difficulty the hash meets
        for d in (limit - 1, limit, limit + 1):
            if 0 <= d < U128:
                found.append(d)
    return found


def emit_check_cases(rng, count):
    fixed = [bytes(32), b"\xff" * 32, (1).to_bytes(32, "little"), (U64 - 1).to_bytes(32, "little"),
             (U128).to_bytes(32, "little"), (U256 - 1 - U64 * 5).to_bytes(32, "little")]
    hashes = fixed + [random_hash(rng) for _ in range(count)]
    for h in hashes:
        for d in difficulties_for(rng, h):
            print("check", h.hex(), d, int(meets(h, d)))


def random_timestamps(rng, n):
    style = rng.randrange(4)
    start = rng.getrandbits(rng.choice([8, 32, 63]))
    if style == 0:  # all equal
        return [start] * n
    if style == 1:  # increasing
        out, t = [], start
        for _ in range(n):
            t += rng.randrange(0, 300)
            out.append(t)
        return out
    if style == 2:  # increasing with some out of order
        out, t = [], start
        for _ in range(n):
            t += rng.randrange(0, 300)
            out.append(max(0, t - rng.randrange(0, 2000)) if rng.randrange(5) == 0 else t)
        return out
    return [rng.getrandbits(rng.choice([8, 32, 64])) for _ in range(n)]  # any order, full range


def random_cumulative(rng, n):
    scale = rng.choice([8, 32, 60, 64, 100, 120])
    total = rng.getrandbits(scale)
    out = []
    for _ in range(n):
        total += rng.getrandbits(scale) // max(1, n)
        out.append(total)
    if out and out[-1] >= U128:
        out = [c % U128 for c in out]
        out.sort()
    if rng.randrange(8) == 0 and n >= 2:  # work close to 2^128
        out = [0] * (n - 1) + [U128 - 1 - rng.getrandbits(8)]
    return out


def emit_next_cases(rng, count):
    lengths = [0, 1, 2, 3, 599, 600, 601, 602, 719, 720, 721, 735]
    for i in range(count):
        n = lengths[i] if i < len(lengths) else rng.choice([rng.randrange(0, 40), rng.randrange(0, 800)])
        timestamps = random_timestamps(rng, n)
        cumulative = random_cumulative(rng, n)
        target = rng.choice([0, 1, 60, 120, rng.getrandbits(64), U64 - 1])
        expected = next_difficulty(timestamps, cumulative, target)
        expected64 = next_difficulty_64(timestamps, cumulative, target) if all(c < U64 for c in cumulative) else "-"
        print("next", target, expected, expected64, n, *timestamps, *cumulative)


def main():
    rng = random.Random(int(sys.argv[1]))
    emit_check_cases(rng, 1500)
    emit_next_cases(rng, 250)


if __name__ == "__main__":
    main()
