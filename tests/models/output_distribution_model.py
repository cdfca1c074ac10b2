#!/usr/bin/python3
"""An independent model of the node's output distribution cache, driven by
the same scripted chain as the C++ test.

Input (one command a line):
  push <id> <outputs of amount 0> <of every other>   a block on top
  pop                                                  the top block leaves
  ask <amount> <from> <to> <cumulative 0|1>            one distribution call,
                                                       with the chain height
                                                       as it stands
Output, one line per "ask":
  calls=<amount>:<from>:<to>,... result=none | error | <start> <base> <values...>

The provider is the test's scripted chain (the same rules on both sides):
running totals of the amount from the from height through the to height,
start height = from, base = the total below it; it refuses a range past
the top or a to height below the from height. Amount 7 returns one
surplus entry, so that trimming shows. A height past the top has no id.

Also: "selftest" checks the worked examples below.
"""
import sys

ROLLBACK = 10
ZERO = "0" * 64


class Chain:
    def __init__(self):
        self.ids = []
        self.counts = []  # per block: (outputs of amount 0, outputs of every other amount)
        self.calls = []

    def hash_at(self, height):
        if height >= len(self.ids):
            raise LookupError("no block at %d" % height)
        return self.ids[height]

    def totals(self, amount, upto):
        total = 0
        for h in range(upto + 1):
            total += self.counts[h][0 if amount == 0 else 1]
        return total

    def provider(self, amount, frm, to):
        self.calls.append("%d:%d:%d" % (amount, frm, to))
        if to >= len(self.ids) or to < frm:
            return None
        base = self.totals(amount, frm - 1) if frm > 0 else 0
        values = [self.totals(amount, h) for h in range(frm, to + 1)]
        if amount == 7:
            values.append(values[-1] + 1)
        return (frm, values, base)


class Cache:
    def __init__(self):
        self.cached = False
        self.frm = 0
        self.to = 0
        self.start = 0
        self.base = 0
        self.values = []
        self.m10 = ZERO
        self.top = ZERO

    def get(self, chain, amount, frm, to, cumulative, chain_height):
        top_now = chain.hash_at(self.to) if self.to < chain_height else ZERO
        result = None
        if amount == 0 and self.cached and frm == self.frm and to == self.to and top_now == self.top:
            result = (self.start, list(self.values), self.base)
        else:
            extend = amount == 0 and self.cached and frm == self.frm and to > self.to and top_now == self.top
            if not extend and amount == 0 and self.cached and frm == self.frm \
                    and self.to - frm >= ROLLBACK and to > self.to - ROLLBACK:
                below = chain.hash_at(self.to - ROLLBACK)
                if below == self.m10:
                    if len(self.values) < ROLLBACK:
                        return None
                    self.to -= ROLLBACK
                    self.top = below
                    self.m10 = ZERO
                    del self.values[-ROLLBACK:]
                    extend = True
            if extend:
                got = chain.provider(0, self.to + 1, to)
                if got is None:
                    return None
                start, values, base = self.start, self.values + got[1], self.base
            else:
                got = chain.provider(amount, frm, to)
                if got is None:
                    return None
                start, values, base = got
            if to > 0 and to >= frm:
                offset = max(frm, start)
                if offset <= to and to - offset + 1 < len(values):
                    values = values[:to - offset + 1]
            if amount == 0:
                top = chain.hash_at(to)
                m10 = chain.hash_at(to - ROLLBACK) if to >= ROLLBACK else ZERO
                self.frm, self.to, self.top, self.m10 = frm, to, top, m10
                self.values, self.start, self.base, self.cached = list(values), start, base, True
            result = (start, list(values), base)
        start, values, base = result
        if not cumulative and values:
            values = [values[0] - base] + [values[i] - values[i - 1] for i in range(1, len(values))]
            values = [v % (1 << 64) for v in values]
        return (start, values, base)


def run(lines):
    chain, cache, out = Chain(), Cache(), []
    for line in lines:
        words = line.split()
        if not words:
            continue
        if words[0] == "push":
            chain.ids.append(words[1])
            chain.counts.append((int(words[2]), int(words[3])))
        elif words[0] == "pop":
            chain.ids.pop()
            chain.counts.pop()
        elif words[0] == "ask":
            amount, frm, to, cumulative = (int(w) for w in words[1:5])
            chain.calls = []
            try:
                got = cache.get(chain, amount, frm, to, cumulative == 1, len(chain.ids))
                shown = "none" if got is None else " ".join(str(v) for v in [got[0], got[2]] + got[1])
            except LookupError:
                shown = "error"
            out.append("calls=%s result=%s" % (",".join(chain.calls), shown))
    return out


def selftest():
    ids = ["%064x" % (n + 1) for n in range(40)]
    script = ["push %s 2 1" % i for i in ids[:30]]
    script += ["ask 0 5 29 1", "ask 0 5 29 1", "ask 0 5 29 0"]
    got = run(script)
    # First call computes, the repeats are served from memory.
    assert got[0].startswith("calls=0:5:29 result=5 10 12 14"), got[0]
    assert got[1].startswith("calls= result=5 10 12"), got[1]
    assert got[2].startswith("calls= result=5 10 2 2 2"), got[2]
    # Two more blocks: only they are fetched.
    got = run(script[:31] + ["push %s 2 1" % ids[30], "push %s 2 1" % ids[31], "ask 0 5 31 1"])
    assert got[1].startswith("calls=0:30:31 "), got[1]
    # The top replaced: ten entries dropped and fetched again.
    got = run(script[:31] + ["pop", "push %s 5 1" % ids[35], "ask 0 5 29 1"])
    assert got[1].startswith("calls=0:20:29 "), got[1]
    assert got[1].endswith(" 58 63"), got[1]
    # A surplus entry is cut off.
    got = run(script[:30] + ["ask 7 0 3 1"])
    assert got[0] == "calls=7:0:3 result=0 0 1 2 3 4", got[0]
    print("ok")


def main():
    if sys.argv[1:] == ["selftest"]:
        selftest()
        return
    with open(sys.argv[1]) as f:
        for line in run(f.read().splitlines()):
            print(line)


if __name__ == "__main__":
    main()
