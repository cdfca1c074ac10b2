"""A SUB client of the node's ZeroMQ publisher. Usage:
    zmq_sub_client.py ENDPOINT COUNT FILTER...
Subscribes with each FILTER ("-" stands for the empty filter), prints
"PORT 0" once it has connected (the subscriptions reach the publisher a
little later: the caller waits for them there), then prints each message it
receives as "MSG " followed by its text (latin-1), until COUNT messages have
come or 20 s pass without one ("TIMEOUT")."""
import sys

import zmq

context = zmq.Context()
sock = context.socket(zmq.SUB)
sock.setsockopt(zmq.LINGER, 0)
sock.setsockopt(zmq.RCVTIMEO, 20000)
for f in sys.argv[3:]:
    sock.setsockopt(zmq.SUBSCRIBE, b"" if f == "-" else f.encode())
sock.connect(sys.argv[1])
print("PORT 0", flush=True)  # no port of its own: the line only says it runs
for _ in range(int(sys.argv[2])):
    try:
        print("MSG " + sock.recv().decode("latin-1"), flush=True)
    except zmq.Again:
        print("TIMEOUT", flush=True)
        break
sock.close()
context.term()
