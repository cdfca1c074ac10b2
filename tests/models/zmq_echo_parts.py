"""Connects a PAIR socket to the endpoint given, reads one message, reports how
many parts it had and its bytes, then answers with that message followed by
three parts "|one", "|two", "|three"."""
import sys

import zmq

context = zmq.Context()
sock = context.socket(zmq.PAIR)
sock.setsockopt(zmq.LINGER, 2000)
sock.setsockopt(zmq.RCVTIMEO, 10000)
sock.connect(sys.argv[1])
parts = sock.recv_multipart()
print("parts=%d %s" % (len(parts), b"".join(parts).decode()))
sock.send_multipart([b"".join(parts), b"|one", b"|two", b"|three"])
sock.close()
context.term()
