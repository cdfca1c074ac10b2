"""Network namespaces of a test: making and removing them, moving a thread
into one, and running a client's work in a thread inside one. Test hosts
take addresses of 198.18.0.0/15, set aside for test networks: a node counts
them as neither loopback nor local, as it counts a client elsewhere, and
nothing is ever sent to a private or public range."""
import ctypes
import os
import subprocess
import threading

from .node import RPC_PORT
from .rpc import RpcProxy
from .test_base import Skip
from .util import TestFailure

CLONE_NEWNET = 0x40000000
LIBC = ctypes.CDLL(None, use_errno=True)


def run(*command, stdin=None):
    """Runs `command` to its end, handing it the bytes `stdin` (nothing when
    None); raises when it fails, with what it wrote to its error stream."""
    given = {'input': stdin} if stdin is not None else {'stdin': subprocess.DEVNULL}
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **given)


def require_root():
    if os.geteuid() != 0:
        raise Skip('network namespaces need root')


def make_namespace(name):
    """A namespace with its loopback up; Skip when none can be made."""
    try:
        run('ip', 'netns', 'add', name)
    except (OSError, subprocess.CalledProcessError) as e:
        raise Skip('cannot make a network namespace: %s' % e)
    run('ip', '-n', name, 'link', 'set', 'lo', 'up')


def remove_namespace(name):
    subprocess.run(['ip', 'netns', 'del', name], stderr=subprocess.DEVNULL)


def serve_every_address(node):
    """Has `node`, alone in its namespace, listen on every address there:
    the test's own calls reach it over loopback, as a local client, and
    clients in other namespaces over their link. (It runs --offline and
    --no-zmq: only its RPC server listens.)"""
    node.ip = '0.0.0.0'
    node.rpc = RpcProxy('127.0.0.1', RPC_PORT)


def enter_namespace(name):
    """Moves the calling thread (and what it starts later) into a namespace."""
    fd = os.open('/run/netns/' + name, os.O_RDONLY)
    try:
        if LIBC.setns(fd, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), 'setns into ' + name)
    finally:
        os.close(fd)


class VethLink:
    """Two namespaces, the node's and its client's, joined by a veth pair
    with an address of the test range at each end. Namespace names start
    with $KAVREL_NETNS_PREFIX (default `prefix`) and the process id."""

    def __init__(self, prefix, node_ip, client_ip):
        named = '%s-%d' % (os.environ.get('KAVREL_NETNS_PREFIX', prefix), os.getpid())
        self.node_ns, self.client_ns = named + '-node', named + '-client'
        # Link names of at most 15 characters; both go with their namespaces.
        self.ends = ('%s%xn' % (prefix[:3], os.getpid()), '%s%xc' % (prefix[:3], os.getpid()))
        self.node_ip, self.client_ip = node_ip, client_ip
        self.namespaces = []

    def build(self):
        for ns in (self.node_ns, self.client_ns):
            make_namespace(ns)
            self.namespaces.append(ns)
        run('ip', 'link', 'add', self.ends[0], 'type', 'veth', 'peer', 'name', self.ends[1])
        for ns, end, ip in ((self.node_ns, self.ends[0], self.node_ip), (self.client_ns, self.ends[1], self.client_ip)):
            run('ip', 'link', 'set', end, 'netns', ns)
            run('ip', '-n', ns, 'addr', 'add', ip + '/24', 'dev', end)
            run('ip', '-n', ns, 'link', 'set', end, 'up')

    def close(self):
        for ns in self.namespaces:
            remove_namespace(ns)


def run_over_link(test, link):
    """Builds `link` (namespaces with `node_ns` among them, `build` and
    `close`), moves the calling thread into the node's namespace, so that
    the nodes it starts and the clients beside them live there, and runs
    `test.with_link(link)`; the nodes and the link go whatever happens."""
    try:
        link.build()
        enter_namespace(link.node_ns)
        test.with_link(link)
    finally:
        for node in test.nodes:
            node.cleanup()
        link.close()


class InThread(threading.Thread):
    """Runs `work` in a thread that may first enter a namespace; `result()`
    gives its value or raises what it raised."""

    def __init__(self, work, namespace=None):
        super().__init__(daemon=True)
        self.work, self.namespace = work, namespace
        self.value, self.error = None, None
        self.start()

    def run(self):
        try:
            if self.namespace:
                enter_namespace(self.namespace)
            self.value = self.work()
        except BaseException as e:  # noqa: B902 - handed to the waiting thread
            self.error = e

    def result(self, timeout):
        self.join(timeout)
        if self.is_alive():
            raise TestFailure('a client thread still runs after %d s' % timeout)
        if self.error:
            raise self.error
        return self.value
