#!/usr/bin/python3
"""A long RPC call from a client elsewhere. The node runs in a network
namespace of its own, its client in another; a veth pair joins them, with
addresses of the test network range (198.18.0.0/15), which the node counts
as neither loopback nor local: a client there has 10 s before its first
answer, plus 0.2 ms per byte it sends. (On a private range the client would
be local, with 1200 s.)

- The client calls generateblocks for enough blocks to take well over 10 s:
  the answer arrives, for the time a handler takes is the server's, and the
  chain has every block.
- Meanwhile a client that connects and sends nothing, and one that sends
  part of a request and then nothing, are each ended after about 10 s:
  from the moment each began to connect (the node counts from its accept,
  which comes later), within 10 s and a loaded machine's slack, which is
  less than the long call takes, and not before 10 s less half a second.

Skipped (77) when not run as root or when network namespaces cannot be made.
Namespace names start with $KAVREL_NETNS_PREFIX (default "kvlong") and the
process id."""
import os
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from test_framework.accounts import miner_address  # noqa: E402
from test_framework.namespaces import InThread, VethLink, require_root, run_over_link, serve_every_address  # noqa: E402
from test_framework.node import RPC_PORT  # noqa: E402
from test_framework.rpc import RpcProxy  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import LOADED_SLACK_S, PATIENCE_S, assert_equal, assert_true  # noqa: E402

NODE_IP, CLIENT_IP = '198.18.64.1', '198.18.64.2'
# The first deadline of a client elsewhere.
FIRST_DEADLINE_S = 10
# Blocks mined over loopback to tell how long one takes.
SAMPLE_BLOCKS = 20
# The long call is sized to take this long by the blocks mined before, and
# must take at least the least, well over the first deadline (a block mined
# later may take less time than one of the first). A call that came back
# sooner (the blocks of the sample may have been slower, on a loaded
# machine) is made again, sized by its own pace and at least twice as long.
LONG_CALL_S = 40
LONG_CALL_LEAST_S = 15
# Part of a request: its header area promises a body that never comes.
PARTIAL_REQUEST = b'POST /json_rpc HTTP/1.1\r\nHost: node\r\nContent-Length: 64\r\n\r\n{"jsonrpc"'


def seconds_until_ended(sent):
    """Connects, sends `sent`, then nothing: the seconds until the node ends
    the connection, and what it sent meanwhile."""
    started = time.monotonic()
    sock = socket.create_connection((NODE_IP, RPC_PORT), timeout=PATIENCE_S)
    try:
        sock.sendall(sent)
        answer = b''
        while True:
            try:
                data = sock.recv(65536)
            except ConnectionResetError:
                data = b''
            if not data:
                return time.monotonic() - started, answer
            answer += data
    finally:
        sock.close()


def long_call(blocks):
    """generateblocks of `blocks` from the client: its answer and seconds."""
    rpc = RpcProxy(NODE_IP, RPC_PORT)
    started = time.monotonic()
    answer = rpc.generateblocks(amount_of_blocks=blocks, wallet_address=miner_address())
    return answer, time.monotonic() - started


class RpcLongCalls(KavrelTest):
    num_nodes = 1
    extra_args = ('--offline', '--fixed-difficulty', '1', '--confirm-external-bind', '--no-zmq')

    def run_test(self):
        require_root()
        run_over_link(self, VethLink('kvlong', NODE_IP, CLIENT_IP))

    def with_link(self, link):
        node = self.nodes[0]
        serve_every_address(node)
        node.start()
        started = time.monotonic()
        node.rpc.generateblocks(amount_of_blocks=SAMPLE_BLOCKS, wallet_address=miner_address())
        per_block = (time.monotonic() - started) / SAMPLE_BLOCKS
        blocks = int(LONG_CALL_S / per_block) + 1
        self.log('%.0f ms a block over loopback' % (per_block * 1000))

        silent = InThread(lambda: seconds_until_ended(b''), link.client_ns)
        partial = InThread(lambda: seconds_until_ended(PARTIAL_REQUEST), link.client_ns)
        seconds = self.answered_long_call(node, link, blocks)
        while seconds <= LONG_CALL_LEAST_S:
            blocks = max(2 * blocks, int(blocks * LONG_CALL_S / seconds) + 1)
            seconds = self.answered_long_call(node, link, blocks)
        for name, client in (('silent', silent), ('partial', partial)):
            ended, sent = client.result(PATIENCE_S)
            self.log('the %s client: ended after %.1f s' % (name, ended))
            assert_true(FIRST_DEADLINE_S - 0.5 < ended < FIRST_DEADLINE_S + LOADED_SLACK_S,
                        'the %s client is ended at its first deadline: %.1f s' % (name, ended))
            assert_equal(sent, b'', 'what the node sent the %s client' % name)

    def answered_long_call(self, node, link, blocks):
        """generateblocks of `blocks` from the client elsewhere, answered in
        whole however long it takes: its seconds."""
        height = node.height()
        self.log('the long call mines %d blocks' % blocks)
        answer, seconds = InThread(lambda: long_call(blocks), link.client_ns).result(PATIENCE_S)
        self.log('the long call: %s in %.1f s' % (answer.get('status'), seconds))
        assert_equal(answer['status'], 'OK', 'status of the long call')
        assert_equal(len(answer['blocks']), blocks, 'blocks in the long call\'s answer')
        assert_equal(answer['height'], height + blocks - 1, 'height in the long call\'s answer')
        assert_equal(node.height(), height + blocks, 'height after the long call')
        return seconds


if __name__ == '__main__':
    RpcLongCalls().main()
