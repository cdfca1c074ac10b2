"""Real clients against the node's RPC server on loopback.

Usage:
  rpc_clients.py methods URL NAME...      one line per name: NAME result | NAME error CODE
  rpc_clients.py digest URL USER PASSWORD  requests with HTTPDigestAuth, then without a login
  rpc_clients.py version SEED COUNT        random texts and whether re.fullmatch takes them
  rpc_clients.py handshake PORT             whether openssl s_client completes a TLS handshake
"""
import random
import re
import sys


def methods(url, names):
    # jsonrpclib-pelix speaks JSON-RPC 2.0 over HTTP POST, as a wallet does.
    import jsonrpclib
    from jsonrpclib.jsonrpc import ProtocolError

    server = jsonrpclib.ServerProxy(url, version="2.0")
    for name in names:
        try:
            getattr(server, name)()
            print(name, "result")
        except ProtocolError as e:
            code = e.args[0][0] if isinstance(e.args[0], tuple) else "?"
            print(name, "error", code)


def digest(url, user, password):
    import requests
    from requests.auth import HTTPDigestAuth

    with_login = requests.post(url, json={}, auth=HTTPDigestAuth(user, password), timeout=20)
    print("with", with_login.status_code)
    without = requests.post(url, json={}, timeout=20)
    print("without", without.status_code)
    wrong = requests.post(url, json={}, auth=HTTPDigestAuth(user, password + "x"), timeout=20)
    print("wrong", wrong.status_code)


VERSION = re.compile(r"\d{1,2}(\.\d{1,2}){3}(-(release|[0-9a-f]{9}))?", re.ASCII)
ALPHABET = "0123456789abcdefABCDEF.-releasxv \n"


def version(seed, count):
    rng = random.Random(seed)
    pieces = ["1", "12", "123", ".", "-", "release", "abcdef012", "abcdef0123", "ABCDEF012", "0"]
    for _ in range(count):
        if rng.random() < 0.5:
            text = "".join(rng.choice(pieces) for _ in range(rng.randint(0, 9)))
        else:
            text = "".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, 20)))
        ok = VERSION.fullmatch(text) is not None
        print(text.encode().hex() or "-", int(ok))


def handshake(port):
    import subprocess

    ran = subprocess.run(["/usr/bin/openssl", "s_client", "-connect", "127.0.0.1:" + port, "-brief"],
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    text = (ran.stdout + ran.stderr).decode(errors="replace")
    print("established" if "CONNECTION ESTABLISHED" in text else "failed: " + text.replace("\n", " | "))


def main():
    case = sys.argv[1]
    if case == "methods":
        methods(sys.argv[2], sys.argv[3:])
    elif case == "digest":
        digest(sys.argv[2], sys.argv[3], sys.argv[4])
    elif case == "handshake":
        handshake(sys.argv[2])
    elif case == "version":
        version(int(sys.argv[2]), int(sys.argv[3]))
    else:
        sys.exit("unknown case " + case)


if __name__ == "__main__":
    main()
