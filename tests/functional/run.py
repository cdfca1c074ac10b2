#!/usr/bin/python3
"""Runs the functional test scripts (every *.py beside this one) in
parallel, each with a time limit, printing each script's outcome and time,
the output of every failed one, and a closing "N passed, N failed" line.
A script that exits with SKIPPED (77) lacks something the node does not
serve yet and counts as neither. Exit status 1 when any failed.

  run.py [--jobs N] [--timeout S] [--kavreld PATH] [script ...]
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SKIPPED = 77
# The scripts that take longest, longest first: they start before the rest,
# which fill the other jobs meanwhile. Started last, the private network
# (minutes of proof-of-work hashing on every node) would add its whole time
# to that of the scripts before it.
LONGEST_FIRST = ('p2p_private_network.py', 'rpc_bootstrap_forwarding.py', 'rpc_relay_tx.py')


def scripts(names):
    # A script may be named by its path (tests/functional/x.py) or alone.
    found = [os.path.basename(n) for n in names] or sorted(f for f in os.listdir(HERE) if f.endswith('.py') and f != 'run.py')
    # A stable sort: the others keep their order.
    return sorted(found, key=lambda s: LONGEST_FIRST.index(s) if s in LONGEST_FIRST else len(LONGEST_FIRST))


def shared_prefixes(found):
    """Scripts that declare one loopback prefix: run side by side, their
    nodes would bind (and answer) each other's addresses."""
    owners = {}
    for script in found:
        with open(os.path.join(HERE, script), encoding='utf-8') as f:
            for prefix in re.findall(r"^\s*ip_prefix = '([0-9.]+)'", f.read(), re.M):
                owners.setdefault(prefix, []).append(script)
    return {p: s for p, s in owners.items() if len(s) > 1}


def run_one(script, timeout, env):
    started = time.monotonic()
    try:
        done = subprocess.run([sys.executable, os.path.join(HERE, script)], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=timeout, env=env)
        status, output = done.returncode, done.stdout.decode('utf-8', 'replace')
    except subprocess.TimeoutExpired as e:
        status, output = 'timeout', (e.stdout or b'').decode('utf-8', 'replace')
    return script, status, output, time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--jobs', type=int, default=4)
    # The private network mines and syncs some 2,000 blocks, each block's
    # proof of work hashed by every node: minutes on a loaded machine.
    parser.add_argument('--timeout', type=int, default=900)
    parser.add_argument('--kavreld')
    parser.add_argument('scripts', nargs='*')
    args = parser.parse_args()
    env = dict(os.environ)
    if args.kavreld:
        env['KAVRELD'] = os.path.abspath(args.kavreld)
    found = scripts(args.scripts)
    for prefix, owners in sorted(shared_prefixes(found).items()):
        print('functional tests: %s share the loopback prefix %s: give each its own' %
              (', '.join(owners), prefix))
    if shared_prefixes(found):
        return 1
    passed = failed = skipped = 0
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(run_one, s, args.timeout, env) for s in found]
        for future in concurrent.futures.as_completed(futures):
            script, status, output, seconds = future.result()
            if status == 0:
                passed += 1
                print('%-40s passed  %6.1f s' % (script, seconds), flush=True)
            elif status == SKIPPED:
                skipped += 1
                reason = output.strip().splitlines()[-1] if output.strip() else ''
                print('%-40s skipped %6.1f s  %s' % (script, seconds, reason), flush=True)
            else:
                failed += 1
                print('%-40s FAILED (%s) %6.1f s\n%s' % (script, status, seconds, output), flush=True)
    print('functional tests: %d passed, %d failed (%d skipped) in %.1f s' %
          (passed, failed, skipped, time.monotonic() - started))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
