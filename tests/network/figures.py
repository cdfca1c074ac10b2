#!/usr/bin/python3
"""Figures of a private network, run by hand (root): block propagation,
Dandelion++ transaction propagation, convergence after a heal, memory and
processor time per block.

  figures.py [--nodes 24] [--delay MS] [--blocks 100] [--transfers 6] [...]

Blocks: node 0 mines one block at a time and every node must hold it before
the next; from each node's log (the line of each added block and its time,
in milliseconds) the delay from the miner's acceptance to 50 % and to 100 %
of the nodes, median and 99th percentile over the blocks, beside the floor:
the miner's hop distance to the farthest node times the link delay (two
delayed hosts are 2 * --delay apart) plus one node's acceptance. Then
transfers sent to the quiet node (whose stem leaves at once): the time to
the first announcement heard by the observer and to every pool. Then two
groups mine apart and heal: the time until every node is on the heavier
chain.
"""
import argparse
import datetime
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run  # noqa: E402
import scenarios  # noqa: E402
from cluster import mine, poll_until  # noqa: E402

ADDED = '+++++ BLOCK SUCCESSFULLY ADDED'


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))]


def added_times(node):
    """Block hash -> the wall time (s) the node's log says it was added."""
    lines = node.log_text().splitlines()
    found = {}
    for i, line in enumerate(lines):
        # Each line of the message carries the log's fields; the next one
        # ends in "id:", tab, the hash in angle brackets.
        following = lines[i + 1].split('\t') if i + 1 < len(lines) else []
        if line.endswith(ADDED) and len(following) > 2 and following[-2] == 'id:':
            stamp = datetime.datetime.strptime(line.split('\t', 1)[0], '%Y-%m-%d %H:%M:%S.%f')
            found[following[-1].strip('<>')] = stamp.timestamp()
    return found


def hop_distances(net, origin):
    """Hops from `origin` to every node over the current connections."""
    by_ip = {n.host.p2p_ip: n for n in net.nodes}
    links = {n.index: set() for n in net.nodes}
    for node in net.nodes:
        for c in node.rpc.get_connections().get('connections', []):
            peer = by_ip.get(c.get('host'))
            if peer is not None:
                links[node.index].add(peer.index)
                links[peer.index].add(node.index)
    distance = {origin.index: 0}
    frontier = [origin.index]
    while frontier:
        following = []
        for index in frontier:
            for other in links[index]:
                if other not in distance:
                    distance[other] = distance[index] + 1
                    following.append(other)
        frontier = following
    return distance


def block_figures(ctx, blocks, link_ms):
    net = ctx.net
    miner = net.nodes[0]
    distance = hop_distances(net, miner)
    cpu_before = {n.index: n.cpu_seconds() for n in net.nodes}
    hashes = []
    for _ in range(blocks):
        mine(miner, 1, ctx.address)
        top = miner.top_hash()
        hashes.append(top)
        net.wait_same_top(height=miner.height())
        net.sample_rss()
    cpu = {n.index: (n.cpu_seconds() - cpu_before[n.index]) / blocks for n in net.nodes}
    times = [added_times(n) for n in net.nodes]
    half, full, first_hop = [], [], []
    for h in hashes:
        start = times[0][h]
        delays = sorted(t[h] - start for t in times)
        half.append(delays[(len(delays) + 1) // 2 - 1])
        full.append(delays[-1])
        first_hop += [times[i][h] - start for i, d in distance.items() if d == 1]
    # One node's acceptance: a neighbour's delay less the link's.
    acceptance = max(0.0, statistics.median(first_hop) - link_ms / 1000) if first_hop else 0.0
    farthest = max(distance.values())
    floor = farthest * link_ms / 1000 + acceptance
    ctx.log('blocks: %d nodes, link %d ms, %d hops to the farthest node (%d reached)' %
            (len(net.nodes), link_ms, farthest, len(distance)))
    ctx.log('  to 50 %%: median %.1f ms, p99 %.1f ms; to 100 %%: median %.1f ms, p99 %.1f ms; floor %.1f ms '
            '(one node\'s acceptance %.1f ms)' % (1000 * statistics.median(half), 1000 * percentile(half, 0.99),
                                          1000 * statistics.median(full), 1000 * percentile(full, 0.99),
                                          1000 * floor, 1000 * acceptance))
    others = [cpu[n.index] for n in net.nodes[1:]]
    ctx.log('  processor per block: miner %.1f ms, others median %.1f ms, max %.1f ms' %
            (1000 * cpu[0], 1000 * statistics.median(others), 1000 * max(others)))


def transfer_figures(ctx, count):
    net = ctx.net
    observer = scenarios.Observer(ctx, 900)
    try:
        to_first, to_pools = [], []
        for tx_hash, blob in ctx.sign(net.nodes[0], count):
            sent = time.monotonic()
            ctx.send(ctx.quiet, blob)
            poll_until(lambda: observer.first_announcers(blob), 'an announcement of %s' % tx_hash[:8])
            to_first.append(observer.first_announcers(blob)[0][0] - sent)
            ctx.wait_in_every_pool([tx_hash])
            to_pools.append(time.monotonic() - sent)
    finally:
        observer.close()
    ctx.log('transfers (Dandelion++: stems, then fluff after Poisson delays of mean 2.5 s to peers we connected '
            'to and 5 s to peers that connected to us; stem embargo mean 39 s):')
    ctx.log('  first announcement: median %.2f s, max %.2f s; every pool: median %.2f s, max %.2f s' %
            (statistics.median(to_first), max(to_first), statistics.median(to_pools), max(to_pools)))
    mine(net.nodes[0], 1, ctx.address)
    net.wait_same_top(height=net.nodes[0].height())


def main():
    parser = argparse.ArgumentParser()
    run.common_arguments(parser)
    parser.add_argument('--blocks', type=int, default=100)
    parser.add_argument('--transfers', type=int, default=6)
    parser.add_argument('--sync-blocks', type=int, default=500)
    args = parser.parse_args()
    log, seed = run.prepare(args)
    with run.PrivateNetwork(args, log) as network:
        ctx = scenarios.Context(network.lab, network.net, log, seed, args.sync_blocks, args.transfers)
        started = time.monotonic()
        scenarios.discovery_and_sync(ctx)
        log('discovery and sync of %d blocks: %.1f s' % (ctx.blocks, time.monotonic() - started))
        block_figures(ctx, args.blocks, 2 * args.delay)
        transfer_figures(ctx, args.transfers)
        scenarios.partition_and_heal(ctx)
        network.net.sample_rss()
        rss = sorted(n.peak_rss_kib / 1024 for n in network.net.nodes)
        log('peak resident memory per node: median %.0f MiB, max %.0f MiB' % (statistics.median(rss), rss[-1]))
    return 1 if network.failed else 0


if __name__ == '__main__':
    sys.exit(main())
