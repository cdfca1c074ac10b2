#!/usr/bin/python3
"""A model of the block download queue, written from its rules alone.

Reads operations, one per line, from the file named by the only argument and
prints one line per operation. Block ids, connections and times are small
integers; a list is comma-separated, "-" when empty. Operations:

  new                                  start over with an empty queue
  sched H COUNT CONN TIME              scheduled span
  fill H NBLOCKS CONN RATE SIZE        filled span of NBLOCKS entries
  pop H                                remove the span at H, print its ids
  attach H CONN IDS
  flushc CONN ALL                      flush a connection's (scheduled) spans
  flusho CONNS                         flush scheduled spans of dead connections
  upto CONN H                          remove a connection's spans up to H
  reserve FIRST LAST MAX CONN PRUNED LSEED PSEED CHAIN TIME IDS
  reset TIME                           restamp the scheduled head span
  missing H | req ID | has ID | heightof ID | head | next FILLED | headat H
  bytes | filled | speed CONN | overview H | dump
"""
import struct
import sys

U64 = (1 << 64) - 1
MIN_TIME = "min"

# Pruning: stripes of 4096 blocks, 2^log_stripes stripes per cycle, the last
# 5500 blocks of the chain kept by every node. A seed holds stripe - 1 in its
# low 7 bits and log2 of the stripe count in bits 7 to 9; 0 keeps everything.
STRIPE_SIZE = 4096
TIP_BLOCKS = 5500
MAX_HEIGHT = 500000001


def seed_stripe(seed):
    return 0 if seed == 0 else (seed & 0x7F) + 1


def seed_log_stripes(seed):
    return (seed >> 7) & 7


def height_stripe(height, chain, log_stripes):
    if height + TIP_BLOCKS >= chain:
        return 0
    return (height // STRIPE_SIZE) % (1 << log_stripes) + 1


def has_unpruned_block(height, chain, seed):
    if seed == 0:
        return True
    stripe = height_stripe(height, chain, seed_log_stripes(seed))
    return stripe == 0 or stripe == seed_stripe(seed)


def next_unpruned_height(height, chain, seed):
    if height > MAX_HEIGHT or chain > MAX_HEIGHT:
        return height
    if seed == 0 or height + TIP_BLOCKS >= chain:
        return height
    log_stripes = seed_log_stripes(seed) or 3
    cycle_len = STRIPE_SIZE << log_stripes
    wanted = seed & 0x7F
    # First candidate: the seed's stripe in this cycle, else in the next one.
    h = height
    while True:
        if (h // STRIPE_SIZE) % (1 << log_stripes) == wanted:
            break
        h = (h // STRIPE_SIZE + 1) * STRIPE_SIZE
    if h > height and h + TIP_BLOCKS > chain:
        return chain - TIP_BLOCKS
    assert h - height < cycle_len
    return h


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


class Span:
    def __init__(self, start, nblocks, conn, time, blocks=0, rate=0.0, size=0):
        self.start = start
        self.hashes = []
        self.blocks = blocks  # number of entries; 0 while scheduled
        self.conn = conn
        self.nblocks = nblocks
        self.rate = f32(rate)
        self.size = size
        self.time = time

    def filled(self):
        return self.blocks > 0

    def copy(self):
        s = Span(self.start, self.nblocks, self.conn, self.time, self.blocks, self.rate, self.size)
        s.hashes = list(self.hashes)
        return s


class Queue:
    def __init__(self):
        self.spans = {}
        self.requested = set()
        self.downloaded = {}

    def ordered(self):
        return [self.spans[k] for k in sorted(self.spans)]

    def insert(self, span):
        if span.start not in self.spans:
            self.spans[span.start] = span

    def erase(self, span):
        for h in span.hashes:
            self.requested.discard(h)
            self.downloaded.pop(h, None)
        del self.spans[span.start]

    def sched(self, h, count, conn, time):
        if count == 0:
            return "error Empty span"
        self.insert(Span(h, count, conn, time))
        return "ok"

    def fill(self, h, n, conn, rate, size):
        found, ids = self.pop(h)
        self.insert(Span(h, n, conn, MIN_TIME, n, rate, size))
        if found:
            for i, hid in enumerate(ids):
                self.requested.add(hid)
                if hid not in self.downloaded:
                    self.downloaded[hid] = h + i
            self.attach(h, conn, ids)
        return "ok"

    def pop(self, h):
        for s in self.ordered():
            if s.start == h:
                ids = list(s.hashes)
                self.erase(s)
                return True, ids
        return False, []

    def attach(self, h, conn, ids):
        for s in self.ordered():
            if s.start == h and s.conn == conn:
                c = s.copy()
                self.erase(s)
                c.hashes = list(ids)
                self.requested.update(ids)
                self.insert(c)
                return True
        return False

    def flushc(self, conn, all_spans):
        for s in self.ordered():
            if s.conn == conn and (all_spans or not s.filled()):
                self.erase(s)

    def flusho(self, live):
        for s in self.ordered():
            if not s.filled() and s.conn not in live:
                self.erase(s)

    def upto(self, conn, h):
        for s in self.ordered():
            if s.conn == conn and s.start <= h:
                self.erase(s)

    def reserve(self, first, last, mx, conn, pruned, lseed, pseed, chain, time, ids):
        n = len(ids)
        if last < first or mx == 0:
            return (0, 0)
        if n > last:
            return (0, 0)
        base = last - n + 1
        start = base
        i = 0
        while i < n and ids[i] in self.requested:
            start += 1
            i += 1
        if not pruned:
            nxt = next_unpruned_height(start, chain, pseed)
            if start < nxt < start + 4096:
                start = nxt
        if start > last:
            return (0, 0)
        i = start - base
        while i < n and ids[i] in self.requested:
            start += 1
            i += 1
        local_full = pruned and has_unpruned_block(start, chain, lseed)
        taken = []
        height = start
        while i < n:
            if pruned:
                if has_unpruned_block(height, chain, lseed) != local_full:
                    break
            elif not has_unpruned_block(height, chain, pseed):
                break
            taken.append(ids[i])
            i += 1
            height += 1
            if len(taken) >= mx:
                break
        if not taken:
            return (0, 0)
        # One span per start height: one already there stays, and nothing
        # is reserved.
        if start in self.spans:
            return (0, 0)
        self.sched(start, len(taken), conn, time)
        self.attach(start, conn, taken)
        return (start, len(taken))

    def reset(self, time):
        spans = self.ordered()
        if spans and not spans[0].filled():
            spans[0].time = time

    def missing(self, h):
        result = h
        for s in self.ordered():
            if (s.start + s.nblocks - 1) & U64 < h:
                continue
            if s.start > result:
                break
            result = max(result, s.start + s.nblocks)
        return result

    def speed(self, conn):
        rates = {}
        for s in self.ordered():
            if not s.filled():
                continue
            if s.conn in rates:
                rates[s.conn] = f32(f32(rates[s.conn] + s.rate) * 0.5)
            else:
                rates[s.conn] = s.rate
        best = 0.0
        for r in rates.values():
            best = max(best, r)
        own = rates.get(conn, -1.0)
        if own > 0 and best != 0:
            return f32(own / best)
        return 1.0

    def overview(self, h):
        spans = self.ordered()
        if not spans:
            return "[]"
        text = "["
        expected = h
        for s in spans:
            if s.start < expected:
                text += "<"
                continue
            if s.start > expected:
                text += "_" * max(1, (s.start - expected) // (s.nblocks or 1))
            if not s.filled():
                text += "."
            elif s.start == h:
                text += "m"
            else:
                text += "o"
            expected = s.start + s.nblocks
        return text + "]"

    def dump(self):
        parts = []
        for s in self.ordered():
            parts.append("%d:%d:%d:%d:%s:%.9g:%d:%s" % (s.start, s.nblocks, s.blocks, s.conn, ids_text(s.hashes),
                                                      s.rate, s.size, s.time))
        parts.append("R=" + ids_text(sorted(self.requested)))
        parts.append("D=" + (",".join("%d@%d" % (k, self.downloaded[k]) for k in sorted(self.downloaded)) or "-"))
        return " ".join(parts)


def ids_of(text):
    return [] if text == "-" else [int(x) for x in text.split(",")]


def ids_text(ids):
    return ",".join(str(x) for x in ids) or "-"


def run(line, q):
    w = line.split()
    op, a = w[0], [x for x in w[1:]]
    if op == "sched":
        return q.sched(int(a[0]), int(a[1]), int(a[2]), a[3])
    if op == "fill":
        return q.fill(int(a[0]), int(a[1]), int(a[2]), float(a[3]), int(a[4]))
    if op == "pop":
        found, ids = q.pop(int(a[0]))
        return "true " + ids_text(ids) if found else "false"
    if op == "attach":
        return "true" if q.attach(int(a[0]), int(a[1]), ids_of(a[2])) else "false"
    if op == "flushc":
        q.flushc(int(a[0]), a[1] == "1")
        return "ok"
    if op == "flusho":
        q.flusho(set(ids_of(a[0])))
        return "ok"
    if op == "upto":
        q.upto(int(a[0]), int(a[1]))
        return "ok"
    if op == "reserve":
        n = [int(x) for x in a[:8]]
        start, count = q.reserve(n[0], n[1], n[2], n[3], n[4] == 1, n[5], n[6], n[7], a[8], ids_of(a[9]))
        return "%d %d" % (start, count)
    if op == "reset":
        q.reset(a[0])
        return "ok"
    if op == "missing":
        return str(q.missing(int(a[0])))
    if op == "req":
        return "true" if int(a[0]) in q.requested else "false"
    if op == "has":
        return "true" if int(a[0]) in q.downloaded else "false"
    if op == "heightof":
        return str(q.downloaded.get(int(a[0]), U64))
    if op == "head":
        spans = q.ordered()
        if not spans or spans[0].filled():
            return "0 0"
        s = spans[0]
        return "%d %d %s %d %s" % (s.start, s.nblocks, ids_text(s.hashes), s.conn, s.time)
    if op == "next":
        want_filled = a[0] == "1"
        for s in q.ordered():
            if want_filled and not s.filled():
                continue
            return "true %d %d %d" % (s.start, s.blocks, s.conn)
        return "false"
    if op == "headat":
        spans = q.ordered()
        if not spans or spans[0].start > int(a[0]):
            return "false"
        s = spans[0]
        return "true %d %s %d" % (1 if s.filled() else 0, s.time, s.conn)
    if op == "bytes":
        return str(sum(s.size for s in q.spans.values()))
    if op == "filled":
        return str(sum(1 for s in q.spans.values() if s.filled()))
    if op == "speed":
        return "%.9g" % q.speed(int(a[0]))
    if op == "overview":
        return q.overview(int(a[0]))
    if op == "dump":
        return q.dump()
    raise ValueError("unknown operation " + op)


def main():
    q = Queue()
    with open(sys.argv[1]) as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            if line == "new":
                q = Queue()
                print("ok")
                continue
            print(run(line, q))


if __name__ == "__main__":
    main()
