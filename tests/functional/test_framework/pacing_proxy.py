"""A relay between a node and one of its peers that paces the peer's side:
it passes every byte both ways until the node first asks the peer for
blocks (NOTIFY_REQUEST_GET_OBJECTS), and from then on holds what the peer
sends until the test releases it, as a peer whose link stalls in the middle
of a span. The node's side is never held, so the node's requests reach the
peer and the peer's answers wait behind the stall in order. Made with
`stall=False` it only relays.

The node dials the relay's address as it would the peer's, and is refused
until the test opens the relay; the relay dials the peer for each
connection it accepts."""
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'models'))
import ludra_packet_model as lp  # noqa: E402

REQUEST_GET_OBJECTS = 2003


def _commands(buffer):
    """The commands of the whole packets at the front of `buffer`, and the
    bytes left after them."""
    found = []
    while len(buffer) >= lp.HEADER.size:
        _sig, size, _expect, command, _code, _flags, _v = lp.HEADER.unpack(buffer[:lp.HEADER.size])
        if len(buffer) < lp.HEADER.size + size:
            break
        found.append(command)
        buffer = buffer[lp.HEADER.size + size:]
    return found, buffer


class PacingProxy:
    def __init__(self, ip, port, peer_ip, peer_port, stall=True):
        self.ip = ip                  # as a node names its peers
        self.port = port
        self.peer = (peer_ip, peer_port)
        self.connections = 0          # accepted from the node
        self.stalled_at = None        # time.monotonic() when the hold began
        self._stall = stall
        self._lock = threading.Condition()
        self._holding = False
        self._released = False
        self._sockets = []

    def open(self):
        """Listens from now on."""
        listener = socket.create_server((self.ip, self.port))
        with self._lock:
            self._sockets.append(listener)
        threading.Thread(target=self._accept, args=(listener,), daemon=True).start()

    def stalling(self):
        with self._lock:
            return self._holding

    def release(self):
        """Lets the held bytes through, and every byte after them."""
        with self._lock:
            self._holding = False
            self._released = True
            self._lock.notify_all()

    def close(self):
        self.release()
        with self._lock:
            sockets = list(self._sockets)
        for s in sockets:
            try:
                s.close()
            except OSError:
                pass

    def _accept(self, listener):
        while True:
            try:
                node_side, _ = listener.accept()
            except OSError:
                return
            peer_side = socket.create_connection(self.peer)
            with self._lock:
                self.connections += 1
                self._sockets += [node_side, peer_side]
            threading.Thread(target=self._node_to_peer, args=(node_side, peer_side), daemon=True).start()
            threading.Thread(target=self._peer_to_node, args=(peer_side, node_side), daemon=True).start()

    def _node_to_peer(self, source, target):
        pending = b''
        while True:
            chunk = self._recv(source)
            if not chunk:
                return self._shut(target)
            if self._stall:
                pending += chunk
                commands, pending = _commands(pending)
                if REQUEST_GET_OBJECTS in commands:
                    self._begin_hold()
            if not self._send(target, chunk):
                return

    def _begin_hold(self):
        with self._lock:
            if not self._holding and not self._released:
                self._holding = True
                self.stalled_at = time.monotonic()

    def _peer_to_node(self, source, target):
        while True:
            chunk = self._recv(source)
            if not chunk:
                return self._shut(target)
            with self._lock:
                while self._holding:
                    self._lock.wait()
            if not self._send(target, chunk):
                return

    @staticmethod
    def _recv(s):
        try:
            return s.recv(65536)
        except OSError:
            return b''

    @staticmethod
    def _send(s, data):
        try:
            s.sendall(data)
            return True
        except OSError:
            return False

    @staticmethod
    def _shut(s):
        try:
            s.shutdown(socket.SHUT_WR)
        except OSError:
            pass
