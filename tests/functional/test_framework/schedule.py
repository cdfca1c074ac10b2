"""Which functional scripts run at once. Most of a script's time goes to
waiting (on a node's start and stop, a timer, a slow client, a peer), so a
count of scripts per processor would leave the processors idle: the runner
counts each script instead by the processors it keeps busy, its processor
seconds (its nodes' included) over its seconds, as recorded from an earlier
run, and starts the next script while those of the running ones add up to
less than the processors it was given. The longest start first, so that the
run ends on short ones; a script with no record starts before the rest, as
if it were the longest, and counts as one whole processor until it has one.

The record holds one line per script: its name, its seconds and its
processor seconds (`run.py --write-costs FILE` writes one from a run)."""

# What a script without a record counts as: one processor.
UNKNOWN_SHARE = 1.0


def read_costs(path):
    """{script: (seconds, processor seconds)}; lines that are not three fields
    of a name and two numbers are ignored (a damaged record only reorders)."""
    costs = {}
    try:
        with open(path, encoding='utf-8') as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return costs
    for line in lines:
        fields = line.split()
        if len(fields) != 3:
            continue
        try:
            seconds, processor = float(fields[1]), float(fields[2])
        except ValueError:
            continue
        if seconds > 0 and processor >= 0:
            costs[fields[0]] = (seconds, processor)
    return costs


def write_costs(path, measured):
    """Writes {script: (seconds, processor seconds)}, longest first."""
    with open(path, 'w', encoding='utf-8') as f:
        for script, (seconds, processor) in sorted(measured.items(), key=lambda item: (-item[1][0], item[0])):
            f.write('%s %.1f %.1f\n' % (script, seconds, processor))


def share(costs, script, processors):
    """The processors `script` keeps busy while it runs; never more than the
    run has, so that one alone may always start."""
    if script not in costs:
        return min(UNKNOWN_SHARE, processors)
    seconds, processor = costs[script]
    return min(processor / seconds, processors)


def start_order(scripts, costs):
    """Scripts without a record first, then the longest first; ties by name."""
    return sorted(scripts, key=lambda s: (s in costs, -costs.get(s, (0, 0))[0], s))


def may_start(running_shares, processors):
    """Whether the next script starts beside those running (their shares)."""
    return not running_shares or sum(running_shares) < processors


def run(scripts, costs, processors, launch, wait_ended):
    """Runs the scripts in start order, each once may_start lets it:
    `launch(script)` starts one and gives a handle, `wait_ended(handles)`
    waits until one of the running ones ends and gives those that did."""
    pending = start_order(scripts, costs)
    running = {}
    while pending or running:
        while pending and may_start(list(running.values()), processors):
            script = pending.pop(0)
            running[launch(script)] = share(costs, script, processors)
        for handle in wait_ended(list(running)):
            del running[handle]
