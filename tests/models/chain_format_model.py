#!/usr/bin/python3
"""An independent reader and writer of the binary transaction and block format,
with the transaction and block hashes, for the format tests.

Input: a file with one object per line, "tx <hex>" or "block <hex>".
Output, one line per object:
  tx <rewritten hex> <prefix hash> <transaction hash>
  block <rewritten hex> <hashing blob hex> <block hash>
  refused <reason>
Hashes are keccak-256 with the original padding (pycryptodome's keccak).
The historic-block rule is left to the C++ tests; blocks here must have one
miner input at another height.

  chain_format_model.py FILE
  chain_format_model.py --block-hash HEX   hash of one block blob, printed
  chain_format_model.py --blob-hash HEX    keccak of the bytes, printed
"""
import sys

from Cryptodome.Hash import keccak


def H(data):
    return keccak.new(digest_bits=256, data=data).digest()


class Refused(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def left(self):
        return len(self.data) - self.pos

    def raw(self, n):
        if n > self.left():
            raise Refused("short")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def varint(self, bits=64):
        value, shift, first = 0, 0, True
        while True:
            if self.left() == 0:
                if first:
                    raise Refused("varint without bytes")
                return value
            b = self.data[self.pos]
            self.pos += 1
            if shift + 7 >= bits and (b >> (bits - shift)) != 0:
                raise Refused("varint overflow")
            if b == 0 and not first:
                raise Refused("varint empty group")
            value |= (b & 0x7F) << shift
            if b & 0x80 == 0:
                return value
            shift += 7
            first = False

    def count(self, maximum=None):
        n = self.varint()
        if n > self.left() or (maximum is not None and n > maximum):
            raise Refused("count")
        return n


def varint(v):
    out = bytearray()
    while v >= 0x80:
        out.append((v & 0x7F) | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


# Objects are kept as nested lists of encoded pieces so that the writer is a
# plain concatenation in the order of the layout, independent of the reader.

def read_prefix(r):
    version = r.varint()
    if version not in (1, 2):
        raise Refused("version")
    unlock = r.varint()
    n_in = r.count(31250)
    vin, ring_total = [], 0
    for i in range(n_in):
        tag = r.raw(1)[0]
        if tag == 0xFF:
            vin.append(("gen", r.varint()))
            if i != 0:
                raise Refused("gen after first")
        elif tag == 0x02:
            amount = r.varint()
            k = r.count(31250)
            offsets = [r.varint() for _ in range(k)]
            image = r.raw(32)
            if vin and vin[0][0] == "gen":
                raise Refused("key after gen")
            vin.append(("key", amount, offsets, image))
            ring_total += k
            if ring_total >= 31250:
                raise Refused("ring members")
        elif tag in (0x00, 0x01):
            raise Refused("script input")
        else:
            raise Refused("input tag")
    miner_like = n_in == 0 or (n_in == 1 and vin[0][0] == "gen")
    n_out = r.count(3125000 if miner_like else 31250)
    vout = []
    for _ in range(n_out):
        amount = r.varint()
        tag = r.raw(1)[0]
        if tag == 0x00:
            keys = [r.raw(32) for _ in range(r.count())]
            script = r.raw(r.count())
            vout.append((amount, tag, keys, script))
        elif tag in (0x01, 0x02):
            vout.append((amount, tag, r.raw(32)))
        elif tag == 0x03:
            vout.append((amount, tag, r.raw(32), r.raw(1)))
        else:
            raise Refused("output tag")
    extra = r.raw(r.count())
    return dict(version=version, unlock=unlock, vin=vin, vout=vout, extra=extra)


def write_prefix(p):
    out = varint(p["version"]) + varint(p["unlock"]) + varint(len(p["vin"]))
    for i in p["vin"]:
        if i[0] == "gen":
            out += b"\xff" + varint(i[1])
        else:
            out += b"\x02" + varint(i[1]) + varint(len(i[2])) + b"".join(varint(o) for o in i[2]) + i[3]
    out += varint(len(p["vout"]))
    for o in p["vout"]:
        out += varint(o[0]) + bytes([o[1]])
        if o[1] == 0:
            out += varint(len(o[2])) + b"".join(o[2]) + varint(len(o[3])) + o[3]
        else:
            out += b"".join(o[2:])
    out += varint(len(p["extra"])) + p["extra"]
    return out


def fixed_list(r, n, size):
    if n and r.left() // n < size:
        raise Refused("context length")
    return [r.raw(size) for _ in range(n)]


def read_base(r, n_in, n_out):
    t = r.raw(1)[0]
    if t == 0:
        return dict(type=0)
    if t > 6:
        raise Refused("rct type")
    fee = r.varint()
    pseudo = fixed_list(r, n_in, 32) if t == 2 else []
    ecdh = fixed_list(r, n_out, 8 if t >= 4 else 64)
    outpk = fixed_list(r, n_out, 32)
    return dict(type=t, fee=fee, pseudo=pseudo, ecdh=ecdh, outpk=outpk)


def write_base(b):
    if b["type"] == 0:
        return b"\x00"
    return bytes([b["type"]]) + varint(b["fee"]) + b"".join(b["pseudo"]) + b"".join(b["ecdh"]) + b"".join(b["outpk"])


def padded_amounts(l_size):
    if l_size < 6 or l_size > 10:
        raise Refused("L size")
    return 1 << (l_size - 6)


def read_prunable(r, t, n_in, n_out, m):
    if max(n_in, n_out, m) > 4294967294:
        raise Refused("counts")
    out = []
    if t >= 3:
        if t == 3:
            count = int.from_bytes(r.raw(4), "little")
            out.append(r.data[r.pos - 4:r.pos])
        else:
            count = r.varint(32)
            out.append(varint(count))
        if count > n_out:
            raise Refused("proof count")
        head, tail = (6, 0) if t == 6 else (6, 3)
        if count and r.left() // count < (192 if t == 6 else 288):
            raise Refused("proofs length")
        total = 0
        for _ in range(count):
            piece = b"".join(r.raw(32) for _ in range(head))
            lr = []
            for _side in range(2):
                k = r.count()
                lr.append(k)
                piece += varint(k) + b"".join(r.raw(32) for _ in range(k))
            if lr[0] == 0 or lr[0] != lr[1]:
                raise Refused("L/R")
            total += padded_amounts(lr[0])
            piece += b"".join(r.raw(32) for _ in range(tail))
            out.append(piece)
        if total < n_out:
            raise Refused("padded total")
    else:
        out += fixed_list(r, n_out, 6176)
    if t in (5, 6):
        if n_in and r.left() // n_in < 96:
            raise Refused("clsags length")
        for _ in range(n_in):
            out += fixed_list(r, m + 1, 32)
            out.append(r.raw(64))
    else:
        n_mg = 1 if t == 1 else n_in
        width = n_in + 1 if t == 1 else 2
        if n_mg and r.left() // n_mg < 64:
            raise Refused("mgs length")
        for _ in range(n_mg):
            if r.left() // (m + 1) < 32:
                raise Refused("rows length")
            for _row in range(m + 1):
                out += fixed_list(r, width, 32)
            out.append(r.raw(32))
    if t >= 3:
        out += fixed_list(r, n_in, 32)
    return b"".join(out)


def read_tx(r):
    start = r.pos
    p = read_prefix(r)
    prefix_end = r.pos
    n_in, n_out = len(p["vin"]), len(p["vout"])
    tx = dict(prefix=p, base=None, prunable=b"", sigs=b"")
    if p["version"] == 1:
        sigs = b""
        for i in p["vin"]:
            ring = len(i[2]) if i[0] == "key" else 0
            if ring:
                sigs += b"".join(fixed_list(r, ring, 64))
        tx["sigs"] = sigs
    elif n_in:
        tx["base"] = read_base(r, n_in, n_out)
        t = tx["base"]["type"]
        if t:
            first = p["vin"][0]
            m = len(first[2]) - 1 if first[0] == "key" else 0
            if m < 0:
                raise Refused("mixin")
            tx["prunable"] = read_prunable(r, t, n_in, n_out, m)
    tx["raw_prefix"] = r.data[start:prefix_end]
    return tx


def write_tx(tx):
    out = write_prefix(tx["prefix"])
    if tx["prefix"]["version"] == 1:
        return out + tx["sigs"]
    if tx["base"] is not None:
        out += write_base(tx["base"]) + tx["prunable"]
    return out


def tx_hash(tx):
    prefix = write_prefix(tx["prefix"])
    if tx["prefix"]["version"] == 1:
        return H(write_tx(tx))
    base = write_base(tx["base"]) if tx["base"] is not None else b""
    if tx["base"] is None:
        raise Refused("no base to hash")
    prunable = H(tx["prunable"]) if tx["base"]["type"] else bytes(32)
    return H(H(prefix) + H(base) + prunable)


def tree_hash(hashes):
    n = len(hashes)
    if n == 1:
        return hashes[0]
    if n == 2:
        return H(hashes[0] + hashes[1])
    cnt = 1
    while cnt * 2 < n:
        cnt *= 2
    carried = 2 * cnt - n
    level = hashes[:carried]
    rest = hashes[carried:]
    level += [H(rest[i] + rest[i + 1]) for i in range(0, len(rest), 2)]
    while len(level) > 1:
        level = [H(level[i] + level[i + 1]) for i in range(0, len(level), 2)]
    return level[0]


def read_block(r):
    header_start = r.pos
    r.varint(8)
    r.varint(8)
    r.varint()
    r.raw(32)
    r.raw(4)
    header = r.data[header_start:r.pos]
    miner = read_tx(r)
    hashes = [r.raw(32) for _ in range(r.count(1 << 28))]
    return dict(header=header, miner=miner, hashes=hashes)


def block_hashing_blob(b):
    root = tree_hash([tx_hash(b["miner"])] + b["hashes"])
    return b["header"] + root + varint(len(b["hashes"]) + 1)


def whole(reader_fn, data):
    r = Reader(data)
    obj = reader_fn(r)
    if r.left():
        raise Refused("trailing bytes")
    return obj


def main():
    if sys.argv[1] == "--blob-hash":
        print(H(bytes.fromhex(sys.argv[2])).hex())
        return
    if sys.argv[1] == "--block-hash":
        b = whole(read_block, bytes.fromhex(sys.argv[2]))
        blob = block_hashing_blob(b)
        print(H(varint(len(blob)) + blob).hex())
        return
    with open(sys.argv[1]) as f:
        for line in f:
            kind, text = line.split()
            data = bytes.fromhex(text)
            try:
                if kind == "tx":
                    tx = whole(read_tx, data)
                    print("tx", write_tx(tx).hex(), H(write_prefix(tx["prefix"])).hex(), tx_hash(tx).hex())
                else:
                    b = whole(read_block, data)
                    blob = block_hashing_blob(b)
                    rewritten = b["header"] + write_tx(b["miner"]) + varint(len(b["hashes"])) + b"".join(b["hashes"])
                    print("block", rewritten.hex(), blob.hex(), H(varint(len(blob)) + blob).hex())
            except Refused as why:
                print("refused", str(why).replace(" ", "_"))


if __name__ == "__main__":
    main()
