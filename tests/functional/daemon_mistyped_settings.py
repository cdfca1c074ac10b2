#!/usr/bin/python3
"""Mistyped settings, as an operator starts the node with them: each is
refused with status 1 and a message naming the option and the value, on the
command line and in the configuration file, before the node touches its
folder (a regtest start without --keep-fakechain would delete the store:
the chain is whole after every refusal) or makes anything in its working
folder (an empty --data-dir); so is a mistyped or empty KAVREL_LOGS,
KAVREL_CHECK_SNAPSHOT_RULE or KAVREL_CURVE_BACKEND (or a curve backend the
processor lacks), naming the variable and the value, a log file the
node cannot write (a folder, a FIFO, /dev/full, under /proc, on a
read-only file system, on a full one), naming the file, the setting and
the reason, also with --detach, and --pidfile without --detach; a
one-shot command answers without a log it cannot use. The values the
options give a meaning start the node with that meaning, and its log names
the curve backend in use; the lock check the tests ask of every node is on
with the variable at 1, off without it."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.accounts import miner_address  # noqa: E402
from test_framework.node import SNAPSHOT_RULE_VARIABLE, kavreld_path  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.tmpfs import SmallTmpfs  # noqa: E402
from test_framework.util import PATIENCE_S, assert_equal, assert_true  # noqa: E402

NUMBERS = 'Valid choices are the whole numbers from '
REFUSED = [
    # (on the command line, or None; in the configuration file, or None; the message)
    (['--out-peers', '-5'], None,
     "the argument ('-5') for option '--out-peers' is invalid. " + NUMBERS + '-1 to 4294967295'),
    (['--out-peers', '99999999999'], None,
     "the argument ('99999999999') for option '--out-peers' is invalid. " + NUMBERS + '-1 to 4294967295'),
    (['--max-txpool-weight', '-1'], None,
     "the argument ('-1') for option '--max-txpool-weight' is invalid. " + NUMBERS + '0 to 18446744073709551615'),
    (['--limit-rate-up', '-5'], None,
     "the argument ('-5') for option '--limit-rate-up' is invalid. " + NUMBERS + '-1 to 9223372036854775807'),
    (None, 'rpc-max-connections=-1',
     "the argument ('-1') for option 'rpc-max-connections' is invalid. " + NUMBERS + '0 to 18446744073709551615'),
    (['--db-sync-mode', 'sfae:sync'], None, "the argument ('sfae:sync') for option '--db-sync-mode' is invalid."),
    (None, 'db-sync-mode=bogus', "the argument ('bogus') for option '--db-sync-mode' is invalid."),
    (['--log-level', 'foo'], None, "the argument ('foo') for option '--log-level' is invalid."),
    # No rules at all would log nothing after the first line, errors included.
    (['--log-level', ''], None, "the argument ('') for option '--log-level' is invalid."),
    (None, 'log-level=', "the argument ('') for option '--log-level' is invalid."),
    # The working folder (the root folder under a service manager) is no data folder.
    (['--data-dir', ''], None, "the argument ('') for option '--data-dir' is invalid."),
    (None, 'data-dir=', "the argument ('') for option '--data-dir' is invalid."),
]


def cpu_flags():
    """The flags of the first processor in /proc/cpuinfo."""
    with open('/proc/cpuinfo') as f:
        for line in f:
            if line.startswith('flags'):
                return line.split(':', 1)[1].split()
    return []


# The log rules of the environment, in effect from the process's start on,
# and the curve backend it names.
REFUSED_VARIABLES = [
    # (the variable, its value, the message)
    ('KAVREL_LOGS', 'foo', "the value ('foo') of the environment variable 'KAVREL_LOGS' is invalid."),
    ('KAVREL_LOGS', '1,net.p2p', "the value ('1,net.p2p') of the environment variable 'KAVREL_LOGS' is invalid."),
    ('KAVREL_LOGS', '99', "the value ('99') of the environment variable 'KAVREL_LOGS' is invalid."),
    ('KAVREL_LOGS', '', "the value ('') of the environment variable 'KAVREL_LOGS' is invalid."),
    (SNAPSHOT_RULE_VARIABLE, 'yes',
     "the value ('yes') of the environment variable 'KAVREL_CHECK_SNAPSHOT_RULE' is invalid. "
     "Valid choices are 1 (checked) and 0 (not checked)"),
    (SNAPSHOT_RULE_VARIABLE, '', "the value ('') of the environment variable 'KAVREL_CHECK_SNAPSHOT_RULE' is invalid."),
    ('KAVREL_CURVE_BACKEND', 'AVX2',
     "the value ('AVX2') of the environment variable 'KAVREL_CURVE_BACKEND' is invalid. "
     "Valid choices are portable, avx2 and ifma"),
    ('KAVREL_CURVE_BACKEND', '', "the value ('') of the environment variable 'KAVREL_CURVE_BACKEND' is invalid."),
] + [
    # A backend this processor lacks, where it lacks one.
    ('KAVREL_CURVE_BACKEND', name, "the value ('%s') of the environment variable 'KAVREL_CURVE_BACKEND' names a "
     "curve backend this processor lacks. Valid choices here are portable" % name)
    for name, flags in (('avx2', ['avx2']), ('ifma', ['avx512f', 'avx512vl', 'avx512ifma']))
    if not all(flag in cpu_flags() for flag in flags)
]
# The line of a node whose locks check the read-snapshot rule.
SNAPSHOT_RULE_CHECKED = 'The locks check the read-snapshot rule (KAVREL_CHECK_SNAPSHOT_RULE=1)'


def open_error(path):
    """Why the log file at `path` cannot be opened for appending, in the
    system's words."""
    try:
        os.close(os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644))
    except OSError as e:
        return os.strerror(e.errno)
    raise AssertionError('%s opens for writing' % path)


def log_refusal(path, why):
    return 'the log file %s (--log-file) %s' % (path, why)


def without_options(command, names):
    """The command without the named options and their values."""
    kept = []
    skip = False
    for word in command:
        if skip:
            skip = False
        elif word in names:
            skip = True
        else:
            kept.append(word)
    return kept


class MistypedSettings(KavrelTest):
    num_nodes = 1
    ip_prefix = '127.0.56.'
    extra_args = ('--offline', '--fixed-difficulty', '1')

    def refused_start(self, node, args, setting, env=None):
        """Starts the node once without --keep-fakechain, in a folder of its
        own: its status and output. An option the row sets takes the place of
        the node's own value of it."""
        extra = list(args or [])
        named = [a for a in extra if a.startswith('--')]
        if setting is not None:
            config = os.path.join(self.folder, 'mistyped.conf')
            with open(config, 'w') as f:
                f.write(setting + '\n')
            extra += ['--config-file', config]
            named.append('--' + setting.split('=', 1)[0])
        command = without_options(node.command(), named) + extra
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=PATIENCE_S, env=dict(os.environ, **(env or {})), cwd=self.working_folder)
        left = os.listdir(self.working_folder)
        assert_equal(left, [], 'what a start with %s made in its working folder' % (args or setting))
        return done.returncode, done.stdout.decode('utf-8', 'replace')

    def run_test(self):
        node = self.nodes[0]
        self.working_folder = os.path.join(self.folder, 'working')
        os.mkdir(self.working_folder)
        node.start()
        node.rpc.generateblocks(amount_of_blocks=4, wallet_address=miner_address())
        chain = (node.height(), node.top_hash())
        self.one_shot_with_unusable_log(node)
        node.stop()

        for args, setting, message in REFUSED:
            status, output = self.refused_start(node, args, setting)
            what = args or setting
            assert_equal(status, 1, 'status of a start with %s' % what)
            assert_true(message in output, '%r refused with %r: %s' % (what, message, output[-1500:]))
            self.log('%s refused' % (what,))
        for variable, value, message in REFUSED_VARIABLES:
            status, output = self.refused_start(node, None, None, {variable: value})
            what = '%s=%s' % (variable, value)
            assert_equal(status, 1, 'status of a start with %s' % what)
            assert_true(message in output, '%s refused with %r: %s' % (what, message, output[-1500:]))
            self.log('%s refused' % what)
        self.refused_log_files(node)
        self.refused_pidfile_without_detach(node)

        # The meanings the options give: -1 selects each default, a level
        # outside the presets and a too large sync step are logged, and taken;
        # the rules of a preset in KAVREL_LOGS then stay in place.
        node.log_level = '99'
        node.env = {'KAVREL_LOGS': '1', 'KAVREL_CURVE_BACKEND': 'portable'}
        node.start(['--keep-fakechain', '--out-peers', '-1', '--in-peers', '-1', '--limit-rate-up', '-1',
                    '--limit-rate-down', '-1', '--limit-rate', '-1', '--block-sync-size', '999999',
                    '--db-sync-mode', 'safe:sync:5blocks'])
        assert_equal((node.height(), node.top_hash()), chain, 'the chain after every refused start')
        limits = node.rpc.path('/get_limit')
        assert_equal((limits['limit_up'], limits['limit_down']), (8192, 32768), 'rate limits of -1')
        node.assert_log('Invalid numerical log level: 99')
        node.assert_log('Error --block-sync-size cannot be greater than 2048')
        node.assert_log('Moving from main() into the daemonize now.')  # info of preset 1 only
        node.assert_log(SNAPSHOT_RULE_CHECKED)  # the framework asks every node for it
        node.assert_log('Curve backend: portable (KAVREL_CURVE_BACKEND=portable)')
        node.stop()
        self.unchecked_start(node)

    def unchecked_start(self, node):
        """Without the variable, or with it at 0, the node checks nothing of
        the kind and says nothing of it."""
        node.log_level = '1'
        asked = os.environ.pop(SNAPSHOT_RULE_VARIABLE)
        try:
            for env in ({}, {SNAPSHOT_RULE_VARIABLE: '0'}):
                node.env = env
                node.start(['--keep-fakechain'])
                node.assert_log('Moving from main() into the daemonize now.')
                node.assert_log(' (the widest this processor has)')
                assert_true(SNAPSHOT_RULE_CHECKED not in node.log_since_mark(),
                            'the lock check said of a node started with %s' % (env or 'no variable'))
                node.stop()
        finally:
            os.environ[SNAPSHOT_RULE_VARIABLE] = asked

    def refused_log_files(self, node):
        """A log file the node cannot write: its path, the setting and why
        (what it is, when it is no regular file: a FIFO is judged without
        waiting for a reader, and /dev/full is no log), in the foreground
        and detached, and no PID file left; a log on a full disk is refused
        at its first line."""
        folder = os.path.join(self.folder, 'a-folder')
        os.mkdir(folder)
        fifo = os.path.join(self.folder, 'log.fifo')
        os.mkfifo(fifo)
        disk = SmallTmpfs(os.path.join(self.folder, 'read-only'), '1m')
        full = None
        try:
            disk.read_only()
            full = SmallTmpfs(os.path.join(self.folder, 'full'), '64k')
            full.fill()
            read_only = os.path.join(disk.folder, 'node.log')
            on_full_disk = os.path.join(full.folder, 'node.log')
            rows = [
                (folder, 'is a folder, not a regular file'),
                (fifo, 'is a FIFO, not a regular file'),
                ('/dev/full', 'is a character device, not a regular file'),
                ('/proc/kavreld.log', 'cannot be opened: ' + open_error('/proc/kavreld.log')),
                (read_only, 'cannot be opened: ' + open_error(read_only)),
                (on_full_disk, 'cannot be written: No space left on device'),
            ]
            pidfile = os.path.join(self.folder, 'refused.pid')
            for path, why in rows:
                message = log_refusal(path, why)
                for detach in ([], ['--detach', '--pidfile', pidfile]):
                    args = ['--log-file', path] + detach
                    status, output = self.refused_start(node, args, None)
                    assert_equal(status, 1, 'status of a start with %s' % args)
                    assert_true(message in output, '%r refused with %r: %s' % (args, message, output[-1500:]))
                    assert_true(not os.path.exists(pidfile), 'no PID file from a start with %s' % args)
                    self.log('%s refused' % args)
        finally:
            if full:
                full.unmount()
            disk.unmount()

    def refused_pidfile_without_detach(self, node):
        """Only a detached node writes a PID file: --pidfile without --detach
        is refused by both names, and no file is written."""
        pidfile = os.path.join(self.folder, 'foreground.pid')
        status, output = self.refused_start(node, ['--pidfile', pidfile], None)
        message = "the option '--pidfile' requires '--detach': only a detached node writes a PID file"
        assert_equal(status, 1, 'status of a start with --pidfile alone')
        assert_true(message in output, '--pidfile alone refused with %r: %s' % (message, output[-1500:]))
        assert_true(not os.path.exists(pidfile), 'no PID file from a start in the foreground')
        self.log('--pidfile without --detach refused')

    def one_shot_with_unusable_log(self, node):
        """A one-shot command needs no log: one with a log file it cannot
        use (a FIFO nobody reads) answers without it, at once."""
        fifo = os.path.join(self.folder, 'one-shot.fifo')
        os.mkfifo(fifo)
        done = subprocess.run([kavreld_path(), '--regtest', '--data-dir', node.data_dir, '--rpc-bind-ip', node.ip,
                               '--log-file', fifo, 'print_height'], stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=PATIENCE_S)
        output = re.sub(r'\x1b\[[0-9;]*m', '', done.stdout.decode('utf-8', 'replace'))
        assert_equal(done.returncode, 0, 'status of a one-shot command with a FIFO for its log')
        assert_equal(output.splitlines()[-1], str(node.height()), 'the height answered: %r' % output)
        self.log('a one-shot command with a FIFO for its log answered')


if __name__ == '__main__':
    MistypedSettings().main()
