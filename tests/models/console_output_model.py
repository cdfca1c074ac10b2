#!/usr/bin/python3
"""Reference texts of the console's command outputs, computed from the
formulas the commands promise (hash rates, relative ages, the one-line status,
the traffic statistics, the fork countdown, medians, peer lines, mining
estimates).

Reads cases from the file named by the last argument, one per line: a kind
followed by blank-separated words ("<empty>" stands for an empty text). Prints
one line per case; a line break inside a result is written as the two
characters backslash and n.

Single-precision steps are modelled by rounding to IEEE binary32 after each
operation: products and quotients of two binary32 values computed in binary64
and rounded once give the correctly rounded binary32 result.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timespan_model import timespan  # noqa: E402

U64 = 1 << 64


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def tdiv(a, b):
    """Integer division rounding towards zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def tmod(a, b):
    return a - b * tdiv(a, b)


def to_i64(x):
    x %= U64
    return x - U64 if x >= 1 << 63 else x


def truncate_u64(x):
    if not x > 0:
        return 0
    if x >= 2.0 ** 64:
        return U64 - 1
    return int(x)


def money(amount):
    return "%d.%012d" % (amount // 10 ** 12, amount % 10 ** 12)


def human_bytes(n):
    if n < 1024:
        return "%.0f B" % float(n)
    for i, unit in enumerate(["kB", "MB", "GB"]):
        if n < 1024 ** (i + 2):
            return "%.2f %s" % (n / float(1024 ** (i + 1)), unit)
    return "%.2f TB" % (n / float(1024 ** 4))


def hash_rate(h):
    if h < 1000:
        return "%.0f H/s" % float(h)
    for i, letter in enumerate("kMGTPEZY"):
        if h < 1000 ** (i + 2):
            return "%.2f %sH/s" % (float(h // 1000 ** i) * 0.001, letter)
    return "%.0f H/s" % float(h)


def time_ago(t, now):
    if t == now:
        return "now"
    d = abs(now - t)
    if d < 90:
        text = "%d seconds" % d
    elif d < 5400:
        text = "%d minutes" % (d // 60)
    elif d < 129600:
        text = "%d hours" % (d // 3600)
    else:
        text = "%d days" % (d // 86400)
    return text + (" ago" if t < now else " in the future")


def percent(part, whole):
    p = f32(f32(100.0 * f32(part)) / f32(whole))
    if part < whole and p > f32(99.9):
        p = f32(99.9)
    return p


def fork_text(earliest, net, target):
    if earliest == net:
        return " (forking now)"
    if earliest < net:
        return ""
    distance = earliest - net
    if distance <= 30:
        return " (next fork in %d blocks)" % distance
    per_day = 86400 // target if target else 0
    if distance <= per_day // 2:
        return " (next fork in %.1f hours)" % f32(f32(distance) / f32(per_day // 24))
    if distance <= 30 * per_day:
        return " (next fork in %.1f days)" % f32(f32(distance) / f32(per_day))
    return ""


def status(w):
    (height, target_height, target, difficulty, testnet, stagenet, start_time, boot_used, boot_addr, untrusted,
     without_boot, out_peers, in_peers, fork_version, fork_height, mining, smart, speed, now) = w
    net = max(height, target_height)
    line = "Height: %d/%d (%.1f%%) on %s" % (height, net, percent(height, net),
                                             "testnet" if testnet else "stagenet" if stagenet else "mainnet")
    if boot_used:
        line += ", bootstrapping from " + boot_addr
        if untrusted:
            line += ", local height: %d (%.1f%%)" % (without_boot, percent(without_boot, max(net, without_boot)))
        else:
            line += " was used before"
    mining_text = {"unavailable": "mining info unavailable", "syncing": "syncing", "inactive": "not mining"}.get(mining)
    if mining_text is None:
        mining_text = ("smart " if smart else "") + "mining at " + hash_rate(speed)
    net_hash = hash_rate(difficulty // target) if target else "-"
    line += ", %s, net hash %s, v%d%s, %d(out)+%d(in) connections" % (
        mining_text, net_hash, fork_version, fork_text(fork_height, net, target), out_peers, in_peers)
    if start_time:
        u = (now - start_time) % U64
        line += ", uptime %dd %dh %dm %ds" % (u // 86400, (u // 3600) % 24, (u // 60) % 60, u % 60)
    return line


def net_stats(direction, total, packets, start, now, limit_kib):
    uptime = (now - start) % U64
    average = 0 if now == start else total // uptime
    limit = (limit_kib * 1024) % U64
    share = average * 100.0 / limit if limit else (float("inf") if average else float("nan"))
    return "%s %d bytes (%s) in %d packets in %s, average %s/s = %.2f%% of the limit of %s/s" % (
        direction, total, human_bytes(total), packets, timespan(uptime), human_bytes(average), share,
        human_bytes(limit))


def median(values):
    values = sorted(values)
    n = len(values)
    if n == 0:
        return 0
    if n % 2:
        return values[n // 2]
    return (values[n // 2 - 1] + values[n // 2]) // 2


def peer_line(prefix, ident, host, port, rpc_port, credits, last_seen, seed, pruned_only, public_only, now):
    if (pruned_only and seed == 0) or (public_only and rpc_port == 0):
        return ""
    if last_seen:
        d = to_i64(now - last_seen)
        seen = "d%d.h%d.m%d.s%d" % (tdiv(d, 86400), tdiv(tmod(d, 86400), 3600),
                                    tdiv(tmod(tmod(d, 86400), 3600), 60), tmod(tmod(tmod(d, 86400), 3600), 60))
    else:
        seen = "never"
    credit_text = "%2.2f" % f32(f32(float(credits)) / 16777216.0) if credits else "-"
    return "%-10s %-25s %-25s %-5s %-5s %-4s %s" % (
        prefix, "%016x" % ident, "%s:%d" % (host, port), str(rpc_port) if rpc_port else "-", credit_text,
        "%x" % seed, seen)


def earnings(speed, block_target, reward, difficulty):
    if not (speed and block_target and difficulty):
        return ""
    per_day = 86400 // block_target
    share = float((speed * block_target) % U64) / float(difficulty)
    daily = truncate_u64(float((reward * per_day) % U64) * share)
    monthly = truncate_u64(30.5 * share * float(reward) * float(per_day))
    yearly = truncate_u64(float((reward * per_day * 365) % U64) * share)
    return "Expected: %s kavrel daily, %s kavrel monthly, %s yearly" % (money(daily), money(monthly), money(yearly))


def word(w):
    return "" if w == "<empty>" else w


def number_or_word(w):
    try:
        return int(w, 0)
    except ValueError:
        return word(w)


def run(line):
    kind, *rest = line.split()
    w = [number_or_word(x) for x in rest]
    if kind == "hashrate":
        return hash_rate(w[0])
    if kind == "timeago":
        return time_ago(w[0], w[1])
    if kind == "fork":
        return fork_text(*w)
    if kind == "status":
        return status(w)
    if kind == "netstats":
        return net_stats(*w)
    if kind == "median":
        return str(median(w))
    if kind == "peer":
        return peer_line(word(rest[0]), *w[1:])
    if kind == "earnings":
        return earnings(*w)
    raise SystemExit("unknown case kind " + kind)


if __name__ == "__main__":
    with open(sys.argv[-1]) as cases:
        for case in cases:
            if case.strip():
                print(run(case).replace("\n", "\\n"))
