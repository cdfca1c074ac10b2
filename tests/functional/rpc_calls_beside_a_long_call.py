#!/usr/bin/python3
"""Quick calls on many connections while another connection's call runs
long. The node's RPC server has two threads; one serves a generateblocks
call of many blocks, the other is free for everyone else.

- 300 keep-alive clients, connected before the long call, each call
  /get_height in turn, three rounds, while the long call mines; then 300
  ZeroMQ clients each call get_height. A call that waited for the long one
  would be answered only once it ended, with the height of its last block:
  every answer shows a lower height. With that many connections from one
  host the node shortens each one's idle timeout to seconds: on a slow
  machine a client may find its connection closed after it sat idle, and
  connects again before its call, as keep-alive clients do.

A call is only made while the long call has more than a quarter of its
blocks still to mine (so that no call that did not wait can meet its end);
when the long call comes that close before all calls are made (a slow
machine), it is made again, twice as long, for the calls left, as often as
it takes."""
import http.client
import json
import os
import select
import socket
import sys
import time

import zmq

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.accounts import miner_address  # noqa: E402
from test_framework.namespaces import InThread  # noqa: E402
from test_framework.node import RPC_PORT, ZMQ_PORT  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import PATIENCE_S, TestFailure, assert_equal, assert_true  # noqa: E402

CLIENTS = 300
ROUNDS = 3
# Blocks mined first to tell how long one takes, and how long the long call
# is sized to take by them.
SAMPLE_BLOCKS = 20
LONG_CALL_S = 20
# Calls stop while fewer than this share of the long call's blocks is left.
TAIL_SHARE = 4


class HttpClient:
    """One keep-alive connection calling /get_height."""

    # Connections made again, by every client, after the node closed them idle.
    reconnects = 0

    def __init__(self, ip):
        self.ip = ip
        self.connect()

    def connect(self):
        self.conn = http.client.HTTPConnection(self.ip, RPC_PORT, timeout=PATIENCE_S)
        self.conn.connect()

    def closed_by_node(self):
        """The node closed the connection while it sat idle: its end of
        stream (or reset) waits there before any request was sent."""
        sock = self.conn.sock
        if not select.select([sock], [], [], 0)[0]:
            return False
        try:
            return sock.recv(1, socket.MSG_PEEK) == b''
        except ConnectionResetError:
            return True

    def height(self):
        if self.closed_by_node():
            self.conn.close()
            self.connect()
            HttpClient.reconnects += 1
        self.conn.request('POST', '/get_height', '{}', {'Content-Type': 'application/json'})
        answer = json.loads(self.conn.getresponse().read())
        assert_equal(answer['status'], 'OK', '/get_height')
        return answer['height']


class ZmqClient:
    """One ZeroMQ request socket calling get_height."""

    def __init__(self, context, ip):
        self.sock = context.socket(zmq.REQ)
        self.sock.setsockopt(zmq.LINGER, 0)
        self.sock.setsockopt(zmq.RCVTIMEO, PATIENCE_S * 1000)
        self.sock.connect('tcp://%s:%d' % (ip, ZMQ_PORT))

    def height(self):
        self.sock.send(json.dumps({'jsonrpc': '2.0', 'id': 1, 'method': 'get_height', 'params': {}}).encode())
        return json.loads(self.sock.recv())['result']['height']


class RpcCallsBesideALongCall(KavrelTest):
    num_nodes = 1
    ip_prefix = '127.0.63.'
    extra_args = ('--offline', '--fixed-difficulty', '1', '--rpc-max-connections', str(CLIENTS + 10),
                  '--rpc-max-connections-per-private-ip', str(CLIENTS + 10))

    def run_test(self):
        node = self.nodes[0]
        node.start()
        self.context = zmq.Context()
        per_block = self.sample_block_seconds(node)
        # The order of the calls: every HTTP client once per round, then
        # every ZeroMQ client.
        http_clients = [HttpClient(node.ip) for _ in range(CLIENTS)]
        zmq_clients = [ZmqClient(self.context, node.ip) for _ in range(CLIENTS)]
        calls = [('HTTP client %d, round %d' % (i, r), c) for r in range(ROUNDS) for i, c in enumerate(http_clients)]
        calls += [('ZeroMQ client %d' % i, c) for i, c in enumerate(zmq_clients)]
        blocks = int(LONG_CALL_S / per_block) + 1
        calls = self.calls_beside_a_long_call(node, calls, blocks)
        while calls:
            self.log('%d calls left: the long call is made again, twice as long' % len(calls))
            blocks *= 2
            calls = self.calls_beside_a_long_call(node, calls, blocks)

    def sample_block_seconds(self, node):
        started = time.monotonic()
        node.rpc.generateblocks(amount_of_blocks=SAMPLE_BLOCKS, wallet_address=miner_address())
        self.per_block = (time.monotonic() - started) / SAMPLE_BLOCKS
        self.log('%.0f ms a block' % (self.per_block * 1000))
        return self.per_block

    def calls_beside_a_long_call(self, node, calls, blocks):
        """Makes `calls` in turn while a generateblocks of `blocks` runs on
        a connection of its own; fails on an answer that shows the long
        call's last block. Gives the calls not made (the long call came
        near its end first)."""
        before = node.rpc.path('/get_height')['height']
        last = before + blocks  # the height once the long call has mined every block
        tail_starts = last - blocks // TAIL_SHARE
        self.log('the long call mines %d blocks, from height %d to %d' % (blocks, before, last))
        long_call = InThread(lambda: node.rpc.generateblocks(amount_of_blocks=blocks,
                                                             wallet_address=miner_address()))
        seen = before
        made = 0
        while made < len(calls) and seen < tail_starts:
            name, client = calls[made]
            height = client.height()
            if height >= last:
                raise TestFailure('%s waited for the long call: its answer shows height %d, the long call\'s '
                                  'last, asked at height %d' % (name, height, seen))
            seen = max(seen, height)
            made += 1
        self.log('%d calls answered beside the long call, the last at height %d (%d connections made again '
                 'so far after the node closed them idle)' % (made, seen, HttpClient.reconnects))
        # However long the call was made: only its end is waited for here.
        answer = long_call.result(PATIENCE_S + blocks * self.per_block)
        assert_equal(answer['status'], 'OK', 'the long call')
        assert_true(node.rpc.path('/get_height')['height'] == last, 'the long call mined every block')
        return calls[made:]


if __name__ == '__main__':
    RpcCallsBesideALongCall().main()
