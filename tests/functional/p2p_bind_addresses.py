#!/usr/bin/python3
"""The addresses the peer-to-peer and RPC servers listen on, as an operator
may get them wrong: an IPv6 address that is none (a host name, an IPv4
address, a mistyped one) is refused by the option's name (the peer-to-peer
one before anything is bound); one that parses but this host cannot bind
ends the start with the option, the address, the port and the system's
reason, as an IPv4 address does. The IPv6 loopback address is listened on,
beside the IPv4 one."""
import os
import re
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.test_base import KavrelTest, Skip  # noqa: E402
from test_framework.util import PATIENCE_S, assert_equal, assert_true  # noqa: E402

# The IPv6 port of every start: one of the system's choice, for scripts run
# side by side share the IPv6 loopback address.
FREE_IPV6_PORT = ['--p2p-bind-port-ipv6', '0']


def replaced(command, option, value):
    """The command with the value of `option` replaced."""
    at = command.index(option)
    return command[:at + 1] + [value] + command[at + 2:]


def ipv6_loopback():
    """Whether this host listens on ::1 at all."""
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
            probe.bind(('::1', 0))
        return True
    except OSError:
        return False


class BindAddresses(KavrelTest):
    num_nodes = 1
    ip_prefix = '127.0.136.'

    def start_refused(self, command):
        """A start that must end by itself: its status and output."""
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=PATIENCE_S)
        return done.returncode, done.stdout.decode('utf-8', 'replace')

    def run_test(self):
        if not ipv6_loopback():
            raise Skip('no IPv6 loopback address here')
        node = self.nodes[0]
        unbound = 'bind: Cannot assign requested address'
        invalid = "Invalid IP address given for --p2p-bind-ipv6-address: '%s'"
        rows = [
            # (the command, a line the output holds, whether it comes before anything is bound)
            (node.command(['--p2p-use-ipv6', '--p2p-bind-ipv6-address', 'zz::1']), invalid % 'zz::1', True),
            (node.command(['--p2p-use-ipv6', '--p2p-bind-ipv6-address', '127.0.0.1']), invalid % '127.0.0.1', True),
            (node.command(['--p2p-use-ipv6', '--p2p-bind-ipv6-address', 'localhost']), invalid % 'localhost', True),
            (node.command(['--p2p-use-ipv6', '--p2p-bind-ipv6-address', '2001:db8::5', '--p2p-bind-port-ipv6',
                           '18090']),
             'Failed to bind --p2p-bind-ipv6-address 2001:db8::5 (port 18090): ' + unbound, False),
            (replaced(node.command(), '--p2p-bind-ip', '192.0.2.1'),
             'Failed to bind --p2p-bind-ip 192.0.2.1 (port 18080): ' + unbound, False),
            (node.command(['--rpc-use-ipv6', '--rpc-bind-ipv6-address', '127.0.0.1']),
             'Invalid IP address given for --rpc-bind-ipv6-address', False),
            (node.command(['--rpc-use-ipv6', '--rpc-bind-ipv6-address', 'zz::1']),
             'Invalid IP address given for --rpc-bind-ipv6-address', False),
            (node.command(['--rpc-use-ipv6', '--rpc-bind-ipv6-address', '2001:db8::5', '--confirm-external-bind']),
             'Failed to bind --rpc-bind-ipv6-address 2001:db8::5 (port 18081): ' + unbound, False),
            (replaced(node.command(['--confirm-external-bind']), '--rpc-bind-ip', '192.0.2.1'),
             'Failed to bind --rpc-bind-ip 192.0.2.1 (port 18081): ' + unbound, False),
        ]
        for command, message, before_binding in rows:
            status, output = self.start_refused(command)
            assert_equal(status, 1, 'status of the start refused with %r' % message)
            assert_true(message in output, 'refused with %r: %s' % (message, output[-1500:]))
            if before_binding:
                assert_true('Binding (IPv4)' not in output, 'nothing bound before the refusal: %s' % output[-1500:])
            self.log('%s refused' % message)

        node.start(['--p2p-use-ipv6', '--p2p-bind-ipv6-address', '::1'] + FREE_IPV6_PORT)
        node.wait_for_log('Net service bound (IPv6) to ::1:')
        port = int(re.search(r'Net service bound \(IPv6\) to ::1:(\d+)', node.log_since_mark()).group(1))
        with socket.create_connection(('::1', port), timeout=PATIENCE_S):
            pass
        self.log('listens on [::1]:%d' % port)
        node.stop()


if __name__ == '__main__':
    BindAddresses().main()
