#!/usr/bin/env python3
"""A real TLS client (Python's ssl module) for the TCP connection tests, on
127.0.0.1 only; peers are not verified (the tests serve their own
certificates).

  tls_client.py echo PORT TEXT          handshake, send TEXT, print what comes back
  tls_client.py hold PORT TEXT SECONDS  the same, then keep the socket open
                                        without reading (so a close
                                        notification is never answered)
  tls_client.py plain PORT TEXT         send TEXT over plain TCP, print the answer
"""
import socket
import ssl
import sys
import time


def connect(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    return sock


def tls(port):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context.wrap_socket(connect(port))


def receive(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            break
        data += chunk
    return data


def main():
    command, port, text = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode()
    sock = connect(port) if command == "plain" else tls(port)
    sock.sendall(text)
    print(receive(sock, len(text)).decode(errors="replace"))
    sys.stdout.flush()
    if command == "hold":
        time.sleep(float(sys.argv[4]))
    sock.close()


if __name__ == "__main__":
    main()
