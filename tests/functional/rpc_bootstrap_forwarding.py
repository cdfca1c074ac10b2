#!/usr/bin/python3
"""A node catching up answers through a bootstrap daemon; a synchronised one,
or one whose daemon fails, answers from its own chain.

A (127.0.77.1) mines a regtest chain alone. B (127.0.77.2) has no peers, so it
never synchronises, and A's RPC port as its bootstrap daemon. While A answers,
B answers the forwardable calls in their three shapes (a plain JSON path, a
binary path, a JSON-RPC method) with A's values marked untrusted, its get_info
says which daemon answered and how far B itself is, the block count is left
to A, and a submitted transaction is never relayed by B. When A is stopped or
killed, or B's daemon is replaced by a server that answers garbage or
stalls, B answers every one of those calls from its own chain, and it goes
back to A once A answers again. A daemon that stalls holds one call for the
client's exchange time; the calls queued behind it, more than B has RPC
threads, are then answered at once from B's own chain without asking it,
until its next height check some 30 s later. Restarted offline, B counts
itself synchronised and answers from its own chain whatever daemon is set,
one that cannot be reached included, and processes submitted transactions
itself."""
import http.client
import os
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, '..', 'models'))
from test_framework.accounts import miner_address  # noqa: E402
from test_framework.node import RPC_PORT  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import PATIENCE_S, assert_equal, assert_true, wait_until  # noqa: E402
import portable_storage_model as ps  # noqa: E402

UNSUPPORTED = 'This command is unsupported for bootstrap daemon'
# B asks its daemon's height, with this call, when more than this has passed
# since it last asked; forwarded calls keep their own paths.
HEIGHT_CHECK_INTERVAL_S = 30
HEIGHT_CHECK_PATH = '/getinfo'


def post_binary(node, path, section):
    """The root section of the node's binary answer to a binary request."""
    conn = http.client.HTTPConnection(node.ip, RPC_PORT, timeout=PATIENCE_S)
    try:
        conn.request('POST', path, ps.store_to_binary(section), {'Content-Type': 'application/octet-stream'})
        response = conn.getresponse()
        body = response.read()
    finally:
        conn.close()
    assert_equal(response.status, 200, 'HTTP status of ' + path)
    return ps.load_from_binary(body)


def entry_value(section, name):
    return section[name.encode()][1]


class FakeDaemon:
    """A server that stands in for a bootstrap daemon on `ip`: `garbage`
    answers every connection with bytes that are no HTTP and closes it;
    `stall` reads requests and never answers, noting each one's path and
    when its request line came (`requests`)."""

    def __init__(self, ip, mode):
        self.mode = mode
        self.listener = socket.create_server((ip, 0))
        self.address = '%s:%d' % self.listener.getsockname()
        self.held = []
        self.lock = threading.Lock()
        self.arrived = []  # (monotonic time, path) of each request, as its line came
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            if self.mode == 'garbage':
                conn.recv(65536)
                conn.sendall(b'\x00\xffnot an answer\r\n\r\n\x7f' * 4)
                conn.close()
            else:
                self.held.append(conn)
                threading.Thread(target=self.read, args=(conn,), daemon=True).start()

    def read(self, conn):
        received, noted = b'', 0
        while True:
            try:
                data = conn.recv(65536)
            except OSError:
                return
            if not data:
                return
            received += data
            # Each request line whose path has come whole, once.
            paths = [rest.split(b' ', 1)[0] for rest in received.split(b'POST ')[1:] if b' ' in rest]
            with self.lock:
                self.arrived += [(time.monotonic(), path.decode('latin-1')) for path in paths[noted:]]
            noted = len(paths)

    def requests(self):
        """The requests received so far, on every connection: (time, path)."""
        with self.lock:
            return list(self.arrived)

    def close(self):
        # Shutting the listener down wakes the accept that waits on it.
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()
        self.thread.join(30)
        for conn in self.held:
            conn.close()


class BootstrapForwarding(KavrelTest):
    num_nodes = 2
    ip_prefix = '127.0.77.'
    extra_args = ('--fixed-difficulty', '1')

    def mine(self, node, blocks):
        node.rpc.generateblocks(amount_of_blocks=blocks, wallet_address=self.address)

    def getblocks_from_genesis(self, node):
        request = {b'block_ids': ('str', bytes.fromhex(self.genesis)), b'start_height': ('u64', 0),
                   b'prune': ('bool', True)}
        return post_binary(node, '/getblocks.bin', request)

    def check_forwarded(self, a, b):
        """B's answers are A's, marked untrusted, in every call shape."""
        a_height = a.rpc.path('/getheight')
        b_height = b.rpc.path('/getheight')
        assert_equal(b_height['height'], a_height['height'], 'forwarded /getheight')
        assert_equal(b_height['hash'], a_height['hash'], 'forwarded top hash')
        assert_equal((a_height['untrusted'], b_height['untrusted']), (False, True), 'untrusted flags')

        direct = self.getblocks_from_genesis(a)
        forwarded = self.getblocks_from_genesis(b)
        assert_equal(entry_value(forwarded, 'status'), b'OK', 'forwarded /getblocks.bin status')
        assert_equal(entry_value(forwarded, 'untrusted'), True, 'forwarded /getblocks.bin untrusted')
        for key in ('blocks', 'start_height', 'current_height'):
            assert_equal(forwarded.get(key.encode()), direct.get(key.encode()), 'forwarded /getblocks.bin ' + key)
        assert_equal(len(entry_value(forwarded, 'blocks').items), self.a_height, 'blocks from genesis')

        direct_headers = a.rpc.getblockheadersrange(start_height=1, end_height=5)
        headers = b.rpc.getblockheadersrange(start_height=1, end_height=5)
        assert_equal(headers['headers'], direct_headers['headers'], 'forwarded getblockheadersrange')
        assert_equal(headers['untrusted'], True, 'forwarded getblockheadersrange untrusted')

        info = b.rpc.get_info()
        assert_equal(info['height'], self.a_height, 'forwarded get_info height')
        assert_equal(info['untrusted'], True, 'forwarded get_info untrusted')
        assert_equal(info['bootstrap_daemon_address'], '%s:%d' % (a.ip, RPC_PORT), 'bootstrap_daemon_address')
        assert_equal(info['height_without_bootstrap'], 1, 'height_without_bootstrap')
        assert_equal(info['was_bootstrap_ever_used'], True, 'was_bootstrap_ever_used')
        assert_equal(b.rpc.get_block_count()['status'], UNSUPPORTED, 'block count while A stands in')

    def check_own_chain(self, b, what):
        """B answers from its own one-block chain, nothing marked untrusted."""
        answer = b.rpc.path('/getheight')
        assert_equal((answer['height'], answer['untrusted']), (1, False), what + ': /getheight')
        blocks = self.getblocks_from_genesis(b)
        assert_equal((entry_value(blocks, 'status'), entry_value(blocks, 'untrusted')), (b'OK', False),
                     what + ': /getblocks.bin')
        assert_equal(entry_value(blocks, 'current_height'), 1, what + ': /getblocks.bin current height')
        count = b.rpc.get_block_count()
        assert_equal((count['status'], count['count']), ('OK', 1), what + ': block count')
        # Its parameters are a list, which the proxy's keywords cannot give.
        answer = b.rpc._post('/json_rpc', {'jsonrpc': '2.0', 'id': '0', 'method': 'on_get_block_hash', 'params': [0]})
        assert_equal(answer.get('result'), self.genesis, what + ': block hash')

    def check_stalling_daemon(self, b, stall):
        """A daemon that never answers holds one call for the client's whole
        exchange time (15 s), its height check; the calls queued behind it,
        from more clients than B has RPC threads (two), are then answered
        from B's own chain without asking the daemon, until its next check."""
        b.mark_log()
        set_at = time.monotonic()
        assert_equal(b.rpc.path('/set_bootstrap_daemon', address=stall.address)['status'], 'OK', 'stall')
        answers = []
        clients = [threading.Thread(target=lambda: answers.append(b.rpc.path('/getheight'))) for _ in range(6)]
        for client in clients:
            client.start()
        for client in clients:
            client.join(PATIENCE_S)
        assert_equal([(a['height'], a['untrusted']) for a in answers], [(1, False)] * len(clients),
                     'a daemon that stalls: the queued calls')
        blocks = self.getblocks_from_genesis(b)
        assert_equal((entry_value(blocks, 'status'), entry_value(blocks, 'untrusted')), (b'OK', False),
                     'a daemon that stalls: /getblocks.bin')
        assert_equal(b.rpc.get_block_count()['count'], 1, 'a daemon that stalls: block count')
        # Under TLS autodetect the handshake and the plain retry each get the
        # call's time limit, so the plain request may reach the daemon only
        # after the queued calls were answered: wait for it, then count.
        wait_until(lambda: stall.requests(), what='the height check\'s request at the stalling daemon')
        b.wait_for_log('Failed to fetch bootstrap daemon height')
        self.assert_only_height_checks(stall.requests(), set_at, 1)
        # The mark never skips the next check: some 30 s on, a call asks the
        # daemon again (and, that check failing too, is answered here).
        wait_until(lambda: b.rpc.path('/getheight')['untrusted'] is False and len(stall.requests()) >= 2,
                   interval=1, what='the stalling daemon\'s next height check')
        self.assert_only_height_checks(stall.requests(), set_at, 2)

    def assert_only_height_checks(self, requests, set_at, least):
        """What reached the stalling daemon, set at `set_at`: height checks
        alone, at least `least` of them, and one at most in the interval
        after `set_at`, in which B makes its first check and no other
        (however long the calls between took). Every call besides a check
        was answered without asking the daemon."""
        assert_equal([path for _, path in requests], [HEIGHT_CHECK_PATH] * len(requests),
                     'requests to the stalling daemon')
        assert_true(len(requests) >= least, 'height checks at the stalling daemon: %d' % len(requests))
        first = [at - set_at for at, _ in requests if at < set_at + HEIGHT_CHECK_INTERVAL_S]
        assert_true(len(first) <= 1, 'height checks within %d s of setting the stalling daemon, at %s s' %
                    (HEIGHT_CHECK_INTERVAL_S, first))

    def submit(self, node):
        """A transaction of one byte: no node takes it."""
        return node.rpc.path('/send_raw_transaction', tx_as_hex='00')

    def run_test(self):
        a, b = self.nodes
        # A keeps its chain when it is restarted: B's next height check must
        # find it ahead again.
        a.extra_args += ['--offline', '--keep-fakechain']
        self.address = miner_address()
        a.start()
        self.mine(a, 30)
        self.a_height = a.height()
        assert_equal(self.a_height, 31, 'A\'s height')
        self.genesis = a.rpc.getblockheaderbyheight(height=0)['block_header']['hash']

        b.start(['--bootstrap-daemon-address', '%s:%d' % (a.ip, RPC_PORT)])
        b.wait_for_log('Using the bootstrap daemon (our height: 1, bootstrap daemon\'s height: 31)')
        self.check_forwarded(a, b)
        # A refuses the transaction; B, not ready, relays nothing itself.
        submitted = self.submit(b)
        assert_equal((submitted['status'], submitted['untrusted']), ('BUSY', False), 'submission while catching up')
        self.log('B answers with A\'s values, untrusted')

        a.stop()
        self.check_own_chain(b, 'A stopped')
        a.start()
        # B asks A again at its next height check, at most some 30 s on.
        wait_until(lambda: b.rpc.path('/getheight')['untrusted'], what='B to forward to A again')
        a.kill()
        self.check_own_chain(b, 'A killed')
        garbage = FakeDaemon(self.ip_prefix + '3', 'garbage')
        try:
            assert_equal(b.rpc.path('/set_bootstrap_daemon', address=garbage.address)['status'], 'OK', 'garbage')
            self.check_own_chain(b, 'a daemon that answers garbage')
        finally:
            garbage.close()
        stall = FakeDaemon(self.ip_prefix + '3', 'stall')
        try:
            self.check_stalling_daemon(b, stall)
        finally:
            stall.close()
        self.log('B answers from its own chain while its daemon fails')

        # Offline, B counts itself synchronised: its own chain, whatever the
        # daemon, and a transaction is judged by B itself.
        a.start()
        b.stop()
        b.mark_log()
        b.start(['--offline', '--bootstrap-daemon-address', '%s:%d' % (a.ip, RPC_PORT)])
        self.check_own_chain(b, 'synchronised, A ahead')
        b.assert_log('The local daemon is synchronized. Not using the bootstrap daemon')
        submitted = self.submit(b)
        assert_equal((submitted['status'], submitted['reason'], submitted['untrusted']),
                     ('Failed', 'Sanity check failed', False), 'submission to a ready node')
        assert_equal(b.rpc.path('/set_bootstrap_daemon', address='127.0.0.1:19999')['status'], 'OK',
                     'a daemon where nothing listens')
        self.check_own_chain(b, 'synchronised, daemon unreachable')
        self.log('B, synchronised, answers from its own chain')
        b.stop()
        a.stop()


if __name__ == '__main__':
    BootstrapForwarding().main()
