#!/usr/bin/python3
"""A node under a thread limit builds its RandomX dataset all the same.

The node (regtest, fixed difficulty 1, at most 8 threads for a parallel job:
a dataset filled in 6 slices, five of them on threads of their own) mines a
few blocks, then runs in a pids control group that leaves room for one
miner thread and three of the five fill threads. start_mining builds the
dataset on the miner thread: the fill threads that cannot start are logged
and their slices filled by the miner thread, while a client keeps calling
calc_pow and get_info, each answered; once the fill is done the miner is
stopped. Then fast-mode hashes equal the light
mode's of Debian's librandomx (tests/models' loader), so no slice was left
unfilled, and the node stops in order once the limit is lifted. Skipped
where no pids control group can be made."""
import os
import re
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, '..', 'models'))
from rpc_payment_client import RandomX  # noqa: E402
from test_framework.node import RPC_PORT  # noqa: E402
from test_framework.rpc import RpcProxy  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.thread_limit import run_under_a_limit  # noqa: E402
from test_framework.util import TestFailure, assert_equal, assert_true, wait_until  # noqa: E402
from test_framework.wallet import test_account_address  # noqa: E402

# --max-concurrency: the dataset is filled in 8 - 2 slices.
MAX_CONCURRENCY = 8
SLICES = MAX_CONCURRENCY - 2
# Fill threads the limit lets start; the other SLICES - 1 - 3 are refused.
FILL_THREADS_ALLOWED = 3
# A 2 GiB dataset filled mostly on one thread: about a minute of one core,
# many times that on a loaded machine.
FILL_TIMEOUT = 900
HASHING_BLOB = bytes(range(76))
REFUSED = re.compile(r"Couldn't start RandomX seed thread \(([^)]*)\): (\d+) of (\d+) dataset slices are filled "
                     r"on this thread")
MAIN_SEED = re.compile(r'RandomX new main seed hash is ([0-9a-f]{64})')


class Caller(threading.Thread):
    """Calls calc_pow and get_info one after the other until told to stop;
    keeps the first failure."""

    def __init__(self, node, pow_params):
        super().__init__(daemon=True)
        # The calls share the processor with the fill, which takes minutes on
        # a loaded machine: each gets the fill's own deadline.
        self.rpc = RpcProxy(node.ip, RPC_PORT, timeout=FILL_TIMEOUT)
        self.pow_params = pow_params
        self.stopping = threading.Event()
        self.answered = 0
        self.failure = None

    def run(self):
        while not self.stopping.is_set():
            try:
                self.rpc.calc_pow(**self.pow_params)
                self.rpc.get_info()
                self.answered += 2
            except Exception as e:  # the failure itself is what the test reports
                self.failure = repr(e)
                return

    def finish(self):
        self.stopping.set()
        self.join(FILL_TIMEOUT + 60)
        if self.failure:
            raise TestFailure('a call during the dataset fill failed: %s' % self.failure)
        assert_true(self.answered > 0, 'calls answered during the fill')
        return self.answered


class ThreadLimitTest(KavrelTest):
    ip_prefix = '127.0.43.'
    extra_args = ('--offline', '--fixed-difficulty', '1', '--max-concurrency', str(MAX_CONCURRENCY))

    def run_test(self):
        node = self.nodes[0]
        # The miner asks for the dataset itself; none is built at start.
        os.environ.pop('KAVREL_RANDOMX_FULL_MEM', None)
        run_under_a_limit('kavrel-functional-%d' % os.getpid(), node,
                          lambda limit: self.fill_under_the_limit(node, limit))

    def fill_under_the_limit(self, node, limit):
        node.start()
        address = test_account_address()
        # Every thread a mined block needs (the compute pool's among them)
        # exists before the limit.
        wait_until(lambda: node.rpc.generateblocks(amount_of_blocks=2, wallet_address=address)['status'] == 'OK',
                   what='the node to mine')
        seeds = MAIN_SEED.findall(node.log_text())
        assert_true(seeds, 'the main seed in the log')
        header = node.rpc.get_last_block_header()['block_header']
        pow_params = dict(major_version=header['major_version'], height=header['height'] + 1,
                          block_blob=HASHING_BLOB.hex(), seed_hash=seeds[-1])

        limit.add(node.process.pid)
        # The node's threads, the miner thread and the fill threads allowed.
        tasks = limit.tasks() + 1 + FILL_THREADS_ALLOWED
        limit.allow(tasks)
        self.log('the node runs in a pids group of at most %d tasks' % tasks)
        node.mark_log()
        caller = Caller(node, pow_params)
        caller.start()
        node.rpc.path('/start_mining', miner_address=address, threads_count=1, do_background_mining=False,
                      ignore_battery=True)
        wait_until(lambda: REFUSED.search(node.log_since_mark()) or node.process.poll() is not None,
                   what='a refused fill thread')
        if node.process.poll() is not None:
            raise TestFailure('the node ended with status %d when a fill thread could not start%s' % (
                node.process.returncode, node.output_tail()))
        reason, on_miner_thread, slices = REFUSED.search(node.log_since_mark()).groups()
        assert_equal(int(slices), SLICES, 'dataset slices')
        assert_true(int(on_miner_thread) >= 2, 'slices left to the miner thread (%s)' % on_miner_thread)
        self.log('%s of %s slices filled on the miner thread (%s); %d starts refused' % (
            on_miner_thread, slices, reason, limit.refused()))

        # A stop of mining would end the fill early: it comes once the fill is done.
        node.wait_for_log('RandomX dataset initialized', FILL_TIMEOUT)
        self.log('%d calls answered during the fill' % caller.finish())
        assert_equal(node.rpc.path('/stop_mining')['status'], 'OK', 'stop_mining after the fill')

        assert_equal(node.rpc.calc_pow(**pow_params), RandomX(bytes.fromhex(seeds[-1])).hash(HASHING_BLOB).hex(),
                     'the fast-mode hash of the node against the library\'s light mode')
        limit.lift()
        node.stop()


if __name__ == '__main__':
    ThreadLimitTest().main()
