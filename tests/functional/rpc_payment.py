#!/usr/bin/python3
"""RPC access paid for by hashing, on a real node: the payment options,
the ledger a client earns into with the paying client written apart from
the node (tests/models/rpc_payment_client.py), and the ledger kept on
disk across every kind of clean stop.

Steps: options that cannot make a ledger end the start with status 1 and
their log line, binding nothing; a regression-test node with a payment
address charges get_info, sells credits for a nonce meeting its
difficulty and lets the operator change a balance; after a stop by
SIGTERM, SIGINT or /stop_daemon the restarted node holds the balance and
nonce counts of that moment; --rpc-payment-allow-free-loopback makes
loopback calls free; beside a restricted server only the restricted one
sells access."""
import os
import random
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, '..', 'models'))
import rpc_payment_client as client_model  # noqa: E402
from test_framework.node import RPC_PORT, kavreld_path  # noqa: E402
from test_framework.rpc import RpcError, RpcProxy  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import PATIENCE_S, TestFailure, assert_equal, assert_true  # noqa: E402
from test_framework.wallet import test_account_address  # noqa: E402

DIFFICULTY = 5
CREDITS_PER_NONCE = 10
# The operator's gift on the first run; each stop's round adds one more, so
# that a restart shows the balance of that very stop.
GIFT = 100
RESTRICTED_PORT = 18089
LEDGER_FILE = 'rpcpayments.bin'
# A paid get_info whose client string does not verify.
UNSIGNED = (-5, 'Client signature does not verify for get_info')
# The group order of the signing curve: a client's secret key is a scalar below it.
GROUP_ORDER = 2**252 + 27742317777372353535851937790883648493


def payment_options(address):
    return ['--rpc-payment-address', address, '--rpc-payment-difficulty', str(DIFFICULTY),
            '--rpc-payment-credits', str(CREDITS_PER_NONCE)]


def now_us():
    return int(time.time() * 1000000)


class Client:
    """One paying client: its key, and client strings whose timestamps start
    at the clock and rise."""

    def __init__(self, seed):
        secret = random.Random(seed).getrandbits(512) % GROUP_ORDER
        self.secret_hex = secret.to_bytes(32, 'little').hex()
        self.signer = client_model.Signer(self.secret_hex, now_us())
        self.key_hex = self.fresh()[:64]

    def fresh(self):
        # A restarted node remembers the last timestamp charged: never go back.
        self.signer.last = max(self.signer.last, now_us())
        return self.signer.fresh(self.signer.last)


def earn(rpc, client):
    """Asks for a hashing job, finds a nonce meeting its difficulty and hands
    it in; the job and the answer."""
    job = rpc.rpc_access_info(client=client.fresh())
    blob = bytearray(bytes.fromhex(job['hashing_blob']))
    hasher = client_model.RandomX(bytes.fromhex(job['seed_hash']))
    rng = random.Random(11)
    while True:
        nonce = rng.getrandbits(32)
        blob[client_model.NONCE_OFFSET:client_model.NONCE_OFFSET + 4] = nonce.to_bytes(4, 'little')
        if client_model.meets(hasher.hash(bytes(blob)), job['diff']):
            break
    return job, rpc.rpc_access_submit_nonce(client=client.fresh(), nonce=nonce, cookie=job['cookie'])


def unpaid_get_info(rpc):
    """The error of a get_info that carries no client string."""
    try:
        rpc.get_info()
    except RpcError as e:
        return e.code, e.message
    raise TestFailure('get_info without a client was served')


def last_header_status(rpc):
    """The status of an unsigned get_last_block_header: a paid call that
    loopback clients of a free-loopback server make for nothing."""
    try:
        return rpc.get_last_block_header()['status']
    except RpcError as e:
        return e.message


def ledger_entry(rpc, client):
    entries = [e for e in rpc.rpc_access_data().get('entries', []) if e['client'] == client.key_hex]
    assert_equal(len(entries), 1, 'ledger entries of the client')
    return entries[0]


def port_closed(ip, port):
    try:
        socket.create_connection((ip, port), timeout=PATIENCE_S).close()
        return False
    except OSError:
        return True


class RpcPayment(KavrelTest):
    num_nodes = 1
    ip_prefix = '127.0.39.'

    def refused_start(self, node, what, args, text):
        """kavreld with `args` must end with status 1, `text` in its log, and
        leave no RPC port bound."""
        node.mark_log()
        done = subprocess.run([kavreld_path()] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=PATIENCE_S)
        assert_equal(done.returncode, 1, 'exit status of the start with ' + what)
        output = done.stdout.decode('utf-8', 'replace')
        assert_true(text in node.log_since_mark() or text in output,
                    '"%s" not logged for %s; output:\n%s' % (text, what, output[-2000:]))
        assert_true(port_closed(node.ip, RPC_PORT), 'RPC port left bound after ' + what)

    def refusals(self, node, address):
        regtest = node.args(['--offline', '--rpc-payment-address'])
        main_net = [a for a in regtest if a != '--regtest']
        zero = 'Payments difficulty and/or payments credits are 0, but a payment address was given'
        rows = (
            ('difficulty 0', regtest + [address, '--rpc-payment-difficulty', '0'], zero),
            ('credits 0', regtest + [address, '--rpc-payment-credits', '0'], zero),
            ('an address that does not parse', regtest + ['kvNotAnAddress'], 'Invalid payment address: kvNotAnAddress'),
            ('payments on the main network\'s unrestricted server', main_net + [address],
             'RPC payment enabled, but server is not restricted, anyone can adjust their balance to bypass payment'),
        )
        for what, args, text in rows:
            self.refused_start(node, what, args, text)
        self.log('%d payment refusals ended the start with status 1' % len(rows))

    def first_run(self, node, client):
        rpc = node.rpc
        assert_equal(unpaid_get_info(rpc), UNSIGNED, 'get_info without a client')
        assert_equal(last_header_status(rpc), 'Client signature does not verify for getlastblockheader',
                     'get_last_block_header without a client')
        job, submitted = earn(rpc, client)
        assert_equal((job['status'], job['credits'], job['diff'], job['credits_per_hash_found']),
                     ('OK', 0, DIFFICULTY, CREDITS_PER_NONCE), 'the first hashing job')
        assert_equal((submitted['status'], submitted['credits']), ('OK', CREDITS_PER_NONCE), 'the accepted nonce')
        paid = rpc.get_info(client=client.fresh())
        assert_equal((paid['status'], paid['credits']), ('OK', CREDITS_PER_NONCE - 1), 'a paid get_info')
        gift = rpc.rpc_access_account(client=client.key_hex, delta_balance=GIFT)
        assert_equal(gift['credits'], CREDITS_PER_NONCE - 1 + GIFT, 'balance after the operator\'s gift')
        self.log('earned %d credits for a nonce, spent 1, got %d' % (CREDITS_PER_NONCE, GIFT))
        return gift['credits']

    def run_test(self):
        node = self.nodes[0]
        address = test_account_address()
        self.refusals(node, address)

        paying = ['--offline', '--keep-fakechain'] + payment_options(address)
        client = Client(39)
        node.start(paying)
        node.assert_log('core RPC server initialized OK on port: %d' % RPC_PORT)
        balance = self.first_run(node, client)

        stops = (('SIGTERM', lambda: node.stop(signal.SIGTERM)), ('SIGINT', lambda: node.stop(signal.SIGINT)),
                 ('/stop_daemon', node.stop_by_rpc))
        for what, stop in stops:
            stop()
            node.assert_log('Node stopped.')
            assert_true(os.path.exists(os.path.join(node.data_dir, 'fake', LEDGER_FILE)),
                        'no %s after a stop by %s' % (LEDGER_FILE, what))
            node.start(paying)
            entry = ledger_entry(node.rpc, client)
            assert_equal((entry['balance'], entry['nonces_good'], entry['credits_used']), (balance, 1, 1),
                         'the ledger after a stop by ' + what)
            balance = node.rpc.rpc_access_account(client=client.key_hex, delta_balance=1)['credits']
            self.log('the ledger survived a stop by %s' % what)

        node.stop()
        node.start(paying + ['--rpc-payment-allow-free-loopback'])
        assert_equal(last_header_status(node.rpc), 'OK', 'get_last_block_header from loopback, free')
        assert_equal(node.rpc.get_info()['status'], 'OK', 'get_info from loopback, free')
        assert_equal(ledger_entry(node.rpc, client)['balance'], balance, 'balance after free calls')
        self.log('loopback calls are free with --rpc-payment-allow-free-loopback')

        node.stop()
        node.start(paying + ['--rpc-restricted-bind-ip', node.ip,
                             '--rpc-restricted-bind-port', str(RESTRICTED_PORT)])
        restricted = RpcProxy(node.ip, RESTRICTED_PORT)
        assert_true(restricted.rpc_access_info(client=client.fresh()).get('hashing_blob'),
                    'the restricted server sells no access')
        assert_equal(unpaid_get_info(restricted), UNSIGNED, 'get_info without a client on the restricted server')
        assert_equal(node.rpc.get_info()['status'], 'OK', 'get_info on the unrestricted server')
        assert_equal(node.rpc.rpc_access_info(client=client.fresh()).get('hashing_blob', ''), '',
                     'the hashing blob of the unrestricted server beside a restricted one')
        self.log('beside a restricted server only the restricted one charges')
        node.stop()


if __name__ == '__main__':
    RpcPayment().main()
