"""A ZeroMQ SUB client of a node's publisher: the node sends "topic:JSON"."""
import json

import zmq


def subscriber(context, endpoint, *prefixes):
    sock = context.socket(zmq.SUB)
    sock.setsockopt(zmq.LINGER, 0)
    sock.setsockopt(zmq.RCVTIMEO, 200)
    for prefix in prefixes:
        sock.setsockopt(zmq.SUBSCRIBE, prefix.encode())
    sock.connect(endpoint)
    return sock


def received(sock):
    """Every (topic, JSON) waiting on `sock`."""
    messages = []
    while True:
        try:
            text = sock.recv().decode('latin-1')
        except zmq.Again:
            return messages
        topic, _, body = text.partition(':')
        messages.append((topic, json.loads(body)))
