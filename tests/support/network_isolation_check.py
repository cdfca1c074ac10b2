#!/usr/bin/python3
"""Checks that the unit tests run in a network namespace of their own, as
scripts/test.sh runs them as root: several bind fixed loopback addresses and
ports (a node's default ports among them), which a node or another test run on
this machine may hold at the same time. A namespace of their own is neither
the machine's (PID 1's) nor the one scripts/test.sh was called in (which it
passes in as KAVREL_CALLER_NETNS), and holds only the loopback interface.
Holding only loopback is not enough on its own: a namespace that several runs
share may hold nothing else either.

Exit status 0 in such a namespace, 1 in a shared one, 77 (skipped) without
root, where scripts/test.sh makes none."""
import os
import socket
import sys

SKIPPED = 77
HOW = ('run them through scripts/test.sh, or in one of their own (unshare --net sh -c \'ip link set lo up '
       '&& exec ctest ...\')')


def namespace_of(pid):
    """The namespace's name, or None where it may not be read (PID 1 of a
    sandbox whose init belongs to an outer user namespace)."""
    try:
        return os.readlink('/proc/%s/ns/net' % pid)
    except PermissionError:
        return None


def shared_with():
    """Who else the namespace the tests run in belongs to, or None."""
    own = namespace_of('self')
    if own == namespace_of(1):
        return 'the machine (PID 1)'
    if own == os.environ.get('KAVREL_CALLER_NETNS'):
        return 'the caller of scripts/test.sh'
    return None


def main():
    if os.geteuid() != 0:
        print('not root: the unit tests run in the machine\'s network namespace')
        return SKIPPED
    owner = shared_with()
    if owner:
        print('the unit tests run in the network namespace of %s, which other runs share: %s' % (owner, HOW))
        return 1
    others = sorted(name for _, name in socket.if_nameindex() if name != 'lo')
    if others:
        print('the unit tests run beside the interfaces %s, in a network namespace other runs share: %s'
              % (', '.join(others), HOW))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
