#!/usr/bin/python3
"""A pipelining RPC client elsewhere that reads slowly, with the node on the
kernel's own TCP buffers. The node runs in a network namespace of its own,
its client in another; a veth pair joins them, with addresses of the test
network range (198.18.0.0/15), which the node counts as a client elsewhere.
Neither namespace touches the kernel's TCP buffer settings: the node's send
buffer grows as the kernel tunes it, to hundreds of KB, and a write of the
node completes only once much of that is free again, which at the reader's
pace takes longer than the queue wait. The node's response soft limit is
64 KiB.

- A client pipelines two /getblocks_by_height.bin requests whose answers
  are each many times the soft limit, and reads at about 20 KB/s through a
  small receive buffer: the second request waits for room while the first
  answer drains, over many queue waits, and both answers arrive whole.
- At the same time another client does the same on the kernel's own
  receive buffer, reading at about 50 KB/s: both its answers arrive whole.
- A client pipelines the same two and stops reading in the first answer:
  the node ends the connection within the queue wait and says why, with the
  rest of the first answer left queued.

Skipped (77) when not run as root or when network namespaces cannot be made.
Namespace names start with $KAVREL_NETNS_PREFIX (default "kvbuf") and the
process id."""
import http.client
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from test_framework.accounts import miner_address  # noqa: E402
from test_framework.namespaces import InThread, VethLink, require_root, run_over_link, serve_every_address  # noqa: E402
from test_framework.node import RPC_PORT  # noqa: E402
from test_framework.slow_reader import SlowReaders, blocks_request, blocks_wire_request  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import PATIENCE_S  # noqa: E402

NODE_IP, CLIENT_IP = '198.18.58.1', '198.18.58.2'
SOFT_LIMIT = 65536
CHAIN_BLOCKS = 100
# Each of the two pipelined answers: at the reader's pace the first takes
# many queue waits to cross, and each is several times what the kernel's
# buffers hold between the two ends.
ANSWER_BYTES = 1 << 20
READ_RATE = 20000  # bytes per second
# The client's socket asks for a small receive buffer (the kernel doubles
# it), so that its kernel acknowledges what the reader takes in steps of a
# second or two.
RECEIVE_BUFFER = 16384
# On the kernel's own receive buffer (tcp_rmem's default, 128 KiB) the
# client's kernel acknowledges what its reader takes in steps of about
# 131 KB, and between two steps nothing (no acknowledgement, no completed
# write, no window change) tells the node that the reader still reads. The
# node ends a held request's connection when nothing moved for its queue
# wait (5 to 6 s), so a pipelining reader on the default buffer slower than
# about 26 KB/s (131 KB in 5 s) is ended: at 20 KB/s the steps are 6.5 s
# apart. At 50 KB/s they are at most about 2.6 s apart, half the shortest
# wait, and the first answer still takes over three queue waits.
DEFAULT_BUFFER_READ_RATE = 50000  # bytes per second
# Where the reader that stops stops, in the first answer's body.
STOP_AFTER_BYTES = 64 << 10
# The longest a sender waits for room in a full queue before the end.
QUEUE_WAIT_MAX_S = 6


def tcp_buffers(namespace_file):
    with open(namespace_file) as f:
        return f.read().split()


def answer_bytes(body):
    """The length of the answer to a /getblocks_by_height.bin of `body`,
    asked over loopback."""
    conn = http.client.HTTPConnection('127.0.0.1', RPC_PORT, timeout=PATIENCE_S)
    conn.request('POST', '/getblocks_by_height.bin', body, {'Content-Type': 'application/octet-stream'})
    length = len(conn.getresponse().read())
    conn.close()
    return length


class RpcPipelinedSlowReader(KavrelTest):
    num_nodes = 1
    extra_args = ('--offline', '--fixed-difficulty', '1', '--confirm-external-bind', '--no-zmq',
                  '--rpc-response-soft-limit', str(SOFT_LIMIT))

    def run_test(self):
        require_root()
        run_over_link(self, VethLink('kvbuf', NODE_IP, CLIENT_IP))

    def with_link(self, link):
        node = self.nodes[0]
        serve_every_address(node)
        # The ends of connections for a queue that does not move are logged
        # at debug level under "net".
        node.log_level = '1,net:DEBUG'
        node.start()
        self.log('the node\'s TCP buffers, as the kernel set them: send %s, receive %s' %
                 (tcp_buffers('/proc/sys/net/ipv4/tcp_wmem'), tcp_buffers('/proc/sys/net/ipv4/tcp_rmem')))
        for _ in range(CHAIN_BLOCKS // 50):
            node.rpc.generateblocks(amount_of_blocks=50, wallet_address=miner_address())
        per_block = answer_bytes(blocks_request(list(range(1, CHAIN_BLOCKS + 1)))) / CHAIN_BLOCKS
        heights = [1 + i % CHAIN_BLOCKS for i in range(int(ANSWER_BYTES / per_block))]
        request = blocks_wire_request(blocks_request(heights))
        readers = SlowReaders(self, NODE_IP, link.client_ns, READ_RATE, QUEUE_WAIT_MAX_S, RECEIVE_BUFFER)
        on_default_buffer = SlowReaders(self, NODE_IP, link.client_ns, DEFAULT_BUFFER_READ_RATE, QUEUE_WAIT_MAX_S)
        # The two pipelining readers at once, each on a connection of its
        # own: neither holds the other, and the script takes the longer time
        # (a reader's tries take up to twice the patience).
        beside = InThread(lambda: on_default_buffer.pipelining_reader(node, request, 3 * QUEUE_WAIT_MAX_S,
                                                                      10 * SOFT_LIMIT))
        readers.pipelining_reader(node, request, 3 * QUEUE_WAIT_MAX_S, 10 * SOFT_LIMIT)
        beside.result(2 * PATIENCE_S)
        readers.reader_that_stops(node, request, STOP_AFTER_BYTES)


if __name__ == '__main__':
    RpcPipelinedSlowReader().main()
