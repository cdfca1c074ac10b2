#!/usr/bin/python3
"""A node sizes its compute pool by the processors it may run on.

Started pinned to some of the machine's processors (its affinity mask, as
taskset or a container's cpuset sets it), the node's pool for parallel work
holds one thread less than it has processors (the thread that hands the work
in takes a share too), however many the machine has; --max-concurrency
still sets the size over the mask. The pool starts with the node's first
parallel job: a block mined through RPC."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.accounts import miner_address  # noqa: E402
from test_framework.test_base import KavrelTest, Skip  # noqa: E402
from test_framework.util import assert_equal  # noqa: E402

POOL_THREAD = 'compute-pool'


def threads_named(pid, name):
    count = 0
    for task in os.listdir('/proc/%d/task' % pid):
        try:
            with open('/proc/%d/task/%s/comm' % (pid, task)) as f:
                count += f.read().strip() == name
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return count


class ProcessorShare(KavrelTest):
    num_nodes = 1
    ip_prefix = '127.0.58.'
    extra_args = ('--offline', '--fixed-difficulty', '1')

    def run_test(self):
        node = self.nodes[0]
        usable = sorted(os.sched_getaffinity(0))
        if len(usable) < 2:
            raise Skip('this test may run on one processor only')
        rows = [
            # (name, processors pinned to, options, pool threads)
            ('pinned to two processors', usable[:2], [], 1),
            ('pinned to one processor with --max-concurrency 2', usable[:1], ['--max-concurrency', '2'], 1),
        ]
        for name, processors, options, expected in rows:
            self.log(name)
            # The node inherits the mask of the process that starts it.
            os.sched_setaffinity(0, processors)
            try:
                node.start(options)
            finally:
                os.sched_setaffinity(0, usable)
            node.rpc.generateblocks(amount_of_blocks=1, wallet_address=miner_address())
            assert_equal(threads_named(node.process.pid, POOL_THREAD), expected, name)
            node.stop()


if __name__ == '__main__':
    ProcessorShare().main()
