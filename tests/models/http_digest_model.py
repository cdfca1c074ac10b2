#!/usr/bin/python3
"""Independent model of HTTP digest authentication (MD5, MD5-sess, qop auth).

Modes, each reading tab-separated cases from the file named last, one per
line, and printing one answer line per case:

  respond    user pass realm method uri nonce nc cnonce qop algorithm
             -> the response digest a correct client sends
  verify     user pass method uri authorization-value
             -> "ok" when the value is a well-formed MD5/auth answer to the
                realm, nonce and nc it names and its digest is right,
                else "bad: <reason>"
  challenge  www-authenticate-value
             -> "qop=<> algorithm=<> realm=<> nonce-bytes=<n> stale=<>"
                or "bad: <reason>"
"""
import base64
import binascii
import hashlib
import re
import sys


def h(text):
    return hashlib.md5(text.encode("latin-1")).hexdigest()


def response(user, password, realm, method, uri, nonce, nc, cnonce, qop, algorithm):
    ha1 = h(f"{user}:{realm}:{password}")
    if algorithm.lower().endswith("-sess"):
        ha1 = h(f"{ha1}:{nonce}:{cnonce}")
    ha2 = h(f"{method}:{uri}")
    if qop:
        return h(f"{ha1}:{nonce}:{nc}:{cnonce}:{qop}:{ha2}")
    return h(f"{ha1}:{nonce}:{ha2}")


PARAM = re.compile(r'\s*([A-Za-z]+)=("([^"\\]|\\.)*"|[^,\s]+)\s*(,|$)')


def parse(value):
    if not value.startswith("Digest "):
        raise ValueError("scheme")
    rest = value[len("Digest "):]
    fields, order, pos = {}, [], 0
    while pos < len(rest):
        m = PARAM.match(rest, pos)
        if not m:
            raise ValueError("syntax at " + str(pos))
        name, raw = m.group(1), m.group(2)
        fields[name] = raw
        order.append(name)
        pos = m.end()
    return fields, order


def unquote(raw):
    if len(raw) < 2 or raw[0] != '"' or raw[-1] != '"':
        raise ValueError("not quoted: " + raw)
    return raw[1:-1]


def verify(user, password, method, uri, value):
    fields, order = parse(value)
    want = ["algorithm", "nonce", "realm", "response", "uri", "username"]
    if "opaque" in fields:
        want.append("opaque")
    want += ["qop", "nc", "cnonce"]
    if order != want:
        return "bad: order " + ",".join(order)
    if fields["algorithm"] != "MD5" or fields["qop"] != "auth":
        return "bad: algorithm or qop"
    if not re.fullmatch(r"[0-9a-f]{8}", fields["nc"]):
        return "bad: nc"
    cnonce = unquote(fields["cnonce"])
    if len(base64.b64decode(cnonce, validate=True)) != 16:
        return "bad: cnonce"
    if unquote(fields["username"]) != user or unquote(fields["uri"]) != uri:
        return "bad: user or uri"
    expected = response(user, password, unquote(fields["realm"]), method, uri, unquote(fields["nonce"]),
                        fields["nc"], cnonce, "auth", "MD5")
    if unquote(fields["response"]) != expected:
        return "bad: digest"
    return "ok nc=" + fields["nc"]


def challenge(value):
    fields, order = parse(value)
    if order != ["qop", "algorithm", "realm", "nonce", "stale"]:
        return "bad: order " + ",".join(order)
    try:
        nonce = base64.b64decode(unquote(fields["nonce"]), validate=True)
    except (binascii.Error, ValueError):
        return "bad: nonce"
    return "qop=%s algorithm=%s realm=%s nonce-bytes=%d stale=%s" % (
        unquote(fields["qop"]), fields["algorithm"], unquote(fields["realm"]), len(nonce), fields["stale"])


def main():
    mode, path = sys.argv[1], sys.argv[2]
    with open(path, encoding="latin-1") as cases:
        for line in cases:
            parts = line.rstrip("\n").split("\t")
            try:
                if mode == "respond":
                    print(response(*parts))
                elif mode == "verify":
                    print(verify(*parts))
                elif mode == "challenge":
                    print(challenge(parts[0]))
                else:
                    raise SystemExit("unknown mode " + mode)
            except (ValueError, KeyError) as error:
                print("bad: " + str(error))


if __name__ == "__main__":
    main()
