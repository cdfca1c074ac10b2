#!/usr/bin/python3
"""An independent writer of the indented JSON text of transactions and blocks,
written from the text layout alone, for the JSON format tests.

It reads each object from its binary blob with a reader of its own, writes the
text as the node's write-only JSON archive lays it out (keys, ", " separators,
two spaces of indentation per level, the line break before a closing bracket
only when the most recent array start announced a non-zero size), and then
checks the text with Python's json module: it must parse, and give back every
value that was read from the blob.

usage: json_format_model.py FILE
FILE holds one object per line: "tx <hex>", "pruned <hex>" or "block <hex>".
For each, the text is printed followed by a line holding only "--end--".
"""
import json
import sys


class Refused(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def left(self):
        return len(self.data) - self.pos

    def raw(self, n):
        if n > self.left():
            raise Refused("short")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def varint(self):
        value, shift = 0, 0
        while True:
            if self.left() == 0:
                if shift == 0:
                    raise Refused("varint")
                return value
            b = self.raw(1)[0]
            value |= (b & 0x7F) << shift
            if not b & 0x80:
                return value
            shift += 7

    def count(self):
        n = self.varint()
        if n > self.left():
            raise Refused("count")
        return n

    def keys(self, n):
        return [self.raw(32) for _ in range(n)]


# --- Reading the binary form into plain Python values --------------------------

def read_prefix(r):
    p = {"version": r.varint(), "unlock_time": r.varint()}
    if p["version"] not in (1, 2):
        raise Refused("version")
    p["vin"] = []
    for _ in range(r.count()):
        tag = r.raw(1)[0]
        if tag == 0xFF:
            p["vin"].append(("gen", {"height": r.varint()}))
        elif tag == 0x02:
            amount = r.varint()
            offsets = [r.varint() for _ in range(r.count())]
            p["vin"].append(("key", {"amount": amount, "key_offsets": offsets, "k_image": r.raw(32)}))
        else:
            raise Refused("input kind the fixtures do not use")
    p["vout"] = []
    for _ in range(r.count()):
        amount = r.varint()
        tag = r.raw(1)[0]
        if tag == 0x02:
            target = ("key", r.raw(32))
        elif tag == 0x03:
            target = ("tagged_key", {"key": r.raw(32), "view_tag": r.raw(1)})
        else:
            raise Refused("output kind the fixtures do not use")
        p["vout"].append({"amount": amount, "target": target})
    p["extra"] = list(r.raw(r.count()))
    return p


def ring_size(vin):
    return len(vin[1]["key_offsets"]) if vin[0] == "key" else 0


def read_rct(r, p):
    n_in, n_out = len(p["vin"]), len(p["vout"])
    base = {"type": r.raw(1)[0]}
    t = base["type"]
    if t == 0:
        return base, None
    base["txnFee"] = r.varint()
    if t == 2:
        base["pseudoOuts"] = r.keys(n_in)
    if t >= 4:
        base["ecdhInfo"] = [{"amount": r.raw(8)} for _ in range(n_out)]
    else:
        base["ecdhInfo"] = [{"mask": r.raw(32), "amount": r.raw(32)} for _ in range(n_out)]
    base["outPk"] = r.keys(n_out)
    m = ring_size(p["vin"][0]) - 1 if p["vin"][0][0] == "key" else 0
    pr = {}
    if t >= 3:
        pr["nbp"] = int.from_bytes(r.raw(4), "little") if t == 3 else r.varint()
        proofs = []
        for _ in range(pr["nbp"]):
            names = ["A", "A1", "B", "r1", "s1", "d1"] if t == 6 else ["A", "S", "T1", "T2", "taux", "mu"]
            proof = {k: r.raw(32) for k in names}
            proof["L"] = r.keys(r.count())
            proof["R"] = r.keys(r.count())
            if t != 6:
                for k in ("a", "b", "t"):
                    proof[k] = r.raw(32)
            proofs.append(proof)
        pr["bpp" if t == 6 else "bp"] = proofs
    else:
        pr["rangeSigs"] = [{"asig": r.raw(4128), "Ci": r.raw(2048)} for _ in range(n_out)]
    if t in (5, 6):
        pr["CLSAGs"] = [{"s": r.keys(m + 1), "c1": r.raw(32), "D": r.raw(32)} for _ in range(n_in)]
    else:
        width = n_in + 1 if t == 1 else 2
        pr["MGs"] = [{"ss": [r.keys(width) for _ in range(m + 1)], "cc": r.raw(32)}
                     for _ in range(1 if t == 1 else n_in)]
    if t >= 3:
        pr["pseudoOuts"] = r.keys(n_in)
    return base, pr


def read_tx(r, pruned=False):
    p = read_prefix(r)
    tx = {"prefix": p}
    if p["version"] == 1:
        if not pruned:
            tx["signatures"] = [[r.raw(64) for _ in range(ring_size(i))] for i in p["vin"]]
    elif p["vin"]:
        base, prunable = read_rct(r, p)
        tx["rct_signatures"] = base
        if prunable is not None and not pruned:
            tx["rctsig_prunable"] = prunable
    else:
        raise Refused("version 2 without inputs has no agreed text")
    return tx


def read_block(r):
    header = {"major_version": r.varint(), "minor_version": r.varint(), "timestamp": r.varint(),
              "prev_id": r.raw(32), "nonce": int.from_bytes(r.raw(4), "little")}
    miner = read_tx(r)
    hashes = r.keys(r.count())
    return {"header": header, "miner_tx": miner, "tx_hashes": hashes}


# --- Writing the text -------------------------------------------------------------

class Text:
    def __init__(self):
        self.out, self.object_begin, self.depth, self.inner = [], False, 0, 0

    def put(self, s):
        self.out.append(s)

    def indent(self):
        self.put("\n" + "  " * self.depth)

    def tag(self, key):
        if not self.object_begin:
            self.put(", ")
        self.indent()
        self.put('"%s": ' % key)
        self.object_begin = False

    def begin_object(self):
        self.put("{")
        self.depth += 1
        self.object_begin = True

    def end_object(self):
        self.depth -= 1
        self.indent()
        self.put("}")

    def begin_array(self, size=0):
        self.inner = size
        self.depth += 1
        self.put("[ ")

    def end_array(self):
        self.depth -= 1
        if self.inner:
            self.indent()
        self.put("]")

    def hex(self, b):
        self.put('"%s"' % b.hex())

    def number(self, n):
        self.put(str(n))

    # Containers: counted ones announce their size, the others announce none.
    def array(self, items, write, counted):
        self.begin_array(len(items) if counted else 0)
        for i, item in enumerate(items):
            if i:
                self.put(", ")
            write(item)
        self.end_array()

    def obj(self, fields):
        """fields: (key, writer) pairs."""
        self.begin_object()
        for key, write in fields:
            self.tag(key)
            write()
        self.end_object()

    def variant(self, name, write):
        self.obj([(name, write)])


def write_prefix_keys(o, p):
    o.tag("version"); o.number(p["version"])
    o.tag("unlock_time"); o.number(p["unlock_time"])

    def write_in(i):
        kind, v = i
        if kind == "gen":
            o.variant("gen", lambda: o.obj([("height", lambda: o.number(v["height"]))]))
        else:
            o.variant("key", lambda: o.obj([
                ("amount", lambda: o.number(v["amount"])),
                ("key_offsets", lambda: o.array(v["key_offsets"], o.number, True)),
                ("k_image", lambda: o.hex(v["k_image"]))]))

    def write_out(out):
        kind, v = out["target"]
        if kind == "key":
            target = lambda: o.variant("key", lambda: o.hex(v))
        else:
            target = lambda: o.variant("tagged_key", lambda: o.obj([
                ("key", lambda: o.hex(v["key"])), ("view_tag", lambda: o.hex(v["view_tag"]))]))
        o.obj([("amount", lambda: o.number(out["amount"])), ("target", target)])

    o.tag("vin"); o.array(p["vin"], write_in, True)
    o.tag("vout"); o.array(p["vout"], write_out, True)
    o.tag("extra"); o.array(p["extra"], o.number, True)


def write_base(o, b):
    fields = [("type", lambda: o.number(b["type"]))]
    if b["type"]:
        fields.append(("txnFee", lambda: o.number(b["txnFee"])))
        if "pseudoOuts" in b:
            fields.append(("pseudoOuts", lambda: o.array(b["pseudoOuts"], o.hex, False)))
        fields.append(("ecdhInfo", lambda: o.array(
            b["ecdhInfo"], lambda e: o.obj([(k, (lambda k=k: o.hex(e[k]))) for k in e]), False)))
        fields.append(("outPk", lambda: o.array(b["outPk"], o.hex, False)))
    o.obj(fields)


def write_prunable(o, pr):
    def proof(p):
        o.obj([(k, (lambda k=k: o.array(p[k], o.hex, True) if k in ("L", "R") else o.hex(p[k]))) for k in p])

    fields = []
    if "nbp" in pr:
        fields.append(("nbp", lambda: o.number(pr["nbp"])))
    for key in ("bpp", "bp"):
        if key in pr:
            fields.append((key, lambda key=key: o.array(pr[key], proof, False)))
    if "rangeSigs" in pr:
        fields.append(("rangeSigs", lambda: o.array(
            pr["rangeSigs"], lambda s: o.obj([("asig", lambda: o.hex(s["asig"])), ("Ci", lambda: o.hex(s["Ci"]))]),
            False)))
    if "CLSAGs" in pr:
        fields.append(("CLSAGs", lambda: o.array(pr["CLSAGs"], lambda c: o.obj([
            ("s", lambda: o.array(c["s"], o.hex, False)), ("c1", lambda: o.hex(c["c1"])),
            ("D", lambda: o.hex(c["D"]))]), False)))
    if "MGs" in pr:
        fields.append(("MGs", lambda: o.array(pr["MGs"], lambda g: o.obj([
            ("ss", lambda: o.array(g["ss"], lambda row: o.array(row, o.hex, False), False)),
            ("cc", lambda: o.hex(g["cc"]))]), False)))
    if "pseudoOuts" in pr:
        fields.append(("pseudoOuts", lambda: o.array(pr["pseudoOuts"], o.hex, False)))
    o.obj(fields)


def write_tx_keys(o, tx):
    write_prefix_keys(o, tx["prefix"])
    if "signatures" in tx:
        o.tag("signatures")
        o.begin_array()
        for i, entry in enumerate(tx["signatures"]):
            if i:
                o.put(", ")
            if entry:
                o.put('"' + "".join(s.hex() for s in entry) + '"')
        o.end_array()
    if "rct_signatures" in tx:
        o.tag("rct_signatures")
        write_base(o, tx["rct_signatures"])
    if "rctsig_prunable" in tx:
        o.tag("rctsig_prunable")
        write_prunable(o, tx["rctsig_prunable"])


def text_of(kind, data):
    r = Reader(data)
    if kind == "block":
        obj = read_block(r)
    else:
        obj = read_tx(r, pruned=kind == "pruned")
    if kind != "pruned" and r.left():
        raise Refused("trailing bytes")
    o = Text()
    o.begin_object()
    if kind == "block":
        for key, value in obj["header"].items():
            o.tag(key)
            o.hex(value) if isinstance(value, bytes) else o.number(value)
        o.tag("miner_tx")
        o.begin_object()
        write_tx_keys(o, obj["miner_tx"])
        o.end_object()
        o.tag("tx_hashes")
        o.array(obj["tx_hashes"], o.hex, True)
    else:
        write_tx_keys(o, obj)
    o.end_object()
    text = "".join(o.out)
    check_with_json(text, obj, kind)
    return text


# --- The json module's view of the text must hold every value read ----------------

def plain(value):
    """The values as json.loads gives them back: bytes as hex strings, tuples
    (variants) as one-key objects, MG rows and lists as lists."""
    if isinstance(value, bytes):
        return value.hex()
    if isinstance(value, tuple):
        return {value[0]: plain(value[1])}
    if isinstance(value, list):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    return value


def check_with_json(text, obj, kind):
    loaded = json.loads(text)
    if kind == "block":
        want = dict(plain(obj["header"]))
        want["miner_tx"] = tx_as_loaded(obj["miner_tx"])
        want["tx_hashes"] = plain(obj["tx_hashes"])
    else:
        want = tx_as_loaded(obj)
    if loaded != want:
        raise AssertionError("the text does not hold the values read:\n%s\n%s" % (loaded, want))


def tx_as_loaded(tx):
    out = dict(plain(tx["prefix"]))
    if "signatures" in tx:
        out["signatures"] = ["".join(s.hex() for s in entry) for entry in tx["signatures"] if entry]
    for key in ("rct_signatures", "rctsig_prunable"):
        if key in tx:
            out[key] = plain(tx[key])
    return out


def main():
    with open(sys.argv[1]) as f:
        for line in f:
            kind, text = line.split()
            try:
                print(text_of(kind, bytes.fromhex(text)))
            except Refused as why:
                print("refused", why)
            print("--end--")


if __name__ == "__main__":
    main()
