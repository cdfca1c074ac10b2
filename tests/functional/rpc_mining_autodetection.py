#!/usr/bin/python3
"""The built-in miner left to find its thread count, met by the operator
while it restarts its workers.

The node (regtest, fixed difficulty 1, a chain of a few blocks) mines with
threads_count 0: one worker, and after a window of 10 s a restart with two.
The first worker fills the RandomX dataset (over 2 GiB, on the one thread
--max-concurrency 1 leaves it: a minute or more), and the restart waits for
that fill, since a restart is no stop. While it waits:

- /mining_status says the miner is active, with the two threads it
  restarts with;
- the node's idle tick goes on with its periodic jobs: the hash rate the
  miner prints every 2 s once /set_log_hash_rate asks for it is seen;
- /stop_mining is answered as the stop of a running miner ("OK"): the fill
  ends, no worker is started any more, and /mining_status then says nothing
  mines.

Whether the fill was under way is read off the log ("RandomX dataset
initialized" appears only at the end of a whole fill), not off a clock."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.accounts import miner_address  # noqa: E402
from test_framework.randomx_chain import FILL_STOPPED, FILLED, start_on_a_randomx_chain  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import assert_equal, assert_true, wait_until  # noqa: E402

FIRST_WINDOW = 'Mining autodetection: 1 threads'
WORKER_STARTED = 'Miner thread was started ['
# Printed by a periodic job of the node's idle tick, every 2 s.
HASH_RATE_LINE = 'hashrate: '


class MiningAutodetection(KavrelTest):
    ip_prefix = '127.0.87.'
    extra_args = ('--offline', '--fixed-difficulty', '1', '--keep-fakechain', '--max-concurrency', '1')

    def run_test(self):
        node = self.nodes[0]
        os.environ.pop('KAVREL_RANDOMX_FULL_MEM', None)
        start_on_a_randomx_chain(node)
        self.during_a_restart_that_waits_for_the_fill(node)
        node.stop()

    def during_a_restart_that_waits_for_the_fill(self, node):
        node.mark_log()
        started = node.rpc.path('/start_mining', miner_address=miner_address(), threads_count=0,
                                do_background_mining=False, ignore_battery=True)
        assert_equal(started['status'], 'OK', 'start_mining, threads autodetected')
        node.wait_for_log(FIRST_WINDOW)
        status = node.rpc.path('/mining_status')
        assert_true(FILLED not in node.log_since_mark(), 'the restart met the fill')
        assert_equal((status['active'], status['threads_count']), (True, 2), 'mining_status during the restart')
        self.log('mining_status during the restart: active, %d threads' % status['threads_count'])
        self.idle_tick_during_the_restart(node)

        assert_equal(node.rpc.path('/stop_mining')['status'], 'OK', 'stop_mining during the restart')
        status = node.rpc.path('/mining_status')
        assert_equal((status['active'], status['threads_count']), (False, 0), 'mining_status after the stop')
        log = node.log_since_mark()
        assert_true(FILLED not in log and FILL_STOPPED in log, 'the stop ended the fill')
        assert_true('Mining has been stopped, 1 finished' in log, 'the stop in the log')
        assert_equal(log.count(WORKER_STARTED), 1, 'workers started, the stop included')
        self.log('stop_mining during the restart stopped the miner')

    def idle_tick_during_the_restart(self, node):
        printed_before = os.path.getsize(node.output_path)

        def printed_rates():
            with open(node.output_path, 'rb') as f:
                f.seek(printed_before)
                return f.read().decode('utf-8', 'replace').count(HASH_RATE_LINE)

        assert_equal(node.rpc.path('/set_log_hash_rate', visible=True)['status'], 'OK', 'set_log_hash_rate')
        wait_until(lambda: printed_rates() >= 2 or FILLED in node.log_since_mark(),
                   what='the idle tick, or the end of the fill')
        # Counted first: rates counted while the fill had not ended came during it.
        rates = printed_rates()
        assert_true(rates >= 2 and FILLED not in node.log_since_mark(),
                    'the idle tick during the fill: %d hash rates printed' % rates)
        assert_equal(node.rpc.path('/set_log_hash_rate', visible=False)['status'], 'OK', 'set_log_hash_rate off')
        self.log('the idle tick printed %d hash rates during the restart' % rates)


if __name__ == '__main__':
    MiningAutodetection().main()
