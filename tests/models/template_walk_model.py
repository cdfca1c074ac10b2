#!/usr/bin/python3
"""Independent model of how the transaction pool fills a block template.

Given the pool's entries and the template's parameters, the model walks the
entries in the pool's fee order and prints which it takes, with the template's
total weight, fee total and expected reward. Integers are Python integers,
wrapped modulo 2^64 where the node computes in unsigned 64-bit arithmetic; the
acceptance threshold rounds the best coinbase to a 32-bit float (24 significant
bits, round to nearest, ties to even) by integer arithmetic, never through a
Python float.

Run with Debian's /usr/bin/python3.

USAGE
  template_walk_model.py MEDIAN COINS VERSION INCLUDE_DO_NOT_RELAY ALLOW_STEM [ENTRY ...]
  template_walk_model.py selftest

  MEDIAN               the median block weight handed to the filling
  COINS                coins generated up to the chain top
  VERSION              the template's hard-fork version
  INCLUDE_DO_NOT_RELAY 0 or 1
  ALLOW_STEM           0 or 1: whether stem entries may be mined
  ENTRY                id:fee:weight:receive_time:method:pruned:ready:key_images
      id           64 hexadecimal digits
      fee, weight  unsigned integers (the entry's stored fee and weight)
      receive_time seconds
      method       relay method: 0 none, 1 local, 2 forward, 3 stem, 4 fluff, 5 block
      pruned       0 or 1
      ready        0 or 1: whether the entry's inputs pass against the chain top
      key_images   comma-separated tokens naming its key images (any text without
                   ':' or ','; equal tokens are the same key image); may be empty

OUTPUT
  "fail" alone when the reward of an empty block cannot be computed; otherwise
  one line "take <id>" per entry taken, in the order taken, then
  "weight <n>", "fee <n>" and "reward <n>".

  The expected reward from version 5 on is the best coinbase of the walk. Below
  version 5 the walk never prices the growing block; the node reports the reward
  of a block of the final total weight plus the fee total, falling back to the
  empty block's reward plus the fee total when that weight earns no reward.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chain_rules_model import block_reward as chain_block_reward  # noqa: E402

MASK64 = (1 << 64) - 1

NONE, LOCAL, FORWARD, STEM, FLUFF, BLOCK = range(6)
LEGACY = {NONE, FLUFF, BLOCK}
BROADCASTED = {FLUFF, BLOCK}


def block_reward(median, weight, coins, version):
    """(ok, reward) of a block, by the reward rule of the chain's model."""
    reward = chain_block_reward(median, weight, coins, version)
    return (False, 0) if reward is None else (True, reward)


def float32_round(value):
    """The unsigned integer as a 32-bit float holds it (nearest, ties to even),
    read back as an integer; values past the float range of 64-bit integers
    are held at 2^64 - 1."""
    if value < (1 << 24):
        return value
    shift = value.bit_length() - 24
    kept = value >> shift
    rest = value & ((1 << shift) - 1)
    half = 1 << (shift - 1)
    if rest > half or (rest == half and kept & 1):
        kept += 1
    rounded = kept << shift
    return MASK64 if rounded > MASK64 else rounded


def fee_per_byte(fee, weight):
    return float(fee) / float(weight if weight else 1)


def fill(entries, median, coins, version, include_do_not_relay, allow_stem):
    ok, best = block_reward(median, 0, coins, version)
    if not ok:
        return None
    if version < 5:
        limit = (((130 * median) & MASK64) // 100 - 600) & MASK64
    else:
        limit = (2 * median - 600) & MASK64
    category = LEGACY if include_do_not_relay else BROADCASTED
    order = sorted(entries, key=lambda e: (-fee_per_byte(e["fee"], e["weight"]), e["time"], e["id"]))

    taken, seen = [], set()
    total, fees = 0, 0
    for e in order:
        if not (e["method"] in category or (allow_stem and e["method"] == STEM)):
            continue
        if e["pruned"]:
            continue
        grown = (total + e["weight"]) & MASK64
        if grown > limit:
            continue
        if version >= 5:
            ok, reward = block_reward(median, grown, coins, version)
            if not ok:
                continue
            candidate = (reward + fees + e["fee"]) & MASK64
            if candidate < float32_round(best):
                continue
        elif total > median:
            break
        if not e["ready"]:
            continue
        if seen & e["key_images"]:
            continue
        taken.append(e["id"])
        total = grown
        fees = (fees + e["fee"]) & MASK64
        if version >= 5:
            best = candidate
        seen |= e["key_images"]

    if version < 5:
        ok, reward = block_reward(median, total, coins, version)
        best = ((reward if ok else best) + fees) & MASK64
    return taken, total, fees, best


def parse_entry(text):
    fields = text.split(":")
    if len(fields) != 8:
        raise ValueError("entry needs 8 fields: " + text)
    ident, fee, weight, time, method, pruned, ready, images = fields
    return {
        "id": bytes.fromhex(ident),
        "fee": int(fee),
        "weight": int(weight),
        "time": int(time),
        "method": int(method),
        "pruned": pruned == "1",
        "ready": ready == "1",
        "key_images": frozenset(t for t in images.split(",") if t),
    }


def entry(ident, fee, weight, time=0, method=FLUFF, pruned=False, ready=True, key_images=()):
    return {"id": bytes([ident]) * 32, "fee": fee, "weight": weight, "time": time, "method": method,
            "pruned": pruned, "ready": ready, "key_images": frozenset(key_images)}


def selftest():
    coins = 0
    _, base = block_reward(0, 0, coins, 16)
    assert base == MASK64 >> 19

    # Penalty: at 1.5 times the median the reward is three quarters of the base.
    assert block_reward(300000, 450000, coins, 16) == (True, (base * 150000 * 450000) // 300000 // 300000)
    assert block_reward(300000, 600000, coins, 16) == (True, 0)
    assert block_reward(300000, 600001, coins, 16) == (False, 0)

    # Rounding to 24 significant bits, ties to even.
    assert float32_round(600000000000) == 599999971328
    assert float32_round((1 << 24) + 1) == 1 << 24
    assert float32_round((1 << 25) + 2) == 1 << 25
    assert float32_round((1 << 25) + 6) == (1 << 25) + 8

    # Fee order, then receive time, then id; pruned, relay methods and readiness.
    pool = [entry(1, 100, 100, time=5), entry(2, 100, 100, time=4), entry(3, 300, 100),
            entry(4, 900, 100, pruned=True), entry(5, 800, 100, method=LOCAL),
            entry(6, 700, 100, method=NONE), entry(7, 600, 100, method=STEM), entry(8, 500, 100, ready=False)]
    taken, total, fees, _ = fill(pool, 300000, coins, 16, False, False)
    assert taken == [bytes([3]) * 32, bytes([2]) * 32, bytes([1]) * 32], taken
    taken, _, _, _ = fill(pool, 300000, coins, 16, True, True)
    assert taken[:2] == [bytes([6]) * 32, bytes([7]) * 32], taken

    # One key image, two spenders: the better paying one only.
    pool = [entry(1, 200, 100, key_images=["a"]), entry(2, 100, 100, key_images=["a", "b"])]
    assert fill(pool, 300000, coins, 16, False, False)[0] == [bytes([1]) * 32]

    # Weight limit skips and goes on: 130 % of the median less 600 below version 5.
    pool = [entry(1, 10**12, 389401), entry(2, 10**6, 389400)]
    assert fill(pool, 300000, coins, 4, False, False)[0] == [bytes([2]) * 32]

    # From version 5 an entry whose fee does not make up for the penalty is
    # skipped and the walk goes on to lighter ones.
    pool = [entry(1, 10**6, 450000), entry(2, 10**5, 1000)]
    assert fill(pool, 300000, coins, 16, False, False)[0] == [bytes([2]) * 32]

    # Below version 5: the walk ends at the first fitting entry met while the
    # total is above the median; the one that crossed it stays.
    pool = [entry(1, 3000, 30000), entry(2, 2000, 35000), entry(3, 500, 10000)]
    taken, total, fees, reward = fill(pool, 60000, coins, 4, False, False)
    assert taken == [bytes([1]) * 32, bytes([2]) * 32] and total == 65000 and fees == 5000
    assert reward == block_reward(60000, 65000, coins, 4)[1] + 5000

    print("selftest ok")


def main(argv):
    if len(argv) == 2 and argv[1] == "selftest":
        selftest()
        return 0
    if len(argv) < 6:
        sys.stderr.write(__doc__)
        return 2
    median, coins, version = int(argv[1]), int(argv[2]), int(argv[3])
    include_do_not_relay, allow_stem = argv[4] == "1", argv[5] == "1"
    entries = [parse_entry(a) for a in argv[6:]]
    result = fill(entries, median, coins, version, include_do_not_relay, allow_stem)
    if result is None:
        print("fail")
        return 0
    taken, total, fees, reward = result
    for ident in taken:
        print("take " + ident.hex())
    print("weight %d" % total)
    print("fee %d" % fees)
    print("reward %d" % reward)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
