#!/usr/bin/python3
"""Requests whose header declares a body larger than the node's request
limit (1 MiB, request line and header area included), against a node that
takes 3 RPC connections at most.

- For each of the declared lengths 99999999999 and 2000000, three clients
  fill every slot, each sending such a header (one with the body's first
  bytes) and nothing more: the node ends each connection without an answer
  and logs "Too much data" with the bytes the request would have; then
  curl's call is answered, on a slot the three left free.
- A request of exactly the limit, its body sent after its header, is
  answered as ever."""
import json
import os
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.node import RPC_PORT  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import PATIENCE_S, assert_equal, assert_true, wait_until  # noqa: E402

SLOTS = 3
REQUEST_LIMIT = 1048576
# Ending a connection after its header area takes a moment: the patience
# is far beyond any machine, and far within the idle timeout of a local
# client (30 min) for which a connection left waiting for its body would stay.
ENDED_WITHIN_S = PATIENCE_S


def head(length):
    return ('POST /json_rpc HTTP/1.1\r\nHost: node\r\nContent-Type: application/json\r\n'
            'Content-Length: %d\r\n\r\n' % length).encode()


def opened(ip):
    return socket.create_connection((ip, RPC_PORT), timeout=ENDED_WITHIN_S)


def what_came_until_the_end(sock):
    """Everything the node sent before it ended the connection."""
    got = b''
    try:
        while True:
            data = sock.recv(65536)
            if not data:
                return got
            got += data
    except ConnectionResetError:
        return got
    finally:
        sock.close()


def curl_answers(ip):
    """Whether curl's /get_height is answered OK (a slot not yet given
    back makes the node close the connection unanswered)."""
    done = subprocess.run(['curl', '-sS', '--max-time', str(ENDED_WITHIN_S), '-d', '{}',
                           'http://%s:%d/get_height' % (ip, RPC_PORT)], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL)
    return done.returncode == 0 and b'"status": "OK"' in done.stdout


def one_answer(sock):
    """The status line and body of one answer."""
    got = b''
    while b'\r\n\r\n' not in got:
        data = sock.recv(65536)
        assert_true(data, 'an answer before the end of the connection: %r' % got)
        got += data
    head_area, body = got.split(b'\r\n\r\n', 1)
    length = int(head_area.split(b'Content-Length: ', 1)[1].split(b'\r\n', 1)[0])
    while len(body) < length:
        data = sock.recv(65536)
        assert_true(data, 'the whole answer before the end of the connection')
        body += data
    return head_area.split(b'\r\n', 1)[0], body


class RpcDeclaredBodyTooLarge(KavrelTest):
    num_nodes = 1
    ip_prefix = '127.0.62.'
    extra_args = ('--offline', '--rpc-max-connections', str(SLOTS), '--rpc-max-connections-per-private-ip',
                  str(SLOTS), '--rpc-max-connections-per-public-ip', str(SLOTS))

    def refused_on_every_slot(self, node, length, expected):
        """Fills every slot with a client declaring `length` bytes (one with
        the body's first bytes): each is ended unanswered; whether the node
        said for each that the request was too large."""
        node.mark_log()
        clients = [opened(node.ip) for _ in range(SLOTS)]
        for i, sock in enumerate(clients):
            sock.sendall(head(length) + (b'{"jsonrpc"' if i == 0 else b''))
        for i, sock in enumerate(clients):
            try:
                sent = what_came_until_the_end(sock)
            except socket.timeout:
                raise AssertionError('client %d declaring %d bytes still held its slot after %d s' %
                                     (i, length, ENDED_WITHIN_S))
            assert_equal(sent, b'', 'what the node sent client %d declaring %d bytes' % (i, length))
        # Each line is written before its connection is ended.
        lines = node.log_since_mark().count(expected)
        assert_true(lines <= SLOTS, '"%s" lines: %d for %d clients' % (expected, lines, SLOTS))
        return lines == SLOTS

    def run_test(self):
        node = self.nodes[0]
        node.start()
        for length in (99999999999, 2000000):
            expected = 'Too much data: got %d' % (len(head(length)) + length)
            # The slot of a call just made (the framework's, curl's) is given
            # back once the node has seen its end, which may come after a
            # client of the next round was turned away at the limit, ended as
            # unanswered as the refused ones but without the line: the round
            # is made again until its clients held every slot.
            wait_until(lambda: self.refused_on_every_slot(node, length, expected), ENDED_WITHIN_S, interval=0.1,
                       what='%d clients declaring %d bytes, each refused at its header' % (SLOTS, length))
            wait_until(lambda: curl_answers(node.ip), ENDED_WITHIN_S, interval=0.1,
                       what='curl to be answered on a slot the refused clients left')
            self.log('declared %d: the %d connections ended at their headers, curl answered' % (length, SLOTS))

        call = b'{"jsonrpc":"2.0","id":"0","method":"get_block_count"}'
        length = REQUEST_LIMIT - len(head(1000000))  # a seven-digit length
        sock = opened(node.ip)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.sendall(head(length))
        sock.sendall(call + b' ' * (length - len(call)))
        status, answer = one_answer(sock)
        sock.close()
        assert_true(status.startswith(b'HTTP/1.1 200 '), 'the status of a request of the limit\'s size: %r' % status)
        assert_equal(json.loads(answer)['result']['count'], 1, 'the block count it answers')
        self.log('a request of the limit\'s size, its body sent after its header, is answered')


if __name__ == '__main__':
    RpcDeclaredBodyTooLarge().main()
