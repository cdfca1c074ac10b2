"""The scenarios of the private network, chosen by name and run one after
the other on one network of real nodes. Each sets up what it needs itself
(matured outputs to spend, every node on one chain) whichever ran before
it, and leaves every node running, on one chain, with an empty pool. Each
asserts what the network's users rely on and waits only by polling with a
deadline."""
import json
import os
import random
import subprocess
import threading
import time

from cluster import P2P_PORT, mine, poll_until
from test_framework.util import PATIENCE_S, TestFailure, assert_equal, assert_true
from test_framework.wallet import signed_transfers, test_account_address

HERE = os.path.dirname(os.path.abspath(__file__))
# Blocks mined before the first transfer: what the wallet spends must have
# matured (60 blocks) and the ring members need outputs to choose from.
MATURE = 80
# What the churn adds to the delay of the killed nodes' links while it lasts.
CHURN_SLOWDOWN_MS = 100


class Context:
    """What the scenarios share: the lab, the network, the miner's address,
    the random choices (seeded, printed, replayable) and the settings."""

    def __init__(self, lab, net, log, seed, blocks, transfers):
        self.lab = lab
        self.net = net
        self.log = log
        self.rng = random.Random(seed)
        self.blocks = max(blocks, MATURE)
        self.transfers = transfers
        self.address = test_account_address()
        self.spent = 0  # transfers signed so far, all of them mined or to be mined
        # The last node announces no port: nobody connects to it, so a
        # transfer sent to it can come back to it only once fluffed.
        self.quiet = net.nodes[-1]
        self.observer_host = lab.hosts[len(net.nodes)]

    def spendable(self):
        """Has the miner mine until the test account has matured outputs to
        spend (MATURE blocks above the genesis block), and waits until every
        node shares its top: where a scenario that signs transfers starts."""
        miner = self.net.nodes[0]
        missing = MATURE + 1 - miner.height()
        if missing > 0:
            mine(miner, missing, self.address)
        self.net.wait_same_top(height=miner.height(), what='every node at the miner\'s top')

    def sign(self, node, count):
        """`count` new transfers signed over `node`'s chain. The wallet learns
        only the chain's outputs, not which of them earlier runs spent, and
        spends the oldest first: it signs the earlier transfers again (new
        signatures of the same outputs), and those are left out."""
        transfers = signed_transfers(node, self.spent + count)[self.spent:]
        assert_equal(len(transfers), count, 'transfers the wallet signed')
        self.spent += count
        return transfers

    def assert_no_bans(self, nodes=None):
        """Honest nodes never ban one another."""
        for node in nodes or self.net.nodes:
            assert_equal(node.rpc.get_bans().get('bans', []), [], 'bans of node %d' % node.index)

    def pools(self, nodes=None):
        return {n.index: set(n.rpc.path('/get_transaction_pool_hashes').get('tx_hashes', []))
                for n in (nodes or self.net.nodes)}

    def wait_in_every_pool(self, hashes, nodes=None, timeout=PATIENCE_S):
        nodes = nodes or self.net.nodes
        poll_until(lambda: all(set(hashes) <= pool for pool in self.pools(nodes).values()),
                   'transfers %s in every pool' % [h[:8] for h in hashes], timeout)

    def assert_mined_once(self, hashes, nodes=None):
        """Every node has each transfer in one block of its main chain, the
        same block everywhere, and none left in its pool."""
        where = {}
        for node in nodes or self.net.nodes:
            answer = node.rpc.path('/get_transactions', txs_hashes=hashes)
            assert_equal(answer.get('missed_tx', []), [], 'transfers node %d misses' % node.index)
            for tx in answer['txs']:
                assert_true(not tx['in_pool'], 'node %d still pools %s' % (node.index, tx['tx_hash']))
                block = node.rpc.get_block_header_by_height(height=tx['block_height'])['block_header']['hash']
                where.setdefault(tx['tx_hash'], set()).add((tx['block_height'], block))
        for tx_hash, blocks in where.items():
            assert_equal(len(blocks), 1, 'blocks holding %s across the nodes' % tx_hash)

    def send(self, node, blob):
        answer = node.rpc.path('/send_raw_transaction', tx_as_hex=blob, do_not_relay=False)
        assert_equal(answer['status'], 'OK',
                     'node %d\'s answer to a transfer (%s)' % (node.index, answer.get('reason')))


def discovery_and_sync(ctx):
    """Nodes that start knowing one or two others learn more through the
    peer lists, and all follow the chain one of them mines."""
    net = ctx.net
    started = {n.index: {p.host.p2p_ip for p in n.add_peers} for n in net.nodes}
    miner = net.nodes[0]
    base = miner.height()
    mine(miner, ctx.blocks, ctx.address)
    top = net.wait_same_top(height=base + ctx.blocks, what='every node at the miner\'s top')
    assert_equal(top, miner.top_hash(), 'the top every node shares')
    ctx.log('%d nodes share the top of %d mined blocks' % (len(net.nodes), ctx.blocks))

    def learned():
        net.sample_rss()
        return all(len(n.white_peers() - started[n.index]) > 0 for n in net.nodes)
    poll_until(learned, 'every node\'s white list to grow beyond the peers it started with')
    sizes = sorted(len(n.white_peers()) for n in net.nodes)
    ctx.log('white lists hold %d to %d peers' % (sizes[0], sizes[-1]))


class Observer:
    """observer.py in a namespace of its own, connected to every node."""

    def __init__(self, ctx, seconds):
        self.ctx = ctx
        genesis = ctx.net.nodes[0].rpc.get_block_header_by_height(height=0)['block_header']['hash']
        addresses = [n.host.p2p_ip for n in ctx.net.nodes]
        self.out_path = os.path.join(ctx.lab.work_dir, 'observer.jsonl')
        out = open(self.out_path, 'wb')
        self.process = subprocess.Popen(ctx.observer_host.command('/usr/bin/python3', os.path.join(HERE, 'observer.py'),
                                                                  str(seconds), *addresses),
                                        stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                        env=dict(os.environ, KVN_GENESIS=genesis))
        out.close()
        poll_until(lambda: self.process.poll() is not None or 'ready' in self.text(), 'the observer\'s handshakes')
        if self.process.poll() is not None:
            raise TestFailure('the observer ended: %s' % self.text()[-500:])

    def text(self):
        with open(self.out_path, 'rb') as f:
            return f.read().decode('utf-8', 'replace')

    def messages(self):
        return [json.loads(line) for line in self.text().splitlines() if line.startswith('{"t"')]

    def first_announcers(self, blob):
        """(time, address) of each node's first message holding `blob`, earliest first."""
        first = {}
        for m in self.messages():
            if blob in m['txs'] and m['from'] not in first:
                first[m['from']] = m['t']
        return sorted((t, a) for a, t in first.items())

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


# Transfers sent to the quiet node, each on its own draw of the delays.
STEMMED_TRANSFERS = 2


def transactions_across_hops(ctx):
    """Transfers sent to random nodes reach every pool and are mined once;
    of two sent to the quiet node, one at least is first announced by
    another node: they left on a stem."""
    net = ctx.net
    ctx.spendable()
    # The observer outlasts the waits it is watched through (it is ended after).
    observer = Observer(ctx, 3 * PATIENCE_S)
    try:
        transfers = ctx.sign(net.nodes[0], ctx.transfers)
        hashes = [h for h, _ in transfers]
        stemmed = transfers[:STEMMED_TRANSFERS]
        # Two transfers to the quiet node, one at a time, each announced by
        # it and another node before the next is sent, and before the rest:
        # a node's fluff to a connection joins the batch that already waits
        # for it, so transfers sent together share one draw of the delays,
        # and the rare draw that puts the quiet node first would do so for
        # all of them at once.
        quiet_ip = ctx.quiet.host.p2p_ip
        for h, blob in stemmed:
            ctx.send(ctx.quiet, blob)
            poll_until(lambda: {quiet_ip} < {a for _, a in observer.first_announcers(blob)},
                       'transfer %s announced by the quiet node and another' % h[:8])
        for _, blob in transfers[len(stemmed):]:
            ctx.send(ctx.rng.choice(net.nodes), blob)
        ctx.wait_in_every_pool(hashes)
        ctx.log('%d transfers reached every pool' % len(hashes))
        poll_until(lambda: all(observer.first_announcers(blob) for _, blob in transfers),
                   'every transfer announced to the observer')
        stems = [m for m in observer.messages() if not m['fluff']]
        assert_equal(stems, [], 'stem messages sent to a peer that connected in')
        # The quiet node hands its transfer to a stem; it announces the
        # transfer itself only after a fluff came back to it, two random
        # delays later than the node that fluffed it: in well under one case
        # in a hundred its announcement still arrives first, so first for
        # both of two transfers drawn apart says it fluffed them itself.
        origin_first = [h for h, blob in stemmed if observer.first_announcers(blob)[0][1] == quiet_ip]
        assert_true(len(origin_first) < len(stemmed),
                    'the node a stem transfer was sent to announced it first: %s' % origin_first)
        for h, blob in stemmed:
            announced = observer.first_announcers(blob)
            ctx.log('transfer %s sent to node %d, first announced by %s' % (h[:8], ctx.quiet.index, announced[0][1]))
    finally:
        observer.close()
    mine(net.nodes[0], 1, ctx.address)
    net.wait_same_top(height=net.nodes[0].height())
    ctx.assert_mined_once(hashes)
    ctx.log('the transfers were mined once, in the same block on every node')


def partition_and_heal(ctx):
    """Two groups mine apart, the larger one more; after the heal every node
    is on the heavier chain, the smaller group's transfer is pooled again or
    mined, and no node's main chain holds a block of the lost branch."""
    net, lab = ctx.net, ctx.lab
    ctx.spendable()
    nodes = net.nodes
    big = nodes[:len(nodes) * 5 // 8]
    small = nodes[len(big):]
    lab.partition([n.host for n in big], [n.host for n in small])
    base = nodes[0].height()
    # The small group's own transfer, mined only on its side.
    transfer_hash, blob = ctx.sign(small[0], 1)[0]
    ctx.send(small[0], blob)
    # Its stem may lead across the cut, where it is lost until the embargo
    # ends: the node it was sent to pools it at once and mines it.
    ctx.wait_in_every_pool([transfer_hash], small[:1])
    for pool in ctx.pools(big).values():
        assert_true(transfer_hash not in pool, 'a transfer crossed the partition')
    mine(small[0], 5, ctx.address)
    mine(big[0], 10, ctx.address)
    big_top = net.wait_same_top(big, height=base + 10, what='the larger group on its own chain')
    small_top = net.wait_same_top(small, height=base + 5, what='the smaller group on its own chain')
    assert_true(big_top != small_top, 'the groups mined one chain across a partition')
    lost = [small[0].rpc.get_block_header_by_height(height=h)['block_header']['hash'] for h in range(base, base + 5)]
    mined_in = small[0].rpc.path('/get_transactions', txs_hashes=[transfer_hash])['txs'][0]
    assert_true(not mined_in['in_pool'] and base <= mined_in['block_height'] < base + 5,
                'the smaller group mined its transfer (%s)' % mined_in)
    ctx.log('partitioned: %d nodes mined 10 blocks, %d nodes 5' % (len(big), len(small)))
    for node in nodes:
        node.mark_log()
    healed = time.monotonic()
    lab.heal_all()
    net.wait_same_top(height=base + 10, what='every node on the heavier chain')
    for node in nodes:
        # The heavier chain's blocks are good: nobody may be dropped for them.
        assert_true('dropping connections to' not in node.log_since_mark(),
                    'node %d dropped an honest peer for its blocks after the heal' % node.index)
    ctx.log('healed: every node on the heavier chain %.1f s after the heal' % (time.monotonic() - healed))
    assert_equal(nodes[-1].top_hash(), big_top, 'the top after the heal')
    for node in nodes:
        for offset, block in enumerate(lost):
            header = node.rpc.get_block_header_by_height(height=base + offset)['block_header']
            assert_true(header['hash'] != block, 'node %d keeps lost block %s on its chain' % (node.index, block))
        answer = node.rpc.path('/get_transactions', txs_hashes=[transfer_hash])
        if answer.get('missed_tx'):
            # The larger group hears of it only once it is relayed again.
            assert_true(node not in small, 'node %d lost the smaller group\'s transfer' % node.index)
            continue
        tx = answer['txs'][0]
        if not tx['in_pool']:
            block = node.rpc.get_block_header_by_height(height=tx['block_height'])['block_header']['hash']
            assert_true(block not in lost, 'node %d places the transfer in a lost block' % node.index)
    # Back to one pool everywhere, then mined: the next scenario starts clean.
    poll_until(lambda: all(transfer_hash in pool for pool in ctx.pools().values()),
               'the smaller group\'s transfer in every pool')
    mine(nodes[0], 1, ctx.address)
    net.wait_same_top(height=nodes[0].height())
    ctx.assert_mined_once([transfer_hash])
    ctx.assert_no_bans()
    ctx.log('the smaller group\'s transfer went back to the pools and was mined on the heavier chain')


def churn(ctx):
    """While the miner mines and transfers flow, a third of the other nodes
    are killed with SIGKILL at random moments and restarted on their kept
    store, behind links slowed for the while, and one more is frozen
    meanwhile: all converge, none loses a block it reported, none crashes."""
    net = ctx.net
    ctx.spendable()
    miner = net.nodes[0]
    victims = ctx.rng.sample(net.nodes[1:], max(1, len(net.nodes) // 3))
    # And one more node is frozen (SIGSTOP) for a while, then let go.
    frozen = ctx.rng.choice([n for n in net.nodes[1:] if n not in victims])
    reported = {}  # node index -> (height, hash of the block below the top) seen before a kill
    stop = threading.Event()
    failures = []

    def mining():
        try:
            for _ in range(30):
                if stop.is_set():
                    return
                mine(miner, 1, ctx.address)
                time.sleep(ctx.rng.uniform(0.05, 0.4))
        except Exception as e:  # reported by the scenario's thread
            failures.append('mining: %r' % e)
    transfers = ctx.sign(miner, 2)
    # The nodes that go down also sit behind slower links for the length of
    # the churn, set while the network runs and taken off again after.
    slowed = {v.index: ctx.lab.set_delay(v.host, v.host.delay_ms[0] + CHURN_SLOWDOWN_MS, v.host.delay_ms[1])
              for v in victims}
    slow_trip = ctx.lab.connect_ms(victims[0].host, miner.host.p2p_ip, P2P_PORT)
    # The filter's timer keeps a delay within a millisecond or so of what it
    # was told, a little under it as often as over.
    assert_true(slow_trip >= 1.5 * CHURN_SLOWDOWN_MS, 'a round trip over a slowed link: %.1f ms' % slow_trip)
    thread = threading.Thread(target=mining)
    thread.start()
    try:
        frozen.freeze()
        for _, blob in transfers:
            ctx.send(ctx.rng.choice([n for n in net.nodes if n not in victims and n is not frozen]), blob)
        for victim in victims:
            time.sleep(ctx.rng.uniform(0.1, 1.5))
            height = victim.height()
            reported[victim.index] = (height, victim.rpc.get_block_header_by_height(height=height - 1)
                                      ['block_header']['hash'])
            victim.kill()
            time.sleep(ctx.rng.uniform(0.0, 1.0))
            victim.start(['--keep-fakechain'], wait=False)
        for victim in victims:
            victim.wait_for_rpc()
            height, block = reported[victim.index]
            assert_true(victim.height() >= height, 'node %d lost blocks: %d after a restart, %d before'
                        % (victim.index, victim.height(), height))
        ctx.log('killed and restarted nodes %s, froze node %d' % (sorted(v.index for v in victims), frozen.index))
    finally:
        frozen.thaw()
        stop.set()
        thread.join()
        for victim in victims:
            ctx.lab.set_delay(victim.host, *slowed[victim.index])
    assert_equal(failures, [], 'failures while mining')

    def quick_trip():
        trip = ctx.lab.connect_ms(victims[0].host, miner.host.p2p_ip, P2P_PORT)
        return trip if trip < slow_trip - CHURN_SLOWDOWN_MS else None
    # A busy machine only ever adds to a round trip: once one comes back
    # quicker than the slowdown allows, the slowdown is off.
    trip = poll_until(quick_trip, 'a round trip once the slowdown is off (%.1f ms with it)' % slow_trip)
    ctx.log('a round trip to the miner: %.1f ms while slowed, %.1f ms after' % (slow_trip, trip))
    top = net.wait_same_top(height=miner.height(), what='every node on the miner\'s chain after the churn')
    for index, (height, block) in reported.items():
        node = net.nodes[index]
        assert_equal(node.rpc.get_block_header_by_height(height=height - 1)['block_header']['hash'], block,
                     'node %d\'s block at height %d after its restart' % (index, height - 1))
    hashes = [h for h, _ in transfers]
    poll_until(lambda: not miner.rpc.path('/get_transactions', txs_hashes=hashes).get('missed_tx'),
               'the churn\'s transfers at the miner')
    mine(miner, 1, ctx.address)
    net.wait_same_top(height=miner.height())
    ctx.assert_mined_once(hashes)
    for node in net.nodes:
        assert_true(all(status in (0, -9) for status in node.exits), 'node %d exits %s' % (node.index, node.exits))
    ctx.assert_no_bans()
    ctx.log('after the churn every node shares top %s' % top[:16])


# What the flooding peer sends in its junk round: messages of that many MiB.
JUNK_MESSAGES = 12
JUNK_MIB = 8
# How much the flooded node's resident memory may grow over the flood.
FLOOD_GROWTH_LIMIT_MIB = 256
# The ban a host earns once its fail score passes 10, in seconds.
FAIL_BAN_SECONDS = 86400


def flooding_peer(ctx):
    """A scripted peer floods one node with junk, oversized, malformed and
    repeated messages: that node drops every such connection, bans the peer
    once its fail score passes the limit, keeps its memory bounded, and the
    other nodes neither ban anyone nor fall behind."""
    net = ctx.net
    victim = net.nodes[1]
    flooder = ctx.observer_host
    genesis = net.nodes[0].rpc.get_block_header_by_height(height=0)['block_header']['hash']
    before = victim.sample_rss()
    out_path = os.path.join(ctx.lab.work_dir, 'flooder.jsonl')
    with open(out_path, 'wb') as out:
        process = subprocess.Popen(flooder.command('/usr/bin/python3', os.path.join(HERE, 'flooder.py'),
                                                   victim.host.p2p_ip, str(JUNK_MESSAGES), str(JUNK_MIB)),
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                   env=dict(os.environ, KVN_GENESIS=genesis))
    peak = [before]
    flood_began = time.monotonic()
    deadline = flood_began + PATIENCE_S
    try:
        # Blocks keep flowing through the network meanwhile.
        while process.poll() is None:
            mine(net.nodes[0], 1, ctx.address)
            peak.append(victim.sample_rss())
            time.sleep(0.5)
            assert_true(time.monotonic() < deadline, 'the flooding peer ended within %d s' % PATIENCE_S)
    finally:
        if process.poll() is None:
            process.kill()
        process.wait()
    with open(out_path, 'rb') as f:
        text = f.read().decode('utf-8', 'replace')
    assert_equal(process.returncode, 0, 'the flooding peer\'s exit status (%s)' % text[-400:])
    rounds = {r['round']: r for r in (json.loads(line) for line in text.splitlines() if line.startswith('{'))}
    ctx.log('flood rounds: %s' % sorted(rounds.values(), key=lambda r: r['round']))
    assert_equal(rounds['junk']['closed'], JUNK_MESSAGES, 'junk messages whose connection was closed')
    assert_equal(rounds['oversized']['closed'], 5, 'oversized headers whose connection was closed')
    assert_equal(rounds['malformed']['closed'], 5, 'malformed headers whose connection was closed')
    # Each handshake of another network adds 1 to the host's fail score; past
    # 10 the host is banned.
    assert_true(1 <= rounds['repeated'].get('shut_after', 0) <= 11,
                'repeated handshakes of another network: %s' % rounds['repeated'])
    bans = {b['host']: b['seconds'] for b in victim.rpc.get_bans().get('bans', [])}
    assert_true(flooder.p2p_ip in bans, 'the flooded node bans the peer (bans: %s)' % bans)
    # The ban began after the flood did: what is left of it is the whole ban
    # less the seconds since then at most (and a second of rounding).
    since_flood = time.monotonic() - flood_began
    assert_true(FAIL_BAN_SECONDS - since_flood - 1 <= bans[flooder.p2p_ip] <= FAIL_BAN_SECONDS,
                'the ban\'s length: %d s, %.0f s after the flood began' % (bans[flooder.p2p_ip], since_flood))
    growth = (max(peak) - before) / 1024
    ctx.log('the flooded node banned the peer after %d handshakes of another network; its memory grew %.0f MiB'
            % (rounds['repeated']['shut_after'], growth))
    assert_true(growth < FLOOD_GROWTH_LIMIT_MIB, 'the flooded node grew by %.0f MiB' % growth)
    mine(net.nodes[0], 1, ctx.address)
    net.wait_same_top(height=net.nodes[0].height(), what='every node on the miner\'s chain after the flood')
    ctx.assert_no_bans([n for n in net.nodes if n is not victim])
    info = victim.rpc.get_info()
    assert_true(info['outgoing_connections_count'] + info['incoming_connections_count'] > 0,
                'the flooded node keeps its peers')


# Every scenario by its name, in the order a run without --scenarios takes.
SCENARIOS = {f.__name__: f for f in (discovery_and_sync, transactions_across_hops, partition_and_heal, churn,
                                     flooding_peer)}
