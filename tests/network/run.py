#!/usr/bin/python3
"""Runs the private-network scenarios on N real kavreld nodes, each in a
network namespace of its own (root only; without root it says so and counts
as skipped).

  run.py [--nodes N] [--delay MS] [--jitter MS] [--loss PCT] [--scenarios NAME,...]
         [--blocks B] [--transfers T] [--seed S] [--kavreld PATH] [--wallet PATH]

--scenarios names the scenarios to run, in the order given, from
discovery_and_sync, transactions_across_hops, partition_and_heal, churn and
flooding_peer (all of them, in that order, by default); each sets up what it
needs itself.

--delay and --jitter set every node's link (two nodes see each other twice
as far apart), --loss drops that share of every node's incoming packets.
The run's own network namespace is a new one (the script re-runs itself
under unshare), so nothing it creates is seen outside it. Prints each
scenario's outcome, a report per node (exit statuses, peak memory, warning
and error lines) and a closing "N passed, N failed" line; exit status 1 when
one failed, 77 when it could not run at all.
"""
import argparse
import os
import random
import shutil
import signal
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, '..', 'functional'))
import cluster  # noqa: E402
import netlab  # noqa: E402
import scenarios  # noqa: E402
from test_framework.node import prepare_node_checks  # noqa: E402

SKIPPED = 77
INSIDE = 'KVN_OWN_NETNS'


def common_arguments(parser):
    """The options of every run of a private network (this script's and the
    figures')."""
    parser.add_argument('--nodes', type=int, default=8)
    parser.add_argument('--delay', type=int, default=0)
    parser.add_argument('--jitter', type=int, default=0)
    parser.add_argument('--loss', type=int, default=0)
    parser.add_argument('--seed', type=int, default=None)
    parser.add_argument('--kavreld')
    parser.add_argument('--wallet')


def arguments():
    parser = argparse.ArgumentParser()
    common_arguments(parser)
    parser.add_argument('--scenarios', default=','.join(scenarios.SCENARIOS))
    parser.add_argument('--blocks', type=int, default=100)
    parser.add_argument('--transfers', type=int, default=8)
    return parser.parse_args()


def own_netns():
    """Re-runs this script in a new network namespace of its own."""
    if os.environ.get(INSIDE):
        return
    if os.geteuid() != 0:
        print('network: skipped, the scenarios need root for network namespaces', flush=True)
        sys.exit(SKIPPED)
    os.environ[INSIDE] = '1'
    os.execvp('unshare', ['unshare', '--net', sys.executable] + sys.argv)


def prepare(args):
    """The run's own namespace and programs; returns its logger and seed."""
    own_netns()
    # A run ended from outside still ends its nodes and removes what it made.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    if args.kavreld:
        os.environ['KAVRELD'] = os.path.abspath(args.kavreld)
    if args.wallet:
        os.environ['KAVREL_TEST_WALLET'] = os.path.abspath(args.wallet)
    prepare_node_checks()
    netlab.run('ip', 'link', 'set', 'lo', 'up')
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 32)
    started = time.monotonic()

    def log(text):
        print('%8.2f %s' % (time.monotonic() - started, text), flush=True)
    log('%d nodes, links %d+%d ms, loss %d %%, seed %d' % (args.nodes, args.delay, args.jitter, args.loss, seed))
    return log, seed


class PrivateNetwork:
    """The lab and its nodes for the length of a `with`: links delayed and
    lossy as asked, every node started; at the end every node is stopped
    (each must exit 0), everything made is removed and each node's report is
    printed. The folders stay when the block failed."""

    def __init__(self, args, log):
        self.log = log
        # One host more than there are nodes: the observer's and flooder's.
        self.lab = netlab.Lab(args.nodes + 1)
        self.folder = tempfile.mkdtemp(prefix=self.lab.prefix + '-nodes-')
        self.net = cluster.Network(self.lab, self.folder, args.nodes, extra_args=('--fixed-difficulty', '1'))
        quiet = self.net.nodes[-1]
        quiet.extra_args.append('--hide-my-port')
        # Nobody connects to it, and a peer whose connection failed is not
        # tried again for an hour: after a restart while its one peer was
        # down too it would stay alone. The miner never goes down.
        if self.net.nodes[0] not in quiet.add_peers:
            quiet.add_peers.append(self.net.nodes[0])
        self.args = args
        self.failed = False

    def __enter__(self):
        try:
            for host in self.lab.hosts[:self.args.nodes]:
                if self.args.delay or self.args.jitter:
                    self.lab.delay(host, self.args.delay, self.args.jitter)
                if self.args.loss:
                    self.lab.loss(host, self.args.loss)
            self.net.start()
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        return self

    def __exit__(self, kind, value, trace):
        try:
            if kind is None and not self.failed:
                self.net.sample_rss()
                self.net.stop_all()
        except Exception:
            self.failed = True
            traceback.print_exc()
        finally:
            self.net.cleanup()
            self.lab.close()
            print(self.net.report(), flush=True)
        if kind is not None or self.failed:
            self.failed = True
            self.log('nodes\' folders kept in %s, the links\' logs in %s' % (self.folder, self.lab.work_dir))
        else:
            self.lab.remove_work_dir()
            shutil.rmtree(self.folder, ignore_errors=True)
        return False


def main():
    args = arguments()
    chosen = [s for s in args.scenarios.split(',') if s]
    unknown = [s for s in chosen if s not in scenarios.SCENARIOS]
    if unknown:
        print('network: no scenario %s; the scenarios are %s' % (', '.join(unknown), ', '.join(scenarios.SCENARIOS)),
              file=sys.stderr)
        return 2
    log, seed = prepare(args)
    passed = failed = 0
    try:
        with PrivateNetwork(args, log) as network:
            ctx = scenarios.Context(network.lab, network.net, log, seed, args.blocks, args.transfers)
            for name in chosen:
                log('scenario %s' % name)
                try:
                    scenarios.SCENARIOS[name](ctx)
                    passed += 1
                    log('scenario %s passed' % name)
                except Exception:
                    failed += 1
                    network.failed = True
                    traceback.print_exc()
                    log('scenario %s FAILED' % name)
                    # A failed scenario may leave a partition or a node
                    # down, which the next would fail on.
                    break
        if network.failed and not failed:
            failed = 1  # a node that did not stop cleanly
    except Exception:
        failed += 1
        traceback.print_exc()
    print('network: %d passed, %d failed' % (passed, failed), flush=True)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
