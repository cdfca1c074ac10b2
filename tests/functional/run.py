#!/usr/bin/python3
"""Runs the functional test scripts (every *.py beside this one) in
parallel, each with a time limit, printing each script's outcome, time and
processor time, the output of every failed one, and a closing "N passed,
N failed" line. A script that exits with SKIPPED (77) lacks something the
node does not serve yet and counts as neither. Exit status 1 when any failed.

Scripts run side by side as long as the processors they keep busy (by the
record in script_costs.txt: see test_framework/schedule.py) add up to less
than --jobs; each already has its own namespace or loopback addresses.

  run.py [--jobs N] [--timeout S] [--kavreld PATH] [--write-costs FILE] [script ...]
"""
import argparse
import concurrent.futures
import os
import re
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from test_framework import processes, schedule  # noqa: E402

SKIPPED = 77
COSTS = os.path.join(HERE, 'script_costs.txt')


def scripts(names):
    # A script may be named by its path (tests/functional/x.py) or alone.
    return [os.path.basename(n) for n in names] or sorted(
        f for f in os.listdir(HERE) if f.endswith('.py') and f != 'run.py')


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
    """Runs `script` to its end or its time limit: its status ('timeout'
    when it ran out), its output, its seconds and the processor seconds of
    the script and every process it waited for (its nodes)."""
    started = time.monotonic()
    process = subprocess.Popen([sys.executable, os.path.join(HERE, script)], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, env=env)
    output = []
    reader = threading.Thread(target=lambda: output.append(process.stdout.read()))
    reader.start()
    ran_out = threading.Event()

    def expire():
        # Held still, the script starts nothing more while what it started
        # (its detached nodes among it: it adopts them) is ended before it.
        ran_out.set()
        process.send_signal(signal.SIGSTOP)
        processes.end_descendants(process.pid)
        process.kill()
    timer = threading.Timer(timeout, expire)
    timer.start()
    _, status, usage = os.wait4(process.pid, 0)
    timer.cancel()
    process.returncode = os.waitstatus_to_exitcode(status)
    reader.join()
    process.stdout.close()
    text = b''.join(output).decode('utf-8', 'replace')
    return (script, 'timeout' if ran_out.is_set() else process.returncode, text, time.monotonic() - started,
            usage.ru_utime + usage.ru_stime)


def run_all(found, args, env, report):
    """Runs the scripts as schedule.run starts them, and hands each one's
    result to `report` as it ends."""
    def wait_ended(futures):
        ended, _ = concurrent.futures.wait(futures, return_when=concurrent.futures.FIRST_COMPLETED)
        for future in ended:
            report(*future.result())
        return ended

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, len(found))) as pool:
        schedule.run(found, schedule.read_costs(COSTS), args.jobs,
                     lambda script: pool.submit(run_one, script, args.timeout, env), wait_ended)


def main():
    parser = argparse.ArgumentParser()
    # The processors the scripts may keep busy at once.
    parser.add_argument('--jobs', type=float, default=len(os.sched_getaffinity(0)))
    # The private network mines and syncs some 600 blocks, each block's
    # proof of work hashed by every node: minutes on a loaded machine.
    parser.add_argument('--timeout', type=int, default=900)
    parser.add_argument('--kavreld')
    # Where to record each passed script's seconds and processor seconds
    # (the form of script_costs.txt).
    parser.add_argument('--write-costs')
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
    measured = {}
    started = time.monotonic()

    def report(script, status, output, seconds, processor):
        nonlocal passed, failed, skipped
        spent = '%6.1f s %6.1f processor-s' % (seconds, processor)
        if status == 0:
            passed += 1
            measured[script] = (seconds, processor)
            print('%-40s passed  %s' % (script, spent), flush=True)
        elif status == SKIPPED:
            skipped += 1
            reason = output.strip().splitlines()[-1] if output.strip() else ''
            print('%-40s skipped %s  %s' % (script, spent, reason), flush=True)
        else:
            failed += 1
            print('%-40s FAILED (%s) %s\n%s' % (script, status, spent, output), flush=True)

    run_all(found, args, env, report)
    if args.write_costs:
        schedule.write_costs(args.write_costs, measured)
    print('functional tests: %d passed, %d failed (%d skipped) in %.1f s' %
          (passed, failed, skipped, time.monotonic() - started))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
