#!/usr/bin/python3
"""A real node started with "--zmq-pub": a ZeroMQ SUB client hears
"topic:JSON" for every block that generateblocks mines (the minimal and full
chain topics and the miner data, in ascending heights, naming the blocks the
call answered) and for a transfer entering the pool (both pool topics, naming
the transfer); a client subscribed to the minimal topics alone hears nothing
else."""
import os
import sys

import zmq

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import assert_equal, assert_true, wait_until  # noqa: E402
from test_framework.wallet import signed_transfers, test_account_address  # noqa: E402
from test_framework.zmq_subscriber import received, subscriber  # noqa: E402

PUB_PORT = 18099
# Enough blocks for the test account's first outputs to unlock.
SPENDABLE_AFTER = 80
MINING_CALL = 40
BLOCKS_HEARD = 3


def until_heard(sock, wanted, what, messages=None):
    """Collects messages (after `messages`, if given) until
    `wanted(messages)` holds; returns them."""
    messages = [] if messages is None else messages

    def heard():
        messages.extend(received(sock))
        return wanted(messages)
    wait_until(heard, what=what)
    return messages


def drain_through(sock, height, what, messages=None):
    """Reads `sock` (after `messages`, if given) until the minimal chain
    message of the block at `height`: the last message the node publishes
    for a block, after its miner data and full chain message, and the
    publisher keeps their order. Nothing of that block or of the blocks
    before it is left on its way then."""
    until_heard(sock, lambda m: any(t == 'json-minimal-chain_main' and body['first_height'] == height
                                    for t, body in m), what, messages)


class ZmqPublisher(KavrelTest):
    num_nodes = 1
    ip_prefix = '127.0.41.'
    extra_args = ('--fixed-difficulty', '1')

    def run_test(self):
        node = self.nodes[0]
        endpoint = 'tcp://%s:%d' % (node.ip, PUB_PORT)
        node.start(['--offline', '--zmq-pub', endpoint])
        address = test_account_address()
        context = zmq.Context()
        every = subscriber(context, endpoint, 'json-')
        minimal = subscriber(context, endpoint, 'json-minimal-')

        # A subscription reaches the publisher a moment after the connect:
        # mine single blocks until both clients have heard one.
        heard = {every: [], minimal: []}

        def mine_one_and_listen():
            answer = node.rpc.generateblocks(amount_of_blocks=1, wallet_address=address)
            assert_equal(answer['status'], 'OK', 'generateblocks')
            for sock, messages in heard.items():
                messages.extend(received(sock))
            return all(heard.values())
        wait_until(mine_one_and_listen, what='both subscriptions to reach the publisher')
        top = node.height()
        for sock, messages in heard.items():
            drain_through(sock, top - 1, 'the warm-up messages to end', messages)

        answer = node.rpc.generateblocks(amount_of_blocks=BLOCKS_HEARD, wallet_address=address)
        assert_equal(answer['status'], 'OK', 'generateblocks')
        mined = answer['blocks']
        messages = until_heard(every, lambda m: sum(t == 'json-minimal-chain_main' for t, _ in m) == BLOCKS_HEARD
                               and sum(t == 'json-full-miner_data' for t, _ in m) == BLOCKS_HEARD,
                               'a chain message and miner data per mined block')
        chain = [body for topic, body in messages if topic == 'json-minimal-chain_main']
        assert_equal([(c['first_height'], c['ids']) for c in chain],
                     [(top + i, [mined[i]]) for i in range(BLOCKS_HEARD)], 'minimal chain messages')
        assert_equal([c['first_prev_id'] for c in chain[1:]], mined[:-1], 'each block\'s parent')
        full = [body for topic, body in messages if topic == 'json-full-chain_main']
        assert_equal([len(f) for f in full], [1] * BLOCKS_HEARD, 'one block per full chain message')
        miner = [body for topic, body in messages if topic == 'json-full-miner_data']
        assert_equal([(m['height'], m['prev_id']) for m in miner],
                     [(top + 1 + i, mined[i]) for i in range(BLOCKS_HEARD)], 'miner data after each block')
        assert_equal(sorted({t for t, _ in messages}),
                     ['json-full-chain_main', 'json-full-miner_data', 'json-minimal-chain_main'], 'topics heard')
        self.log('%d mined blocks published on the chain and miner topics' % BLOCKS_HEARD)

        only_minimal = until_heard(minimal, lambda m: len(m) >= BLOCKS_HEARD, 'the minimal subscriber')
        assert_equal({t for t, _ in only_minimal}, {'json-minimal-chain_main'}, 'what the minimal client heard')

        while node.height() < SPENDABLE_AFTER:
            node.rpc.generateblocks(amount_of_blocks=MINING_CALL, wallet_address=address)
        for sock in (every, minimal):
            drain_through(sock, node.height() - 1, 'the mining messages to end')
        (txid, blob), = signed_transfers(node, 1)
        answer = node.rpc.path('/send_raw_transaction', tx_as_hex=blob)
        assert_equal(answer['status'], 'OK', 'the node\'s answer to a transfer (%s)' % answer.get('reason'))
        messages = until_heard(every, lambda m: len(m) >= 2, 'both pool messages')
        by_topic = dict(messages)
        assert_equal(sorted(by_topic), ['json-full-txpool_add', 'json-minimal-txpool_add'], 'pool topics')
        assert_equal([entry['id'] for entry in by_topic['json-minimal-txpool_add']], [txid], 'minimal pool message')
        assert_equal(len(by_topic['json-full-txpool_add']), 1, 'one transaction in the full pool message')
        assert_true(by_topic['json-minimal-txpool_add'][0]['blob_size'] == len(blob) // 2,
                    'blob size of the minimal pool message: %r' % by_topic['json-minimal-txpool_add'])
        self.log('a transfer entering the pool was published on both pool topics')

        every.close()
        minimal.close()
        context.term()
        node.stop()


if __name__ == '__main__':
    ZmqPublisher().main()
