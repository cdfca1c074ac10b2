#!/usr/bin/python3
"""A scripted HTTP server on 127.0.0.1 for the client's tests.

Usage: http_scripted_server.py SCENARIO [ARG]

Prints "PORT <n>" once listening, then serves the scenario's answers in
order, one per request, over as many connections as the client opens, and
prints one line per request it read:
  REQUEST <method> <uri> length=<content-length> body=<hex> auth=<none|ok nc=..|bad: ..>
and "END" when the scenario is over (or after 20 s without a client).

The digest answers are checked with the independent model of
http_digest_model.py (user "alice", password "s3cret").
"""
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_digest_model  # noqa: E402

USER, PASSWORD = "alice", "s3cret"
REALM = "eoeqhr-drj"


def challenge(algorithm="MD5", qop="auth", nonce="bm9uY2Ux", stale="false"):
    value = 'Digest realm="%s",nonce="%s",stale=%s' % (REALM, nonce, stale)
    if algorithm:
        value += ",algorithm=" + algorithm
    if qop:
        value += ',qop="%s"' % qop
    return value


def unauthorized(*challenges):
    head = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n"
    for c in challenges:
        head += "WWW-Authenticate: " + c + "\r\n"
    return (head + "\r\n").encode()


OK5 = b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"
OK2 = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"


def scenario(name, arg):
    """A list of steps; each is (bytes to answer, how) with how in
    'whole', 'bytewise', 'close' (answer then close), 'silent-close',
    'split' (head and a body byte, a pause, the rest)."""
    if name == "ok":
        return [(OK5, "whole")]
    if name == "ok-twice-close-idle":
        return [(OK5, "close"), (OK5, "whole")]
    if name == "not-found":
        return [(b"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!", "whole")]
    if name == "chunked-bytewise":
        return [(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "bytewise")]
    if name == "until-close":
        return [(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it", "close")]
    if name == "no-content":
        return [(b"HTTP/1.1 204 No Content\r\n\r\n", "whole"), (b"HTTP/1.1 304 Not Modified\r\n\r\n", "whole")]
    if name == "digest":
        return [(unauthorized(challenge()), "whole"), ("check-auth", OK5)]
    if name == "digest-sess-first":
        return [(unauthorized(challenge("MD5-sess", nonce="c2Vzcw=="), challenge()), "whole"), ("check-auth", OK5)]
    if name == "unauthorized":
        return [(unauthorized(challenge()), "whole")]
    if name == "digest-twice":
        return [(unauthorized(challenge()), "whole"), (unauthorized(challenge(stale="false")), "whole")]
    if name == "digest-sess-only":
        return [(unauthorized(challenge("MD5-sess")), "whole")]
    if name == "digest-auth-int-only":
        return [(unauthorized(challenge(qop="auth-int")), "whole")]
    if name == "raw":
        return [(bytes.fromhex(arg), "close")]
    if name == "raw-open":
        return [(bytes.fromhex(arg), "hold")]
    if name == "split-then-ok":
        # Most of the first answer's body comes apart from its head, so a
        # client that gives up early leaves it in the connection.
        return [(bytes.fromhex(arg), "split"), (OK2, "whole")]
    if name == "download":
        return [("download", arg)]
    if name == "trickle":
        return [(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + b"x" * 1000, "trickle")]
    raise SystemExit("unknown scenario " + name)


def read_request(conn, pending):
    while b"\r\n\r\n" not in pending:
        data = conn.recv(65536)
        if not data:
            return None, b""
        pending += data
    head, _, rest = pending.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    method, uri, _ = lines[0].split(" ", 2)
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    length = int(fields.get("content-length", "0"))
    while len(rest) < length:
        data = conn.recv(65536)
        if not data:
            break
        rest += data
    body, rest = rest[:length], rest[length:]
    return (method, uri, fields, body), rest


def describe(request):
    method, uri, fields, body = request
    auth = fields.get("authorization")
    verdict = "none" if auth is None else http_digest_model.verify(USER, PASSWORD, method, uri, auth)
    return "REQUEST %s %s length=%s body=%s auth=%s range=%s" % (
        method, uri, fields.get("content-length", "-"), body.hex(), verdict, fields.get("range", "-"))


FILE = bytes(i % 251 for i in range(2000))


def download_answer(mode, request):
    """The answer of a file server in `mode` and how to send it."""
    wanted = request[2].get("range", "")
    start = int(wanted[6:-1]) if wanted.startswith("bytes=") and wanted.endswith("-") else 0
    if mode == "not-found":
        return b"HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\n\r\nmissing", "whole"
    if mode == "no-length":
        return b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + FILE, "close"
    if mode == "short-no-length":  # less than a file stream's buffer takes before it writes
        return b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + FILE[:1000], "close"
    if mode == "slow":
        return b"HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n" + FILE, "trickle"
    if mode == "gated":
        return b"HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n" + FILE, "gated"
    if mode == "ignore" or start == 0:
        return b"HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n" + FILE, "whole"
    if mode == "bad-range":
        return b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-1999/2000\r\nContent-Length: 2000\r\n\r\n" + FILE, "whole"
    name = b"content-range" if mode == "lower-name" else b"Content-Range"
    head = b"HTTP/1.1 206 Partial Content\r\n" + name + b": bytes %d-1999/2000\r\nContent-Length: %d\r\n\r\n" % (
        start, 2000 - start)
    return head + FILE[start:], "whole"


def send(conn, data, how):
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    if how in ("bytewise", "trickle"):
        for i in range(len(data)):
            conn.sendall(data[i:i + 1])
            time.sleep(0.002 if how == "bytewise" else 0.01)
    elif how == "gated":
        # Half the body, then the rest once something stands at the path
        # DOWNLOAD_GATE names (20 s at most).
        head, _, body = data.partition(b"\r\n\r\n")
        conn.sendall(head + b"\r\n\r\n" + body[:len(body) // 2])
        end = time.monotonic() + 20
        while not os.path.lexists(os.environ["DOWNLOAD_GATE"]) and time.monotonic() < end:
            time.sleep(0.01)
        conn.sendall(body[len(body) // 2:])
    elif how == "split":
        head, _, body = data.partition(b"\r\n\r\n")
        conn.sendall(head + b"\r\n\r\n" + body[:1])
        time.sleep(0.3)
        conn.sendall(body[1:])
    else:
        conn.sendall(data)


def main():
    steps = scenario(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "")
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    listener.settimeout(20)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    conn, pending = None, b""
    try:
        for answer, how in steps:
            while True:
                if conn is None:
                    conn, _ = listener.accept()
                    conn.settimeout(20)
                    pending = b""
                request, pending = read_request(conn, pending)
                if request is not None:
                    break
                conn.close()
                conn = None
            print(describe(request), flush=True)
            if answer == "check-auth":
                answer, how = how, "whole"
            elif answer == "download":
                answer, how = download_answer(how, request)
            send(conn, answer, how)
            if how == "close":
                conn.close()
                conn = None
            elif how == "hold":
                time.sleep(float(os.environ.get("HOLD_SECONDS", "3")))
    except (socket.timeout, OSError) as error:
        print("ERROR " + str(error), flush=True)
    if conn is not None:
        try:
            # Let the client see the end of the last answer before the close.
            conn.shutdown(socket.SHUT_WR)
            conn.settimeout(5)
            while conn.recv(65536):
                pass
        except OSError:
            pass
        conn.close()
    print("END", flush=True)


if __name__ == "__main__":
    main()
