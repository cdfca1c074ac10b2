#!/usr/bin/python3
"""Model of the slow hash's height-chosen random program (variants 4 and up):
the generator that draws it from BLAKE-256 bytes of the height while it
schedules it on a three-unit processor model, and its interpreter.

Usage:
  variant4_program_model.py programs <seed> <height>...
      For each height prints one line:
        <height> <count> <records> <registers in> <registers out>
      <records> is the program up to and including its RET, each record as
      16 hex digits (bytes opcode, dst, src, 0, then C as a 32-bit number),
      joined by ","; <registers in> are nine 32-bit words (8 hex digits each,
      joined by ",") drawn from a generator seeded with <seed> and the
      height; <registers out> the nine words after running the program.
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from final_hash_models import blake256  # noqa: E402

M32 = 0xFFFFFFFF
MUL, ADD, SUB, ROR, ROL, XOR, RET = range(7)
# per opcode: (latency, ideal latency, units)
FIGURES = {MUL: (3, 3, 1), ADD: (2, 1, 3), SUB: (1, 1, 3), ROR: (2, 1, 3), ROL: (2, 1, 3), XOR: (1, 1, 3)}
TARGET = 45


class Bytes:
    def __init__(self, height):
        buf = bytearray(32)
        buf[0:8] = height.to_bytes(8, "little")
        buf[20] = 0xDA
        self.buf = bytes(buf)
        self.pos = 32

    def take(self, n):
        if self.pos + n > 32:
            self.buf = blake256(self.buf)
            self.pos = 0
        out = self.buf[self.pos:self.pos + n]
        self.pos += n
        return out


def attempt(rnd):
    lat = [0] * 9
    ideal = [0] * 9
    last = [0, 1, 2, 3] + [0xFFFFFF] * 5
    busy = [[False] * 3 for _ in range(TARGET + 1)]
    rotated = [False] * 4
    rotations = rejections = draws = 0
    prog = []
    r8 = False
    while min(lat[:4]) < TARGET and rejections < 64:
        if draws == 256:
            break
        draws += 1
        c = rnd.take(1)[0]
        sel = c & 7
        if sel <= 2:
            op = MUL
        elif sel == 3:
            op = ADD
        elif sel == 4:
            op = SUB
        elif sel == 5:
            op = ROR if rnd.take(1)[0] < 0x80 else ROL
        else:
            op = XOR
        a, b = (c >> 3) & 3, c >> 5
        if op in (ADD, SUB, XOR) and a == b:
            b = 8
        rot = op in (ROR, ROL)
        if rot and rotated[a]:
            continue
        if op != MUL and (last[a] & 0xFFFF00) == (op << 8) + ((last[b] & 0xFF) << 16):
            continue
        latency, ideal_latency, units = FIGURES[op]
        t = max(lat[a], lat[b])
        unit = None
        while t < TARGET and unit is None:
            for u in reversed(range(units)):
                if busy[t][u] or (op == ADD and busy[t + 1][u]) or (rot and t < 2 * rotations):
                    continue
                unit = u
                break
            if unit is None:
                t += 1
        if t > lat[a] + 7:
            continue
        if t + latency > TARGET:
            rejections += 1
            continue
        rotations += rot
        busy[t][unit] = True
        if op == ADD:
            busy[t + 1][unit] = True
        lat[a] = t + latency
        ideal[a] = max(ideal[a], ideal[b]) + ideal_latency
        rotated[a] = rot
        last[a] = len(prog) + (op << 8) + ((last[b] & 0xFF) << 16)
        r8 |= b == 8
        prog.append([op, a, b, int.from_bytes(rnd.take(4), "little") if op == ADD else 0])
        if len(prog) == 60:
            break
    p = len(prog)
    while len(prog) < 70 and max(ideal[:4]) < TARGET:
        lo = min(range(4), key=lambda i: (ideal[i], i))
        hi = max(range(4), key=lambda i: (ideal[i], -i))
        op = (ROR, MUL, MUL)[(len(prog) - p) % 3]
        ideal[lo] = ideal[hi] + FIGURES[op][1]
        prog.append([op, lo, hi, 0])
    return prog, r8


def generate(height):
    rnd = Bytes(height)
    while True:
        prog, r8 = attempt(rnd)
        if r8 and 60 <= len(prog) <= 70:
            return prog + [[RET, 0, 0, 0]]


def run(prog, regs):
    r = list(regs)
    for op, d, s, c in prog:
        x, y = r[d], r[s]
        if op == RET:
            break
        if op == MUL:
            x = x * y
        elif op == ADD:
            x = x + y + c
        elif op == SUB:
            x = x - y
        elif op == XOR:
            x = x ^ y
        else:
            n = y % 32
            if op == ROL:
                n = (32 - n) % 32
            x = ((x >> n) | (x << (32 - n))) & M32
        r[d] = x & M32
    return r


def main():
    if sys.argv[1] != "programs":
        sys.exit(__doc__)
    seed = int(sys.argv[2])
    for height in map(int, sys.argv[3:]):
        prog = generate(height)
        rng = random.Random("%d/%d" % (seed, height))
        regs = [rng.getrandbits(32) for _ in range(9)]
        print(height, len(prog) - 1,
              ",".join("%02x%02x%02x%02x%08x" % (op, d, s, 0, c) for op, d, s, c in prog),
              ",".join("%08x" % v for v in regs),
              ",".join("%08x" % v for v in run(prog, regs)))


if __name__ == "__main__":
    main()
