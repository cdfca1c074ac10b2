#!/usr/bin/python3
"""The limit of open files as an operator sets it (ulimit -n, a service's
LimitNOFILE=). A limit too low for what the node needs ends the start with
status 1 and a line naming the limit and the need, before the node makes
its store or takes its folder's lock, in the foreground and detached; one
descriptor fewer than the need named is refused, the need itself serves. A
soft limit below the hard one is raised to it. At exactly the need, a flood
of 200 HTTP connections (the per-address limits lifted) takes what is left
for connections, the node says once that descriptors ran out (at the log
rules an operator gets by default), and a ZeroMQ
request is still answered; once the flood ends, HTTP RPC answers again and
the node stops in order."""
import json
import os
import re
import socket
import sys

import zmq

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.node import RPC_PORT, ZMQ_PORT  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import PATIENCE_S, TestFailure, assert_equal, assert_true, wait_until  # noqa: E402

REFUSAL = re.compile(r'Too few file descriptors: the node needs (\d+) and the limit of open files is (\d+)')
FLOOD = 200


def open_files_limit(pid):
    """The soft and hard limit of open files of a running process."""
    with open('/proc/%d/limits' % pid) as f:
        for line in f:
            if line.startswith('Max open files'):
                soft, hard = line.split()[3:5]
                return int(soft), int(hard)
    raise TestFailure('no open files limit for process %d' % pid)


def zmq_get_info(node):
    """The ZeroMQ RPC server's answer to get_info, waiting at most PATIENCE_S."""
    context = zmq.Context()
    try:
        sock = context.socket(zmq.REQ)
        sock.setsockopt(zmq.LINGER, 0)
        sock.setsockopt(zmq.RCVTIMEO, PATIENCE_S * 1000)
        sock.connect('tcp://%s:%d' % (node.ip, ZMQ_PORT))
        sock.send(json.dumps({'jsonrpc': '2.0', 'id': 1, 'method': 'get_info', 'params': {}}).encode())
        try:
            return json.loads(sock.recv())
        except zmq.Again:
            raise TestFailure('no ZeroMQ answer within %d s' % PATIENCE_S)
    finally:
        context.destroy(linger=0)


def answers_http(node):
    try:
        return node.rpc.path('/get_height')['status'] == 'OK'
    except OSError:
        return False


class DescriptorLimits(KavrelTest):
    num_nodes = 1
    ip_prefix = '127.0.61.'
    extra_args = ('--rpc-max-connections', '1000', '--rpc-max-connections-per-private-ip', '1000',
                  '--rpc-max-connections-per-public-ip', '1000')

    def run_test(self):
        node = self.nodes[0]
        needed = self.refused_starts(node)
        self.raised_soft_limit(node, needed)
        self.flood_at_the_need(node, needed)

    def refused_start(self, node, limit, extra=()):
        """Starts the node under `limit` (soft, hard), which it must refuse
        before touching its folder; returns the need it names."""
        node.descriptor_limit = limit
        with open(node.output_path, 'ab') as f:
            mark = f.tell()
        node.start(extra, wait=False)
        try:
            status = node.process.wait(PATIENCE_S)
        finally:
            node.cleanup()
        with open(node.output_path, 'rb') as f:
            f.seek(mark)
            output = f.read().decode('utf-8', 'replace')
        assert_equal(status, 1, 'the status of a start under %s' % (limit,))
        found = REFUSAL.search(output)
        if not found:
            raise TestFailure('no refusal naming the limit under %s; the output:\n%s' % (limit, output))
        assert_equal(int(found.group(2)), limit[0], 'the limit the refusal names')
        fake = os.path.join(node.data_dir, 'fake')
        for made in ('lmdb', 'quessel.lock'):
            assert_true(not os.path.exists(os.path.join(fake, made)), 'no %s after a refused start' % made)
        return int(found.group(1))

    def refused_starts(self, node):
        needed = self.refused_start(node, (24, 24))
        self.log('the node needs %d descriptors' % needed)
        pidfile = os.path.join(self.folder, 'kavreld.pid')
        detached = self.refused_start(node, (24, 24), ['--detach', '--pidfile', pidfile])
        assert_equal(detached, needed + 1, 'the need of a detached start (its report pipe)')
        assert_true(not os.path.exists(pidfile), 'no PID file after a refused detached start')
        assert_equal(self.refused_start(node, (needed - 1, needed - 1)), needed, 'the need one below it')
        return needed

    def raised_soft_limit(self, node, needed):
        hard = needed + 100
        node.descriptor_limit = (24, hard)
        node.start()
        assert_equal(open_files_limit(node.process.pid), (hard, hard), 'the limits of the running node')
        node.assert_log('File descriptors: the limit of open files is %d (raised from 24)' % hard)
        node.stop()

    def flood_at_the_need(self, node, needed):
        node.descriptor_limit = (needed, needed)
        # At the rules an operator gets by default: the shortage is the
        # node's own, and must show there.
        node.log_level = '0'
        node.start()
        assert_true('result' in zmq_get_info(node), 'a ZeroMQ answer before the flood')
        node.mark_log()
        flood = []
        try:
            for _ in range(FLOOD):
                sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                sock.setblocking(False)
                sock.connect_ex((node.ip, RPC_PORT))
                flood.append(sock)
            node.wait_for_log('Out of file descriptors (limit %d, the last ' % needed)
            node.assert_log('): incoming connections refused until some close')
            answer = zmq_get_info(node)
            assert_true('result' in answer, 'a ZeroMQ answer during the flood: %s' % answer)
        finally:
            for sock in flood:
                sock.close()
        wait_until(lambda: answers_http(node), what='HTTP RPC once the flood ended')
        node.stop()


if __name__ == '__main__':
    DescriptorLimits().main()
