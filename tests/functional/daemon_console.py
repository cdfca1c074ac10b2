#!/usr/bin/python3
"""The operator console, typed into an interactive node at a real terminal
and given as one-shot words against a running node: the command table's
texts, syntax answers, the ways to leave the console, the one-shot road's
exit statuses, and that a bootstrap password reaches neither the process
arguments, the log nor the history.

Expected texts are written here from the console's documented behaviour,
never taken from the program's code."""
import os
import re
import signal
import socket
import subprocess
import sys

import pexpect

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.node import RPC_PORT, kavreld_path  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import PATIENCE_S, assert_equal, assert_true, wait_until  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'models'))
import console_output_model as model  # noqa: E402

HELP_SUFFIX = ' For more details, use the help command.'
USAGE_HINT = 'Use "help" to list all commands and their usage'
COMMAND_COUNT = 51

# (words, a line the answer must hold): the same rows are typed into the
# interactive node and given as one-shot words.
SYNTAX_ROWS = [
    (['print_height', '1'], 'Invalid syntax: No parameters expected.' + HELP_SUFFIX),
    (['print_bc', '-x'], 'Invalid syntax: Wrong number of blocks.' + HELP_SUFFIX),
    (['print_block', '12', '+json'], 'Invalid syntax: Unexpected parameter: +json.' + HELP_SUFFIX),
    (['set_log', '5'], 'Invalid syntax: Wrong number range, use: set_log <log_level_number_0-4>.' + HELP_SUFFIX),
    (['in_peers', 'x'], 'Invalid syntax: Failed to parse number.'),
    (['flush_cache', 'bad-txs'], 'Invalid cache type: bad-txs'),
    (['ban', '1.2.3.4', '0'], 'Seconds must be greater than 0.'),
    (['apropos'], 'Missing keyword'),
    (['apropos', 'Pool'], 'Nothing found'),
    (['help', 'print_height'], 'Print the local blockchain height.'),
]

# The full version text: the release number and the source tag.
VERSION_SHAPE = re.compile(r'[0-9]{1,2}(\.[0-9]{1,2}){3}-(release|[0-9a-f]{9})')

# Nobody listens here: the one-shot road reports the address it tried.
SILENT_IP, SILENT_PORT = '127.0.40.250', '18099'

CONNECTIONS_HEADER = ''.join(title.ljust(width) for title, width in [
    ('Remote Host', 15), ('Type', 8), ('SSL', 6), ('Peer id', 20), ('Support Flags', 20),
    ('Recv/Sent (inactive,sec)', 30), ('State', 25), ('Livetime(sec)', 20), ('Down (kB/s)', 12),
    ('Down(now)', 14), ('Up (kB/s)', 10), ('Up(now)', 13)])
SYNC_HEADER = ('Remote Host                        Peer_ID   State   Prune_Seed          Height  '
               'DL kB/s, Queued Blocks / MB')


def default_stop_signals():
    """In the child before it runs the command: SIGINT and SIGTERM at their
    default action, as an operator's shell gives them (a shell without job
    control starts background commands with SIGINT ignored)."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)


def stream_number(x):
    """A double as the console's text streams write it: six significant digits."""
    return '%g' % x


def failure(one_shot, message, form, status=''):
    """The failure line of a refused call: the client's form one-shot, the node's own status in-process."""
    if one_shot:
        return 'Error: %s%s%s' % (message, '-- rpc_request: ' if form == 'path' else ' -- json_rpc_request: ', status)
    return 'Error: %s -- %s' % (message, status)


def wired_rows(node, one_shot):
    """(words, lines the answer holds in this order) for the commands that read
    or steer the node's state; the lines come from the same node's RPC answers
    and the console's formulas written in Python."""
    info = node.rpc.path('/getinfo')
    fork = node.rpc.call('hard_fork_info', version=0)
    mining = node.rpc.path('/mining_status')
    # The uptime part moves with the clock: the line is checked up to it.
    status = model.status([info['height'], info['target_height'], info['target'], int(info['wide_difficulty'], 0),
                           info['testnet'], info['stagenet'], 0, info['was_bootstrap_ever_used'],
                           info['bootstrap_daemon_address'], info['untrusted'], info['height_without_bootstrap'],
                           info['outgoing_connections_count'], info['incoming_connections_count'], fork['version'],
                           fork['earliest_height'], 'active' if mining['active'] else 'inactive', False,
                           mining['speed'], 0])
    shown = fork['voting']
    fork_lines = ['version %d %s, %d/%d votes, threshold %d' % (shown, 'enabled' if fork['enabled'] else 'not enabled',
                                                                 fork['votes'], fork['window'], fork['threshold']),
                  'current version %d, voting for version %d' % (fork['version'], fork['voting'])]
    sync = node.rpc.call('sync_info')
    target = max(sync['height'], sync['target_height'])
    height = info['height']
    fee = node.rpc.call('get_fee_estimate')
    per_byte = node.rpc.call('hard_fork_info', version=8)['enabled']
    top = node.rpc.call('getblockheadersrange', start_height=height - 1, end_height=height - 1)['headers'][0]
    update = node.rpc.path('/update', command='check')['status']
    relay_id = '00' * 32
    version = info['version']
    assert_true(VERSION_SHAPE.fullmatch(version), 'get_info gives the full version text: %r' % version)
    rows = [
        (['version'], [version]),
        (['status'], [status]),
        (['hard_fork_info'], fork_lines),
        (['print_cn'], [CONNECTIONS_HEADER]),
        (['bans'], ['No IPs are banned']),
        (['ban', '127.0.40.77', '3600'], []),
        (['banned', '127.0.40.77'], ['127.0.40.77 is banned for ']),
        (['unban', '127.0.40.77'], []),
        (['banned', '127.0.40.77'], ['127.0.40.77 is not banned']),
        (['out_peers', '12'], ['Max number of out peers set to 12']),
        (['in_peers', '7'], ['Max number of in peers set to 7']),
        (['in_peers'], ['Max number of in peers set to 7']),
        (['print_pool'], ['Pool is empty']),
        (['print_pool_sh'], ['Pool is empty']),
        (['print_pool_stats'], ['0 tx(es), 0 bytes total (min 0, max 0, avg 0, median 0)',
                                'fees %s (avg %s per tx, %s per byte)' % (model.money(0), model.money(0),
                                                                          model.money(0)),
                                '0 double spends, 0 not relayed, 0 failing, 0 older than 10 minutes (oldest -), '
                                'no backlog']),
        (['sync_info'], ['Height: %d, target: %d (%s%%)' % (sync['height'], target,
                                                           stream_number(100.0 * sync['height'] / target)),
                         'Downloading at 0 kB/s', '0 peers', SYNC_HEADER, '0 spans, 0 MB']),
        (['bc_dyn_stats', '1'], [
            'Height: %d, diff %d, cum. diff %d, target %d sec, dyn fee %s/%s' % (
                height, int(info['wide_difficulty'], 0), int(info['wide_cumulative_difficulty'], 0), info['target'],
                model.money(fee['fee']), 'byte' if per_byte else 'kB'),
            'Last 1: avg. diff %d, 0 avg sec/block, avg num txes %s, avg. reward %s, median block weight %d' % (
                int(top['wide_difficulty'], 0), stream_number(float(top['num_txes'])), model.money(top['reward']),
                model.median([top['block_weight']])),
            'Block versions: 1 v%d' % top['major_version'], 'Voting for: 1 v%d' % top['minor_version']]),
        (['update', 'check'], [failure(one_shot, 'Problem fetching info', 'path', update)]),
        # Relaying what the pool does not hold fails by a JSON-RPC error, which leaves the status empty.
        (['relay_tx', relay_id], [failure(one_shot, 'Unsuccessful', 'method')]),
        # Nobody answers at the address: it is only asked at the first forwarded call.
        (['set_bootstrap_daemon', '127.0.40.251:18081'], ['Successfully set bootstrap daemon address to 127.0.40.251:18081']),
        # A refused proxy keeps that daemon and says why.
        (['set_bootstrap_daemon', '127.0.40.252:18081', 'localhost:9050'],
         [failure(one_shot, 'Unsuccessful', 'path', 'Failed to set bootstrap daemon: invalid proxy address format')]),
        (['set_bootstrap_daemon', 'none'], ['Successfully set bootstrap daemon address to none']),
    ]
    return rows


def assert_lines_in_order(text, lines, what):
    at = 0
    for line in lines:
        found = text.find(line, at)
        assert_true(found >= 0, '%r after offset %d of %s: %r' % (line, at, what, text))
        at = found + len(line)


class Console(KavrelTest):
    num_nodes = 2
    ip_prefix = '127.0.9.'

    def one_shot(self, node, words, extra=(), env=None, stdin=subprocess.DEVNULL):
        args = [kavreld_path(), '--regtest', '--data-dir', node.data_dir]
        if '--rpc-bind-ip' not in extra:
            args += ['--rpc-bind-ip', node.ip]
        args += list(extra)
        done = subprocess.run(args + words, stdin=stdin, capture_output=True, timeout=PATIENCE_S,
                              env=dict(os.environ, **(env or {})))
        return done.returncode, done.stdout.decode('utf-8', 'replace'), done.stderr.decode('utf-8', 'replace')

    def run_test(self):
        served = self.nodes[0]
        served.start(['--offline'])
        self.one_shot_road(served)
        self.one_shot_stops(served)
        self.interactive(self.nodes[1])
        served.stop()

    def one_shot_stops(self, node):
        """Ctrl-C and SIGTERM end a one-shot command by that signal at once: while
        it waits on a node that accepts and never answers, and at the password
        prompt, which gives the terminal back first."""
        silent = socket.socket()
        held = []
        try:
            silent.bind((SILENT_IP, 0))
            silent.listen(4)
            silent.settimeout(PATIENCE_S)
            port = str(silent.getsockname()[1])
            for sig in (signal.SIGTERM, signal.SIGINT):
                process = subprocess.Popen(
                    [kavreld_path(), '--regtest', '--data-dir', node.data_dir, '--rpc-bind-ip', SILENT_IP,
                     '--rpc-bind-port', port, 'print_height'],
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                    preexec_fn=default_stop_signals)
                try:
                    held.append(silent.accept()[0])
                    process.send_signal(sig)
                    process.wait(timeout=PATIENCE_S)
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait()
                assert_equal(process.returncode, -sig, 'a one-shot command waiting on a silent node ends by %s' % sig)
        finally:
            for connection in held:
                connection.close()
            silent.close()

        # The shell catches SIGINT (a caught signal is default again in the
        # command it starts), survives Ctrl-C and then shows the terminal's mode.
        script = 'trap : INT; "$@"; echo "status=$?"; stty -a'
        child = pexpect.spawn('/bin/sh', ['-c', script, 'sh', kavreld_path(), '--regtest', '--data-dir', node.data_dir,
                                          '--rpc-bind-ip', SILENT_IP, 'print_height'],
                              env=dict(os.environ, RPC_LOGIN='user'), encoding='utf-8', timeout=PATIENCE_S,
                              preexec_fn=default_stop_signals)
        try:
            child.expect_exact('Daemon client password: ')
            child.sendintr()
            child.expect(r'status=(\d+)')
            status = int(child.match.group(1))
            child.expect(pexpect.EOF)
            mode = child.before.split()
        finally:
            child.close(force=True)
        assert_equal(status, 128 + signal.SIGINT, 'Ctrl-C at the password prompt ends the command by SIGINT')
        assert_true('echo' in mode and 'icanon' in mode, 'the terminal echoes and reads lines again: %r' % mode)

    def one_shot_road(self, node):
        # One version text everywhere: the start line (before any one-shot
        # run writes to the same log), help, --version and get_info.
        version_line = "Kavrel 'Quorrin' (v%s)" % node.rpc.path('/getinfo')['version']
        node.assert_log(version_line)
        status, out, _ = self.one_shot(node, ['help'])
        assert_equal(status, 0, 'help status')
        assert_true(version_line + '\nCommands: \n' in out, 'the overview opens with the version line: %r' % out)
        status, shown, _ = self.one_shot(node, [], ['--version'])
        assert_equal((status, shown), (0, version_line + '\n'), '--version')
        usages = [line for line in out.split('\n') if line.startswith('  ') and line.strip()]
        names = [line.split()[0] for line in usages]
        assert_equal(len(names), COMMAND_COUNT, 'commands listed')
        assert_equal(names, sorted(names, key=lambda n: n.encode()), 'byte order')
        assert_true('Commands: \n' in out, 'overview heading')
        # How the allocator serves answers is a line of the serving node's
        # log; a one-shot command's answer is its version line and the answer.
        node.assert_log('Allocator: ')
        status, answer, _ = self.one_shot(node, ['print_height'])
        lines = [re.sub(r'\x1b\[[0-9;]*m', '', line) for line in answer.splitlines()]
        assert_equal(status, 0, 'print_height status')
        assert_equal(len(lines), 2, 'the lines of print_height: %r' % answer)
        assert_true(lines[0].endswith('\tI ' + version_line), 'the version line first: %r' % answer)
        assert_equal(lines[1], str(node.height()), 'the height answered: %r' % answer)

        for words, expected in SYNTAX_ROWS:
            # "--" ends the options: a word such as -x is the command's, not an option.
            status, out, _ = self.one_shot(node, ['--'] + words)
            assert_equal(status, 0, 'status of %s' % words)
            assert_true(expected in out, '"%s" answered by %s: %r' % (expected, words, out))

        for words, lines in wired_rows(node, True):
            status, out, _ = self.one_shot(node, words)
            assert_equal(status, 0, 'status of %s' % words)
            assert_lines_in_order(out, lines, words)
            assert_true('not built yet' not in out, '%s is wired' % words)
        status, out, _ = self.one_shot(node, ['status'])
        assert_true(re.search(r', uptime \d+d \d+h \d+m \d+s', out), 'the uptime ends the status line: %r' % out)

        # Nothing listening: no command ran, whatever its handler answers; the
        # address tried is said, and nothing says the command is unknown.
        silent = ['--rpc-bind-ip', SILENT_IP, '--rpc-bind-port', SILENT_PORT]
        refused = "Error: Couldn't connect to daemon: %s:%s" % (SILENT_IP, SILENT_PORT)
        for words in (['print_height'], ['status'], ['print_pool_stats'], ['bans'], ['print_pl'], ['print_pl_stats']):
            status, out, err = self.one_shot(node, words, silent)
            assert_equal(status, 1, 'status of %s with nothing listening' % words)
            assert_true(refused in out and 'Commands: ' not in out and 'Unknown command' not in err,
                        'only the refusal of %s: %r %r' % (words, out, err))

        status, out, err = self.one_shot(node, ['nosuch', 'word'])
        assert_equal(status, 1, 'unknown command status')
        assert_true('Commands: ' in out and 'Unknown command: nosuch' in err, 'overview, then the refusal')

        for extra, message in [(['--rpc-bind-ip', '::1'], 'Invalid IP: ::1'),
                               (['--rpc-bind-ip', 'localhost'], 'Invalid IP: localhost'),
                               (['--rpc-bind-port', '70000'], 'Invalid port: 70000'),
                               (['--rpc-bind-port', '1x'], 'Invalid port: 1x')]:
            status, _, err = self.one_shot(node, ['help'], extra)
            assert_equal(status, 1, 'status with %s' % extra)
            assert_true(message in err, '%r in %r' % (message, err))

        # A login without a password asks for it at the terminal; end of input there gives none.
        child = pexpect.spawn(kavreld_path(), ['--regtest', '--data-dir', node.data_dir, '--rpc-bind-ip', node.ip,
                                               'help'], env=dict(os.environ, RPC_LOGIN='user'), encoding='utf-8',
                              timeout=PATIENCE_S)
        child.expect_exact('Daemon client password: ')
        child.sendeof()
        child.expect_exact('Failed to obtain password')
        child.expect(pexpect.EOF)
        child.close()
        assert_equal(child.exitstatus, 1, 'status without a password')
        status, _, _ = self.one_shot(node, ['help'], env={'RPC_LOGIN': ''})
        assert_equal(status, 0, 'an empty RPC_LOGIN is no login')

        # The password word "-" is asked for, so it never stands in the arguments.
        args = ['--regtest', '--data-dir', node.data_dir, '--rpc-bind-ip', node.ip,
                'set_bootstrap_daemon', '127.0.0.1:1', 'user', '-']
        child = pexpect.spawn(kavreld_path(), args, encoding='utf-8', timeout=PATIENCE_S)
        child.expect('Bootstrap daemon password: ')
        with open('/proc/%d/cmdline' % child.pid, 'rb') as f:
            cmdline = f.read()
        child.sendline('s3cret-typed')
        child.expect(pexpect.EOF)
        child.close()
        assert_true(b's3cret-typed' not in cmdline, 'password not in the process arguments')
        assert_true('s3cret-typed' not in child.before, 'password not echoed')
        assert_equal(child.exitstatus, 0, 'one-shot with an asked password')

    def interactive_args(self, node):
        args = [a for a in node.args(['--offline']) if a != '--non-interactive']
        # The typed lines are logged at debug level under "console_handler".
        args[args.index('--log-level') + 1] = '1,console_handler:DEBUG'
        return args

    def spawn(self, node):
        node.mark_log()
        child = pexpect.spawn(kavreld_path(), self.interactive_args(node), encoding='utf-8', timeout=PATIENCE_S,
                              dimensions=(50, 400))
        # Reading the terminal as the node writes keeps it from blocking on a full one.
        child.expect_exact('core RPC server initialized OK')
        return child

    def interactive(self, node):
        child = self.spawn(node)
        for words, expected in SYNTAX_ROWS:
            child.sendline(' '.join(words))
            child.expect_exact(expected)
        for words, lines in wired_rows(node, False):
            child.sendline(' '.join(words))
            for line in lines:
                child.expect_exact(line)
        child.sendline('  nosuch   word ')
        child.expect_exact('unknown command: nosuch   word')
        child.expect_exact(USAGE_HINT)

        child.sendline('set_bootstrap_daemon 127.0.0.1:1 user hunter2-word')
        child.sendline('help')
        child.expect_exact('Commands: ')
        child.sendline('set_bootstrap_daemon 127.0.0.1:1 user -')
        child.expect_exact('Bootstrap daemon password: ')
        child.sendline('hunter3-asked')
        child.sendline('apropos hash rate')
        child.expect_exact('  show_hr')
        # Recall the history: back over apropos and the asked line to the typed password.
        child.send('\x1b[A\x1b[A\x1b[A\x1b[A')
        child.expect_exact('set_bootstrap_daemon 127.0.0.1:1 user ******')
        child.send('\x15')  # drop the recalled line
        wait_until(lambda: 'Read command: apropos hash rate' in node.log_since_mark(), what='logged commands')
        log = node.log_since_mark()
        assert_true('hunter2-word' not in log and 'hunter3-asked' not in log, 'no password in the log')
        assert_true('user ******' in log, 'the masked line is logged')

        child.sendline('q')
        child.expect(pexpect.EOF, timeout=PATIENCE_S)
        child.close()
        assert_equal(child.exitstatus, 0, 'q stops the node')
        node.assert_log('Node stopped.')

        child = self.spawn(node)
        child.sendline('apropos hash rate')  # the console reads the terminal now
        child.expect_exact('  show_hr')
        child.sendeof()
        child.expect(pexpect.EOF, timeout=PATIENCE_S)
        child.close()
        assert_equal(child.exitstatus, 0, 'end of input stops the node')
        node.assert_log('EOF on stdin, exiting')
        node.assert_log('Node stopped.')


if __name__ == '__main__':
    Console().main()
