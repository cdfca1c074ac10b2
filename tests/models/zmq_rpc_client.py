"""A REQ client of the node's ZeroMQ RPC socket. Usage:
    zmq_rpc_client.py ENDPOINT STEP...
Each step is one of:
    send:TEXT        sends TEXT as one message and prints the reply
    parts:N:SIZE     sends one message of N parts of SIZE bytes ("[" each)
                     and prints the reply
    file:PATH        sends the bytes of the file and prints the reply
    vanish:TEXT      sends TEXT and closes the socket without reading the
                     reply; the next step uses a fresh socket
Every reply is printed on one line as "REPLY " followed by its text; a reply
that does not come within 20 s prints "TIMEOUT" and ends the script."""
import sys

import zmq

context = zmq.Context()


def fresh():
    sock = context.socket(zmq.REQ)
    sock.setsockopt(zmq.LINGER, 0)
    sock.setsockopt(zmq.RCVTIMEO, 20000)
    sock.connect(sys.argv[1])
    return sock


def answer(sock):
    try:
        print("REPLY " + sock.recv().decode("latin-1"), flush=True)
        return True
    except zmq.Again:
        print("TIMEOUT", flush=True)
        return False


sock = fresh()
for step in sys.argv[2:]:
    kind, _, rest = step.partition(":")
    if kind == "send":
        sock.send(rest.encode("latin-1"))
    elif kind == "parts":
        count, size = (int(x) for x in rest.split(":"))
        sock.send_multipart([b"[" * size] * count)
    elif kind == "file":
        with open(rest, "rb") as f:
            sock.send(f.read())
    elif kind == "vanish":
        sock.send(rest.encode("latin-1"))
        sock.close()
        sock = fresh()
        continue
    else:
        raise SystemExit("unknown step " + step)
    if not answer(sock):
        break
sock.close()
context.term()
