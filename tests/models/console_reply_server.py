#!/usr/bin/python3
"""A stand-in node for the console's one-shot commands, on 127.0.0.1.

Usage: console_reply_server.py REPLIES_FILE COUNT

REPLIES_FILE holds one JSON object: keys are plain paths ("/getinfo") or
JSON-RPC method names ("hard_fork_info"), values the reply's body (for a
path) or the "result" member (for a method). A value {"__error__": {...}}
answers the method with that JSON-RPC error object instead. A key missing
from the file answers 404.

Prints "PORT <n>" once listening, then one line per request:
  REQUEST <path> <method or -> <request body as compact JSON>
and exits after COUNT requests, or after 20 s without one. Each request is
answered with "Connection: close", so every request comes on its own
connection.
"""
import json
import socket
import sys


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = conn.recv(4096)
        if not chunk:
            break
        body += chunk
    return lines[0].split(" ")[1], body[:length]


def answer(conn, code, body):
    reason = {200: "OK", 404: "Not Found"}.get(code, "Other")
    head = "HTTP/1.1 %d %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % (
        code, reason, len(body))
    conn.sendall(head.encode() + body)


def main():
    with open(sys.argv[1]) as f:
        replies = json.load(f)
    count = int(sys.argv[2])
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    server.settimeout(20)
    print("PORT %d" % server.getsockname()[1], flush=True)
    served = 0
    while served < count:
        try:
            conn, _ = server.accept()
        except socket.timeout:
            break
        with conn:
            conn.settimeout(20)
            request = read_request(conn)
            if request is None:
                continue
            path, body = request
            served += 1
            try:
                parsed = json.loads(body.decode() or "{}")
            except ValueError:
                parsed = None
            if path == "/json_rpc" and isinstance(parsed, dict):
                method = parsed.get("method", "")
                print("REQUEST %s %s %s" % (path, method, json.dumps(parsed.get("params"), sort_keys=True,
                                                                    separators=(",", ":"))), flush=True)
                if method not in replies:
                    answer(conn, 404, b"")
                    continue
                reply = replies[method]
                envelope = {"jsonrpc": "2.0", "id": parsed.get("id")}
                if isinstance(reply, dict) and "__error__" in reply:
                    envelope["error"] = reply["__error__"]
                else:
                    envelope["result"] = reply
                answer(conn, 200, json.dumps(envelope).encode())
            else:
                print("REQUEST %s - %s" % (path, json.dumps(parsed, sort_keys=True, separators=(",", ":"))),
                      flush=True)
                if path not in replies:
                    answer(conn, 404, b"")
                    continue
                answer(conn, 200, json.dumps(replies[path]).encode())
    print("END", flush=True)


if __name__ == "__main__":
    main()
