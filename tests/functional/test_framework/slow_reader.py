"""RPC clients that pipeline block requests and read the answers at a pace
of their own, and the node's line when it ends such a client for a queue
that does not move.

A reader keeps its pace only while the machine runs it: one held still
longer than the queue wait (a starved processor) takes nothing for that
long, and the node ends it as it promises. The clients judge such an end by
the node's line and their own kernel's record of the last data it took, not
by their own pace: the node's line, after a whole wait in which this end's
kernel took nothing while the reader left no room, is the machine's doing,
and the reader tries again; any other early end is the node's fault."""
import fcntl
import os
import re
import socket
import struct
import sys
import termios
import threading
import time

from .namespaces import InThread
from .node import RPC_PORT
from .util import LOADED_SLACK_S, PATIENCE_S, TestFailure, assert_equal, assert_true, wait_until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'models'))
import portable_storage_model as ps  # noqa: E402

# The node's line (category "net", debug) when a connection whose request
# waits for room got nothing out for the queue wait, with the bytes it held.
QUEUE_WAIT_END_TEXT = 'got nothing out for the queue wait while a request waited for room'
QUEUE_WAIT_END = re.compile(r'Connection [0-9a-f-]+ ' + QUEUE_WAIT_END_TEXT + r' \((\d+) bytes queued\), terminating')
# The node draws each queue wait from 5 to 6 s: it ends a connection only
# after the client took nothing for at least the shorter.
QUEUE_WAIT_MIN_S = 5
# The grain of the times compared: the node's log lines and the kernel's
# record are in milliseconds, the kernel's clock ticks every few.
TIME_GRAIN_S = 0.05
# The node looks a few times per queue wait at what the client took: a
# client that stops taking bytes is ended within a wait and a quarter from
# the last bytes it took.
QUEUE_WAIT_ENDED_WITHIN = 5 / 4


def queue_wait_ends(node):
    """The bytes the node still held for each connection it ended for a
    queue wait without progress, since the log mark."""
    return [int(queued) for queued in QUEUE_WAIT_END.findall(node.log_since_mark())]


def blocks_request(heights):
    return ps.store_to_binary({b'heights': ('arr', ps.Arr('u64', heights))})


def blocks_wire_request(body):
    """The bytes of one /getblocks_by_height.bin request, for pipelining."""
    head = ('POST /getblocks_by_height.bin HTTP/1.1\r\nHost: node\r\nContent-Type: application/octet-stream\r\n'
            'Content-Length: %d\r\n\r\n' % len(body))
    return head.encode() + body


def last_data_arrival(sock):
    """When this end's kernel last took data for `sock`, on the wall clock
    (the node's log lines are on it too), by the kernel's own record: the
    milliseconds since, tcpi_last_data_recv of struct tcp_info, the 12th of
    its 32-bit fields after 8 bytes of small ones. Kept after a reset."""
    info = sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 104)
    return time.time() - struct.unpack_from('I', info, 52)[0] / 1000


class PacedReader:
    """Reads HTTP answers off a socket at `rate` bytes per second at most.
    Once the node ended the connection, `ended_at` and `last_data` (see
    last_data_arrival) say when; `last_room` is the last time the reader
    found nothing left to read, so that its kernel had room for more."""

    def __init__(self, sock, rate):
        self.sock, self.rate = sock, rate
        self.pending = b''  # read and not yet handed out
        self.read = 0
        self.started = time.monotonic()
        self.ended_at = self.last_data = self.last_room = None

    def _receive(self, limit):
        if unread_bytes(self.sock) == 0:
            self.last_room = time.time()
        try:
            data = self.sock.recv(min(limit, 16384))
        except ConnectionResetError:
            data = b''
        if not data:
            self.ended_at, self.last_data = time.time(), last_data_arrival(self.sock)
            return data
        self.read += len(data)
        ahead = self.read / self.rate - (time.monotonic() - self.started)
        if ahead > 0:
            time.sleep(ahead)
        return data

    def head(self):
        """The status and announced length of the next answer; None when the
        node ended the connection first."""
        while b'\r\n\r\n' not in self.pending:
            data = self._receive(16384)
            if not data:
                return None
            self.pending += data
        head, self.pending = self.pending.split(b'\r\n\r\n', 1)
        length = re.search(rb'\r\nContent-Length: (\d+)\r', head + b'\r')
        return int(head.split(b' ', 2)[1]), int(length.group(1))

    def body(self, length):
        """`length` bytes of a body, fewer when the node ended first."""
        data = bytearray(self.pending[:length])
        self.pending = self.pending[length:]
        while len(data) < length:
            more = self._receive(length - len(data))
            if not more:
                break
            data += more
        return bytes(data)


def send_meanwhile(sock, data):
    """Sends `data` from a thread of its own, as a client that pipelines
    and reads at once: each request is as large as the answer it asks for
    and, while one waits for room, the node takes no more of the next."""
    def send():
        try:
            sock.sendall(data)
        except OSError:
            pass  # the connection ended: the reader says how
    sender = threading.Thread(target=send, daemon=True)
    sender.start()
    return sender


def pipeline_reading_slowly(host, request, rate, receive_buffer=None, at_first_head=None):
    """Sends `request` twice at once and reads both answers at `rate` bytes
    per second: (status, announced length, body) of each answer that came,
    the seconds the first took and the reader (what it saw of an end).
    `receive_buffer`: the client socket's receive buffer, when not the
    kernel's choice. `at_first_head` (if any) is called once the first
    answer's head came, while the second request waits for room."""
    sock = socket_to(host, receive_buffer)
    try:
        sender = send_meanwhile(sock, request * 2)
        reader = PacedReader(sock, rate)
        answers, first_seconds = [], None
        for _ in range(2):
            head = reader.head()
            if head is None:
                break
            if at_first_head and not answers:
                at_first_head()
            answers.append(head + (reader.body(head[1]),))
            first_seconds = first_seconds or time.monotonic() - reader.started
        sender.join(30)
        return answers, first_seconds, reader
    finally:
        sock.close()


def unread_bytes(sock):
    """The bytes this end's kernel took for `sock` that nobody read yet."""
    return struct.unpack('i', fcntl.ioctl(sock.fileno(), termios.FIONREAD, b'\0' * 4))[0]


def pipeline_then_stop(host, request, rate, stop_after, node, receive_buffer=None, at_stop=None):
    """Sends `request` twice at once, reads the first answer's head and
    `stop_after` bytes of its body at `rate` bytes per second, and stops
    reading (calling `at_stop`, if any) until the node logs the connection's
    end; then reads what is left until the end. Gives the first answer's
    status and announced length, the body bytes that came, the seconds from
    the last bytes this end's kernel took to the node's line (both by their
    own clocks' record, whatever the test's pace) and the second answer's
    head (None: it never came)."""
    sock = socket_to(host, receive_buffer)
    try:
        send_meanwhile(sock, request * 2)
        reader = PacedReader(sock, rate)
        status, announced = reader.head()
        got = len(reader.body(stop_after))
        if at_stop:
            at_stop()
        # The node counts its wait from the last bytes this end's kernel took
        # (it fills its receive buffer after the last read): not from the
        # last read.
        wait_until(lambda: QUEUE_WAIT_END.search(node.log_since_mark()),
                   what='the node to end the connection of the reader that stopped')
        waited = node.line_times(QUEUE_WAIT_END_TEXT)[0] - last_data_arrival(sock)
        got += len(reader.body(announced - got))
        return status, announced, got, waited, reader.head()
    finally:
        sock.close()


def held_still(node, reader, who):
    """Why the node ended a pipelining `reader` before both answers came,
    when the machine did it: the node's line for a queue wait, after a whole
    wait in which this end's kernel took no data while the reader left it
    no room. Raises TestFailure when the node is at fault."""
    # The latest line before the reader saw the end: two readers held still
    # at once are ended one after the other.
    ends = [at for at in node.line_times(QUEUE_WAIT_END_TEXT)
            if reader.last_data < at <= reader.ended_at + TIME_GRAIN_S]
    if not ends:
        raise TestFailure('%s: the connection ended after %d bytes without the node\'s line for a queue wait' %
                          (who, reader.read))
    quiet = ends[-1] - reader.last_data
    if quiet < QUEUE_WAIT_MIN_S - TIME_GRAIN_S:
        raise TestFailure('%s: ended for the queue wait %.2f s after its kernel last took data' % (who, quiet))
    if reader.last_room is not None and reader.last_data + TIME_GRAIN_S < reader.last_room < ends[-1] - TIME_GRAIN_S:
        raise TestFailure('%s: the node sent nothing for %.1f s to a reader with room for it, then ended it for '
                          'the queue wait' % (who, ends[-1] - reader.last_room))
    return 'its kernel took nothing for %.1f s (the machine held the reader still), and the node ended it for the ' \
        'queue wait' % quiet


class SlowReaders:
    """The checks of a pipelining slow reader and of one that stops, run in
    the namespace `client_ns` against the node at `host`: each reads at
    `rate` bytes per second, through a socket with `receive_buffer` (None:
    the kernel's choice); `wait_max_s` is the node's longest queue wait."""

    def __init__(self, test, host, client_ns, rate, wait_max_s, receive_buffer=None):
        self.test, self.host, self.client_ns = test, host, client_ns
        self.rate, self.wait_max_s, self.receive_buffer = rate, wait_max_s, receive_buffer
        # Names the readers in the log and in failures, as several may run at once.
        self.described = '%d B/s, %s' % (rate, '%d-byte receive buffer' % receive_buffer if receive_buffer
                                         else "the kernel's receive buffer")

    def pipelining_reader(self, node, request, least_first_seconds, least_answer_bytes, at_first_head=None):
        """Two pipelined `request`s: both answers arrive whole, each of more
        than `least_answer_bytes`, the first after `least_first_seconds` at
        least. `at_first_head`: see pipeline_reading_slowly. A reader the
        machine held still past the queue wait tries again (see the module's
        head), for PATIENCE_S; each try may take as long. Gives the two
        bodies."""
        who = 'pipelining reader (%s)' % self.described
        tries_end = time.monotonic() + PATIENCE_S
        while True:
            answers, first_seconds, reader = InThread(
                lambda: pipeline_reading_slowly(self.host, request, self.rate, self.receive_buffer, at_first_head),
                self.client_ns).result(PATIENCE_S)
            self.test.log('%s: answers of %s bytes, the first in %.1f s' %
                          (who, [len(data) for _, _, data in answers], first_seconds or 0))
            if reader.ended_at is None:
                break
            held = held_still(node, reader, who)
            if time.monotonic() > tries_end:
                raise TestFailure('%s: held still past the queue wait in every try for %d s' % (who, PATIENCE_S))
            self.test.log('%s: %s; again' % (who, held))
        assert_equal([(status, len(data)) for status, _, data in answers],
                     [(200, announced) for _, announced, _ in answers], '%s: status and length of each answer' % who)
        assert_equal(len(answers), 2, '%s: answers it got' % who)
        assert_true(first_seconds > least_first_seconds, '%s: the first answer took longer than %.0f s: %.1f s' %
                    (who, least_first_seconds, first_seconds))
        for _, _, data in answers:
            assert_true(len(data) > least_answer_bytes, '%s: each answer is many times the soft limit: %d' %
                        (who, len(data)))
        return [data for _, _, data in answers]

    def reader_that_stops(self, node, request, stop_after, at_stop=None):
        """Two pipelined `request`s, and the reader stops `stop_after` bytes
        into the first body (calling `at_stop`, if any): the node ends the
        connection within the queue wait, says so, and holds only the rest
        of the first answer."""
        node.mark_log()
        status, announced, got, waited, second = InThread(
            lambda: pipeline_then_stop(self.host, request, self.rate, stop_after, node, self.receive_buffer,
                                       at_stop), self.client_ns).result(PATIENCE_S)
        queued = queue_wait_ends(node)
        self.test.log('reader that stops: %d of %d bytes, ended %.1f s after the last bytes it took, %s bytes '
                      'left queued' % (got, announced, waited, queued))
        assert_equal(status, 200, 'status of the answer the reader stopped in')
        # The bound is the node's own, from the event it counts from; a
        # loaded machine adds its slack.
        bound = QUEUE_WAIT_ENDED_WITHIN * self.wait_max_s + LOADED_SLACK_S
        assert_true(QUEUE_WAIT_MIN_S - TIME_GRAIN_S <= waited < bound,
                    'ended within the queue wait, not before it: %.1f s (from %d s to %.1f s)' %
                    (waited, QUEUE_WAIT_MIN_S, bound))
        assert_true(stop_after <= got < announced, 'bytes of the answer that came: %d' % got)
        assert_equal(second, None, 'the head of the second answer')
        # What was left is the rest of the first answer: the second was never queued.
        assert_true(len(queued) == 1 and queued[0] < announced - stop_after, 'bytes left: %s' % queued)


def socket_to(host, receive_buffer=None):
    """A client socket connected to the node's RPC port; its receive buffer
    is set before the connection when asked (the window it offers depends
    on it)."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        if receive_buffer:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        sock.settimeout(PATIENCE_S)
        sock.connect((host, RPC_PORT))
    except OSError:
        sock.close()
        raise
    return sock
