"""A regtest node on a chain of a few RandomX blocks, and the log lines of
its RandomX dataset: a fill of over 2 GiB, a minute or more of one core."""
from .accounts import miner_address

# Logged as a fill begins, and only at the end of a whole fill.
FILL_BEGINS = 'RandomX dataset fill begins'
FILLED = 'RandomX dataset initialized'
FILL_STOPPED = 'RandomX dataset fill stopped before its end'
CACHE_READY = 'RandomX main cache initialized'


def start_on_a_randomx_chain(node):
    """Starts `node`, gives it three blocks and starts it again on them (so
    the main seed is set as it starts), and waits for its RandomX cache."""
    node.start()
    node.rpc.generateblocks(amount_of_blocks=3, wallet_address=miner_address())
    node.restart()
    node.wait_for_log(CACHE_READY)
