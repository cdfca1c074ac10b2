#!/usr/bin/python3
"""RPC clients on a real slow link. The node runs in a network namespace of
its own, its remote clients in another; the two are joined by a virtual hub
and a wire filter that limits the bandwidth to about 1.5 MB/s and delays
each direction by 2 ms. Both namespaces have small TCP buffers, so that an
answer waits in the node's send queue, not in the kernel's. The node's
response soft limit is 64 KiB. The remote clients have an address of the
test network range (198.18.0.0/15), which the node counts as a client
elsewhere (10 s first deadline, 300 s idle timeout).

- A wallet-like client fetches blocks (/getblocks_by_height.bin) in one
  answer of some 12 MB, many times the soft limit, taking longer than the
  queue wait to arrive: it arrives whole, and the connection stays usable.
  (A /getblocks.bin answer is as large as the chain past the client's split
  point, and mining a chain of megabytes takes minutes; the answer by
  heights is the same kind of answer, as large as its request asks.)
- A client pipelines two such requests of some 8 MB each and reads at about
  1 MB/s: the second request waits for room while the first answer drains,
  for longer than the queue wait, and both answers arrive whole.
- A client pipelines the same two and stops reading in the middle of the
  first answer: the node ends the connection within the queue wait and
  says why.
- Another client pipelines 200 requests whose answers are each larger than
  the soft limit and reads nothing: the node takes no request beyond the
  first answers that fill the queue, holds at most the soft limit and one
  answer for it, and ends the connection after the queue wait.
- Throughout, a client beside the node (on its loopback) gets its get_info
  answers, and the node's resident memory, sampled all along, stays within
  bounds. While each slow client holds its connection, a get_info beside it
  is answered: one made while the wallet stops reading half-way (the wallet
  reads on once it is answered), and one made as each of the others begins
  to hold, which the node takes (its log says) before it takes the held
  request or ends the connection. A node that let a call wait for a slow
  client's answer or queue wait would take it only after.

Skipped (77) when not run as root or when network namespaces cannot be made.
Namespace names start with $KAVREL_NETNS_PREFIX (default "kvslow") and the
process id."""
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
sys.path.insert(0, os.path.join(HERE, '..', 'models'))
from test_framework import sanitizers  # noqa: E402
from test_framework.accounts import miner_address  # noqa: E402
from test_framework.namespaces import (InThread, make_namespace, remove_namespace, require_root,  # noqa: E402
                                       run, run_over_link, serve_every_address)
from test_framework.node import RPC_PORT, kavreld_path  # noqa: E402
from test_framework.slow_reader import (QUEUE_WAIT_END, SlowReaders, blocks_request,  # noqa: E402
                                        blocks_wire_request, queue_wait_ends)
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import PATIENCE_S, TestFailure, assert_equal, assert_true, wait_until  # noqa: E402
import portable_storage_model as ps  # noqa: E402

NODE_IP, CLIENT_IP = '198.18.57.1', '198.18.57.2'
BANDWIDTH = 1500000  # bytes per second, each direction
DELAY_MS = 2
TCP_BUFFERS = '4096 8192 16384'
SOFT_LIMIT = 65536
# Each answer to a pipelined request holds this many block headers, about
# 80 KB: more than the soft limit.
CHAIN_BLOCKS = 100
PIPELINED = 200
WALLET_ANSWER_BYTES = 12 << 20
# Each of the two pipelined block answers: at the slow reader's pace, the
# first takes longer than the queue wait to cross.
PIPELINED_ANSWER_BYTES = 8 << 20
SLOW_READ_RATE = 1000000  # bytes per second
# Where the reader that stops stops, in the first answer's body; where the
# wallet stops reading until a call beside it is answered.
STOP_AFTER_BYTES = 1 << 20
# A get_info beside the slow clients, on a plain path of its own (the watch
# calls /json_rpc), and the node's line as it takes it (category
# daemon.rpc, info); the line as it takes a request of the client elsewhere.
PROBE_PATH = '/get_info'
PROBE_TAKEN = 'HTTP [127.0.0.1] POST ' + PROBE_PATH
CLIENT_TAKEN = 'HTTP [%s] POST ' % CLIENT_IP
# The longest a sender waits for room in a full queue before the end.
QUEUE_WAIT_MAX_S = 6
# AddressSanitizer keeps freed memory out of use (its quarantine) before it
# gives it back, and while blocks wait there the allocator maps fresh ones:
# measured, a sanitized node grows by about twice its quarantine beyond what
# a plain one does, whatever it queues (some 400 MB with the default 256 MiB).
# Its node runs with a small quarantine, which still catches a use after free
# of a recent block, so the bound stays near the plain one.
SANITIZED_QUARANTINE_MB = 16
SANITIZER_HELD_BYTES = (4 * SANITIZED_QUARANTINE_MB << 20) if 'address' in sanitizers.sanitizers_of(
    kavreld_path()) else 0


def small_quarantine(node):
    if SANITIZER_HELD_BYTES:
        given = os.environ.get('ASAN_OPTIONS', '')
        node.env['ASAN_OPTIONS'] = (given + ' quarantine_size_mb=%d' % SANITIZED_QUARANTINE_MB).strip()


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
            make_namespace(ns)
            self.namespaces.append(ns)
            run('ip', 'netns', 'exec', ns, 'ip', 'tuntap', 'add', 'dev', 'slowtap', 'mode', 'tap')
            run('ip', '-n', ns, 'addr', 'add', ip + '/24', 'dev', 'slowtap')
            run('ip', '-n', ns, 'link', 'set', 'slowtap', 'up')
            for name in ('net.ipv4.tcp_wmem', 'net.ipv4.tcp_rmem'):
                run('ip', 'netns', 'exec', ns, 'sysctl', '-q', '-w', '%s=%s' % (name, TCP_BUFFERS))
        hub = os.path.join(self.folder, 'hub')
        self.start('hub', ['ip', 'netns', 'exec', self.node_ns, 'vde_switch', '--hub', '--tap', 'slowtap',
                           '--sock', hub])
        wait_until(lambda: os.path.exists(os.path.join(hub, 'ctl')), what='the hub\'s socket')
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
            remove_namespace(ns)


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
                conn = http.client.HTTPConnection('127.0.0.1', RPC_PORT, timeout=PATIENCE_S)
                conn.request('POST', '/json_rpc', json.dumps({'jsonrpc': '2.0', 'id': '0', 'method': 'get_info'}))
                outcome = json.loads(conn.getresponse().read())['result']['height']
                conn.close()
            except (OSError, ValueError, KeyError) as e:
                outcome = repr(e)
            self.calls.append((time.monotonic() - started, outcome))

    def stop(self):
        self.stopped.set()
        for thread in self.threads:
            thread.result(PATIENCE_S)


class Probe:
    """One get_info on PROBE_PATH beside a slow client, sent from the
    node's namespace (where it is made) once `fire()` was called, from any
    thread, or `ready()` holds."""

    def __init__(self, node, ready=None):
        self.fired = threading.Event()
        ready = ready or self.fired.is_set
        self.thread = InThread(lambda: wait_until(ready, what='the moment to probe') and node.rpc.path(PROBE_PATH))

    def fire(self):
        self.fired.set()

    def assert_answered(self, what):
        assert_equal(self.thread.result(PATIENCE_S)['status'], 'OK', 'get_info beside ' + what)


def assert_taken_before(node, end_at, what):
    """The node took the probe before the line that `end_at` (the log since
    the mark -> its place, or -1) places: in the order of its own events."""
    log = node.log_since_mark()
    probe_at, end = log.find(PROBE_TAKEN), end_at(log)
    assert_true(0 <= probe_at < end, 'the node took the get_info beside %s before it took the held request or '
                'ended the connection (at %d and %d in its log since the mark)' % (what, probe_at, end))


def queue_wait_end_at(log):
    found = QUEUE_WAIT_END.search(log)
    return found.start() if found else -1


def second_at(text):
    return lambda log: log.find(text, log.find(text) + 1) if text in log else -1


def headers_calls(node):
    calls = {entry['rpc']: entry['count'] for entry in node.rpc.rpc_access_tracking()['data']}
    return calls.get('get_block_headers_range', 0)


def headers_request(index):
    body = json.dumps({'jsonrpc': '2.0', 'id': str(index), 'method': 'get_block_headers_range',
                       'params': {'start_height': 0, 'end_height': CHAIN_BLOCKS - 1}})
    return ('POST /json_rpc HTTP/1.1\r\nHost: node\r\nContent-Length: %d\r\n\r\n%s' % (len(body), body)).encode()


def fetch_blocks(body, host=NODE_IP, hold=None):
    """The wallet: one /getblocks_by_height.bin over the slow link, read as
    it arrives, with a stop of its reading after STOP_AFTER_BYTES while
    `hold()` runs, if given; then a small call on the same connection. The
    seconds exclude the stop."""
    conn = http.client.HTTPConnection(host, RPC_PORT, timeout=PATIENCE_S)
    started = time.monotonic()
    conn.request('POST', '/getblocks_by_height.bin', body, {'Content-Type': 'application/octet-stream'})
    response = conn.getresponse()
    announced = int(response.getheader('Content-Length'))
    data = bytearray()
    held = 0
    while True:
        if hold and len(data) >= STOP_AFTER_BYTES:
            stopped = time.monotonic()
            hold()
            hold, held = None, time.monotonic() - stopped
        try:
            piece = response.read(65536)
        except http.client.IncompleteRead as cut:
            data += cut.partial
            break
        if not piece:
            break
        data += piece
    seconds = time.monotonic() - started - held
    after = None
    if len(data) == announced:
        conn.request('POST', '/get_height', '{}')
        after = json.loads(conn.getresponse().read())
    conn.close()
    return response.status, announced, bytes(data), seconds, after


def pipeline_without_reading():
    """Sends every request at once (as far as the node takes them in) and
    reads nothing; true once the node has ended the connection."""
    sock = socket.create_connection((NODE_IP, RPC_PORT), timeout=PATIENCE_S)
    wire = b''.join(headers_request(i) for i in range(PIPELINED))
    sock.setblocking(False)
    sent, deadline = 0, time.monotonic() + PATIENCE_S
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
    extra_args = ('--offline', '--fixed-difficulty', '1', '--confirm-external-bind', '--no-zmq',
                  '--rpc-response-soft-limit', str(SOFT_LIMIT))

    def run_test(self):
        require_root()
        for tool in ('vde_switch', 'wirefilter'):
            if not shutil.which(tool):
                raise TestFailure(tool + ' is missing: scripts/install-deps.sh installs it')
        run_over_link(self, SlowLink(self.folder))

    def with_link(self, link):
        node = self.nodes[0]
        serve_every_address(node)
        # The ends of connections for a queue that does not move are logged
        # at debug level under "net"; each request the node takes, at info
        # level under "daemon.rpc".
        node.log_level = '1,net:DEBUG,daemon.rpc:INFO'
        small_quarantine(node)
        node.start()
        for _ in range(CHAIN_BLOCKS // 50):
            node.rpc.generateblocks(amount_of_blocks=50, wallet_address=miner_address())
        assert_equal(node.height(), CHAIN_BLOCKS + 1, 'height after mining')
        conn = http.client.HTTPConnection('127.0.0.1', RPC_PORT, timeout=PATIENCE_S)
        conn.request('POST', '/json_rpc', headers_request(0).split(b'\r\n\r\n', 1)[1])
        headers_answer_bytes = len(conn.getresponse().read())
        conn.close()
        assert_true(headers_answer_bytes > SOFT_LIMIT, 'each pipelined answer is over the soft limit')
        self.log('node in its namespace, %d blocks mined' % CHAIN_BLOCKS)

        # Sized so that the answers take longer than the queue wait to cross.
        sample = fetch_blocks(blocks_request(list(range(1, 101))), '127.0.0.1')
        per_block = len(sample[2]) / 100

        def blocks_body(answer_bytes):
            heights = [1 + i % CHAIN_BLOCKS for i in range(int(answer_bytes / per_block))]
            return heights, blocks_request(heights)

        watch = Watch(node.process.pid)
        try:
            wait_until(lambda: watch.rss, what='a first memory sample')
            rss_before = watch.rss[-1]
            data = self.wallet(link, node, *blocks_body(WALLET_ANSWER_BYTES))
            readers = SlowReaders(self, NODE_IP, link.client_ns, SLOW_READ_RATE, QUEUE_WAIT_MAX_S)
            self.pipelining_reader(readers, node, *blocks_body(PIPELINED_ANSWER_BYTES))
            self.reader_that_stops(readers, node, blocks_wire_request(blocks_body(PIPELINED_ANSWER_BYTES)[1]))
            self.pipeliner_that_never_reads(link, node, headers_answer_bytes)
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

    def wallet(self, link, node, heights, body):
        probe = Probe(node)

        def hold():
            probe.fire()
            probe.assert_answered('the wallet that stopped reading')
        status, announced, data, seconds, after = InThread(lambda: fetch_blocks(body, hold=hold),
                                                           link.client_ns).result(PATIENCE_S)
        self.log('wallet: %d bytes in %.1f s (%.2f MB/s)' % (len(data), seconds, len(data) / seconds / 1e6))
        assert_equal((status, len(data)), (200, announced), 'status and length of the blocks answer')
        assert_true(len(data) > 100 * SOFT_LIMIT, 'the answer is many times the soft limit: %d' % len(data))
        assert_true(seconds > QUEUE_WAIT_MAX_S, 'the link is slower than the queue wait: %.1f s' % seconds)
        self.assert_blocks(data, heights, 'blocks answer')
        assert_equal(after['height'], CHAIN_BLOCKS + 1, 'a call after it on the same connection')
        return data

    def pipelining_reader(self, readers, node, heights, body):
        node.mark_log()
        probe = Probe(node)
        for data in readers.pipelining_reader(node, blocks_wire_request(body), QUEUE_WAIT_MAX_S, 100 * SOFT_LIMIT,
                                              probe.fire):
            self.assert_blocks(data, heights, 'a pipelined blocks answer')
        probe.assert_answered('the pipelining reader')
        # The second request waited for room from the first answer's head on.
        assert_taken_before(node, second_at(CLIENT_TAKEN + '/getblocks_by_height.bin'), 'the pipelining reader')

    def reader_that_stops(self, readers, node, request):
        probe = Probe(node)
        readers.reader_that_stops(node, request, STOP_AFTER_BYTES, probe.fire)
        probe.assert_answered('the reader that stops')
        assert_taken_before(node, queue_wait_end_at, 'the reader that stops')

    def pipeliner_that_never_reads(self, link, node, answer_bytes):
        node.mark_log()
        answered_before = headers_calls(node)
        # Once the node has answered the first request, it holds the next
        # until the queue has room, which it never gets.
        probe = Probe(node, lambda: headers_calls(node) > answered_before)
        ended, sent = InThread(pipeline_without_reading, link.client_ns).result(PATIENCE_S)
        assert_true(ended, 'the node ended the connection of the client that does not read')
        probe.assert_answered('the pipeliner that never reads')
        assert_taken_before(node, queue_wait_end_at, 'the pipeliner that never reads')
        answered = headers_calls(node) - answered_before
        queued = queue_wait_ends(node)
        self.log('pipeliner: %d of %d bytes sent, %d of %d requests answered, %s bytes left queued' %
                 (sent, PIPELINED * len(headers_request(0)), answered, PIPELINED, queued))
        # The first answer is already over the limit; it cannot leave the
        # queue while the client reads nothing: the node takes a second
        # request at most, once what the kernel took brought the queue
        # within the limit, and holds no more than the limit and one answer.
        assert_true(1 <= answered <= 2, 'requests the node took from the pipeliner: %d' % answered)
        assert_true(len(queued) == 1 and queued[0] <= SOFT_LIMIT + answer_bytes + 1024,
                    'bytes the node held for the pipeliner: %s' % queued)

    def assert_blocks(self, data, heights, what):
        answer = ps.load_from_binary(data)
        assert_equal(answer[b'status'][1], b'OK', what + ' status')
        assert_equal(len(answer[b'blocks'][1].items), len(heights), 'blocks in the ' + what)


if __name__ == '__main__':
    RpcSlowLinks().main()
