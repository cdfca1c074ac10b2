#!/usr/bin/python3
"""RPC clients on a real slow link. The node runs in a network namespace of
its own, its remote clients in another; the two are joined by a virtual hub
and a wire filter that limits the bandwidth to about 1.5 MB/s and delays
each direction by 10 ms. Both namespaces have small TCP buffers, so that an
answer waits in the node's send queue, not in the kernel's. The node's
response soft limit is 64 KiB.

- A wallet-like client fetches blocks (/getblocks_by_height.bin) in one
  answer of some 12 MB, many times the soft limit, taking longer than the
  queue wait to arrive: it arrives whole, and the connection stays usable.
  (A /getblocks.bin answer is as large as the chain past the client's split
  point, and mining a chain of megabytes takes minutes; the answer by
  heights is the same kind of answer, as large as its request asks.)
- Another client pipelines 200 requests whose answers are each larger than
  the soft limit and reads nothing: the node takes no request beyond the
  first while that answer waits, and ends the connection after the queue
  wait.
- Throughout, a client beside the node gets its get_info answers, and the
  node's resident memory, sampled all along, stays within bounds.

Skipped (77) when not run as root or when network namespaces cannot be made.
Namespace names start with $KAVREL_NETNS_PREFIX (default "kvslow") and the
process id."""
import ctypes
import http.client
import json
import os
import select
import shutil
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, '..', 'scripts'))
from test_framework import sanitizers  # noqa: E402
from test_framework.node import RPC_PORT, kavreld_path  # noqa: E402
from test_framework.test_base import KavrelTest, Skip  # noqa: E402
from test_framework.util import TestFailure, assert_equal, assert_true, wait_until  # noqa: E402
import address_oracle  # noqa: E402
import keys_model  # noqa: E402
import portable_storage_model as ps  # noqa: E402

FAKECHAIN = 3
NODE_IP, CLIENT_IP = '10.57.0.1', '10.57.0.2'
BANDWIDTH = 1500000  # bytes per second, each direction
DELAY_MS = 2
TCP_BUFFERS = '4096 8192 16384'
SOFT_LIMIT = 65536
# Each answer to a pipelined request holds this many block headers, about
# 80 KB: more than the soft limit.
CHAIN_BLOCKS = 100
PIPELINED = 200
WALLET_ANSWER_BYTES = 12 << 20
# The longest a sender waits for room in a full queue before the end.
QUEUE_WAIT_MAX_S = 6
# AddressSanitizer keeps freed memory out of use (its quarantine, 256 MiB by
# default) before it gives it back, so a sanitized node's resident memory
# grows by up to that much whatever it queues.
SANITIZER_HELD_BYTES = (256 << 20) if 'address' in sanitizers.sanitizers_of(kavreld_path()) else 0
CLONE_NEWNET = 0x40000000
LIBC = ctypes.CDLL(None, use_errno=True)


def enter_namespace(name):
    """Moves the calling thread (and what it starts later) into a namespace."""
    fd = os.open('/run/netns/' + name, os.O_RDONLY)
    try:
        if LIBC.setns(fd, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), 'setns into ' + name)
    finally:
        os.close(fd)


def run(*command):
    subprocess.run(command, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


class SlowLink:
    """Two namespaces, each with one tap device; a hub on the node's tap and
    a wire filter between the hub and the client's tap carry every frame."""

    def __init__(self, folder):
        prefix = '%s-%d' % (os.environ.get('KAVREL_NETNS_PREFIX', 'kvslow'), os.getpid())
        self.node_ns, self.client_ns = prefix + '-node', prefix + '-client'
        self.folder = folder
        self.namespaces = []
        self.processes = []

    def build(self):
        for ns, ip in ((self.node_ns, NODE_IP), (self.client_ns, CLIENT_IP)):
            try:
                run('ip', 'netns', 'add', ns)
            except (OSError, subprocess.CalledProcessError) as e:
                raise Skip('cannot make a network namespace: %s' % e)
            self.namespaces.append(ns)
            run('ip', '-n', ns, 'link', 'set', 'lo', 'up')
            run('ip', 'netns', 'exec', ns, 'ip', 'tuntap', 'add', 'dev', 'slowtap', 'mode', 'tap')
            run('ip', '-n', ns, 'addr', 'add', ip + '/24', 'dev', 'slowtap')
            run('ip', '-n', ns, 'link', 'set', 'slowtap', 'up')
            for name in ('net.ipv4.tcp_wmem', 'net.ipv4.tcp_rmem'):
                run('ip', 'netns', 'exec', ns, 'sysctl', '-q', '-w', '%s=%s' % (name, TCP_BUFFERS))
        hub = os.path.join(self.folder, 'hub')
        self.start('hub', ['ip', 'netns', 'exec', self.node_ns, 'vde_switch', '--hub', '--tap', 'slowtap',
                           '--sock', hub])
        wait_until(lambda: os.path.exists(os.path.join(hub, 'ctl')), 10, what='the hub\'s socket')
        self.start('filter', ['ip', 'netns', 'exec', self.client_ns, 'wirefilter', '-v', hub + ':tap://slowtap',
                              '-b', str(BANDWIDTH), '-d', str(DELAY_MS)])

    def start(self, name, command):
        # Each reads commands on its standard input and ends at its end: a
        # pipe kept open keeps it running.
        log = open(os.path.join(self.folder, name + '.log'), 'wb')
        self.processes.append(subprocess.Popen(command, stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT))
        log.close()

    def close(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
            process.wait()
        for ns in self.namespaces:
            subprocess.run(['ip', 'netns', 'del', ns], stderr=subprocess.DEVNULL)


class InThread(threading.Thread):
    """Runs `work` in a thread that may first enter a namespace; `result()`
    gives its value or raises what it raised."""

    def __init__(self, work, namespace=None):
        super().__init__(daemon=True)
        self.work, self.namespace = work, namespace
        self.value, self.error = None, None
        self.start()

    def run(self):
        try:
            if self.namespace:
                enter_namespace(self.namespace)
            self.value = self.work()
        except BaseException as e:  # noqa: B902 - handed to the waiting thread
            self.error = e

    def result(self, timeout):
        self.join(timeout)
        if self.is_alive():
            raise TestFailure('a client thread still runs after %d s' % timeout)
        if self.error:
            raise self.error
        return self.value


class Watch:
    """Beside the node: its resident memory and a client's get_info calls,
    sampled until stopped."""

    def __init__(self, pid):
        self.pid = pid
        self.stopped = threading.Event()
        self.rss = []
        self.calls = []  # (seconds taken, height or the error's text)
        self.threads = [InThread(self.sample_memory), InThread(self.call_get_info)]

    def sample_memory(self):
        while not self.stopped.wait(0.1):
            with open('/proc/%d/status' % self.pid) as f:
                for line in f:
                    if line.startswith('VmRSS:'):
                        self.rss.append(int(line.split()[1]) * 1024)

    def call_get_info(self):
        while not self.stopped.wait(0.2):
            started = time.monotonic()
            try:
                conn = http.client.HTTPConnection(NODE_IP, RPC_PORT, timeout=30)
                conn.request('POST', '/json_rpc', json.dumps({'jsonrpc': '2.0', 'id': '0', 'method': 'get_info'}))
                outcome = json.loads(conn.getresponse().read())['result']['height']
                conn.close()
            except (OSError, ValueError, KeyError) as e:
                outcome = repr(e)
            self.calls.append((time.monotonic() - started, outcome))

    def stop(self):
        self.stopped.set()
        for thread in self.threads:
            thread.result(60)


def miner_address():
    return address_oracle.address_text(FAKECHAIN, 'standard', keys_model.mul_base(0x1234567),
                                       keys_model.mul_base(0x89abcdef), None)


def headers_calls(node):
    calls = {entry['rpc']: entry['count'] for entry in node.rpc.rpc_access_tracking()['data']}
    return calls.get('get_block_headers_range', 0)


def blocks_request(heights):
    return ps.store_to_binary({b'heights': ('arr', ps.Arr('u64', heights))})


def headers_request(index):
    body = json.dumps({'jsonrpc': '2.0', 'id': str(index), 'method': 'get_block_headers_range',
                       'params': {'start_height': 0, 'end_height': CHAIN_BLOCKS - 1}})
    return ('POST /json_rpc HTTP/1.1\r\nHost: node\r\nContent-Length: %d\r\n\r\n%s' % (len(body), body)).encode()


def fetch_blocks(body):
    """The wallet: one /getblocks_by_height.bin over the slow link, read as
    it arrives; then a small call on the same connection."""
    conn = http.client.HTTPConnection(NODE_IP, RPC_PORT, timeout=60)
    started = time.monotonic()
    conn.request('POST', '/getblocks_by_height.bin', body, {'Content-Type': 'application/octet-stream'})
    response = conn.getresponse()
    announced = int(response.getheader('Content-Length'))
    data = bytearray()
    while True:
        try:
            piece = response.read(65536)
        except http.client.IncompleteRead as cut:
            data += cut.partial
            break
        if not piece:
            break
        data += piece
    seconds = time.monotonic() - started
    after = None
    if len(data) == announced:
        conn.request('POST', '/get_height', '{}')
        after = json.loads(conn.getresponse().read())
    conn.close()
    return response.status, announced, bytes(data), seconds, after


def pipeline_without_reading():
    """Sends every request at once (as far as the node takes them in) and
    reads nothing; true once the node has ended the connection."""
    sock = socket.create_connection((NODE_IP, RPC_PORT), timeout=30)
    wire = b''.join(headers_request(i) for i in range(PIPELINED))
    sock.setblocking(False)
    sent, deadline = 0, time.monotonic() + 30
    ended = False
    while time.monotonic() < deadline and not ended:
        _, writable, _ = select.select([], [sock] if sent < len(wire) else [], [], 0.05)
        if writable:
            try:
                sent += sock.send(wire[sent:sent + 16384])
            except OSError:
                ended = True
        poller = select.poll()
        poller.register(sock, select.POLLRDHUP | select.POLLHUP | select.POLLERR)
        ended = ended or bool(poller.poll(0))
    sock.close()
    return ended, sent


class RpcSlowLinks(KavrelTest):
    num_nodes = 1
    ip_prefix = '10.57.0.'
    extra_args = ('--offline', '--fixed-difficulty', '1', '--confirm-external-bind', '--no-zmq',
                  '--rpc-response-soft-limit', str(SOFT_LIMIT))

    def run_test(self):
        if os.geteuid() != 0:
            raise Skip('network namespaces need root')
        for tool in ('vde_switch', 'wirefilter'):
            if not shutil.which(tool):
                raise TestFailure(tool + ' is missing: scripts/install-deps.sh installs it')
        link = SlowLink(self.folder)
        try:
            link.build()
            # The node, what is started later and the client beside it live
            # in the node's namespace.
            enter_namespace(link.node_ns)
            self.with_link(link)
        finally:
            for node in self.nodes:
                node.cleanup()
            link.close()

    def with_link(self, link):
        node = self.nodes[0]
        node.start()
        for _ in range(CHAIN_BLOCKS // 50):
            node.rpc.generateblocks(amount_of_blocks=50, wallet_address=miner_address())
        assert_equal(node.height(), CHAIN_BLOCKS + 1, 'height after mining')
        headers = node.rpc.get_block_headers_range(start_height=0, end_height=CHAIN_BLOCKS - 1)
        assert_true(len(json.dumps(headers)) > SOFT_LIMIT, 'each pipelined answer is over the soft limit')
        self.log('node in its namespace, %d blocks mined' % CHAIN_BLOCKS)

        # Sized so that the answer takes longer than the queue wait to cross.
        sample = fetch_blocks(blocks_request(list(range(1, 101))))
        per_block = len(sample[2]) / 100
        heights = [1 + i % CHAIN_BLOCKS for i in range(int(WALLET_ANSWER_BYTES / per_block))]
        body = blocks_request(heights)

        watch = Watch(node.process.pid)
        try:
            wait_until(lambda: watch.rss, 10, what='a first memory sample')
            rss_before = watch.rss[-1]
            status, announced, data, seconds, after = InThread(lambda: fetch_blocks(body), link.client_ns).result(120)
            self.log('wallet: %d bytes in %.1f s (%.2f MB/s)' % (len(data), seconds, len(data) / seconds / 1e6))
            assert_equal((status, len(data)), (200, announced), 'status and length of the blocks answer')
            assert_true(len(data) > 100 * SOFT_LIMIT, 'the answer is many times the soft limit: %d' % len(data))
            assert_true(seconds > QUEUE_WAIT_MAX_S, 'the link is slower than the queue wait: %.1f s' % seconds)
            answer = ps.load_from_binary(data)
            assert_equal(answer[b'status'][1], b'OK', 'blocks answer status')
            assert_equal(len(answer[b'blocks'][1].items), len(heights), 'blocks in the answer')
            assert_equal(after['height'], CHAIN_BLOCKS + 1, 'a call after it on the same connection')

            answered_before = headers_calls(node)
            ended, sent = InThread(pipeline_without_reading, link.client_ns).result(60)
            assert_true(ended, 'the node ended the connection of the client that does not read')
            answered = headers_calls(node) - answered_before
            self.log('pipeliner: %d of %d bytes sent, %d of %d requests answered' %
                     (sent, PIPELINED * len(headers_request(0)), answered, PIPELINED))
            # The first answer is already over the limit; it cannot leave
            # the queue while the client reads nothing.
            assert_true(1 <= answered <= 2, 'requests the node took from the pipeliner: %d' % answered)
        finally:
            watch.stop()
        growth = max(watch.rss) - rss_before
        self.log('resident memory: %d MB before, growth at most %.1f MB over %d samples' %
                 (rss_before >> 20, growth / 1e6, len(watch.rss)))
        # The blocks answer passes through a few forms while it is built (the
        # blocks, a document of one section per block, its bytes), each of
        # them larger than the answer; nothing else may add up.
        assert_true(growth < 8 * len(data) + (32 << 20) + SANITIZER_HELD_BYTES, 'memory growth %d bytes' % growth)
        failed = [outcome for _, outcome in watch.calls if not isinstance(outcome, int)]
        slowest = max(taken for taken, _ in watch.calls)
        self.log('beside the node: %d get_info calls, slowest %.2f s' % (len(watch.calls), slowest))
        assert_equal(failed, [], 'get_info calls beside the node that failed')
        assert_true(len(watch.calls) > 10 and slowest < 5, 'get_info answered throughout')


if __name__ == '__main__':
    RpcSlowLinks().main()
