#!/usr/bin/python3
"""Runs the private-network scenarios on N real kavreld nodes, each in a
network namespace of its own (root only; without root it says so and counts
as skipped).

  run.py [--nodes N] [--delay MS] [--jitter MS] [--loss PCT] [--scenarios 1,2,3,4,5]
         [--blocks B] [--transfers T] [--seed S] [--kavreld PATH] [--wallet PATH]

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

SKIPPED = 77
INSIDE = 'KVN_OWN_NETNS'


def arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument('--nodes', type=int, default=8)
    parser.add_argument('--delay', type=int, default=0)
    parser.add_argument('--jitter', type=int, default=0)
    parser.add_argument('--loss', type=int, default=0)
    parser.add_argument('--scenarios', default='1,2,3,4,5')
    parser.add_argument('--blocks', type=int, default=100)
    parser.add_argument('--transfers', type=int, default=8)
    parser.add_argument('--seed', type=int, default=None)
    parser.add_argument('--kavreld')
    parser.add_argument('--wallet')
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


def main():
    args = arguments()
    own_netns()
    if args.kavreld:
        os.environ['KAVRELD'] = os.path.abspath(args.kavreld)
    if args.wallet:
        os.environ['KAVREL_TEST_WALLET'] = os.path.abspath(args.wallet)
    netlab.run('ip', 'link', 'set', 'lo', 'up')
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 32)
    chosen = [int(s) for s in args.scenarios.split(',') if s]
    started = time.monotonic()

    def log(text):
        print('%8.2f %s' % (time.monotonic() - started, text), flush=True)
    log('%d nodes, links %d+%d ms, loss %d %%, seed %d' % (args.nodes, args.delay, args.jitter, args.loss, seed))
    # One host more than there are nodes: the observer's.
    lab = netlab.Lab(args.nodes + 1)
    folder = tempfile.mkdtemp(prefix=lab.prefix + '-nodes-')
    net = cluster.Network(lab, folder, args.nodes, extra_args=('--fixed-difficulty', '1'))
    net.nodes[-1].extra_args.append('--hide-my-port')
    passed = failed = 0
    try:
        for host in lab.hosts[:args.nodes]:
            if args.delay or args.jitter:
                lab.delay(host, args.delay, args.jitter)
            if args.loss:
                lab.loss(host, args.loss)
        net.start()
        ctx = scenarios.Context(lab, net, log, seed, args.blocks, args.transfers)
        for number in chosen:
            name = scenarios.SCENARIOS[number].__name__
            log('scenario %d (%s)' % (number, name))
            try:
                scenarios.SCENARIOS[number](ctx)
                passed += 1
                log('scenario %d passed' % number)
            except Exception:
                failed += 1
                traceback.print_exc()
                log('scenario %d FAILED' % number)
                # The later scenarios expect a network in step.
                break
        net.sample_rss()
        net.stop_all()
    except Exception:
        failed += 1
        traceback.print_exc()
    finally:
        net.cleanup()
        lab.close()
        print(net.report(), flush=True)
    if failed:
        log('nodes\' folders kept in %s' % folder)
    else:
        lab.remove_work_dir()
        import shutil
        shutil.rmtree(folder, ignore_errors=True)
    print('network: %d passed, %d failed' % (passed, failed), flush=True)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
