#!/usr/bin/python3
"""Independent model of the chain's numeric rules: difficulty, block weight medians
and limits, long-term weights, block rewards and generated coins, timestamp rules,
adjusted time and fees.

The model replays a chain described block by block, exactly as the node stores it,
and prints for every height h what the node must compute once block h is the top of
the main chain. All arithmetic is on Python integers; where the node works in 64-bit
unsigned arithmetic the model wraps modulo 2^64 at the same place, where it works in
128 or 256 bits the model keeps the exact value and applies the same range checks.
Nothing here uses floating point: no rule modelled here does.

Run it with Debian's /usr/bin/python3.

CHAIN DESCRIPTION
=================

A text file, one block per line, heights from 0 (the genesis block) upwards without
gaps. Blank lines are ignored, and so are lines starting with "#", except parameter
lines, which start with "#!" and come before the first block:

    #! forks 1:0,2:120,3:150        the fork table: version:first height pairs, in
                                    order, both strictly increasing
    #! long-term-window 1000        blocks in the long-term weight window (100000
                                    when absent; a test chain may set another)
    #! fixed-difficulty 0           the testing option "fixed-difficulty"; 0 = off
    #! now 1600123456               the local clock, seconds (default: the largest
                                    timestamp of the chain)

The same parameters can be given on the command line (--forks, --long-term-window,
--fixed-difficulty, --now) and then override the file. Without a fork table the model
builds one from the blocks: each version takes effect at the first height that carries
it (so the block after the last one keeps the last block's version).

Block lines hold 4 to 6 whitespace-separated columns:

    height  major_version  timestamp  block_weight  [already_generated_coins  [cumulative_difficulty]]

  height                   the block's height, 0, 1, 2, ...
  major_version            the block's major version. It must be the version the fork
                           table puts in force at that height, otherwise the chain
                           would refuse the block. (The vote, the minor version, is
                           not modelled: a test chain votes for its own version or a
                           later one.)
  timestamp                the header timestamp, seconds.
  block_weight             the block's weight: miner transaction plus all its
                           transactions, as stored with the block.
  already_generated_coins  coins generated up to and including this block, as stored;
                           "-" or absent = the miner claimed the full reward, so this
                           is the previous value plus the block reward, held at
                           2^64 - 1. For the genesis block any value may be stated (the
                           network's genesis transaction decides it; "-" means the full
                           reward on top of 0). From version 2 to 12 a miner may claim
                           less than the reward, so a later block may state any value
                           from the previous one up to the previous one plus the
                           reward; at every other version the value must be exactly the
                           full-reward one.
  cumulative_difficulty    the stored cumulative difficulty; "-" or absent = what the
                           chain stores on acceptance: this block's difficulty plus the
                           previous block's stored value. Stating another value
                           describes a database whose values drifted; the blocks after
                           it are then accepted on top of the drifted values.

The model refuses (exit status 2, one line "error: height H: ..." on stderr) a
description the chain could not hold: heights out of order, a version other than the
fork table's, a timestamp below the median of the 60 blocks before it, a block heavier
than the miner-reward rule allows, generated coins that the reward rule forbids, a
difficulty of 0 for a block, and a genesis block at version 10 or above (the long-term
weight of the genesis block asks for the median of an empty window, which the chain
refuses with "count == 0").

SUBCOMMANDS
===========

rules FILE [--grace G,...] [--fee-weights W,...] [--check-fee W:F,...] [params]
    One header line "# " followed by the column names, then one line per height h of
    whitespace-separated values. Facts of block h itself:

    height                        h
    difficulty                    the difficulty block h had to meet (the next-block
                                  difficulty while h-1 was the top; 1 for the genesis)
    cumulative_difficulty         the value stored for block h
    long_term_weight              the long-term weight stored for block h
    block_reward                  the reward the miner of block h was allowed (the
                                  penalty of a block heavier than the median applied)
    already_generated_coins       the value stored for block h

    Facts of the next block (height h + 1) with h the top:

    hf_version                    the hard-fork version in force
    difficulty_target             60 below version 2, else 120
    next_difficulty               the difficulty the next block must meet
    short_term_median             median of the weights of the last 100 blocks
    long_term_median              median of the long-term weights of the last
                                  long-term-window blocks; "-" below version 10, where
                                  the chain does not compute it
    long_term_effective_median    the chain's long-term effective median (0 until the
                                  chain reaches version 10, then never below 300000)
    current_weight_median         the effective median of the next block
    current_weight_limit          twice the effective median
    max_block_weight              the heaviest next block whose miner transaction the
                                  chain accepts: twice the median the reward rule uses
                                  (the effective median from version 12, below it the
                                  plain median of the last 100 weights), that median
                                  raised to the version's full reward zone first
    median_ts                     the median of the timestamps of the last 60 blocks,
                                  the least timestamp the next block may carry; 0 while
                                  fewer than 60 blocks precede it (no median rule then)
    adjusted_time                 the adjusted network time for the chain height
    future_time_limit             now + 7200: the largest timestamp the node accepts
    fee_block_reward              the reward of a block of weight 1 at the effective
                                  median, the reward all fee rules start from
    dynamic_base_fee              the fee rate check_fee applies: per kB below version 8,
                                  per byte from version 8 (2000000000 per kB below
                                  version 4)
    quantization_mask             10000, the multiple fees are rounded up to, as the
                                  RPC fee estimate reports it
    dynamic_base_fee_estimate:G   the fee estimate for G grace blocks, per --grace
    dynamic_base_fee_estimate_2021_scaling:G
                                  the four fee levels of the 2021 scaling, lowest
                                  first, comma-separated; "throw" for G above 100
    min_fee:W                     the least fee check_fee accepts for a transaction of
                                  weight W, per --fee-weights
    check_fee:W:F                 check_fee's answer, 1 or 0, for weight W and fee F,
                                  per --check-fee

    Defaults: --grace 0,10,100  --fee-weights 1500,3000,150000  no --check-fee.

recalc FILE [--start S] [--difficulty-checkpoints H:CD,...] [params]
    The repair of drifted cumulative difficulties. One line per height:
    "height stored_cumulative_difficulty cumulative_difficulty_after", then one line
    "# recalculate_difficulties start S drift_start D returns N" (D is "-" when no
    drift was found). Without --start the start height comes from the difficulty
    checkpoints: the last one, in height order, that lies below the chain height and
    agrees with the stored value before the first that does not (0 when none).

check-fee FILE HEIGHT TX_WEIGHT FEE [params]
    check_fee's answer ("true" or "false") with block HEIGHT as the top, and the least
    fee it accepts.

dynamic-base-fee BLOCK_REWARD MEDIAN_WEIGHT VERSION
    get_dynamic_base_fee of the arguments.

gen --seed S --blocks N [--forks ...] [--long-term-window W] [--drift H:DELTA]
    Writes a valid chain description with varying weights and timestamps to stdout:
    tiny blocks, blocks at, above and far above the median up to the heaviest allowed,
    bursts that push the short-term median past 50 long-term medians, timestamps out of
    order, equal to the median and far apart, equal timestamps in the first blocks,
    every fork version 1 to 16 (unless --forks says otherwise), partial miner rewards,
    generated coins near the tail emission and at the 2^64 - 1 cap (chosen by the
    seed). --drift stores block H with a cumulative difficulty DELTA above the rules'
    value, for the repair. The same seed gives the same file.

coverage FILE [params]
    Lists every rule branch the description exercises with the number of times, and
    the branches it misses.

selftest
    Worked examples of every rule, the chain rules on small hand-worked chains, and
    generated chains replayed and checked for coverage. Exit status 0 when all pass.

THE RULES AS MODELLED
=====================

Versions. The fork table gives each version its first height; every entry takes effect
by height alone. The version in force for a block at height h is the version of the
last entry whose height is at most h (the first entry when none is). With block h the
top, the version in force is the one for height h + 1. The scheduled ("ideal") version
for a height, used by the repair of cumulative difficulties, walks the entries after
the first only and gives version 1 when none has started.

Medians. Sort; 0 for no value; the middle value for an odd count; for an even count
with middle values a and b, a/2 + b/2 + (a AND b AND 1): the mean rounded down, without
overflow. Weights, long-term weights and timestamps all use it.

Difficulty of the next block, chain height H (blocks 0..H-1 stored): with the fixed
difficulty set, 1 when H is 0, else the fixed value. Otherwise the window is the
timestamps and stored cumulative difficulties of the blocks from max(1, H - 735) to
H - 1, oldest first (the genesis block never takes part). The difficulty rule keeps the
first 720 entries; fewer than 2 give 1; it sorts the timestamps only; it cuts the
window to 600 entries, (n - 599) / 2 from the start when longer; span = last - first
sorted timestamp of the cut (0 counts as 1); work = difference of the cumulative
difficulties at the same positions of the unsorted window (128-bit); result =
(work * target + span - 1) / span, 0 when it exceeds 2^128 - 1. The target is 60 s when
the version in force is below 2, else 120 s. The genesis block's cumulative difficulty
is its own difficulty, 1; every later block stores its difficulty plus its parent's
stored value.

Repair of cumulative difficulties from start S: nothing with the fixed difficulty.
The window starts with the stored timestamps and cumulative difficulties of blocks
max(1, S - 735) .. S - 1; the running value starts at S itself when S is 0 or 1, else
at the stored value of block S - 1. For each height h from S to the top: target by the
scheduled version of h; new value = rule over the window + running value (above
2^128 - 1: "Difficulty overflow!"); while no drift start is known, a new value that
differs from the stored one makes h the drift start (a drift start of 0 counts as none
known, so the search goes on); from a known drift start on, every new value is written
back, whether it changed or not; for h above 0 the block's stored timestamp and its new
value join the window (oldest dropped beyond 735); the new value becomes the running
value. The result is the number of values written back.

Weights, with block h the top and D = h + 1 blocks stored, V the version in force, Z
the full reward zone of V (20000 below version 2, 60000 below 5, else 300000):
S = median of the weights of the last 100 blocks (fewer at the start of the chain,
the genesis block included). Below version 10 the effective median is S. From version
10: n = min(long-term window, D); long-term median = median of the long-term weights
of blocks D - n .. D - 1; long-term effective median = max(300000, long-term median);
the effective median is max(long-term effective median, S) from version 15, else
max(300000, S), and at most 50 times the long-term effective median. Last, an
effective median not above Z becomes Z. The limit is twice the effective median.

Long-term weight of block h of weight w at version V (computed before it is stored,
over the blocks before it): below version 10, w. Otherwise n = min(h, window) and L =
median of the long-term weights of blocks h - n .. h - 1, raised to 300000. Versions 10
to 14: min(w, L + 2L/5). From 15: max(w, 10L/17), then at most L + 7L/10.

Reward of a block of weight W with median M0, coins G before it, version V: M =
max(M0, Z); base = (2^64 - 1 - G) >> 20 below version 2, >> 19 from 2; at least the
tail emission 300000000000 below version 2, 600000000000 from 2. W <= M: base. W > 2M:
refused. Otherwise base * ((2M - W) * W mod 2^64) / M / M, each division truncating,
the low 64 bits kept. The median the miner transaction is checked with is the
effective median from version 12, below it the plain median of the last 100 weights
(0 for the genesis block). For weights of 2^32 and more the model takes the 64-bit
product (2M - W) * W literally, wrapping; the node may guard that region as it sees
fit, so generated chains keep every weight below 2^30.

Timestamps: a block at height h >= 60 must not be older than the median of the 60
timestamps before it; before that only the clock rule applies (at most now + 7200).
Adjusted time for chain height H: now below 60; else min(median of the last 60
timestamps + 3660, largest of them + 120).

Fees, with block h the top and V the version in force. B = the reward of a block of
weight 1 at median current_weight_limit / 2 with coins G of block h.
get_dynamic_base_fee(B, M, V): M raised to the minimum block weight Mmin of V. From
version 8: q = B * 3000 / M (exact); versions 8 to 14: (q / Mmin mod 2^64) / 5; from 15:
x = q / M mod 2^64, then x - x/20, or 1 when x is 0. Below 8: u = (base * Mmin mod 2^64)
/ M with base 400000000 from version 5, 2000000000 before; lo = B * u / 10^13 mod 2^64;
the result is lo rounded up to a multiple of 10000.
check_fee(w, fee): below version 4 the rate is 2000000000 per kB; versions 4 to 7 the
rate per kB is get_dynamic_base_fee(B, limit / 2); the fee needed per kB is rate times
the number of started kB. From version 8 the rate per byte is get_dynamic_base_fee(B,
fee weight) with fee weight = limit / 2, lowered from version 10 to the long-term
effective median; needed = (w * rate + 9999) / 10000 * 10000, all mod 2^64. The fee
passes when fee >= needed - needed / 50.
get_dynamic_base_fee_estimate(G): below version 4, 2000000000. g = min(G, 99). From
version 15 the lowest 2021 level for g. Otherwise the weights of the last 100 - g blocks
plus g copies of Mmin; their median raised to Mmin, lowered from version 10 to the
long-term effective median; the result is get_dynamic_base_fee(B, that, V).
get_dynamic_base_fee_estimate_2021_scaling(G): throws above 100. Mlw: the chain's
long-term rolling median (the long-term weights of the last window blocks; empty while
the chain never reached version 10) with G zeros inserted, a full window dropping its
oldest value at each insertion; its median raised to 300000. Msw: median of the weights
of the last 100 - G blocks plus G zeros. Mnw = Msw raised to Mlw, lowered to 50 Mlw.
Mfw = min(Mnw, Mlw). In 64-bit arithmetic: low = B*3000 / (Mfw*Mfw); medium_low =
B*12000 / (Mfw*Mfw); medium_high = B*48000 / (Mfw*300000); high = Mfw*4*medium_high /
(96000*Mnw / 300000), raised to 4*medium_high. Each rounded up to two significant
decimal digits; a rounding that overflows 64 bits throws.
"""

import argparse
import bisect
import collections
import io
import random
import sys

U64 = (1 << 64) - 1
U128 = (1 << 128) - 1

DIFFICULTY_WINDOW = 735          # blocks handed to the difficulty rule
DIFFICULTY_KEPT = 720            # entries the rule keeps, the oldest
DIFFICULTY_CUT_TO = 600          # entries left after trimming outliers
TIMESTAMP_WINDOW = 60            # blocks whose median bounds a new timestamp
FUTURE_TIME_LIMIT = 7200         # seconds a timestamp may lie ahead of the clock
ADJUSTED_MEDIAN_OFFSET = 3660
ADJUSTED_MAX_OFFSET = 120
SHORT_TERM_WINDOW = 100          # blocks of the reward window
DEFAULT_LONG_TERM_WINDOW = 100000
LONG_TERM_FLOOR = 300000         # smallest long-term (effective) median
EFFECTIVE_MEDIAN_CAP = 50        # effective median at most this many long-term medians
FEE_MASK = 10000                 # fees are rounded up to multiples of this
FEE_PER_KB_OLD = 2000000000
FEE_PER_KB_BASE_V5 = 400000000
FEE_REFERENCE_REWARD = 10000000000000
FEE_TOLERANCE_DIVISOR = 50
MAX_GRACE_ESTIMATE = 99
MAX_GRACE_2021 = 100
# Generated blocks stay below this weight: from 2^32 on the reward's 64-bit
# product (2M - W) * W can wrap, a region the node may guard as it sees fit.
GENERATED_WEIGHT_CEILING = 1 << 30


class RuleError(Exception):
    """A description the chain could not hold, or a rule that throws."""


# ---------------------------------------------------------------- pure rules

def median(values):
    s = sorted(values)
    return median_of_sorted(s)


def median_of_sorted(s):
    n = len(s)
    if n == 0:
        return 0
    if n % 2:
        return s[n // 2]
    a, b = s[n // 2 - 1], s[n // 2]
    return a // 2 + b // 2 + (a & b & 1)


def min_block_weight(version):
    if version < 2:
        return 20000
    if version < 5:
        return 60000
    return 300000


def block_reward(median_weight, weight, generated, version):
    """The reward of a block, None when it is too heavy for the median."""
    t = 1 if version < 2 else 2
    m = max(median_weight, min_block_weight(version))
    base = (U64 - generated) >> (20 - (t - 1))
    tail = 300000000000 * t
    if base < tail:
        base = tail
    if weight <= m:
        return base
    if weight > 2 * m:
        return None
    mult = ((2 * m - weight) * weight) & U64
    return ((base * mult) // m // m) & U64


def next_difficulty(timestamps, cumulative_difficulties, target):
    ts = list(timestamps[:DIFFICULTY_KEPT])
    cds = list(cumulative_difficulties[:DIFFICULTY_KEPT])
    n = len(ts)
    if n <= 1:
        return 1
    ts.sort()
    if n <= DIFFICULTY_CUT_TO:
        begin, end = 0, n
    else:
        begin = (n - (DIFFICULTY_CUT_TO - 1)) // 2
        end = begin + DIFFICULTY_CUT_TO
    span = ts[end - 1] - ts[begin]
    if span == 0:
        span = 1
    work = (cds[end - 1] - cds[begin]) & U128
    result = (work * target + span - 1) // span
    return 0 if result > U128 else result


def round_money_up(amount, digits):
    if digits == 0:
        raise RuleError("significant_digits must not be 0")
    text = list(str(amount))
    if digits < len(text):
        nonzero = any(c != "0" for c in text[digits:])
        for i in range(digits, len(text)):
            text[i] = "0"
        if nonzero:
            i = digits - 1
            while i >= 0:
                if text[i] == "9":
                    text[i] = "0"
                    i -= 1
                else:
                    text[i] = chr(ord(text[i]) + 1)
                    break
            if i < 0:
                text.insert(0, "1")
    value = int("".join(text))
    if value > U64:
        raise RuleError("Failed to parse rounded amount: " + "".join(text))
    return value


def dynamic_base_fee(block_reward_value, median_weight, version):
    """Fee per kB below version 8, per byte from 8."""
    mmin = min_block_weight(version)
    m = max(median_weight, mmin)
    if version >= 8:
        q = (block_reward_value * 3000) // m
        if version <= 14:
            return (q // mmin & U64) // 5
        x = (q // m) & U64
        return x - x // 20 if x else 1
    base = FEE_PER_KB_BASE_V5 if version >= 5 else FEE_PER_KB_OLD
    u = ((base * mmin) & U64) // m
    lo = ((block_reward_value * u) // FEE_REFERENCE_REWARD) & U64
    return (((lo + FEE_MASK - 1) & U64) // FEE_MASK * FEE_MASK) & U64


def long_term_block_weight(weight, long_term_median, version):
    """The long-term weight of a block, L the median of the window before it."""
    if version < 10:
        return weight
    l = max(long_term_median, LONG_TERM_FLOOR)
    if version <= 14:
        return min(weight, l + 2 * l // 5)
    w = max(weight, 10 * l // 17)
    return min(w, l + 7 * l // 10)


# ------------------------------------------------------------ chain replay

class Params:
    def __init__(self):
        self.forks = None            # list of (version, height)
        self.long_term_window = DEFAULT_LONG_TERM_WINDOW
        self.fixed_difficulty = 0
        self.now = None
        # parameters set on the command line, which the file's lines do not override
        self.given = set()


class Row:
    __slots__ = ("height", "version", "timestamp", "weight", "coins", "cumulative")

    def __init__(self, height, version, timestamp, weight, coins=None, cumulative=None):
        self.height = height
        self.version = version
        self.timestamp = timestamp
        self.weight = weight
        self.coins = coins
        self.cumulative = cumulative


class BlockFacts:
    __slots__ = ("difficulty", "cumulative", "long_term_weight", "reward", "coins")


def parse_forks(text):
    forks = []
    for item in text.split(","):
        item = item.strip()
        if not item:
            continue
        v, _, h = item.partition(":")
        forks.append((int(v), int(h)))
    if not forks:
        raise RuleError("empty fork table")
    for (v0, h0), (v1, h1) in zip(forks, forks[1:]):
        if v1 <= v0 or h1 <= h0:
            raise RuleError("fork table not strictly increasing at %d:%d" % (v1, h1))
    if any(v < 1 or v > 255 for v, _ in forks):
        raise RuleError("fork versions must lie in 1..255")
    return forks


def forks_from_rows(rows):
    forks = []
    for r in rows:
        if not forks or r.version != forks[-1][0]:
            if forks and r.version < forks[-1][0]:
                raise RuleError("height %d: version %d after version %d"
                                % (r.height, r.version, forks[-1][0]))
            forks.append((r.version, r.height))
    return forks


class Chain:
    """The main chain as stored, replayed block by block."""

    def __init__(self, params):
        self.p = params
        self.forks = params.forks
        self.ltw = params.long_term_window
        if self.ltw <= 0:
            raise RuleError("long-term window must be positive")
        self.timestamps = []
        self.weights = []
        self.lt_weights = []
        self.cumulative = []
        self.coins = []
        self.difficulties = []
        self.rewards = []
        # long-term weights of the window ending at the top, kept sorted
        self.lt_sorted = []
        # the chain's long-term rolling median is only ever filled once the chain
        # computes a long-term median, which it first does at version 10
        self.rolling_loaded = False
        self.long_term_effective_median = 0
        self.long_term_median = None
        self.short_term_median = 0
        self.current_weight_median = 0
        self.current_weight_limit = 0
        self.hits = collections.Counter()
        self._difficulty_cache = {}

    # versions ------------------------------------------------------------
    def version_at(self, height):
        version = self.forks[0][0]
        for v, h in self.forks:
            if h <= height:
                version = v
            else:
                break
        return version

    def ideal_version(self, height):
        for v, h in reversed(self.forks[1:]):
            if h <= height:
                return v
        return 1

    def height(self):
        return len(self.timestamps)

    # difficulty ----------------------------------------------------------
    def difficulty_for_height(self, h):
        """The difficulty a block at height h must meet, blocks 0..h-1 stored."""
        if h in self._difficulty_cache:
            return self._difficulty_cache[h]
        if self.p.fixed_difficulty:
            d = self.p.fixed_difficulty if h >= 1 else 1
            self._difficulty_cache[h] = d
            return d
        first = h - DIFFICULTY_WINDOW if h > DIFFICULTY_WINDOW else 1
        ts = self.timestamps[first:h]
        cds = self.cumulative[first:h]
        target = self.difficulty_target(h)
        n = len(ts)
        if n < 2:
            self.hits["difficulty window below 2 entries"] += 1
        elif n <= DIFFICULTY_CUT_TO:
            self.hits["difficulty window of 2..600 entries"] += 1
        elif n <= DIFFICULTY_KEPT:
            self.hits["difficulty window of 601..720 entries"] += 1
        else:
            self.hits["difficulty window above 720 entries"] += 1
        if n >= 2:
            kept = sorted(ts[:DIFFICULTY_KEPT])
            m = len(kept)
            b = 0 if m <= DIFFICULTY_CUT_TO else (m - (DIFFICULTY_CUT_TO - 1)) // 2
            e = m if m <= DIFFICULTY_CUT_TO else b + DIFFICULTY_CUT_TO
            if kept[e - 1] == kept[b]:
                self.hits["difficulty time span 0"] += 1
        self.hits["difficulty target %d" % target] += 1
        d = next_difficulty(ts, cds, target)
        self._difficulty_cache[h] = d
        return d

    def difficulty_target(self, chain_height):
        return 60 if self.version_at(chain_height) < 2 else 120

    # adding a block ------------------------------------------------------
    def reward_median(self, h):
        """The median the miner transaction of a block at height h is checked with."""
        if self.version_at(h) >= 12:
            return self.current_weight_median
        return median(self.weights[max(0, h - SHORT_TERM_WINDOW):h])

    def max_block_weight(self, h):
        v = self.version_at(h)
        return 2 * max(self.reward_median(h), min_block_weight(v))

    def min_timestamp(self, h):
        if h < TIMESTAMP_WINDOW:
            return 0
        return median(self.timestamps[h - TIMESTAMP_WINDOW:h])

    def add(self, row):
        h = self.height()

        def refuse(text):
            raise RuleError("height %d: %s" % (h, text))

        if row.height != h:
            refuse("expected height %d, found %d" % (h, row.height))
        v = self.version_at(h)
        self.hits["block at version %d" % v] += 1
        if row.version != v:
            refuse("major version %d, the fork table puts %d in force"
                   % (row.version, v))
        if row.timestamp < 0 or row.timestamp > U64 or row.weight < 0 or row.weight > U64:
            refuse("timestamp and weight must be unsigned 64-bit")

        difficulty = self.difficulty_for_height(h)
        if difficulty == 0:
            refuse("difficulty 0 (overflow of the difficulty rule)")

        if h >= TIMESTAMP_WINDOW:
            med = self.min_timestamp(h)
            if row.timestamp < med:
                refuse("timestamp %d below the median %d of the last %d blocks"
                       % (row.timestamp, med, TIMESTAMP_WINDOW))
            if row.timestamp == med:
                self.hits["timestamp equal to the median"] += 1
        else:
            self.hits["timestamp without median rule"] += 1
        if h and row.timestamp < self.timestamps[-1]:
            self.hits["timestamp older than its parent"] += 1

        prev_coins = self.coins[-1] if h else 0
        rmed = self.reward_median(h)
        zone = max(rmed, min_block_weight(v))
        reward = block_reward(rmed, row.weight, prev_coins, v)
        if reward is None:
            refuse("weight %d above twice the median %d" % (row.weight, zone))
        if row.weight <= zone:
            self.hits["block reward in full"] += 1
        elif row.weight < 2 * zone:
            self.hits["block reward with penalty"] += 1
        else:
            self.hits["block reward 0 at twice the median"] += 1
        t = 1 if v < 2 else 2
        if (U64 - prev_coins) >> (20 - (t - 1)) < 300000000000 * t:
            self.hits["block reward at the tail emission"] += 1

        full = min(prev_coins + reward, U64)
        if row.coins is None or h == 0:
            coins = full if row.coins is None else row.coins
        else:
            coins = row.coins
            if 2 <= v <= 12:
                if coins < prev_coins or coins > full:
                    refuse("generated coins %d outside %d..%d" % (coins, prev_coins, full))
                if coins < full:
                    self.hits["miner claimed less than the reward"] += 1
            elif coins != full:
                refuse("generated coins %d, the full reward gives %d" % (coins, full))
        if coins > U64 or coins < 0:
            refuse("generated coins must be unsigned 64-bit")
        if prev_coins + reward > U64:
            self.hits["generated coins held at 2^64 - 1"] += 1

        if v >= 10:
            n = min(h, self.ltw)
            if n == 0:
                refuse("count == 0: no long-term window before a genesis block "
                       "at version 10 or above")
            self.rolling_loaded = True
            ltm = median_of_sorted(self.lt_sorted)
            lt = long_term_block_weight(row.weight, ltm, v)
            l = max(ltm, LONG_TERM_FLOOR)
            if v <= 14:
                if row.weight > l + 2 * l // 5:
                    self.hits["long-term weight capped at 1.4 medians"] += 1
                else:
                    self.hits["long-term weight as is, versions 10 to 14"] += 1
            elif row.weight > l + 7 * l // 10:
                self.hits["long-term weight capped at 1.7 medians"] += 1
            elif row.weight < 10 * l // 17:
                self.hits["long-term weight raised to 10/17 median"] += 1
            else:
                self.hits["long-term weight as is, from version 15"] += 1
        else:
            lt = row.weight

        if row.cumulative is not None:
            cumulative = row.cumulative
            if cumulative < 0 or cumulative > U128:
                refuse("cumulative difficulty must be unsigned 128-bit")
        else:
            cumulative = difficulty + (self.cumulative[-1] if h else 0)
            if cumulative > U128:
                refuse("cumulative difficulty above 2^128 - 1")

        self.timestamps.append(row.timestamp)
        self.weights.append(row.weight)
        self.lt_weights.append(lt)
        self.cumulative.append(cumulative)
        self.coins.append(coins)
        self.difficulties.append(difficulty)
        self.rewards.append(reward)
        bisect.insort(self.lt_sorted, lt)
        d = self.height()
        if d > self.ltw:
            old = self.lt_weights[d - 1 - self.ltw]
            del self.lt_sorted[bisect.bisect_left(self.lt_sorted, old)]
        self._update_weight_limit()

        facts = BlockFacts()
        facts.difficulty = difficulty
        facts.cumulative = cumulative
        facts.long_term_weight = lt
        facts.reward = reward
        facts.coins = coins
        return facts

    def _update_weight_limit(self):
        d = self.height()
        v = self.version_at(d)
        zone = min_block_weight(v)
        s = median(self.weights[max(0, d - SHORT_TERM_WINDOW):d])
        self.short_term_median = s
        if v <= 9:
            med = s
            self.long_term_median = None
        else:
            self.rolling_loaded = True
            ltm = median_of_sorted(self.lt_sorted)
            self.long_term_median = ltm
            self.long_term_effective_median = max(LONG_TERM_FLOOR, ltm)
            if ltm < LONG_TERM_FLOOR:
                self.hits["long-term median below 300000"] += 1
            else:
                self.hits["long-term median from 300000"] += 1
            ltem = self.long_term_effective_median
            if v >= 15:
                if s < ltem:
                    self.hits["short-term median raised to the long-term one"] += 1
                med = max(ltem, s)
            else:
                if s < LONG_TERM_FLOOR:
                    self.hits["short-term median raised to 300000"] += 1
                med = max(LONG_TERM_FLOOR, s)
            if med > EFFECTIVE_MEDIAN_CAP * ltem:
                self.hits["effective median capped at 50 long-term medians"] += 1
                med = EFFECTIVE_MEDIAN_CAP * ltem
        if med <= zone:
            self.hits["effective median raised to the full reward zone %d" % zone] += 1
            med = zone
        self.current_weight_median = med
        self.current_weight_limit = 2 * med

    # next-block facts ----------------------------------------------------
    def current_version(self):
        return self.version_at(self.height())

    def adjusted_time(self, now):
        d = self.height()
        if d < TIMESTAMP_WINDOW:
            return now
        last = self.timestamps[d - TIMESTAMP_WINDOW:d]
        by_median = median(last) + ADJUSTED_MEDIAN_OFFSET
        by_max = max(last) + ADJUSTED_MAX_OFFSET
        self.hits["adjusted time from the median" if by_median < by_max
                  else "adjusted time from the newest timestamp"] += 1
        return min(by_median, by_max)

    def fee_block_reward(self):
        v = self.current_version()
        return block_reward(self.current_weight_limit // 2, 1, self.coins[-1], v)

    def fee_rate(self):
        """The rate check_fee applies, and whether it is per kB."""
        v = self.current_version()
        if v < 4:
            self.hits["fee below version 4"] += 1
            return FEE_PER_KB_OLD, True
        b = self.fee_block_reward()
        if v >= 8:
            fee_weight = self.current_weight_limit // 2
            if v >= 10 and self.long_term_effective_median < fee_weight:
                self.hits["fee weight lowered to the long-term effective median"] += 1
                fee_weight = self.long_term_effective_median
            self.hits["fee per byte, versions 8 to 14" if v <= 14
                      else "fee per byte from version 15"] += 1
            return dynamic_base_fee(b, fee_weight, v), False
        self.hits["fee per kB, versions 4 to 7"] += 1
        return dynamic_base_fee(b, self.current_weight_limit // 2, v), True

    def needed_fee(self, tx_weight):
        rate, per_kb = self.fee_rate()
        if per_kb:
            kb = tx_weight // 1024 + (1 if tx_weight % 1024 else 0)
            return (rate * kb) & U64
        return (((tx_weight * rate) & U64) + FEE_MASK - 1 & U64) // FEE_MASK * FEE_MASK & U64

    def min_fee(self, tx_weight):
        needed = self.needed_fee(tx_weight)
        return needed - needed // FEE_TOLERANCE_DIVISOR

    def check_fee(self, tx_weight, fee):
        return fee >= self.min_fee(tx_weight)

    def last_weights(self, count):
        d = self.height()
        return self.weights[max(0, d - count):d]

    def fee_estimate(self, grace):
        v = self.current_version()
        if v < 4:
            return FEE_PER_KB_OLD
        if grace > MAX_GRACE_ESTIMATE:
            self.hits["fee estimate grace blocks lowered to 99"] += 1
        g = min(grace, MAX_GRACE_ESTIMATE)
        if v >= 15:
            return self.fee_levels_2021(g)[0]
        mmin = min_block_weight(v)
        m = max(median(self.last_weights(SHORT_TERM_WINDOW - g) + [mmin] * g), mmin)
        b = self.fee_block_reward()
        fee_weight = m
        if v >= 10 and self.long_term_effective_median < fee_weight:
            fee_weight = self.long_term_effective_median
        return dynamic_base_fee(b, fee_weight, v)

    def rolling_median_with_zeros(self, zeros):
        """Median of the long-term rolling median after inserting zeros."""
        if not self.rolling_loaded:
            return 0
        window = self.lt_sorted
        held = len(window)
        drop = max(0, held + zeros - self.ltw)
        if drop == 0:
            values = window
        else:
            d = self.height()
            oldest = self.lt_weights[d - held:d - held + min(drop, held)]
            values = list(window)
            for x in oldest:
                del values[bisect.bisect_left(values, x)]
        kept_zeros = min(zeros, self.ltw)
        n = len(values) + kept_zeros
        if n == 0:
            return 0

        def at(i):
            return 0 if i < kept_zeros else values[i - kept_zeros]

        if n % 2:
            return at(n // 2)
        a, b = at(n // 2 - 1), at(n // 2)
        return a // 2 + b // 2 + (a & b & 1)

    def fee_medians_2021(self, grace):
        """The long-term and the bounded short-term median of the 2021 scaling."""
        if grace > MAX_GRACE_2021:
            self.hits["2021 fee scaling refuses more than 100 grace blocks"] += 1
            raise RuleError("Grace blocks invalid In 2021 fee scaling estimate.")
        mlw = max(self.rolling_median_with_zeros(grace), LONG_TERM_FLOOR)
        msw = median(self.last_weights(SHORT_TERM_WINDOW - grace) + [0] * grace)
        mnw = msw
        if mnw < mlw:
            self.hits["2021 short-term median raised to the long-term one"] += 1
            mnw = mlw
        if mnw > EFFECTIVE_MEDIAN_CAP * mlw:
            self.hits["2021 short-term median capped at 50 long-term medians"] += 1
            mnw = EFFECTIVE_MEDIAN_CAP * mlw
        return mlw, mnw

    def fee_levels_2021(self, grace):
        mlw, mnw = self.fee_medians_2021(grace)
        b = self.fee_block_reward()
        mfw = min(mnw, mlw)
        low = ((b * 3000) & U64) // ((mfw * mfw) & U64)
        medium_low = ((b * 12000) & U64) // ((mfw * mfw) & U64)
        medium_high = ((b * 48000) & U64) // ((mfw * 300000) & U64)
        high = ((((mfw * 4) & U64) * medium_high) & U64) // (((96000 * mnw) & U64) // 300000)
        if high < (4 * medium_high) & U64:
            self.hits["2021 high level raised to 4 medium-high levels"] += 1
            high = (4 * medium_high) & U64
        return [round_money_up(x, 2) for x in (low, medium_low, medium_high, high)]

    # the repair of cumulative difficulties --------------------------------
    def recalculate_difficulties(self, start=None, checkpoints=()):
        """Returns (start, drift start or None, corrected values)."""
        if self.p.fixed_difficulty:
            return 0, None, []
        d = self.height()
        if start is None:
            start = 0
            for ch, cd in sorted(checkpoints):
                if ch >= d or self.cumulative[ch] != cd:
                    break
                start = ch
        top = d - 1
        w_ts, w_cd = [], []
        if start > 1:
            first = max(1, start - DIFFICULTY_WINDOW)
            w_ts = self.timestamps[first:start]
            w_cd = self.cumulative[first:start]
        previous = start if start in (0, 1) else w_cd[-1]
        drift = 0
        corrected = []
        for h in range(start, top + 1):
            target = 60 if self.ideal_version(h) < 2 else 120
            value = next_difficulty(w_ts, w_cd, target) + previous
            if value > U128:
                raise RuleError("Difficulty overflow!")
            if drift == 0 and value != self.cumulative[h]:
                drift = h
            if drift != 0:
                corrected.append(value)
            if h > 0:
                w_ts.append(self.timestamps[h])
                w_cd.append(value)
                if len(w_ts) > DIFFICULTY_WINDOW:
                    del w_ts[0]
                    del w_cd[0]
            previous = value
        return start, (drift if corrected else None), corrected


# ------------------------------------------------------------ description io

def parse_description(lines, params):
    rows = []
    header = {}
    for number, raw in enumerate(lines, 1):
        line = raw.strip()
        if not line:
            continue
        if line.startswith("#!"):
            if rows:
                raise RuleError("line %d: parameter line after the first block" % number)
            key, _, value = line[2:].strip().partition(" ")
            header[key] = value.strip()
            continue
        if line.startswith("#"):
            continue
        cols = line.split()
        if not 4 <= len(cols) <= 6:
            raise RuleError("line %d: expected 4 to 6 columns" % number)
        try:
            nums = [None if c == "-" else int(c, 10) for c in cols]
        except ValueError:
            raise RuleError("line %d: columns must be decimal integers or -" % number)
        if any(x is None for x in nums[:4]):
            raise RuleError("line %d: the first four columns are required" % number)
        nums += [None] * (6 - len(nums))
        rows.append(Row(*nums))
    for key, value in header.items():
        attr = key.replace("-", "_")
        if attr == "forks":
            if params.forks is None:
                params.forks = parse_forks(value)
        elif attr in ("long_term_window", "fixed_difficulty", "now"):
            if attr in params.given:
                continue
            setattr(params, attr, int(value))
        else:
            raise RuleError("unknown parameter line #! %s" % key)
    if params.forks is None:
        params.forks = forks_from_rows(rows) if rows else [(1, 0)]
    if params.now is None:
        params.now = max((r.timestamp for r in rows), default=0)
    return rows


def load(path, params):
    with open(path) as f:
        return parse_description(f.readlines(), params)


def replay(rows, params):
    chain = Chain(params)
    facts = []
    for r in rows:
        facts.append(chain.add(r))
    return chain, facts


def parse_list(text):
    return [int(x) for x in text.split(",") if x.strip()]


def parse_pairs(text):
    out = []
    for item in text.split(","):
        if item.strip():
            a, _, b = item.partition(":")
            out.append((int(a), int(b)))
    return out


def rules_columns(graces, fee_weights, probes):
    cols = ["height", "difficulty", "cumulative_difficulty", "long_term_weight",
            "block_reward", "already_generated_coins", "hf_version",
            "difficulty_target", "next_difficulty", "short_term_median",
            "long_term_median", "long_term_effective_median", "current_weight_median",
            "current_weight_limit", "max_block_weight", "median_ts", "adjusted_time",
            "future_time_limit", "fee_block_reward", "dynamic_base_fee",
            "quantization_mask"]
    cols += ["dynamic_base_fee_estimate:%d" % g for g in graces]
    cols += ["dynamic_base_fee_estimate_2021_scaling:%d" % g for g in graces]
    cols += ["min_fee:%d" % w for w in fee_weights]
    cols += ["check_fee:%d:%d" % p for p in probes]
    return cols


def next_block_values(chain, now, graces, fee_weights, probes):
    d = chain.height()
    out = [chain.current_version(), chain.difficulty_target(d),
           chain.difficulty_for_height(d), chain.short_term_median,
           "-" if chain.long_term_median is None else chain.long_term_median,
           chain.long_term_effective_median, chain.current_weight_median,
           chain.current_weight_limit, chain.max_block_weight(d),
           chain.min_timestamp(d), chain.adjusted_time(now),
           now + FUTURE_TIME_LIMIT, chain.fee_block_reward(),
           chain.fee_rate()[0], FEE_MASK]
    out += [chain.fee_estimate(g) for g in graces]
    for g in graces:
        try:
            out.append(",".join(str(x) for x in chain.fee_levels_2021(g)))
        except RuleError:
            out.append("throw")
    out += [chain.min_fee(w) for w in fee_weights]
    out += [1 if chain.check_fee(w, f) else 0 for w, f in probes]
    return out


def run_rules(rows, params, graces, fee_weights, probes, out):
    """Writes nothing unless the whole description replays."""
    chain = Chain(params)
    lines = ["# " + " ".join(rules_columns(graces, fee_weights, probes))]
    for r in rows:
        f = chain.add(r)
        values = [r.height, f.difficulty, f.cumulative, f.long_term_weight, f.reward,
                  f.coins]
        values += next_block_values(chain, params.now, graces, fee_weights, probes)
        lines.append(" ".join(str(x) for x in values))
    out.write("\n".join(lines) + "\n")
    return chain


# ------------------------------------------------------------ generator

def default_forks(blocks):
    """Every version 1..16, the long-term versions given room for weight bursts."""
    starts = [0.0, 0.10, 0.13, 0.16, 0.19, 0.22, 0.25, 0.28, 0.31, 0.34,
              0.37, 0.40, 0.50, 0.60, 0.70, 0.80]
    forks = []
    for version, frac in enumerate(starts, 1):
        h = int(frac * blocks)
        if forks and h <= forks[-1][1]:
            h = forks[-1][1] + 1
        forks.append((version, h))
    return forks


def generate(seed, blocks, forks=None, long_term_window=None, drift=None):
    rng = random.Random(seed)
    params = Params()
    params.forks = forks or default_forks(blocks)
    params.long_term_window = long_term_window or rng.choice([50, 200, 1000, 100000])
    chain = Chain(params)
    genesis_profile = rng.choice(["plain", "plain", "tail", "saturate"])
    partial_rewards = rng.random() < 0.5
    equal_start = rng.random() < 0.5
    # weight bursts: long runs of blocks near the heaviest allowed, which lift the
    # short-term median far above the long-term one
    bursts = []
    for _ in range(rng.randint(1, 3)):
        start = rng.randrange(max(1, blocks))
        bursts.append((start, start + rng.randint(blocks // 20 + 1, blocks // 5 + 2)))
    v10 = next((h for v, h in params.forks if v >= 10), None)
    if v10 is not None and v10 < blocks:
        bursts.append((v10 + 20, v10 + 20 + max(60, blocks // 5)))
    rows = []
    ts = 1600000000 + rng.randrange(1000000)
    for h in range(blocks):
        v = chain.version_at(h)
        target = 60 if v < 2 else 120
        # timestamp
        if h == 0:
            t = ts
        else:
            prev = chain.timestamps[-1]
            low = chain.min_timestamp(h)
            mode = rng.random()
            if equal_start and h <= 3:
                t = prev
            elif mode < 0.70:
                t = prev + target + rng.randint(-target // 2, target)
            elif mode < 0.78:
                t = prev + rng.randint(0, 5)
            elif mode < 0.83:
                t = prev + target * rng.randint(5, 30)
            elif mode < 0.93:
                t = rng.randint(max(low, prev - 1000), prev) if low <= prev else low
            elif mode < 0.97 and h >= TIMESTAMP_WINDOW:
                t = low
            else:
                t = prev
            t = max(t, low, 1)
        # weight
        cap = min(chain.max_block_weight(h), GENERATED_WEIGHT_CEILING)
        med = min(max(chain.reward_median(h), min_block_weight(v)), cap)
        in_burst = any(a <= h < b for a, b in bursts)
        mode = rng.random()
        if in_burst and mode < 0.85:
            w = rng.randint(cap * 9 // 10, cap)
        elif mode < 0.10:
            w = rng.randint(60, 600)
        elif mode < 0.65:
            w = rng.randint(max(1, med // 50), max(1, med * 9 // 10))
        elif mode < 0.82:
            w = rng.randint(min(med + 1, cap), cap)
        elif mode < 0.88:
            w = med
        elif mode < 0.92:
            w = cap
        else:
            w = rng.randint(max(1, med // 4), med)
        # generated coins
        coins = None
        if h == 0 and genesis_profile == "tail":
            remaining = 314572800000000000 + 314572800000000000 * rng.randint(20, 200) // 524288
            coins = U64 - remaining
        elif h == 0 and genesis_profile == "saturate":
            coins = U64 - rng.randint(10 ** 12, 10 ** 14)
        elif h and partial_rewards and 2 <= v <= 12 and rng.random() < 0.15:
            prev_coins = chain.coins[-1]
            reward = block_reward(chain.reward_median(h), w, prev_coins, v)
            claimed = rng.choice([0, max(0, reward - 1), rng.randint(0, reward)])
            coins = min(prev_coins + claimed, U64)
        row = Row(h, v, t, w, coins)
        if drift is not None and h == drift[0]:
            row.cumulative = chain.difficulty_for_height(h) + \
                (chain.cumulative[-1] if h else 0) + drift[1]
        chain.add(row)
        rows.append(row)
    params.now = max(r.timestamp for r in rows) + rng.randint(0, 600) if rows else 0
    return params, rows


def write_description(params, rows, out, comment=""):
    if comment:
        out.write("# " + comment + "\n")
    out.write("#! forks " + ",".join("%d:%d" % f for f in params.forks) + "\n")
    out.write("#! long-term-window %d\n" % params.long_term_window)
    if params.fixed_difficulty:
        out.write("#! fixed-difficulty %d\n" % params.fixed_difficulty)
    out.write("#! now %d\n" % params.now)
    wide = any(r.cumulative is not None for r in rows)
    for r in rows:
        cols = [r.height, r.version, r.timestamp, r.weight,
                "-" if r.coins is None else r.coins]
        if wide:
            cols.append("-" if r.cumulative is None else r.cumulative)
        out.write(" ".join(str(c) for c in cols) + "\n")


# ------------------------------------------------------------ coverage

ALL_BRANCHES = (
    ["block at version %d" % v for v in range(1, 17)] +
    ["difficulty window below 2 entries", "difficulty window of 2..600 entries",
     "difficulty window of 601..720 entries", "difficulty window above 720 entries",
     "difficulty time span 0", "difficulty target 60", "difficulty target 120",
     "timestamp without median rule", "timestamp equal to the median",
     "timestamp older than its parent",
     "adjusted time from the median", "adjusted time from the newest timestamp",
     "block reward in full", "block reward with penalty",
     "block reward 0 at twice the median", "block reward at the tail emission",
     "generated coins held at 2^64 - 1", "miner claimed less than the reward",
     "long-term weight capped at 1.4 medians",
     "long-term weight as is, versions 10 to 14",
     "long-term weight capped at 1.7 medians",
     "long-term weight raised to 10/17 median",
     "long-term weight as is, from version 15",
     "long-term median below 300000", "long-term median from 300000",
     "short-term median raised to 300000",
     "short-term median raised to the long-term one",
     "effective median capped at 50 long-term medians",
     "effective median raised to the full reward zone 20000",
     "effective median raised to the full reward zone 60000",
     "effective median raised to the full reward zone 300000",
     "fee below version 4", "fee per kB, versions 4 to 7",
     "fee per byte, versions 8 to 14", "fee per byte from version 15",
     "fee weight lowered to the long-term effective median",
     "fee estimate grace blocks lowered to 99",
     "2021 fee scaling refuses more than 100 grace blocks",
     "2021 short-term median raised to the long-term one",
     "2021 short-term median capped at 50 long-term medians",
     "2021 high level raised to 4 medium-high levels"])

COVERAGE_GRACES = [0, 10, 100, 101, 500]


def coverage_hits(rows, params):
    chain = Chain(params)
    for r in rows:
        chain.add(r)
        next_block_values(chain, params.now, COVERAGE_GRACES, [1500], [])
    return chain.hits


# ------------------------------------------------------------ selftest

def _expect(failures, name, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (name, got, want))


def _raises(fn):
    try:
        fn()
    except RuleError as e:
        return str(e)
    return None


def selftest_pure(failures):
    # (name, function, arguments, expected)
    cases = [
        # medians: even counts round down without overflow, both-odd pairs get +1
        ("median of nothing", median, ([],), 0),
        ("median of one", median, ([7],), 7),
        ("median odd count", median, ([5, 1, 3],), 3),
        ("median even, both odd", median, ([3, 5],), 4),
        ("median even, one odd", median, ([3, 6],), 4),
        ("median near 2^64", median, ([U64, U64 - 2],), U64 - 1),
        ("median of 60 = floor mean of 30th and 31st",
         median, (list(range(100, 160)),), 129),
        # full reward zone by version
        ("zone v0", min_block_weight, (0,), 20000),
        ("zone v1", min_block_weight, (1,), 20000),
        ("zone v2", min_block_weight, (2,), 60000),
        ("zone v4", min_block_weight, (4,), 60000),
        ("zone v5", min_block_weight, (5,), 300000),
        ("zone v16", min_block_weight, (16,), 300000),
        # block reward
        ("reward G=0 v1", block_reward, (0, 100, 0, 1), 17592186044415),
        ("reward G=0 v2", block_reward, (0, 100, 0, 2), 35184372088831),
        ("reward tail v2", block_reward, (0, 100, U64 - 10 ** 12, 2), 600000000000),
        ("reward tail v1", block_reward, (0, 100, U64, 1), 300000000000),
        ("median raised before comparing: v5, M 100000, W 250000",
         block_reward, (100000, 250000, 0, 5), 35184372088831),
        ("twice the median earns 0", block_reward, (300000, 600000, 0, 5), 0),
        ("above twice the median refused", block_reward, (300000, 600001, 0, 5), None),
        # W = 1.5 M: base * (0.5M * 1.5M) / M / M = base * 3/4, truncated
        ("penalty at 1.5 medians", block_reward, (400000, 600000, 0, 5),
         35184372088831 * 3 // 4),
        # difficulty rule
        ("no entry", next_difficulty, ([], [], 120), 1),
        ("one entry", next_difficulty, ([5], [9], 120), 1),
        ("rounding up: 10 work in 3 s at target 1",
         next_difficulty, ([0, 3], [0, 10], 1), 4),
        ("equal timestamps: span counts as 1",
         next_difficulty, ([7, 7, 7], [1, 2, 5], 120), 480),
        ("timestamps in any order", next_difficulty, ([3, 0], [0, 10], 1), 4),
        ("target 0 gives 0", next_difficulty, ([0, 3], [0, 10], 0), 0),
        ("quotient above 2^128 - 1 gives 0",
         next_difficulty, ([0, 1], [0, U128], 2), 0),
        ("quotient exactly 2^128 - 1", next_difficulty, ([0, 1], [0, U128], 1), U128),
        # 601 entries: the smallest timestamp and first cumulative value are cut
        ("601 entries cut one at the start",
         next_difficulty, (list(range(601)), [i * i for i in range(601)], 1),
         (600 * 600 - 1 + 598) // 599),
        # 720 entries: 60 cut at each end, span between the 61st and 660th
        ("720 entries cut 60 at each end",
         next_difficulty, ([10 * i for i in range(720)], list(range(0, 7200, 10)), 120),
         ((659 - 60) * 10 * 120 + 5990 - 1) // 5990),
        # the 15 newest of 735 entries take no part
        ("735 entries: the newest 15 are ignored",
         next_difficulty, ([10 * i for i in range(720)] + [0] * 15,
                           list(range(0, 7200, 10)) + [U128] * 15, 120),
         ((659 - 60) * 10 * 120 + 5990 - 1) // 5990),
        # money rounding to significant digits
        ("round 1234", round_money_up, (1234, 2), 1300),
        ("round 999", round_money_up, (999, 2), 1000),
        ("round 123456", round_money_up, (123456, 2), 130000),
        ("round 120000 unchanged", round_money_up, (120000, 2), 120000),
        ("round 999 to 1 digit", round_money_up, (999, 1), 1000),
        ("round max to 20 digits", round_money_up, (U64, 20), U64),
        ("round short amount", round_money_up, (7, 2), 7),
        # long-term weights: 300000 median, 100000 and 600000 byte blocks
        ("lt v15 small block raised", long_term_block_weight, (100000, 300000, 15),
         10 * 300000 // 17),
        ("lt v15 big block capped", long_term_block_weight, (600000, 300000, 15), 510000),
        ("lt v10 small block", long_term_block_weight, (100000, 300000, 10), 100000),
        ("lt v10 big block capped", long_term_block_weight, (600000, 300000, 10), 420000),
        ("lt median below 300000 counts as 300000",
         long_term_block_weight, (600000, 1000, 14), 420000),
        ("lt below version 10 is the weight", long_term_block_weight, (10 ** 9, 0, 9), 10 ** 9),
        # dynamic base fee
        ("v15 never 0", dynamic_base_fee, (1, 10 ** 9, 15), 1),
        # v15: 3000 * B / M / M, less a twentieth
        ("v15 formula", dynamic_base_fee, (600000000000, 300000, 15),
         20000 - 20000 // 20),
        # v8..14: 3000 * B / M / Mmin / 5
        ("v14 formula", dynamic_base_fee, (600000000000, 300000, 14), 4000),
        ("v8 formula", dynamic_base_fee, (600000000000, 300000, 8), 4000),
        # version 7 is still per kB: 400000000 * 600000000000 / 10^13 = 24000000
        ("v7 per kB below 8", dynamic_base_fee, (600000000000, 300000, 7), 24000000),
        ("v14 median below minimum raised", dynamic_base_fee, (600000000000, 1, 14), 4000),
        ("v14 larger median", dynamic_base_fee, (600000000000, 600000, 14), 2000),
        # below 8: per kB, 400000000 * 300000 / M * B / 10^13 rounded up to 10000
        ("v7 per kB", dynamic_base_fee, (10 ** 13, 300000, 7), 400000000),
        # 400000000 * (10^13 + 10^8) / 10^13 = 400004000, rounded up to 400010000
        ("v5 rounding up", dynamic_base_fee, (10 ** 13 + 10 ** 8, 300000, 5), 400010000),
        ("v4 base 2000000000", dynamic_base_fee, (10 ** 13, 120000, 4), 1000000000),
    ]
    for name, fn, args, want in cases:
        _expect(failures, name, fn(*args), want)
    _expect(failures, "round max to 1 digit throws", _raises(lambda: round_money_up(U64, 1)),
            "Failed to parse rounded amount: 2" + "0" * 19)
    _expect(failures, "round with 0 digits throws", _raises(lambda: round_money_up(5, 0)),
            "significant_digits must not be 0")


def _chain_of(blocks, forks, **kw):
    params = Params()
    params.forks = forks
    for k, v in kw.items():
        setattr(params, k, v)
    chain = Chain(params)
    for h, (ts, w) in enumerate(blocks):
        chain.add(Row(h, chain.version_at(h), ts, w))
    if params.now is None:
        params.now = 0
    return chain


def selftest_chains(failures):
    # Four blocks at version 1, 60 s target. Difficulties: genesis 1 (empty
    # window), block 1 1 (window empty: the genesis block never takes part),
    # block 2 1 (one entry), block 3: window = blocks 1, 2 with timestamps 100 and
    # 130 and cumulative difficulties 2 and 3 -> ceil(1 * 60 / 30) = 2.
    c = _chain_of([(0, 500), (100, 500), (130, 500), (190, 500)], [(1, 0)])
    _expect(failures, "small chain difficulties", c.difficulties, [1, 1, 1, 2])
    _expect(failures, "small chain cumulative", c.cumulative, [1, 2, 3, 5])
    # block 4: window blocks 1..3, ts 100,130,190, cds 2,3,5 -> ceil(3 * 60 / 90) = 2
    _expect(failures, "small chain next", c.difficulty_for_height(4), 2)
    # a version-1 chain of light blocks: the limit is twice the zone
    _expect(failures, "v1 limit", c.current_weight_limit, 40000)
    # the genesis block: generated coins from 0, the full reward
    _expect(failures, "genesis coins", c.coins[0], 17592186044415)
    _expect(failures, "second block coins", c.coins[1],
            17592186044415 + ((U64 - 17592186044415) >> 20))
    # target 120 from version 2: same chain forked to version 2 at height 3
    c2 = _chain_of([(0, 500), (100, 500), (130, 500), (190, 500)], [(1, 0), (2, 3)])
    _expect(failures, "v2 target doubles", c2.difficulties[3], 4)
    _expect(failures, "v2 zone", c2.current_weight_limit, 120000)

    # The timestamp rule: 60 timestamps 1000..1059 in reverse order; block 60 must
    # not be older than their median 1029 (mean of 1029 and 1030 rounded down).
    blocks = [(1059 - i, 300) for i in range(60)]
    c = _chain_of(blocks, [(1, 0)])
    _expect(failures, "median_ts", c.min_timestamp(60), 1029)
    _expect(failures, "adjusted time by median",
            c.adjusted_time(10 ** 9), min(1029 + 3660, 1059 + 120))
    _expect(failures, "adjusted time below 60 blocks is the clock",
            _chain_of(blocks[:59], [(1, 0)]).adjusted_time(42), 42)
    ok = Row(60, 1, 1029, 300)
    c.add(ok)
    # one far-future timestamp among 60: the median 1029 + 3660 is the smaller
    c = _chain_of(blocks[1:] + [(100000, 300)], [(1, 0)])
    _expect(failures, "adjusted time by median", c.adjusted_time(10 ** 9), 1029 + 3660)
    c = _chain_of(blocks, [(1, 0)])
    _expect(failures, "timestamp below median refused",
            _raises(lambda: c.add(Row(60, 1, 1028, 300))) is not None, True)

    # A version-1 chain whose blocks grow: block 1 at the full reward zone 20000
    # earns in full, the heaviest next block is 2 * 20000, anything above refused.
    c = _chain_of([(0, 100), (60, 20000)], [(1, 0)])
    _expect(failures, "max block weight", c.max_block_weight(2), 40000)
    # the genesis weight counts in the reward median of the next block
    _expect(failures, "reward median includes the genesis block",
            _chain_of([(0, 39000)], [(1, 0)]).max_block_weight(1), 78000)
    _expect(failures, "too heavy refused",
            _raises(lambda: c.add(Row(2, 1, 120, 40001))) is not None, True)
    c.add(Row(2, 1, 120, 40000))
    _expect(failures, "block at twice the median earns 0", c.rewards[2], 0)

    # Version 10 with a 3-block long-term window; weights 300000 before it.
    # Long-term weights below version 10 are the weights themselves.
    forks = [(1, 0), (5, 1), (10, 4)]
    c = _chain_of([(0, 100), (120, 300000), (240, 300000), (360, 300000),
                   (480, 600000)], forks, long_term_window=3)
    # block 4 (version 10): L = median(300000 x3) = 300000 -> capped at 420000
    _expect(failures, "lt weight v10 capped", c.lt_weights[4], 420000)
    # after block 4: window = blocks 2..4: 300000, 300000, 420000 -> 300000
    _expect(failures, "long-term median", c.long_term_median, 300000)
    # short-term median of 100, 300000 x3, 600000 = 300000
    _expect(failures, "effective median", c.current_weight_median, 300000)

    # Version 15: the effective median follows the long-term one when the recent
    # blocks are light, and is capped at 50 long-term medians when they are heavy.
    c = _chain_of([(0, 1000)] + [(120 * i, 1000) for i in range(1, 4)],
                  [(1, 0), (15, 1)], long_term_window=100)
    # long-term weights: genesis 1000 (v1), then raised to 10 * 300000 / 17
    _expect(failures, "v15 raises light blocks",
            c.lt_weights[1:], [176470, 176470, 176470])
    _expect(failures, "v15 ltem floor", c.long_term_effective_median, 300000)
    _expect(failures, "v15 median = ltem", c.current_weight_median, 300000)

    # The cap of 50 long-term medians. 400 light blocks at version 10 keep the
    # long-term median at 100 (effective 300000) while a run of blocks at the
    # heaviest allowed weight doubles the short-term median about every 51
    # blocks; once it passes 15000000 the effective median stays at 15000000.
    # Below version 12 the miner reward still uses the plain short-term median, so
    # blocks up to twice it are accepted, above the limit; from version 12 the
    # reward uses the capped median.
    params = Params()
    params.forks = [(1, 0), (10, 1)]
    c = Chain(params)
    blocks = [(0, 100)] + [(120 * h, 100) for h in range(1, 401)]
    for h, (ts, w) in enumerate(blocks):
        c.add(Row(h, c.version_at(h), ts, w))
    while c.short_term_median <= 15000000 and c.height() < 1000:
        h = c.height()
        blocks.append((120 * h, c.max_block_weight(h)))
        c.add(Row(h, 10, 120 * h, blocks[-1][1]))
    _expect(failures, "burst keeps the long-term effective median",
            c.long_term_effective_median, 300000)
    _expect(failures, "burst capped median", c.current_weight_median, 15000000)
    _expect(failures, "burst capped limit", c.current_weight_limit, 30000000)
    _expect(failures, "v10 reward allows twice the plain median",
            c.max_block_weight(c.height()), 2 * c.short_term_median)
    c12 = _chain_of(blocks, [(1, 0), (10, 1), (12, len(blocks))])
    _expect(failures, "v12 reward uses the capped median",
            c12.max_block_weight(len(blocks)), 30000000)

    # The 2021 levels over a full long-term window of 3 blocks at version 15: the
    # window holds the long-term weights 400000, 500000, 580000 of blocks 1..3
    # (version 5 stores the weights as they are). With one grace block the zero
    # replaces the oldest, 400000: Mlw = median(500000, 580000, 0) = 500000. The
    # short-term median of 100, 400000, 500000, 580000 and one zero is 400000,
    # raised to Mlw.
    c = _chain_of([(0, 100), (120, 400000), (240, 500000), (360, 580000)],
                  [(1, 0), (5, 1), (15, 4)], long_term_window=3)
    # From version 15 the effective median is raised to the long-term effective
    # median 500000; the short-term median 450000 alone would be used at 14.
    _expect(failures, "v15 median raised to the long-term one", c.current_weight_median,
            500000)
    b = block_reward(c.current_weight_median, 1, c.coins[-1], 15)
    m = 500000
    mh = b * 48000 // (m * 300000)
    want = [b * 3000 // (m * m), b * 12000 // (m * m), mh,
            max(m * 4 * mh // (96000 * m // 300000), 4 * mh)]
    _expect(failures, "2021 levels, full window and one grace block",
            c.fee_levels_2021(1), [round_money_up(x, 2) for x in want])
    # the long-term weight of the next block comes from the same 3-block window:
    # L = 500000, a block of 900000 counts as 500000 + 350000
    c.add(Row(4, 15, 480, 900000))
    _expect(failures, "v15 long-term weight over the window", c.lt_weights[4], 850000)

    # The 2021 short-term median with grace blocks: blocks at version 15 weighing
    # about 600000 have long-term weights capped at 1.7 long-term medians, so the
    # short-term median stays above the long-term one. Long-term weights: genesis
    # 100 (version 1), then min(600000, 510000), min(600100, 510000), then with a
    # median of 510000 the weights 600100 twice. Without grace blocks Msw =
    # median(100, 600000, 600100 x3) = 600100; one grace zero makes it the mean
    # of 600000 and 600100. Mlw = median(0, 100, 510000 x2, 600100 x2) = 510000.
    c = _chain_of([(0, 100), (120, 600000), (240, 600100), (360, 600100), (480, 600100)],
                  [(1, 0), (15, 1)])
    _expect(failures, "v15 long-term weights", c.lt_weights,
            [100, 510000, 510000, 600100, 600100])
    _expect(failures, "2021 medians, no grace", c.fee_medians_2021(0), (510000, 600100))
    _expect(failures, "2021 medians, one grace", c.fee_medians_2021(1), (510000, 600050))
    _expect(failures, "2021 medians, 100 grace", c.fee_medians_2021(100),
            (300000, 300000))

    # Generated coins: held at 2^64 - 1; a miner may claim less only from
    # version 2 to 12.
    params = Params()
    params.forks = [(1, 0)]
    c, _ = replay([Row(0, 1, 0, 100, U64 - 10), Row(1, 1, 60, 100)], params)
    _expect(failures, "coins held at 2^64 - 1", c.coins, [U64 - 10, U64])
    for version, claimed, ok in [(1, -1, False), (2, -1, True), (2, 0, True),
                                 (12, -1, True), (13, -1, False), (13, 0, True),
                                 (5, 1, False)]:
        params.forks = [(1, 0), (version, 1)] if version > 1 else [(1, 0)]
        reward = block_reward(0, 100, 17592186044415, version)
        row = Row(1, version, 60, 100, 17592186044415 + reward + claimed)
        got = _raises(lambda: replay([Row(0, 1, 0, 100), row], params)) is None
        _expect(failures, "v%d coins %+d from the full reward" % (version, claimed), got, ok)

    # check_fee below version 4: a 1025-byte transaction needs two kB,
    # 4000000000; 98% of it passes, one unit less fails.
    # A transaction pays for every kB it starts.
    c = _chain_of([(0, 100)], [(1, 0)])
    for weight, fee, ok in [(1025, 3920000000, True), (1025, 3919999999, False),
                            (1024, 1960000000, True), (1024, 1959999999, False),
                            (1, 1960000000, True), (2048, 3919999999, False)]:
        _expect(failures, "check_fee v1 weight %d fee %d" % (weight, fee),
                c.check_fee(weight, fee), ok)
    _expect(failures, "fee estimate v1", c.fee_estimate(10), 2000000000)
    # From version 4 the per-kB rate follows the reward: with the full reward
    # zone 60000 as the median, u = 2000000000 and the rate is B * 2000000000 /
    # 10^13 rounded up to 10000.
    c = _chain_of([(0, 100)], [(1, 0), (4, 1)])
    b = block_reward(60000, 1, c.coins[-1], 4)
    rate = (b * 2000000000 // 10 ** 13 + 9999) // 10000 * 10000
    _expect(failures, "v4 rate", c.fee_rate(), (rate, True))
    _expect(failures, "v4 min fee, 2 kB", c.min_fee(1025), 2 * rate - 2 * rate // 50)
    _expect(failures, "v4 estimate", c.fee_estimate(0), rate)
    # from version 8: needed = weight * rate rounded up to 10000
    c = _chain_of([(0, 100), (120, 100)], [(1, 0), (8, 1)])
    rate = dynamic_base_fee(block_reward(300000, 1, c.coins[-1], 8), 300000, 8)
    needed = (1500 * rate + 9999) // 10000 * 10000
    _expect(failures, "v8 min fee", c.min_fee(1500), needed - needed // 50)
    # Below version 15 each grace block stands in for a block of the minimum
    # weight 300000: over weights 100 and 500000 x4, no grace block gives the
    # median 500000, three give median(100, 300000 x3, 500000 x4) = 400000, 99
    # give 300000.
    c = _chain_of([(0, 100)] + [(120 * h, 500000) for h in range(1, 5)],
                  [(1, 0), (5, 1), (8, 2)])
    b = block_reward(c.current_weight_median, 1, c.coins[-1], 8)
    for grace, m in [(0, 500000), (3, 400000), (99, 300000), (100, 300000)]:
        _expect(failures, "v8 estimate with %d grace blocks" % grace,
                c.fee_estimate(grace), dynamic_base_fee(b, m, 8))
    # the estimate with 500 grace blocks behaves as with 99: one real weight and
    # 99 copies of the minimum block weight, whose median is that minimum
    c = _chain_of([(0, 100), (120, 500000)], [(1, 0), (5, 1), (14, 2)])
    b = block_reward(c.current_weight_median, 1, c.coins[-1], 14)
    _expect(failures, "grace 500 = 99", c.fee_estimate(500),
            dynamic_base_fee(b, 300000, 14))
    # with no grace block the median of 100 and 500000 (250050) is raised to the
    # minimum 300000 as well, and the long-term effective median is 300000
    _expect(failures, "grace 0 v14", c.fee_estimate(0), dynamic_base_fee(b, 300000, 14))
    # the 2021 scaling: 100 grace blocks use no past weight, 101 throw
    c = _chain_of([(0, 100), (120, 600000)], [(1, 0), (15, 1)])
    _expect(failures, "2021 with 101 grace throws",
            _raises(lambda: c.fee_levels_2021(101)),
            "Grace blocks invalid In 2021 fee scaling estimate.")
    b = block_reward(c.current_weight_median, 1, c.coins[-1], 15)
    # Mlw = Mnw = Mfw = 300000
    low = b * 3000 // (300000 * 300000)
    mh = b * 48000 // (300000 * 300000)
    high = max(300000 * 4 * mh // 96000, 4 * mh)
    _expect(failures, "2021 levels, 100 grace", c.fee_levels_2021(100),
            [round_money_up(x, 2) for x in (low, b * 12000 // 300000 ** 2, mh, high)])

    # Repair: a chain whose block 3 was stored 5 too high and whose later blocks
    # built on it. Recalculating from 0 finds the drift at 3 and rewrites 3..top.
    params = Params()
    params.forks = [(1, 0)]
    clean, _ = replay([Row(h, 1, 60 * h + (h % 3), 500) for h in range(12)], params)
    rows = [Row(h, 1, 60 * h + (h % 3), 500) for h in range(12)]
    rows[3].cumulative = clean.cumulative[3] + 5
    chain, _ = replay(rows, params)
    start, drift, corrected = chain.recalculate_difficulties(0)
    _expect(failures, "repair drift start", drift, 3)
    _expect(failures, "repair values", corrected, clean.cumulative[3:])
    for start in (0, 1, 2, 5, 11):
        _expect(failures, "consistent chain needs no repair from %d" % start,
                clean.recalculate_difficulties(start), (start, None, []))
    # the start comes from the last agreeing difficulty checkpoint below the chain
    # height, up to the first that disagrees or lies at or above the top
    for checkpoints, start in [
            ([], 0),
            ([(2, chain.cumulative[2]), (5, 1)], 2),
            ([(5, 1), (2, chain.cumulative[2])], 2),
            ([(2, chain.cumulative[2]), (12, 1), (13, 1)], 2),
            ([(1, chain.cumulative[1]), (2, chain.cumulative[2] + 1)], 1),
            ([(0, 2)], 0)]:
        _expect(failures, "repair start from checkpoints %r" % checkpoints,
                chain.recalculate_difficulties(None, checkpoints)[:2], (start, 3))
    # The repair takes the genesis block's value to be 1 and does not repair the
    # genesis block itself: a stored 7 there is compared, found to differ, yet a
    # drift at height 0 counts as none, so the drift starts at block 1, which is
    # rewritten on top of 1.
    rows = [Row(h, 1, 60 * h + (h % 3), 500) for h in range(12)]
    rows[0].cumulative = 7
    seven, _ = replay(rows, params)
    for start in (0, 1):
        _expect(failures, "repair of a chain whose genesis holds 7, from %d" % start,
                seven.recalculate_difficulties(start), (start, 1, clean.cumulative[1:]))
    params.fixed_difficulty = 7
    fixed, _ = replay([Row(h, 1, 60 * h, 500) for h in range(4)], params)
    _expect(failures, "fixed difficulty", fixed.cumulative, [1, 8, 15, 22])
    _expect(failures, "fixed difficulty repairs nothing",
            fixed.recalculate_difficulties(0), (0, None, []))

    # a genesis block at version 10 has no window for its long-term weight
    params = Params()
    params.forks = [(10, 0)]
    _expect(failures, "genesis at v10 refused",
            _raises(lambda: replay([Row(0, 10, 0, 100)], params)) is not None, True)


def selftest_generated(failures):
    hits = collections.Counter()
    # seeds whose chains between them reach every branch, the tail emission and
    # the 2^64 - 1 cap of generated coins included
    for seed in (1, 4, 6):
        params, rows = generate(seed, 2000)
        again = generate(seed, 2000)[1]
        _expect(failures, "gen seed %d is deterministic" % seed,
                [(r.timestamp, r.weight, r.coins) for r in rows],
                [(r.timestamp, r.weight, r.coins) for r in again])
        hits.update(coverage_hits(rows, params))
    missing = [b for b in ALL_BRANCHES if not hits[b]]
    _expect(failures, "generated chains cover every branch", missing, [])
    # a drifted generated chain round-trips through the description format and
    # its repair rewrites from the drift on
    params, rows = generate(4, 900, drift=(400, 12345))
    buf = io.StringIO()
    write_description(params, rows, buf)
    p2 = Params()
    rows2 = parse_description(buf.getvalue().splitlines(), p2)
    chain, _ = replay(rows2, p2)
    start, drift, corrected = chain.recalculate_difficulties(0)
    _expect(failures, "generated drift found", drift, 400)
    _expect(failures, "generated drift rewrites to the top", len(corrected), 500)
    _expect(failures, "generated drift value", chain.cumulative[400] - corrected[0], 12345)
    # the repair gives back what the chain stores for the same blocks undrifted,
    # including the heights past a full window
    for r in rows2:
        r.cumulative = None
    undrifted, _ = replay(rows2, p2)
    _expect(failures, "generated drift repaired to the undrifted values",
            corrected == undrifted.cumulative[400:], True)


def selftest():
    failures = []
    selftest_pure(failures)
    selftest_chains(failures)
    selftest_generated(failures)
    for f in failures:
        print("FAIL " + f)
    print("selftest: %s" % ("ok" if not failures else "%d failures" % len(failures)))
    return 1 if failures else 0


# ------------------------------------------------------------ command line

def add_param_options(p):
    p.add_argument("--forks")
    p.add_argument("--long-term-window", type=int)
    p.add_argument("--fixed-difficulty", type=int)
    p.add_argument("--now", type=int)


def params_from(args):
    params = Params()
    if args.forks:
        params.forks = parse_forks(args.forks)
    for attr in ("long_term_window", "fixed_difficulty", "now"):
        value = getattr(args, attr)
        if value is not None:
            setattr(params, attr, value)
            params.given.add(attr)
    return params


def main(argv):
    ap = argparse.ArgumentParser(description="Model of the chain's numeric rules.")
    sub = ap.add_subparsers(dest="cmd", required=True)

    p = sub.add_parser("rules")
    p.add_argument("file")
    p.add_argument("--grace", default="0,10,100")
    p.add_argument("--fee-weights", default="1500,3000,150000")
    p.add_argument("--check-fee", default="")
    add_param_options(p)

    p = sub.add_parser("recalc")
    p.add_argument("file")
    p.add_argument("--start", type=int)
    p.add_argument("--difficulty-checkpoints", default="")
    add_param_options(p)

    p = sub.add_parser("check-fee")
    p.add_argument("file")
    p.add_argument("height", type=int)
    p.add_argument("tx_weight", type=int)
    p.add_argument("fee", type=int)
    add_param_options(p)

    p = sub.add_parser("dynamic-base-fee")
    p.add_argument("block_reward", type=int)
    p.add_argument("median_weight", type=int)
    p.add_argument("version", type=int)

    p = sub.add_parser("gen")
    p.add_argument("--seed", type=int, required=True)
    p.add_argument("--blocks", type=int, required=True)
    p.add_argument("--forks")
    p.add_argument("--long-term-window", type=int)
    p.add_argument("--drift")

    p = sub.add_parser("coverage")
    p.add_argument("file")
    add_param_options(p)

    sub.add_parser("selftest")

    args = ap.parse_args(argv)
    out = sys.stdout
    try:
        if args.cmd == "selftest":
            return selftest()
        if args.cmd == "dynamic-base-fee":
            out.write("%d\n" % dynamic_base_fee(args.block_reward, args.median_weight,
                                                 args.version))
            return 0
        if args.cmd == "gen":
            drift = None
            if args.drift:
                a, _, b = args.drift.partition(":")
                drift = (int(a), int(b))
            forks = parse_forks(args.forks) if args.forks else None
            params, rows = generate(args.seed, args.blocks, forks,
                                    args.long_term_window, drift)
            write_description(params, rows, out,
                              "chain_rules_model.py gen --seed %d --blocks %d"
                              % (args.seed, args.blocks))
            return 0
        params = params_from(args)
        rows = load(args.file, params)
        if args.cmd == "rules":
            run_rules(rows, params, parse_list(args.grace), parse_list(args.fee_weights),
                      parse_pairs(args.check_fee), out)
        elif args.cmd == "recalc":
            chain, _ = replay(rows, params)
            start, drift, corrected = chain.recalculate_difficulties(
                args.start, parse_pairs(args.difficulty_checkpoints))
            for h in range(chain.height()):
                after = chain.cumulative[h]
                if drift is not None and h >= drift:
                    after = corrected[h - drift]
                out.write("%d %d %d\n" % (h, chain.cumulative[h], after))
            out.write("# recalculate_difficulties start %d drift_start %s returns %d\n"
                      % (start, "-" if drift is None else drift, len(corrected)))
        elif args.cmd == "check-fee":
            if not 0 <= args.height < len(rows):
                raise RuleError("height %d outside the chain" % args.height)
            chain, _ = replay(rows[:args.height + 1], params)
            out.write("%s %d\n" % ("true" if chain.check_fee(args.tx_weight, args.fee)
                                   else "false", chain.min_fee(args.tx_weight)))
        elif args.cmd == "coverage":
            hits = coverage_hits(rows, params)
            for b in ALL_BRANCHES:
                out.write("%8d  %s\n" % (hits[b], b))
            missing = [b for b in ALL_BRANCHES if not hits[b]]
            out.write("# missing %d\n" % len(missing))
        return 0
    except RuleError as e:
        sys.stderr.write("error: %s\n" % e)
        return 2
    except (OSError, ValueError) as e:
        sys.stderr.write("error: %s\n" % e)
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
