#!/usr/bin/python3
"""Checks which functional scripts the runner starts side by side
(schedule.py): runs its schedule over scripts of recorded costs on a clock
of its own, each taking its recorded seconds, and compares when each began.

usage: schedule_check.py
Exit status 0 when every case holds, 1 otherwise."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
from test_framework import schedule  # noqa: E402


def replay(costs, scripts, processors):
    """The runner's schedule on a clock of its own, each script taking its
    recorded seconds (1 s without a record): {script: start time}."""
    clock = {'now': 0.0}
    ends = {}
    starts = {}

    def launch(script):
        starts[script] = clock['now']
        ends[script] = clock['now'] + costs.get(script, (1.0, 1.0))[0]
        return script

    def wait_ended(running):
        clock['now'] = min(ends[s] for s in running)
        return [s for s in running if ends[s] == clock['now']]

    schedule.run(scripts, costs, processors, launch, wait_ended)
    return starts


CASES = [
    # (what, costs, scripts, processors, expected start times)
    ('scripts that mostly wait run beside one that keeps a processor busy',
     {'busy': (100, 100), 'waits_a': (90, 9), 'waits_b': (80, 8), 'waits_c': (70, 7)},
     ['waits_c', 'busy', 'waits_b', 'waits_a'], 2,
     {'busy': 0, 'waits_a': 0, 'waits_b': 0, 'waits_c': 0}),
    ('two busy scripts on one processor run one after the other, the longest first',
     {'long': (50, 50), 'short': (10, 10)}, ['short', 'long'], 1, {'long': 0, 'short': 50}),
    ('a script busier than the run has processors still starts, alone',
     {'network': (60, 180), 'waits': (10, 1)}, ['waits', 'network'], 2, {'network': 0, 'waits': 60}),
    ('a script without a record starts first and counts as a whole processor',
     {'busy': (100, 100)}, ['busy', 'new'], 2, {'new': 0, 'busy': 0}),
    ('a third busy script waits until a processor is free',
     {'a': (30, 30), 'b': (20, 20), 'c': (10, 10)}, ['a', 'b', 'c'], 2, {'a': 0, 'b': 0, 'c': 20}),
]


def check_cases():
    faults = []
    for what, costs, scripts, processors, expected in CASES:
        got = replay(costs, scripts, processors)
        if got != expected:
            faults.append('%s: started at %s, expected %s' % (what, got, expected))
    return faults


def check_record():
    """A written record reads back; a damaged line is dropped, not fatal."""
    faults = []
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, 'costs.txt')
        measured = {'a.py': (12.5, 3.25), 'b.py': (140.0, 120.0)}
        schedule.write_costs(path, measured)
        with open(path, encoding='utf-8') as f:
            text = f.read()
        if text != 'b.py 140.0 120.0\na.py 12.5 3.2\n':
            faults.append('record written as %r' % text)
        with open(path, 'a', encoding='utf-8') as f:
            f.write('c.py twelve 3\nd.py 0 1\ne.py 5\n\nf.py 4.0 -1\n')
        read = schedule.read_costs(path)
        if read != {'a.py': (12.5, 3.2), 'b.py': (140.0, 120.0)}:
            faults.append('record read back as %r' % read)
        if schedule.read_costs(os.path.join(folder, 'none.txt')) != {}:
            faults.append('a missing record is not empty')
    return faults


def main():
    faults = check_cases() + check_record()
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
