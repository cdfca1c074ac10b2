"""Addresses of the fake chain that tests mine to, made by the test
scripts' own address model."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'models'))
import address_oracle  # noqa: E402
import keys_model  # noqa: E402

FAKECHAIN = 3


def miner_address(index=0):
    """A standard address whose rewards no test spends; each index gives
    another (nodes that mine apart to addresses of their own make blocks of
    their own, even within one second)."""
    return address_oracle.address_text(FAKECHAIN, 'standard', keys_model.mul_base(0x1234567 + index),
                                       keys_model.mul_base(0x89abcdef + index), None)
