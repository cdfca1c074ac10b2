#!/usr/bin/python3
"""A node whose data folder lies on a small tmpfs that fills up while it
mines, with a peer on an ordinary disk and a ZeroMQ subscriber:

- generateblocks stops at the block the store cannot keep and answers
  submit_block's refusal (-7 "Block not accepted"); the node's log names the
  store's condition, the refused block, and how many blocks the call stored
  with the last one's hash, at the default log rules; no line says the
  refused block was added.
- submit_block of a block the full store cannot keep answers the same, and
  the node's next template builds on what its store holds.
- Once the file system has room, the next block goes in and reaches the peer
  and the subscriber; neither ever heard of a refused block (both hear a
  node's blocks in the order it tells them).

Skipped (77) where a tmpfs cannot be mounted."""
import os
import re
import sys

import zmq

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.accounts import miner_address  # noqa: E402
from test_framework.rpc import RpcError  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.tmpfs import SmallTmpfs  # noqa: E402
from test_framework.util import assert_equal, assert_true, wait_until  # noqa: E402
from test_framework.zmq_subscriber import received, subscriber  # noqa: E402

PUB_PORT = 18099
# Room for some 200 of the test chain's blocks.
TMPFS_SIZE = '512k'
MINING_CALL = 50
# The refusal of submit_block, which generateblocks passes on.
BLOCK_NOT_ACCEPTED = -7


def rpc_error(call):
    """The (code, message) of the error `call` answers, or None."""
    try:
        call()
    except RpcError as e:
        return e.code, e.message
    return None


def chain_messages(sock):
    """The chain messages waiting on `sock`: (first height, ids)."""
    return [(body['first_height'], body['ids']) for _, body in received(sock)]


class FullDisk(KavrelTest):
    num_nodes = 2
    ip_prefix = '127.0.46.'
    extra_args = ('--fixed-difficulty', '1')

    def run_test(self):
        a, b = self.nodes
        # A's log stays off the tmpfs: what fills there is the store.
        a.log_path = os.path.join(self.folder, 'node0.log')
        # The store's trouble is A's own: its lines show at the rules an
        # operator gets by default. The chain's info lines are added to read
        # that no line says the refused block was added.
        a.log_level = '0,blockchain:INFO'
        endpoint = 'tcp://%s:%d' % (a.ip, PUB_PORT)
        disk = SmallTmpfs(os.path.join(a.data_dir, 'fake'), TMPFS_SIZE)
        try:
            self.connect(b, a)
            a.start(['--log-file', a.log_path, '--zmq-pub', endpoint])
            b.start()
            self.run_on_full_disk(a, b, disk, endpoint)
            a.stop()
            b.stop()
        finally:
            a.cleanup()
            disk.unmount()

    def run_on_full_disk(self, a, b, disk, endpoint):
        address = miner_address()
        wait_until(lambda: a.rpc.generateblocks(amount_of_blocks=0, wallet_address=address)['status'] == 'OK',
                   what='A to take generateblocks')
        context = zmq.Context()
        sock = subscriber(context, endpoint, 'json-minimal-chain_main')
        heard = []

        # A subscription reaches the publisher a moment after the connect.
        def mine_one_and_listen():
            a.rpc.generateblocks(amount_of_blocks=1, wallet_address=address)
            heard.extend(chain_messages(sock))
            return heard
        wait_until(mine_one_and_listen, what='the subscription to reach the publisher')

        refusal = None
        while refusal is None:
            before = a.height()
            a.mark_log()
            try:
                a.rpc.generateblocks(amount_of_blocks=MINING_CALL, wallet_address=address)
            except RpcError as e:
                refusal = e
            heard.extend(chain_messages(sock))
            assert_true(a.height() < 20000, 'the store never filled')
        assert_equal((refusal.code, refusal.message), (BLOCK_NOT_ACCEPTED, 'Block not accepted'),
                     'generateblocks on a full store')
        height, top = a.height(), a.top_hash()
        log = a.log_since_mark()
        assert_true('no space left: ' in log, 'the store\'s condition in A\'s log')
        refused = re.search(r'Block found, but the store did not keep it: <([0-9a-f]{64})>', log)
        assert_true(refused, 'the refused block in A\'s log')
        refused = refused.group(1)
        a.assert_log('generateblocks stopped after %d of %d blocks were stored, the last %s: Block not accepted (-7)'
                     % (height - before, MINING_CALL, top))
        assert_true('id:\t<%s>' % refused not in a.log_text(), 'a line saying the refused block was added')
        self.log('generateblocks stopped at block %d, refused: %s' % (height, refused))

        # The store's last bytes go too. The pages a refused write reached
        # stay the store's, so a block or two may still fit: submit_block
        # takes them, and refuses the first it cannot keep.
        disk.fill()
        submit_refusal = None
        while submit_refusal is None:
            height, top = a.height(), a.top_hash()
            template = a.rpc.get_block_template(wallet_address=address, reserve_size=1)
            assert_equal((template['height'], template['prev_hash']), (height, top), 'the next template\'s place')
            # At difficulty 1 the template is a block as it stands.
            submit_refusal = rpc_error(lambda: a.rpc.call('submit_block', template['blocktemplate_blob']))
            assert_true(a.height() < height + 100, 'the full store kept every block')
        assert_equal(submit_refusal, (BLOCK_NOT_ACCEPTED, 'Block not accepted'), 'submit_block on a full store')
        assert_equal((a.height(), a.top_hash()), (height, top), 'A\'s chain after the refusal')

        disk.resize('64m')
        last = a.rpc.generateblocks(amount_of_blocks=1, wallet_address=address)['blocks'][0]
        wait_until(lambda: b.top_hash() == last, what='B to reach A\'s new top')

        def heard_last():
            heard.extend(chain_messages(sock))
            return any(last in ids for _, ids in heard)
        wait_until(heard_last, what='the subscriber to hear the new top')
        heard_ids = {i for _, ids in heard for i in ids}
        assert_true(refused not in heard_ids, 'the refused block published')
        # Every block published is on A's chain, at the height published.
        headers = a.rpc.get_block_headers_range(start_height=0, end_height=a.height() - 1)['headers']
        on_chain = {h['height']: h['hash'] for h in headers}
        for first, ids in heard:
            assert_equal(ids, [on_chain.get(first + i) for i in range(len(ids))], 'published at %d' % first)
        assert_true(rpc_error(lambda: b.rpc.get_block(hash=refused)) is not None, 'B has the refused block')
        self.log('the next block reached the peer and the subscriber; the refused one never did')
        sock.close()
        context.term()


if __name__ == '__main__':
    FullDisk().main()
