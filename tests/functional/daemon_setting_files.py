#!/usr/bin/python3
"""Files the settings name, as an operator may get them wrong: each file
the node reads or writes because a setting names it is a regular file, or
the start ends with status 1 and a line naming the file, the setting and
what it is. A FIFO nobody writes (or reads) is judged without waiting for
one, so the start never hangs before the node can be stopped; a device is
not taken for a file. The same files as regular files start the node."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import PATIENCE_S, assert_equal, assert_true  # noqa: E402

# A PEM key and its self-signed certificate the TLS options accept.
TLS_FILES = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'data', 'net_ssl')


class SettingFiles(KavrelTest):
    num_nodes = 1
    ip_prefix = '127.0.135.'
    extra_args = ('--offline', '--fixed-difficulty', '1')

    def start_refused(self, node, args):
        """Starts the node; its status and output, within PATIENCE_S even
        where the node would wait on a FIFO (the test chain is made anew at
        each start: a refused start leaves nothing the test needs)."""
        done = subprocess.run(node.command(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=PATIENCE_S)
        return done.returncode, done.stdout.decode('utf-8', 'replace')

    def run_test(self):
        node = self.nodes[0]
        fifo = os.path.join(self.folder, 'nobody.fifo')
        os.mkfifo(fifo)
        folder = os.path.join(self.folder, 'a-folder')
        os.mkdir(folder)
        pidfile_fifo = os.path.join(self.folder, 'pid.fifo')
        os.mkfifo(pidfile_fifo)

        fifo_kind = 'is a FIFO, not a regular file'
        rows = [
            # (the settings, a line the output holds)
            (['--ban-list', fifo], 'the ban list file %s (--ban-list) %s' % (fifo, fifo_kind)),
            (['--ban-list', '/dev/zero'],
             'the ban list file /dev/zero (--ban-list) is a character device, not a regular file'),
            (['--extra-messages-file', fifo],
             'Failed to load file with extra messages: the file %s (--extra-messages-file) %s' % (fifo, fifo_kind)),
            (['--extra-messages-file', folder], 'the file %s (--extra-messages-file) is a folder, not a regular '
             'file' % folder),
            (['--rpc-ssl-private-key', fifo, '--rpc-ssl-certificate', fifo],
             'the file %s (--rpc-ssl-private-key) %s' % (fifo, fifo_kind)),
            (['--rpc-ssl-certificate', fifo],
             'the file %s (--rpc-ssl-certificate) %s' % (fifo, fifo_kind)),
            (['--rpc-ssl-ca-certificates', fifo],
             'the file %s (--rpc-ssl-ca-certificates) %s' % (fifo, fifo_kind)),
            (['--detach', '--pidfile', pidfile_fifo], 'the PID file %s (--pidfile) %s' % (pidfile_fifo, fifo_kind)),
        ]
        for args, message in rows:
            status, output = self.start_refused(node, args)
            assert_equal(status, 1, 'status of a start with %s' % args)
            assert_true(message in output, '%s refused with %r: %s' % (args, message, output[-1500:]))
            self.log('%s refused' % args)
        assert_true(os.path.exists(pidfile_fifo), 'the FIFO named as the PID file stays')

        # Regular files in their place start the node.
        bans = os.path.join(self.folder, 'bans.txt')
        with open(bans, 'w') as f:
            f.write('192.0.2.7\n')
        messages = os.path.join(self.folder, 'messages.txt')
        with open(messages, 'w') as f:
            f.write('QQ==')
        with open(os.path.join(self.folder, 'miner_conf.json'), 'w') as f:
            f.write('{}')
        node.start(['--ban-list', bans, '--extra-messages-file', messages,
                    '--rpc-ssl-private-key', os.path.join(TLS_FILES, 'self.key'),
                    '--rpc-ssl-certificate', os.path.join(TLS_FILES, 'self.crt')])
        node.assert_log('Loaded 1 extra messages, current index 0')
        bans = [ban['host'] for ban in node.rpc.get_bans().get('bans', [])]
        assert_equal(bans, ['192.0.2.7'], 'the bans of the list')
        node.stop()


if __name__ == '__main__':
    SettingFiles().main()
