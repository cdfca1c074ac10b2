#!/usr/bin/python3
"""Checks that the unit tests run in a network namespace that holds only the
loopback interface, as scripts/test.sh runs them as root: several bind fixed
loopback addresses and ports (a node's default ports among them), which a
node or another test run on this machine may hold at the same time, and a
namespace made for the run holds nothing else.

Exit status 0 in such a namespace, 1 beside other interfaces (the machine's
namespace), 77 (skipped) without root, where scripts/test.sh makes none."""
import os
import socket
import sys

SKIPPED = 77


def main():
    if os.geteuid() != 0:
        print('not root: the unit tests run in the machine\'s network namespace')
        return SKIPPED
    others = sorted(name for _, name in socket.if_nameindex() if name != 'lo')
    if others:
        print('the unit tests run beside the interfaces %s, in a network namespace other runs share: run them '
              'through scripts/test.sh, or in one of their own (unshare --net sh -c \'ip link set lo up && exec '
              'ctest ...\')' % ', '.join(others))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
