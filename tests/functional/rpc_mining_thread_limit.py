#!/usr/bin/python3
"""The built-in miner under a thread limit.

The node runs in a pids control group that lets one more thread start. A
start_mining for three threads starts one worker, meets the limit at the
second, and is answered with the call's failure, "Failed, mining not
started": the worker that started ends, the node keeps answering and
mining_status says nothing mines. Once the limit is lifted the same call
starts the miner, and stop_mining stops it. The miner hashes in light mode
(KAVREL_RANDOMX_UMASK takes the dataset away): no dataset is built. Skipped
where no pids control group can be made."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.accounts import miner_address  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.thread_limit import run_under_a_limit  # noqa: E402
from test_framework.util import assert_equal, assert_true, wait_until  # noqa: E402

THREADS = 3
REFUSED_WORKER = re.compile(r"Couldn't start miner thread (\d+) of %d" % THREADS)
# The RandomX flag of the dataset: masked, the miner hashes in light mode.
RANDOMX_FLAG_FULL_MEM = 4


class MiningThreadLimit(KavrelTest):
    ip_prefix = '127.0.55.'
    extra_args = ('--offline', '--fixed-difficulty', '1')

    def run_test(self):
        node = self.nodes[0]
        os.environ.pop('KAVREL_RANDOMX_FULL_MEM', None)
        node.env = {'KAVREL_RANDOMX_UMASK': str(RANDOMX_FLAG_FULL_MEM)}
        run_under_a_limit('kavrel-functional-miner-%d' % os.getpid(), node,
                          lambda limit: self.start_under_the_limit(node, limit))

    def start_mining(self, node):
        return node.rpc.path('/start_mining', miner_address=miner_address(), threads_count=THREADS,
                             do_background_mining=False, ignore_battery=True)['status']

    def start_under_the_limit(self, node, limit):
        node.start()
        limit.add(node.process.pid)
        limit.allow(limit.tasks() + 1)
        node.mark_log()
        assert_equal(self.start_mining(node), 'Failed, mining not started', 'start_mining under the limit')
        self.log('start_mining refused under the limit (%d starts refused)' % limit.refused())
        # The one thread the limit leaves goes to the first worker, unless
        # another thread of the node took it first.
        refused = REFUSED_WORKER.search(node.log_since_mark())
        assert_true(refused, 'a refused worker in the log')
        started = int(refused.group(1)) - 1
        assert_true(started <= 1, '%d workers started under the limit' % started)
        log = node.log_since_mark()
        assert_equal((log.count('Miner thread was started ['), log.count('Miner thread stopped [')), (started, started),
                     'workers started and stopped')
        status = node.rpc.path('/mining_status')
        assert_equal((status['active'], status['threads_count']), (False, 0), 'mining status after the refusal')
        assert_equal(node.rpc.get_info()['status'], 'OK', 'get_info after the refusal')

        limit.lift()
        assert_equal(self.start_mining(node), 'OK', 'start_mining once the limit is lifted')
        status = node.rpc.path('/mining_status')
        assert_equal((status['active'], status['threads_count']), (True, THREADS), 'mining status')
        wait_until(lambda: node.height() > 1, what='a block the miner found')
        assert_equal(node.rpc.path('/stop_mining')['status'], 'OK', 'stop_mining')
        node.stop()
        assert_true(node.process is None, 'the node stopped')


if __name__ == '__main__':
    MiningThreadLimit().main()
