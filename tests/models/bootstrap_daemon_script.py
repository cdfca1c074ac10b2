#!/usr/bin/python3
"""A scripted remote node for the bootstrap forwarding tests.

Usage: bootstrap_daemon_script.py HOST [CERT KEY]
Listens on HOST with a port of the system's choice and prints that port on a
line "PORT <n>".  With CERT and KEY (PEM files) it speaks TLS only, with
that certificate.  Its answers are written by the test, from the call shapes
alone, never from the node's code:

POST /__script   a JSON object; each member NAME -> REPLY sets the answer to
                 the path NAME ("/getinfo") or, as "rpc:METHOD", to the
                 JSON-RPC method METHOD.  REPLY holds any of
                   "json":   a JSON value sent as the body (of a JSON-RPC
                             call: the whole envelope unless "result" or
                             "error" is given instead)
                   "result", "error": the JSON-RPC envelope's members
                   "raw":    the body text as it is
                   "binary": a JSON text turned into the binary document of
                             the same content (portable_storage_model)
                   "code":   the HTTP status (200)
                   "delay":  seconds to wait before answering
                   "trickle": seconds between bytes of the body
POST /__reset    forgets the script and the requests seen.
GET  /__requests the requests seen, a JSON list of objects with "path",
                 "content_type", "body" (text, latin-1), "method" (the
                 JSON-RPC method or null) and "client_port" (the caller's
                 port: one per connection).

A path with no reply answers 404.  Standard library and the portable-storage
model only; run it with Debian's /usr/bin/python3.
"""
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import exit_with_parent  # noqa: E402
import portable_storage_model as psm  # noqa: E402

LOCK = threading.Lock()
SCRIPT = {}
SEEN = []


def reply_body(reply, method):
    if 'raw' in reply:
        return reply['raw'].encode('latin-1')
    if 'binary' in reply:
        return psm.store_to_binary(psm.load_from_json(reply['binary'].encode()))
    if method is not None and ('result' in reply or 'error' in reply):
        envelope = {'jsonrpc': '2.0', 'id': '0'}
        for key in ('result', 'error'):
            if key in reply:
                envelope[key] = reply[key]
        return json.dumps(envelope).encode()
    return json.dumps(reply.get('json', {})).encode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def send_body(self, code, body, trickle=0.0):
        self.send_response(code)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if trickle <= 0:
            self.wfile.write(body)
            return
        for i in range(len(body)):
            self.wfile.write(body[i:i + 1])
            self.wfile.flush()
            time.sleep(trickle)

    def do_GET(self):
        if self.path == '/__requests':
            with LOCK:
                body = json.dumps(SEEN).encode()
            self.send_body(200, body)
        else:
            self.send_body(404, b'')

    def do_POST(self):
        length = int(self.headers.get('Content-Length', '0'))
        data = self.rfile.read(length)
        if self.path == '/__script':
            with LOCK:
                SCRIPT.update(json.loads(data))
            self.send_body(200, b'{}')
            return
        if self.path == '/__reset':
            with LOCK:
                SCRIPT.clear()
                SEEN.clear()
            self.send_body(200, b'{}')
            return
        method = None
        if self.path == '/json_rpc':
            try:
                method = json.loads(data).get('method')
            except ValueError:
                method = None
        key = self.path if method is None else 'rpc:' + str(method)
        with LOCK:
            SEEN.append({'path': self.path, 'method': method,
                         'content_type': self.headers.get('Content-Type'),
                         'body': data.decode('latin-1'),
                         'client_port': self.client_address[1]})
            reply = SCRIPT.get(key)
        if reply is None:
            self.send_body(404, b'')
            return
        time.sleep(reply.get('delay', 0))
        self.send_body(reply.get('code', 200), reply_body(reply, method), reply.get('trickle', 0.0))


def main():
    exit_with_parent.watch_parent()
    server = ThreadingHTTPServer((sys.argv[1], 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) == 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    main()
