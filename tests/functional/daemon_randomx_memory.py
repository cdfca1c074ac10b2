#!/usr/bin/python3
"""A node that cannot have the memory its proof-of-work hash needs.

Both nodes move their RandomX seed every 2 blocks (SEEDHASH_EPOCH_BLOCKS
and SEEDHASH_EPOCH_LAG, as on a test network). Node B starts fresh, with
the main cache of its first seed, its one peer A (a regtest chain of a few
blocks) not up yet, and then runs under an address-space limit (RLIMIT_AS,
as a service manager's memory limit sets one) that leaves it far less than
the 256 MiB of another RandomX cache. Once A is up, B syncs from it: the
first block under the next seed needs that cache, which B cannot allocate.
B stops in order (status 1, "Node stopped."), after one line naming what
it could not allocate and its size. The blocks in hand (in a batch whose preparation the stop may
cut short, or each checked on its own) are neither refused as bad work nor
filed as invalid, and A, whose blocks were good, is neither charged nor
dropped for them. Started again without the limit, B syncs A's chain."""
import os
import resource
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework import sanitizers  # noqa: E402
from test_framework.accounts import miner_address  # noqa: E402
from test_framework.node import kavreld_path  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import PATIENCE_S, TestFailure, assert_equal, assert_true, wait_until  # noqa: E402

CHAIN_BLOCKS = 6
# Seed heights 0 up to height 3, then 2, 4, ...
SEED_EPOCHS = {'SEEDHASH_EPOCH_BLOCKS': '2', 'SEEDHASH_EPOCH_LAG': '1'}
# Room B is left beyond what it has mapped when the limit is set: enough for
# its threads' stacks and heaps while it syncs, not for a cache.
HEADROOM = 160 << 20
CACHE_LINE = "Couldn't allocate RandomX cache (256 MiB); the node stops"
# What B would say had it held the block, or A, to blame.
BLAME = ('does not have enough proof of work', 'added as invalid', 'Block verification failed',
         'dropping connection', 'Failure in prepare_handle_incoming_blocks')


def mapped_bytes(pid):
    with open('/proc/%d/status' % pid) as status:
        for line in status:
            if line.startswith('VmSize:'):
                return int(line.split()[1]) * 1024
    raise TestFailure('no VmSize for process %d' % pid)


class RandomxMemory(KavrelTest):
    num_nodes = 2
    ip_prefix = '127.0.84.'
    extra_args = ('--fixed-difficulty', '1', '--keep-fakechain', '--max-concurrency', '2')

    def run_test(self):
        a, b = self.nodes
        a.env = dict(SEED_EPOCHS)
        b.env = dict(SEED_EPOCHS)
        a.start(['--offline'])
        a.rpc.generateblocks(amount_of_blocks=CHAIN_BLOCKS, wallet_address=miner_address())
        a.stop()
        self.connect(b, a)
        if 'address' in sanitizers.sanitizers_of(kavreld_path()):
            # The sanitizer's allocator answers a refused allocation as the
            # system's does, instead of ending the process itself.
            b.env['ASAN_OPTIONS'] = ':'.join(filter(None, [os.environ.get('ASAN_OPTIONS'),
                                                           'allocator_may_return_null=1']))
        b.start()
        limit = mapped_bytes(b.process.pid) + HEADROOM
        resource.prlimit(b.process.pid, resource.RLIMIT_AS, (limit, limit))
        self.log('B may map %d MiB' % (limit >> 20))
        a.start()

        try:
            status = b.process.wait(PATIENCE_S)
        except subprocess.TimeoutExpired:
            raise TestFailure('B went on without the memory to hash%s' % b.output_tail())
        b.process = None
        log = b.log_since_mark()
        assert_equal(status, 1, 'B\'s exit status')
        assert_equal(log.count("Couldn't allocate RandomX"), 1, 'lines naming what B could not allocate')
        assert_true(CACHE_LINE in log, 'the cache and its size in B\'s log')
        assert_true('Node stopped.' in log, 'B stopped in order')
        for line in BLAME:
            assert_true(line not in log, '"%s" in B\'s log' % line)
        self.log('B stopped with status 1, naming the cache; nothing held against the block or A')

        b.env.pop('ASAN_OPTIONS', None)
        b.start()
        wait_until(lambda: b.top_hash() == a.top_hash(), what='B to sync A\'s chain')
        b.stop()
        a.stop()


if __name__ == '__main__':
    RandomxMemory().main()
