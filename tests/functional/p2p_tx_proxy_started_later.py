#!/usr/bin/python3
"""A node that sends its own transactions over Tor (--tx-proxy) while
nothing listens at the proxy's address: send_raw_transaction answers that
each transfer waits to be relayed (not_relayed, status OK), the pool keeps
them unrelayed, and the node's log at the default rules says, at most once
a minute, that the proxy refused and that the Tor zone has no outgoing
connection. Then a real SOCKS 5 proxy (Debian's microsocks) comes up at that
address, with the hidden service's name mapped to a second node's inbound
address in a hosts file of its own (a mount namespace of its own): the node
connects through it, the pool's relay hands the transfers on, and they reach
the hidden node's pool through the proxy alone (the two nodes' public
connection never carries the node's own transactions)."""
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import assert_equal, assert_true, wait_until  # noqa: E402
from test_framework.wallet import signed_transfers, test_account_address  # noqa: E402

# Enough coinbase outputs for a ring, the first of them past the 60-block lock.
BLOCKS_TO_MINE = 80
MINING_CALL = 40
# A Tor name made by tests/models/onion_names.py with seed 130.
SERVICE_NAME = 'qvwelsf5vhghbjlvavnt3fcwhd4vnkhrq7rkxoa3r2xphj74gxjppeyd.onion'
HIDDEN_PORT = 18090
SERVICE = '%s:%d' % (SERVICE_NAME, HIDDEN_PORT)
PROXY_IP = '127.0.130.9'
PROXY_PORT = 9050
PROXY = '%s:%d' % (PROXY_IP, PROXY_PORT)
NO_OUTBOUND = 'No outgoing tor connection: '
PROXY_REFUSED = 'as the tor proxy could not be used (%s: Connection refused)' % PROXY
SOCKS_REFUSED = 'Failed to make socks connection to %s (via %s): Connection refused' % (SERVICE, PROXY)
# A trouble that lasts is said at most once a minute.
PERIOD_S = 60


def pool_entries(node):
    return {tx['id_hash']: tx for tx in node.rpc.path('/get_transaction_pool').get('transactions', [])}


def pool_hashes(node):
    return set(node.rpc.path('/get_transaction_pool_hashes').get('tx_hashes', []))


def spaced_by_a_period(times):
    return all(later - earlier >= PERIOD_S for earlier, later in zip(times, times[1:]))


class TxProxyStartedLater(KavrelTest):
    num_nodes = 2
    ip_prefix = '127.0.130.'
    extra_args = ('--fixed-difficulty', '1')

    def start_proxy(self, hidden):
        """microsocks on the proxy's address, resolving the service's name to
        the hidden node's inbound address through a hosts file of its own."""
        hosts = os.path.join(self.folder, 'hosts')
        with open(hosts, 'w') as f:
            f.write('%s %s\n' % (hidden.ip, SERVICE_NAME))
        self.proxy_output = os.path.join(self.folder, 'microsocks.out')
        with open(self.proxy_output, 'wb') as out:
            self.proxy = subprocess.Popen(
                ['unshare', '--mount', 'sh', '-c', 'mount --bind "$0" /etc/hosts && exec microsocks -i "$1" -p "$2"',
                 hosts, PROXY_IP, str(PROXY_PORT)], stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)

    def proxy_said(self, text):
        with open(self.proxy_output, 'rb') as f:
            return text in f.read().decode('utf-8', 'replace')

    def run_test(self):
        self.proxy = None
        try:
            self.check_proxy_started_later()
        finally:
            if self.proxy is not None:
                self.proxy.send_signal(signal.SIGKILL)
                self.proxy.wait()

    def check_proxy_started_later(self):
        a, b = self.nodes
        self.connect(a, b)
        # B takes Tor connections on its hidden service's inbound address; it
        # dials no Tor peer of its own.
        b.extra_args += ['--tx-proxy', 'tor,127.0.130.8:1',
                         '--anonymous-inbound', '%s,%s:%d' % (SERVICE, b.ip, HIDDEN_PORT)]
        a.extra_args += ['--tx-proxy', 'tor,socks5://%s,16' % PROXY, '--add-exclusive-node', SERVICE]
        a.log_level = '0'  # the default rules
        b.start()
        a.start()
        wait_until(lambda: b.rpc.get_info()['incoming_connections_count'] == 1, what='A to connect to B')

        miner_address = test_account_address()
        wait_until(lambda: a.rpc.generateblocks(amount_of_blocks=0, wallet_address=miner_address)['status'] == 'OK',
                   what='A to take generateblocks')
        for _ in range(BLOCKS_TO_MINE // MINING_CALL):
            a.rpc.generateblocks(amount_of_blocks=MINING_CALL, wallet_address=miner_address)
        wait_until(lambda: b.top_hash() == a.top_hash(), what='B to reach A\'s top')
        self.log('A mined %d blocks and B follows' % BLOCKS_TO_MINE)

        transfers = signed_transfers(a, 2)
        txids = {txid for txid, _ in transfers}
        for txid, blob in transfers:
            answer = a.rpc.path('/send_raw_transaction', tx_as_hex=blob)
            assert_equal((answer['status'], answer['not_relayed']), ('OK', True), 'A\'s answer (%r)' % answer)
            assert_true(answer['reason'].startswith('Not relayed yet'), 'the reason: %r' % answer['reason'])
            assert_equal(pool_entries(a)[txid]['relayed'], False, 'the pool\'s relayed flag')
        a.wait_for_log(NO_OUTBOUND)
        a.wait_for_log(SOCKS_REFUSED)
        lines = [line for line in a.log_since_mark().splitlines() if NO_OUTBOUND in line]
        assert_true(PROXY_REFUSED in lines[0], 'why the zone has no connection: %r' % lines[0])
        assert_equal(pool_hashes(b) & txids, set(), 'the transfers in B\'s pool before the proxy came')
        self.log('the transfers wait in A\'s pool, and A says the proxy refused')

        self.start_proxy(b)
        wait_until(lambda: txids <= pool_hashes(b), what='the transfers in B\'s pool')
        assert_true(self.proxy_said('connected to ' + SERVICE), 'the proxy carried A\'s connection to the service')
        wait_until(lambda: all(pool_entries(a)[txid]['relayed'] for txid in txids), what='A\'s pool to say relayed')
        self.log('the proxy came up and the transfers left through it')

        for text in (NO_OUTBOUND, SOCKS_REFUSED):
            times = a.line_times(text)
            assert_true(spaced_by_a_period(times), '"%s" said at most once a minute: %r' % (text, times))
        for node in self.nodes:
            node.stop()


if __name__ == '__main__':
    TxProxyStartedLater().main()
