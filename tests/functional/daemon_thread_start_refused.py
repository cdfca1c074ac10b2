#!/usr/bin/python3
"""A node started under a thread limit too low for it (a pids control group,
as a service manager's TasksMax= sets one) says which threads could not
start and why, in one line, stops in order (its peer list saved, "Node
stopped.") and ends with status 1. With the limit lifted, the same data
folder starts and stops cleanly. Skipped where no pids control group can be
made."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.thread_limit import run_under_a_limit  # noqa: E402
from test_framework.util import PATIENCE_S, assert_equal, assert_true  # noqa: E402

# Two threads for a parallel job: the node's thread count then does not
# depend on the machine's processors. Built, such a node runs about six
# threads; running it takes ten more for the peer-to-peer loop alone, so
# the limit lets the build through and refuses one of the services.
MAX_CONCURRENCY = 2
TASKS = 16
REFUSED = re.compile(r"Couldn't start ([^:\n]+): Resource temporarily unavailable; the process's thread or memory "
                     r"limit was likely reached")


class ThreadStartRefused(KavrelTest):
    ip_prefix = '127.0.48.'
    extra_args = ('--offline', '--max-concurrency', str(MAX_CONCURRENCY))

    def run_test(self):
        node = self.nodes[0]
        run_under_a_limit('kavrel-functional-%d' % os.getpid(), node, lambda limit: self.cases(node, limit))

    def cases(self, node, limit):
        limit.allow(TASKS)
        node.before_exec = limit.enter
        self.refused_in_the_foreground(node)
        node.before_exec = None
        node.start()
        node.stop()
        node.assert_log('Node stopped.')

    def refused_in_the_foreground(self, node):
        node.start(wait=False)
        status = node.process.wait(PATIENCE_S)
        node.process = None
        log = node.log_since_mark()
        refused = REFUSED.findall(log)
        assert_equal(len(refused), 1, 'lines naming threads that could not start%s' % node.output_tail())
        self.log('refused: %s' % refused[0])
        assert_equal(status, 1, 'exit status')
        after = log[log.index(refused[0]):]
        assert_true('Node stopped.' in after and 'Deinitializing p2p...' in after, 'the orderly stop after the line')
        for text in ('Uncaught exception', 'Exception in main'):
            assert_true(text not in log, 'no "%s" line' % text)
        assert_true(os.path.exists(os.path.join(node.data_dir, 'fake', 'p2pstate.bin')), 'the peer list saved')


if __name__ == '__main__':
    ThreadStartRefused().main()
