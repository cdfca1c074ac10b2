"""Replays a sequence of ledger operations on one client with Python's
unbounded integers and clamps only where the ledger promises to: balances and
totals stay within [0, 2^64 - 1].

Input lines: "cphf N" (credits per accepted hash; starts a new client),
"adjust D", "charge P", "credit", "penalty". For every operation line it prints
"balance credits_total credits_used" after it.
"""
import sys

TOP = 2**64 - 1
PENALTY_FACTOR = 20


def clamp(v):
    return max(0, min(TOP, v))


def main():
    balance = total = used = cphf = 0
    for line in open(sys.argv[1]):
        words = line.split()
        if not words:
            continue
        op = words[0]
        if op == "cphf":
            cphf = int(words[1])
            balance = total = used = 0
            continue
        if op == "adjust":
            balance = clamp(balance + int(words[1]))
        elif op == "charge":
            price = int(words[1])
            if balance >= price:
                balance -= price
                used = clamp(used + price)
        elif op == "credit":
            balance = clamp(balance + cphf)
            total = clamp(total + cphf)
        elif op == "penalty":
            balance = clamp(balance - PENALTY_FACTOR * cphf)
        else:
            raise SystemExit("unknown operation " + op)
        print(balance, total, used)


if __name__ == "__main__":
    main()
