"""Real HTTP clients against the node's HTTP server on loopback.

Usage: http_server_clients.py CASE PORT
Prints one line per observation; the C++ test compares them.
"""
import http.client
import socket
import sys


def keepalive(port):
    # Two requests on one http.client connection: the second reuses the socket.
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    conn.request("GET", "/first")
    first = conn.getresponse()
    print("first", first.status, first.read().decode())
    sock_before = conn.sock
    conn.request("POST", "/second", body=b"xyz", headers={"Content-Type": "text/plain"})
    second = conn.getresponse()
    print("second", second.status, second.read().decode())
    print("same socket", conn.sock is sock_before and sock_before is not None)
    conn.close()


def head(port):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    conn.request("HEAD", "/head")
    answer = conn.getresponse()
    print("head", answer.status, answer.getheader("Content-Length"), len(answer.read()))
    # The connection goes on: nothing of a body was left on the wire.
    conn.request("GET", "/after")
    after = conn.getresponse()
    print("after", after.status, after.read().decode())


def options(port):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    conn.request("OPTIONS", "/json_rpc", headers={"Origin": "http://wallet.example"})
    answer = conn.getresponse()
    answer.read()
    print("options", answer.status, answer.getheader("Content-Length"))
    for name in ("Access-Control-Allow-Origin", "Access-Control-Allow-Headers", "Access-Control-Allow-Methods"):
        print(name, answer.getheader(name))


def cross_site(port):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    conn.request("POST", "/stop_daemon", body=b"{}", headers={"Origin": "http://evil.example"})
    refused = conn.getresponse()
    print("evil", refused.status, refused.reason)
    refused.read()
    conn.request("POST", "/stop_daemon", body=b"{}", headers={"Sec-Fetch-Site": "cross-site"})
    fetch = conn.getresponse()
    print("fetch-site", fetch.status, fetch.reason)
    fetch.read()
    conn.request("POST", "/listed", body=b"{}", headers={"Origin": "http://wallet.example"})
    listed = conn.getresponse()
    print("listed", listed.status, listed.read().decode())


def stale_flags(answer):
    """The stale flags of every challenge of the refusals before `answer`."""
    import re

    flags = []
    for refused in answer.history:
        flags += re.findall(r'stale=("?)(\w+)\1', refused.headers.get("WWW-Authenticate", ""), re.IGNORECASE)
    return "stale=" + ",".join(value.lower() for _, value in flags)


def digest(port):
    import requests
    from requests.auth import HTTPDigestAuth

    auth = HTTPDigestAuth("alice", "secret pass")
    session = requests.Session()
    first = session.get("http://127.0.0.1:%d/login1" % port, auth=auth, timeout=10)
    print("first", first.status_code, first.text, stale_flags(first))
    # A new connection: the nonce the client remembers belongs to the old
    # one, so the server calls it stale and the client answers afresh.
    session.close()
    second = session.get("http://127.0.0.1:%d/login2" % port, auth=auth, timeout=10)
    print("second", second.status_code, second.text, len(second.history), stale_flags(second))
    wrong = requests.get("http://127.0.0.1:%d/login3" % port, auth=HTTPDigestAuth("alice", "wrong"), timeout=10)
    print("wrong", wrong.status_code)


CASES = {"keepalive": keepalive, "head": head, "options": options, "cross_site": cross_site, "digest": digest}

if __name__ == "__main__":
    socket.setdefaulttimeout(10)
    CASES[sys.argv[1]](int(sys.argv[2]))
