#!/usr/bin/python3
"""Stops that meet a RandomX dataset fill.

The node (regtest, fixed difficulty 1, a chain of a few blocks, at most 3
threads for a parallel job: the 2 GiB dataset is filled on one thread, a
minute or more of one core) is stopped while it fills the dataset. Each
case first sees the fill begin ("RandomX dataset fill begins" in the log),
then sends its stop, so the stop meets the fill on a machine of any pace:

- A miner started with /start_mining fills it on its worker thread. A
  /stop_mining sent once the fill began is answered before the fill ends,
  and so are a /mining_status and a /start_mining sent on other
  connections while it stops. The dataset left half-filled is not used:
  calc_pow answers the library's light-mode hash (Debian's librandomx
  through tests/models).
- A miner left to find its thread count restarts its workers after its
  first window of 10 s, and the restart waits for the worker's fill (a
  restart is no stop): SIGTERM then ends the node in order before the fill
  ends all the same.
- With KAVREL_RANDOMX_FULL_MEM set the node fills it on its seed thread
  as it starts. SIGTERM during that fill ends the node in order (status 0)
  before the fill ends.

No case waits for a whole fill: the fast-mode hashes of a whole dataset
against the light mode's are checked by the unit tests of the hashing glue
and by daemon_thread_limit.py, which fills it once under a thread limit.

Whether a stop waited for the fill is read off the log ("RandomX dataset
initialized" appears only at the end of a whole fill), not off a clock;
the stops' durations are printed for the record."""
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, '..', 'models'))
from rpc_payment_client import RandomX  # noqa: E402
from test_framework.accounts import miner_address  # noqa: E402
from test_framework.node import RPC_PORT  # noqa: E402
from test_framework.randomx_chain import CACHE_READY, FILL_BEGINS, FILL_STOPPED, FILLED, start_on_a_randomx_chain  # noqa: E402
from test_framework.rpc import RpcProxy  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import PATIENCE_S, TestFailure, assert_equal, assert_true, wait_until  # noqa: E402

HASHING_BLOB = bytes(range(76))


class OtherConnection(threading.Thread):
    """One call on a connection of its own, its answer kept."""

    def __init__(self, node, path, **params):
        super().__init__(daemon=True)
        self.rpc = RpcProxy(node.ip, RPC_PORT, timeout=PATIENCE_S)
        self.call = (path, params)
        self.answer = None
        self.failure = None

    def run(self):
        try:
            self.answer = self.rpc.path(self.call[0], **self.call[1])
        except Exception as e:  # the failure itself is what the test reports
            self.failure = repr(e)

    def result(self):
        self.join(PATIENCE_S)
        if self.failure or self.answer is None:
            raise TestFailure('%s on another connection: %s' % (self.call[0], self.failure or 'no answer'))
        return self.answer


class DatasetFillStop(KavrelTest):
    ip_prefix = '127.0.83.'
    extra_args = ('--offline', '--fixed-difficulty', '1', '--keep-fakechain', '--max-concurrency', '3')

    def run_test(self):
        node = self.nodes[0]
        os.environ.pop('KAVREL_RANDOMX_FULL_MEM', None)
        start_on_a_randomx_chain(node)
        header = node.rpc.get_last_block_header()['block_header']
        seed = node.rpc.get_block_template(wallet_address=miner_address(), reserve_size=1)['seed_hash']
        self.pow_params = dict(major_version=header['major_version'], height=header['height'] + 1,
                               block_blob=HASHING_BLOB.hex(), seed_hash=seed)
        self.expected_hash = RandomX(bytes.fromhex(seed)).hash(HASHING_BLOB).hex()

        self.stop_mining_during_the_fill(node)
        self.sigterm_during_an_autodetection_restart(node)
        self.sigterm_during_the_seed_threads_fill(node)

    def start_mining(self, rpc, threads=1):
        return rpc.path('/start_mining', miner_address=miner_address(), threads_count=threads,
                        do_background_mining=False, ignore_battery=True)

    def stop_mining_during_the_fill(self, node):
        node.mark_log()
        assert_equal(self.start_mining(node.rpc)['status'], 'OK', 'start_mining')
        node.wait_for_log(FILL_BEGINS)
        status = OtherConnection(node, '/mining_status')
        start = OtherConnection(node, '/start_mining', miner_address=miner_address(), threads_count=1,
                                do_background_mining=False, ignore_battery=True)
        started = time.monotonic()
        # The calls on other connections meet the stop under way, or come
        # after it: either way each is answered.
        stop = OtherConnection(node, '/stop_mining')
        stop.start()
        status.start()
        start.start()
        assert_equal(stop.result()['status'], 'OK', 'stop_mining')
        self.log('stop_mining answered after %.2f s' % (time.monotonic() - started))
        assert_true('active' in status.result(), 'mining_status answered')
        start.result()
        if node.rpc.path('/mining_status')['active']:
            assert_equal(node.rpc.path('/stop_mining')['status'], 'OK', 'stop_mining of the second start')
        log = node.log_since_mark()
        assert_true(FILLED not in log, 'the stops were answered before the fill ended')
        wait_until(lambda: FILL_STOPPED in node.log_since_mark(), what='the fill to stop')
        assert_equal(node.rpc.calc_pow(**self.pow_params), self.expected_hash,
                     'the hash after a stopped fill against the library\'s light mode')
        self.log('the fill stopped with the miner; hashes stay the library\'s')

    def sigterm_during_an_autodetection_restart(self, node):
        node.restart()
        node.wait_for_log(CACHE_READY)
        assert_equal(self.start_mining(node.rpc, threads=0)['status'], 'OK', 'start_mining, threads autodetected')
        node.wait_for_log(FILL_BEGINS)
        node.wait_for_log('Mining autodetection: 1 threads')
        self.stop_during_the_fill(node, 'SIGTERM during an autodetection restart')

    def sigterm_during_the_seed_threads_fill(self, node):
        node.env = {'KAVREL_RANDOMX_FULL_MEM': '1'}
        node.start()
        node.wait_for_log(FILL_BEGINS)
        self.stop_during_the_fill(node, 'SIGTERM during the seed thread\'s fill')

    def stop_during_the_fill(self, node, what):
        started = time.monotonic()
        node.stop()
        self.log('%s: the node ended after %.2f s' % (what, time.monotonic() - started))
        log = node.log_since_mark()
        assert_true(FILLED not in log, '%s: the node stopped before the fill ended' % what)
        assert_true(FILL_STOPPED in log, '%s: the stopped fill in the log' % what)


if __name__ == '__main__':
    DatasetFillStop().main()
