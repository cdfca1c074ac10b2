#!/usr/bin/python3
"""The RPC login of a real node, from each of its sources: the --rpc-login
option (winning over RPC_LOGIN), the RPC_LOGIN environment variable, and
the terminal prompt for a password the option leaves out (typed twice; a
mismatch asks again). Each node then answers only the digest login it was
given: no login or a wrong password gets 401."""
import os
import sys

import pexpect
import requests
from requests.auth import HTTPDigestAuth

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.node import RPC_PORT, kavreld_path  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import PATIENCE_S, TestFailure, assert_equal, wait_until  # noqa: E402

# (what, extra options, RPC_LOGIN, passwords typed at the prompt, the login the node takes)
CASES = (
    ('option', ['--rpc-login', 'alice:s3cret'], None, [], ('alice', 's3cret')),
    ('option over RPC_LOGIN', ['--rpc-login', 'alice:s3cret'], 'mallory:other', [], ('alice', 's3cret')),
    ('RPC_LOGIN', [], 'bob:pass:with:colons', [], ('bob', 'pass:with:colons')),
    ('prompt', ['--rpc-login', 'carol'], None, ['typed', 'typed'], ('carol', 'typed')),
    ('prompt after a mismatch', ['--rpc-login', 'carol'], None, ['first', 'second', 'again', 'again'],
     ('carol', 'again')),
)


def get_height_status(url, login):
    """The HTTP status of /get_height, with a digest login when given. The
    server's challenge holds for its connection only: requests answers it on
    the same connection."""
    auth = HTTPDigestAuth(*login) if login else None
    return requests.post(url + '/get_height', data='{}', auth=auth, timeout=PATIENCE_S).status_code


def drain(child):
    """Reads what the node wrote to its terminal so far: a full terminal
    buffer would block its log writes."""
    try:
        while True:
            child.read_nonblocking(65536, timeout=0)
    except (pexpect.TIMEOUT, pexpect.EOF):
        pass


class RpcLogin(KavrelTest):
    num_nodes = 1
    ip_prefix = '127.0.3.'

    def start_on_terminal(self, node, extra, env_login):
        """The node on a pseudo-terminal, so that it may prompt."""
        env = dict(os.environ)
        env.pop('RPC_LOGIN', None)
        if env_login is not None:
            env['RPC_LOGIN'] = env_login
        return pexpect.spawn(kavreld_path(), node.args(['--offline'] + extra), env=env, timeout=PATIENCE_S)

    def answer_prompts(self, child, typed):
        for i, password in enumerate(typed):
            if i > 0 and i % 2 == 0:
                child.expect_exact('Passwords do not match! Please try again.')
            child.expect_exact('RPC server password' if i % 2 == 0 else 'Confirm password: ')
            child.sendline(password)

    def run_case(self, node, what, extra, env_login, typed, login):
        url = 'http://%s:%d' % (node.ip, RPC_PORT)
        child = self.start_on_terminal(node, extra, env_login)
        try:
            self.answer_prompts(child, typed)

            def answering():
                drain(child)
                if not child.isalive():
                    raise TestFailure('%s: the node ended while starting' % what)
                try:
                    return get_height_status(url, None)
                except requests.ConnectionError:
                    return None
            assert_equal(wait_until(answering, what='%s: the node to answer' % what), 401,
                         '%s: status without a login' % what)
            assert_equal(get_height_status(url, (login[0], login[1] + 'x')), 401, '%s: wrong password' % what)
            drain(child)
            assert_equal(get_height_status(url, login), 200, '%s: its login' % what)
            child.kill(15)
            child.expect(pexpect.EOF, timeout=PATIENCE_S)
            child.wait()
            assert_equal(child.exitstatus, 0, '%s: exit status of a clean stop' % what)
        finally:
            if child.isalive():
                child.kill(9)
        self.log('%s: the node takes %s\'s login only' % (what, login[0]))

    def run_test(self):
        node = self.nodes[0]
        for case in CASES:
            self.run_case(node, *case)


if __name__ == '__main__':
    RpcLogin().main()
