#!/usr/bin/python3
"""An independent model of a transaction's extra field, written from the
field layouts alone, and a generator of random extras to compare with.

usage: tx_extra_oracle.py SEED COUNT
       tx_extra_oracle.py --given HEX...   (the extras given, "-" for an empty one)

Prints one line per extra (COUNT random ones, or those given), each with six
space-separated columns:
  extra          hex of the generated extra ("-" when empty)
  parse          "ok" or "fail", then ":" and the fields read (even on failure)
  sorted         hex of the strict sort, or "fail"
  sorted_partial hex of the sort that keeps unreadable bytes, or "fail"
  without_nonce  hex of the extra with every nonce removed, or "fail"
  pub_key        hex of the first pub key field, 64 zeros when none

Fields print as pad.SIZE, pk.HEX, nonce.HEX, mm.DEPTH.HEX, apk.HEX+HEX..
(apk. alone when empty) and mg.HEX; "-" stands for an empty byte string.
"""
import random
import sys

PAD, PUBKEY, NONCE, MM, ADDITIONAL, MINERGATE = 0x00, 0x01, 0x02, 0x03, 0x04, 0xDE


class Bad(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def left(self):
        return len(self.data) - self.pos

    def take(self, n):
        if self.left() < n:
            raise Bad()
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def varint(self):
        # 7-bit groups, lowest first; the tenth byte may only be 0 or 1; a
        # zero byte after the first is refused; an input that ends on a byte
        # with the high bit set gives what was read so far.
        if self.left() == 0:
            raise Bad()
        value, shift, first = 0, 0, True
        while True:
            b = self.data[self.pos]
            self.pos += 1
            if shift + 7 >= 64 and b >= (1 << (64 - shift)):
                raise Bad()
            if b == 0 and not first:
                raise Bad()
            value |= (b & 0x7F) << shift
            if not (b & 0x80):
                return value
            if self.left() == 0:
                return value
            first = False
            shift += 7

    def string(self):
        n = self.varint()
        if n > self.left():
            raise Bad()
        return self.take(n)


def varint_bytes(v):
    out = bytearray()
    while v >= 0x80:
        out.append((v & 0x7F) | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def read_field(r):
    tag = r.take(1)[0]
    if tag == PUBKEY:
        return ("pk", r.take(32))
    if tag == PAD:
        size = 1
        while r.left():
            if r.take(1)[0] != 0:
                raise Bad()
            size += 1
            if size == 256:
                raise Bad()
        return ("pad", size)
    if tag == NONCE:
        s = r.string()
        if len(s) > 255:
            raise Bad()
        return ("nonce", s)
    if tag == MM:
        inner = Reader(r.string())
        depth = inner.varint()
        if inner.left() != 32:
            raise Bad()
        return ("mm", depth, inner.take(32))
    if tag == ADDITIONAL:
        count = r.varint()
        if count > r.left():
            raise Bad()
        return ("apk", [r.take(32) for _ in range(count)])
    if tag == MINERGATE:
        return ("mg", r.string())
    raise Bad()


def write_field(f):
    kind = f[0]
    if kind == "pk":
        return bytes([PUBKEY]) + f[1]
    if kind == "pad":
        return bytes([PAD]) + bytes(max(f[1] - 1, 0))
    if kind == "nonce":
        return bytes([NONCE]) + varint_bytes(len(f[1])) + f[1]
    if kind == "mm":
        body = varint_bytes(f[1]) + f[2]
        return bytes([MM]) + varint_bytes(len(body)) + body
    if kind == "apk":
        return bytes([ADDITIONAL]) + varint_bytes(len(f[1])) + b"".join(f[1])
    if kind == "mg":
        return bytes([MINERGATE]) + varint_bytes(len(f[1])) + f[1]
    raise AssertionError(kind)


def read_all(extra):
    """(complete, fields, bytes consumed by the fields read)"""
    r = Reader(extra)
    fields, consumed = [], 0
    try:
        while r.left():
            fields.append(read_field(r))
            consumed = r.pos
    except Bad:
        return False, fields, consumed
    return True, fields, consumed


SORT_ORDER = ["pk", "apk", "nonce", "mm", "mg", "pad"]


def sort_extra(extra, partial):
    if not extra:
        return b""
    complete, fields, consumed = read_all(extra)
    if not complete and not partial:
        return None
    out = b"".join(write_field(f) for kind in SORT_ORDER for f in fields if f[0] == kind)
    if partial:
        out += extra[consumed:]
    return out


def remove_nonce(extra):
    complete, fields, _ = read_all(extra)
    if not complete:
        return None
    return b"".join(write_field(f) for f in fields if f[0] != "nonce")


def hx(b):
    return b.hex() if b else "-"


def show(f):
    kind = f[0]
    if kind == "pad":
        return "pad.%d" % f[1]
    if kind == "mm":
        return "mm.%d.%s" % (f[1], hx(f[2]))
    if kind == "apk":
        return "apk." + "+".join(k.hex() for k in f[1])
    return "%s.%s" % (kind, hx(f[1]))


# Generator: well-formed fields, then damage of several kinds.
def random_field(rng):
    kind = rng.choice(["pk", "nonce", "mm", "apk", "mg", "unknown"])
    if kind == "pk":
        return bytes([PUBKEY]) + rng.randbytes(32)
    if kind == "nonce":
        n = rng.choice([0, 1, 8, 32, 33, 127, 128, 255, 256, 300])
        return bytes([NONCE]) + varint_bytes(n) + rng.randbytes(n)
    if kind == "mm":
        depth = rng.choice([0, 1, 31, 127, 128, 2 ** 40, 2 ** 64 - 1])
        body = varint_bytes(depth) + rng.randbytes(rng.choice([32, 32, 32, 31, 33]))
        return bytes([MM]) + varint_bytes(len(body)) + body
    if kind == "apk":
        count = rng.choice([0, 1, 2, 3])
        return bytes([ADDITIONAL]) + varint_bytes(count) + rng.randbytes(32 * count)
    if kind == "mg":
        n = rng.choice([0, 1, 5, 40, 200])
        return bytes([MINERGATE]) + varint_bytes(n) + rng.randbytes(n)
    return bytes([rng.choice([0x05, 0x7F, 0x80, 0xDD, 0xDF, 0xFF])]) + rng.randbytes(rng.randrange(4))


def random_extra(rng):
    parts = [random_field(rng) for _ in range(rng.randrange(5))]
    if rng.random() < 0.3:
        parts.append(bytes([PAD]) + bytes(rng.choice([0, 1, 100, 254, 255])))
    extra = bytearray(b"".join(parts))
    damage = rng.random()
    if extra and damage < 0.15:
        del extra[rng.randrange(len(extra)):]
    elif extra and damage < 0.3:
        extra[rng.randrange(len(extra))] ^= 1 << rng.randrange(8)
    elif damage < 0.4:
        extra += rng.choice([b"\x02\x80\x00", b"\x02\x85", b"\x04\xff\xff\xff\xff\x0f", b"\x00\x00\x01",
                             b"\x03\x80", b"\xde\x05ab", b"\x04\x80", b"\xde\x80"])
    return bytes(extra)


def report(extra):
    complete, fields, _ = read_all(extra)
    strict = sort_extra(extra, False)
    partial = sort_extra(extra, True)
    removed = remove_nonce(extra) if extra else b""
    pk = next((f[1] for f in fields if f[0] == "pk"), bytes(32))
    print(" ".join([
        hx(extra),
        ("ok:" if complete else "fail:") + ",".join(show(f) for f in fields),
        "fail" if strict is None else hx(strict),
        "fail" if partial is None else hx(partial),
        "fail" if removed is None else hx(removed),
        pk.hex(),
    ]))


def main():
    if sys.argv[1] == "--given":
        for text in sys.argv[2:]:
            report(b"" if text == "-" else bytes.fromhex(text))
        return
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    for _ in range(count):
        report(random_extra(rng))


if __name__ == "__main__":
    main()
