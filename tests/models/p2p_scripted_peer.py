#!/usr/bin/python3
"""A scripted peer of the peer-to-peer protocol, written from the wire format
alone: ludra packets (ludra_packet_model) carrying key-value documents
(portable_storage_model).  It plays one scenario against a running node and
checks every field of what the node sends.  Prints "ok" lines for passed
checks and "FAIL <what>" lines for failed ones; exit status 1 on any failure.

  handshake --node IP:PORT --me IP --network-id HEX --chain H,LOW,HIGH,TOPHEX
            --peer-id N [--support-flags F] [--ping-status S] [--ping-id N]
            [--expect-port P] [--expect-rpc-port P] [--expect-list N]
      Sends a handshake announcing a port of its own listener on --me, checks
      the answer, answers the node's back ping with the given status and id,
      counts the node's support-flags requests, and sends two timed syncs
      (no address may be offered twice on one connection).
  request --node IP:PORT --command N [--notify] [--body HEX]
          [--handshake-body --network-id HEX --peer-id N] [--twice]
      Sends one packet (its body given in hex, or a handshake body made from
      the options; --twice sends it once more after the first answer) and
      reports the answer's return code, or "closed"
      when the node closes the connection, or "kept" when it stays open.
  serve --me IP --port-file PATH --network-id HEX --chain H,LOW,HIGH,TOPHEX
        --peer-id N [--misbehave KIND] [--in-timed-sync]
      Listens on --me, writes its port to --port-file, accepts the node's
      connection, checks its handshake request and then its timed-sync
      request, answering both. --misbehave answers the handshake wrongly
      (see misbehave_on_outgoing); with --in-timed-sync the peer list of
      long-list or other-zone comes in the timed-sync answer instead, whose
      chain is then --timed-sync-chain, and the node must close.
  observe --me IP --port-file PATH --network-id HEX --chain H,LOW,HIGH,TOPHEX[,VERSION]
          --peer-id N --until-file PATH
      Listens and answers the node's handshake like serve, then answers its
      timed syncs and support-flags requests and prints one line per
      transaction of each notification, "tx <keccak-256 of the blob in hex>
      fluff <absent|true|false>", until the file --until-file exists.
      With --clock-file each line ends in " at <the file's first line>", read
      when the notification arrives (the test writes its clock there); with
      --seen-file each line is also appended to that file at once, so the
      test can wait for an arrival while the scenario runs.
  send-txs --node IP:PORT --source IP --network-id HEX --chain H,LOW,HIGH,TOPHEX[,VERSION]
           --peer-id N --tx HEX [--tx HEX...] [--fluff] --until-file PATH
      Handshakes announcing --chain, sends each blob in a notification of its
      own ("dandelionpp_fluff" false unless --fluff), then watches the node's
      notifications as observe does, until the file --until-file exists.
  feed --node IP:PORT --source IP --network-id HEX --chain H,LOW,HIGH,TOPHEX,VERSION
       --peer-id N --blocks PATH --start-height N [--seconds S] [--until-file PATH]
      Handshakes announcing --chain, then answers the node's chain requests
      (2006) with the ids of the blocks in PATH (one line per block, its id
      and its blob in hex; the first at --start-height, a block the node
      holds) and its object requests (2003) with those blocks, until the node
      closes the connection, S seconds pass or the file --until-file
      exists.  Prints "chain-requests N",
      "object-requests N" and "blocks-sent N", then "closed" or "kept".
"""
import argparse
import os
import select
import socket
import struct
import sys
import time

from Cryptodome.Hash import keccak

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ludra_packet_model as lp  # noqa: E402
import portable_storage_model as ps  # noqa: E402
from portable_storage_model import Arr  # noqa: E402

FLAG_REQUEST = 1
FLAG_RESPONSE = 2
HANDSHAKE, TIMED_SYNC, PING, SUPPORT_FLAGS = 1001, 1002, 1003, 1007
FAILURES = []


def check(cond, what):
    if cond:
        print('ok ' + what)
    else:
        print('FAIL ' + what)
        FAILURES.append(what)


def ipv4_entry(ip, port):
    packed = struct.unpack('<I', socket.inet_aton(ip))[0]
    return ('sec', {b'type': ('u8', 1), b'addr': ('sec', {b'm_ip': ('u32', packed), b'm_port': ('u16', port)})})


def entry_address(sec):
    adr = sec[b'adr'][1]
    addr = adr[b'addr'][1]
    if adr[b'type'][1] == 1:
        return '%s:%d' % (socket.inet_ntoa(struct.pack('<I', addr[b'm_ip'][1])), addr[b'm_port'][1])
    return 'type%d' % adr[b'type'][1]


def value(sec, name):
    entry = sec.get(name)
    return None if entry is None else entry[1]


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.sock.settimeout(15)

    def send(self, command, body, flags, expect_response, code=0):
        self.sock.sendall(lp.header(command, len(body), flags, expect_response, code) + body)

    def recv_exact(self, n):
        out = b''
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise EOFError('closed')
            out += chunk
        return out

    def recv(self):
        """(command, flags, expect_response, code, body)."""
        head = self.recv_exact(33)
        sig, size, expect, command, code, flags, _version = lp.HEADER.unpack(head)
        assert sig == lp.SIGNATURE, 'bad signature'
        return command, flags, expect, code, self.recv_exact(size)


def doc(sec):
    return ps.store_to_binary(sec)


def chain_section(text):
    """H,LOW,HIGH,TOPHEX with optional fifth and sixth fields, the top block's
    version and the pruning seed (an empty field is left out)."""
    fields = text.split(',')
    height, low, high, top = fields[:4]
    sec = {b'current_height': ('u64', int(height)), b'cumulative_difficulty': ('u64', int(low)),
           b'cumulative_difficulty_top64': ('u64', int(high)), b'top_id': ('str', bytes.fromhex(top))}
    if len(fields) > 4 and fields[4]:
        sec[b'top_version'] = ('u8', int(fields[4]))
    if len(fields) > 5 and fields[5]:
        sec[b'pruning_seed'] = ('u32', int(fields[5]))
    return sec


def check_payload(sec, chain, what):
    expected = chain_section(chain)
    for name, (_kind, val) in expected.items():
        check(value(sec, name) == val, '%s %s' % (what, name.decode()))


def node_data(args, my_port, support_flags):
    sec = {b'network_id': ('str', bytes.fromhex(args.network_id)), b'peer_id': ('u64', args.peer_id),
           b'my_port': ('u32', my_port)}
    if support_flags:
        sec[b'support_flags'] = ('u32', support_flags)
    return sec


def answer_requests_until(conn, want, deadline, counts, support_flags=1):
    """Answers the node's requests on `conn` until a packet with command
    `want` and the response flag arrives; returns its (code, body)."""
    while time.time() < deadline:
        command, flags, _expect, code, body = conn.recv()
        if flags & FLAG_RESPONSE and command == want:
            return code, body
        counts[command] = counts.get(command, 0) + 1
        if command == SUPPORT_FLAGS and flags & FLAG_REQUEST:
            conn.send(SUPPORT_FLAGS, doc({b'support_flags': ('u32', support_flags)}), FLAG_RESPONSE, 0, 1)
    raise TimeoutError('no answer to %d' % want)


def scenario_handshake(args):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.me, args.listen_port))
    listener.listen(4)
    my_port = listener.getsockname()[1]
    conn = Conn(socket.create_connection(args.node_addr, timeout=15, source_address=(args.me, 0)))
    body = doc({b'node_data': ('sec', node_data(args, my_port, args.support_flags)),
                b'payload_data': ('sec', chain_section(args.chain))})
    conn.send(HANDSHAKE, body, FLAG_REQUEST, 1)
    counts = {}
    code, answer = answer_requests_until(conn, HANDSHAKE, time.time() + 15, counts)
    check(code == 1, 'handshake return code 1')
    root = ps.load_from_binary(answer)
    nd = value(root, b'node_data')
    check(value(nd, b'network_id') == bytes.fromhex(args.network_id), 'network_id')
    node_peer_id = value(nd, b'peer_id')
    check(node_peer_id not in (None, 0), 'peer_id present')
    check(value(nd, b'my_port') == args.expect_port, 'my_port %d' % args.expect_port)
    for key in (b'rpc_port', b'rpc_credits_per_hash'):
        check(key not in nd, '%s absent when 0' % key.decode())
    check(value(nd, b'support_flags') == 1, 'support_flags 1')
    check_payload(value(root, b'payload_data'), args.chain, 'payload_data')
    listed = value(root, b'local_peerlist_new')
    if args.expect_list == 0:
        check(listed is None, 'local_peerlist_new absent when empty')
    else:
        check(listed is not None and len(listed.items) == args.expect_list,
              'local_peerlist_new holds %d' % args.expect_list)
    offered = set()
    for item in (listed.items if listed else []):
        check(b'last_seen' not in item, 'no last_seen in handshake entries')
        offered.add(entry_address(item))

    # The back ping: the node connects to the announced port.
    ready, _, _ = select.select([listener], [], [], 15)
    check(bool(ready), 'node pinged back')
    if ready:
        ping_sock, _ = listener.accept()
        ping = Conn(ping_sock)
        command, flags, expect, _code, _body = ping.recv()
        check(command == PING and flags & FLAG_REQUEST and expect == 1, 'back ping is a 1003 request')
        ping.send(PING, doc({b'status': ('str', args.ping_status.encode()), b'peer_id': ('u64', args.ping_id)}),
                  FLAG_RESPONSE, 0, 1)
        try:
            ping.recv()
        except (EOFError, OSError):
            pass
        ping_sock.close()

    # Two timed syncs: no address is offered twice on one connection.
    for round_ in range(2):
        conn.send(TIMED_SYNC, doc({b'payload_data': ('sec', chain_section(args.chain))}), FLAG_REQUEST, 1)
        code, answer = answer_requests_until(conn, TIMED_SYNC, time.time() + 15, counts)
        check(code == 1, 'timed sync %d return code 1' % round_)
        root = ps.load_from_binary(answer)
        check(b'node_data' not in root, 'timed sync answer carries no node_data')
        check_payload(value(root, b'payload_data'), args.chain, 'timed sync payload_data')
        for item in (value(root, b'local_peerlist_new') or Arr('sec')).items:
            address = entry_address(item)
            check(address not in offered, 'address %s offered once' % address)
            offered.add(address)
    # A ping on the handshaken connection gives the same id.
    conn.send(PING, doc({}), FLAG_REQUEST, 1)
    code, answer = answer_requests_until(conn, PING, time.time() + 15, counts)
    root = ps.load_from_binary(answer)
    check(value(root, b'status') == b'OK' and value(root, b'peer_id') == node_peer_id, 'ping answer OK, same id')
    expected_flag_requests = 0 if args.support_flags else 1
    check(counts.get(SUPPORT_FLAGS, 0) == expected_flag_requests,
          'support-flags requests %d' % expected_flag_requests)
    print('node_peer_id %d' % node_peer_id)
    print('my_port %d' % my_port)
    conn.sock.close()
    listener.close()


def scenario_request(args):
    conn = Conn(socket.create_connection(args.node_addr, timeout=15, source_address=(args.source, 0)))
    body = bytes.fromhex(args.body)
    if args.handshake_body:
        body = doc({b'node_data': ('sec', node_data(args, 0, 1)), b'payload_data': ('sec', chain_section(args.chain))})
    if args.twice:
        conn.send(args.command, body, FLAG_REQUEST, 1)
        answer_requests_until(conn, args.command, time.time() + 15, {})
    conn.send(args.command, body, FLAG_REQUEST, 0 if args.notify else 1)
    try:
        deadline = time.time() + 5
        while True:
            conn.sock.settimeout(max(0.1, deadline - time.time()))
            command, flags, _expect, code, _answer = conn.recv()
            if flags & FLAG_RESPONSE and command == args.command:
                print('code %d' % code)
                break
            if command == SUPPORT_FLAGS and flags & FLAG_REQUEST:
                conn.send(SUPPORT_FLAGS, doc({b'support_flags': ('u32', 1)}), FLAG_RESPONSE, 0, 1)
    except socket.timeout:
        print('kept')
        return
    except (EOFError, ConnectionResetError):
        print('closed')
        return
    # After an answer: is the connection kept?
    try:
        conn.sock.settimeout(1.5)
        data = conn.sock.recv(1)
        print('closed' if not data else 'kept')
    except socket.timeout:
        print('kept')
    except ConnectionResetError:
        print('closed')


def tor_entry(host, port):
    return ('sec', {b'type': ('u8', 4), b'addr': ('sec', {b'host': ('str', host), b'port': ('u16', port)})})


def peer_entries(addresses):
    return ('arr', Arr('sec', [{b'adr': adr, b'id': ('u64', n + 1)} for n, adr in enumerate(addresses)]))


def misbehave_on_outgoing(conn, args, answer):
    """On the connection the node opened: hands it a handshake of our own,
    answers its handshake with a peer list it must refuse, or answers with
    the node's own peer id; the node must close the connection. Or hangs
    up without an answer."""
    if args.misbehave == 'hang-up':
        return
    if args.misbehave == 'handshake-back':
        conn.send(HANDSHAKE, doc(answer), FLAG_REQUEST, 1)
    elif args.misbehave == 'own-id':  # the test made --peer-id the node's own
        conn.send(HANDSHAKE, doc(answer), FLAG_RESPONSE, 0, 1)
    else:
        answer[b'local_peerlist_new'] = refused_peer_list(args.misbehave)
        conn.send(HANDSHAKE, doc(answer), FLAG_RESPONSE, 0, 1)
    expect_close(conn)


def refused_peer_list(kind):
    """A peer list the node must refuse: 251 entries ('long-list', one more
    than an answer may carry), or a Tor peer in a list sent over IPv4
    ('other-zone')."""
    if kind == 'long-list':
        listed = [ipv4_entry('20.0.%d.%d' % (n // 200, n % 200 + 1), 18080) for n in range(251)]
    else:
        listed = [ipv4_entry('20.0.0.1', 18080),
                  tor_entry(b'vww6ybal4bd7szmgncyruucpgfkqahzddi37ktceo3ah7ngmcopnpyyd.onion', 18083)]
    return peer_entries(listed)


def expect_close(conn):
    deadline = time.time() + 10
    try:
        while time.time() < deadline:
            conn.recv()  # whatever the node still sends before closing
        check(False, 'node closed the connection')
    except (EOFError, ConnectionResetError):
        check(True, 'node closed the connection')


def accept_node(args):
    """Listens on our address, tells the test the port through its file and
    waits up to 20 s for the node: (listener, socket), the socket None when
    no node came."""
    listener = socket.socket()
    listener.bind((args.me, 0))
    listener.listen(4)
    with open(args.port_file + '.tmp', 'w') as f:
        f.write('%d\n' % listener.getsockname()[1])
    os.rename(args.port_file + '.tmp', args.port_file)
    ready, _, _ = select.select([listener], [], [], 20)
    check(bool(ready), 'node connected')
    if not ready:
        return listener, None
    sock, _ = listener.accept()
    return listener, sock


def accept_handshake(args):
    """Accepts the node's connection and reads its handshake request:
    (listener, conn, body), conn None when no node came."""
    listener, sock = accept_node(args)
    if sock is None:
        return listener, None, b''
    conn = Conn(sock)
    command, flags, expect, _code, body = conn.recv()
    check(command == HANDSHAKE and flags & FLAG_REQUEST and expect == 1, 'outgoing handshake is a request')
    return listener, conn, body


def scenario_serve(args):
    listener, conn, body = accept_handshake(args)
    if conn is None:
        return
    sock = conn.sock
    root = ps.load_from_binary(body)
    nd = value(root, b'node_data')
    check(value(nd, b'network_id') == bytes.fromhex(args.network_id), 'request network_id')
    check(value(nd, b'peer_id') not in (None, 0), 'request peer_id')
    check(value(nd, b'my_port') == args.expect_port, 'request my_port')
    check(value(nd, b'support_flags') == 1, 'request support_flags')
    check(b'local_peerlist_new' not in root, 'request carries no peer list')
    check_payload(value(root, b'payload_data'), args.chain, 'request payload_data')
    answer = {b'node_data': ('sec', node_data(args, 0, 1)), b'payload_data': ('sec', chain_section(args.chain))}
    if args.misbehave and not args.in_timed_sync:
        misbehave_on_outgoing(conn, args, answer)
        sock.close()
        listener.close()
        return
    conn.send(HANDSHAKE, doc(answer), FLAG_RESPONSE, 0, 1)
    deadline = time.time() + 20
    while time.time() < deadline:
        command, flags, _expect, _code, body = conn.recv()
        if command == TIMED_SYNC and flags & FLAG_REQUEST:
            root = ps.load_from_binary(body)
            check(sorted(root.keys()) == [b'payload_data'], 'timed sync request holds payload_data alone')
            check_payload(value(root, b'payload_data'), args.chain, 'timed sync request payload_data')
            sync = {b'payload_data': ('sec', chain_section(args.timed_sync_chain or args.chain))}
            if args.in_timed_sync:
                sync[b'local_peerlist_new'] = refused_peer_list(args.misbehave)
            conn.send(TIMED_SYNC, doc(sync), FLAG_RESPONSE, 0, 1)
            break
    else:
        check(False, 'timed sync request arrived')
    if args.in_timed_sync:
        expect_close(conn)
    time.sleep(0.2)
    sock.close()
    listener.close()


NEW_TRANSACTIONS = 2002


def print_tx_notification(body, args):
    root = ps.load_from_binary(body)
    fluff = value(root, b'dandelionpp_fluff')
    txs = value(root, b'txs')
    shown = 'absent' if fluff is None else ('true' if fluff else 'false')
    at = ''
    if args.clock_file:
        with open(args.clock_file) as f:
            at = ' at ' + f.readline().strip()
    for blob in (txs.items if txs else []):
        digest = keccak.new(digest_bits=256, data=blob).hexdigest()
        line = 'tx %s fluff %s%s' % (digest, shown, at)
        print(line, flush=True)
        if args.seen_file:
            with open(args.seen_file, 'a') as f:
                f.write(line + '\n')


def watch_notifications(conn, args):
    """Answers the node's timed syncs and support-flags requests and prints
    its transaction notifications until the file --until-file exists."""
    sock = conn.sock
    deadline = time.time() + 60
    while not os.path.exists(args.until_file) and time.time() < deadline:
        readable, _, _ = select.select([sock], [], [], 0.2)
        if not readable:
            continue
        command, flags, _expect, _code, body = conn.recv()
        if command == TIMED_SYNC and flags & FLAG_REQUEST:
            conn.send(TIMED_SYNC, doc({b'payload_data': ('sec', chain_section(args.chain))}), FLAG_RESPONSE, 0, 1)
        elif command == SUPPORT_FLAGS and flags & FLAG_REQUEST:
            conn.send(SUPPORT_FLAGS, doc({b'support_flags': ('u32', 1)}), FLAG_RESPONSE, 0, 1)
        elif command == NEW_TRANSACTIONS:
            print_tx_notification(body, args)
    # What the node sent before the file appeared is already in the socket.
    while select.select([sock], [], [], 0.5)[0]:
        command, _flags, _expect, _code, body = conn.recv()
        if command == NEW_TRANSACTIONS:
            print_tx_notification(body, args)


def scenario_observe(args):
    listener, conn, _body = accept_handshake(args)
    if conn is None:
        return
    answer = {b'node_data': ('sec', node_data(args, 0, 1)), b'payload_data': ('sec', chain_section(args.chain))}
    conn.send(HANDSHAKE, doc(answer), FLAG_RESPONSE, 0, 1)
    watch_notifications(conn, args)
    conn.sock.close()
    listener.close()


def tx_notification(blobs, fluff):
    sec = {b'txs': ('arr', Arr('str', list(blobs)))}
    if not fluff:
        sec[b'dandelionpp_fluff'] = ('bool', False)
    return doc(sec)


def scenario_send_txs(args):
    conn = Conn(socket.create_connection(args.node_addr, timeout=15, source_address=(args.source, 0)))
    conn.send(HANDSHAKE, doc({b'node_data': ('sec', node_data(args, 0, 1)),
                              b'payload_data': ('sec', chain_section(args.chain))}), FLAG_REQUEST, 1)
    code, _answer = answer_requests_until(conn, HANDSHAKE, time.time() + 15, {})
    check(code == 1, 'handshake return code 1')
    for blob in args.tx:
        conn.send(NEW_TRANSACTIONS, tx_notification([bytes.fromhex(blob)], args.fluff), FLAG_REQUEST, 0)
    watch_notifications(conn, args)
    conn.sock.close()


REQUEST_GET_OBJECTS, RESPONSE_GET_OBJECTS, REQUEST_CHAIN, RESPONSE_CHAIN_ENTRY = 2003, 2004, 2006, 2007
HASH_SIZE = 32


def load_blocks(path):
    """[(id, blob)] from the lines 'IDHEX BLOBHEX'."""
    out = []
    with open(path) as f:
        for line in f:
            id_hex, blob_hex = line.split()
            out.append((bytes.fromhex(id_hex), bytes.fromhex(blob_hex)))
    return out


def chain_entry(blocks, start_height, chain):
    fields = chain_section(chain)
    return doc({b'start_height': ('u64', start_height),
                b'total_height': ('u64', start_height + len(blocks)),
                b'cumulative_difficulty': fields[b'cumulative_difficulty'],
                b'cumulative_difficulty_top64': fields[b'cumulative_difficulty_top64'],
                b'm_block_ids': ('str', b''.join(block_id for block_id, _blob in blocks)),
                b'm_block_weights': ('str', b''),
                b'first_block': ('str', b'')})


def objects_answer(wanted, by_id, height):
    """The blocks asked for that we hold, and the ids of the others."""
    found = [by_id[w] for w in wanted if w in by_id]
    missed = b''.join(w for w in wanted if w not in by_id)
    entries = [{b'block': ('str', blob), b'txs': ('arr', Arr('str', []))} for blob in found]
    return doc({b'blocks': ('arr', Arr('sec', entries)), b'missed_ids': ('str', missed),
                b'current_blockchain_height': ('u64', height)}), len(found)


def scenario_feed(args):
    blocks = load_blocks(args.blocks)
    by_id = dict(blocks)
    top_height = args.start_height + len(blocks)
    conn = Conn(socket.create_connection(args.node_addr, timeout=15, source_address=(args.source, 0)))
    conn.send(HANDSHAKE, doc({b'node_data': ('sec', node_data(args, 0, 1)),
                              b'payload_data': ('sec', chain_section(args.chain))}), FLAG_REQUEST, 1)
    counts = {REQUEST_CHAIN: 0, REQUEST_GET_OBJECTS: 0}
    sent = 0
    outcome = 'kept'
    deadline = time.time() + args.seconds
    try:
        code, _answer = answer_requests_until(conn, HANDSHAKE, deadline, {})
        check(code == 1, 'handshake return code 1')
        while time.time() < deadline and not (args.until_file and os.path.exists(args.until_file)):
            if not select.select([conn.sock], [], [], 0.2)[0]:
                continue
            conn.sock.settimeout(max(0.1, deadline - time.time()))
            command, flags, _expect, _code, body = conn.recv()
            if command == TIMED_SYNC and flags & FLAG_REQUEST:
                conn.send(TIMED_SYNC, doc({b'payload_data': ('sec', chain_section(args.chain))}),
                          FLAG_RESPONSE, 0, 1)
            elif command == SUPPORT_FLAGS and flags & FLAG_REQUEST:
                conn.send(SUPPORT_FLAGS, doc({b'support_flags': ('u32', 1)}), FLAG_RESPONSE, 0, 1)
            elif command == REQUEST_CHAIN:
                counts[REQUEST_CHAIN] += 1
                conn.send(RESPONSE_CHAIN_ENTRY, chain_entry(blocks, args.start_height, args.chain), FLAG_REQUEST, 0)
            elif command == REQUEST_GET_OBJECTS:
                counts[REQUEST_GET_OBJECTS] += 1
                ids = value(ps.load_from_binary(body), b'blocks') or b''
                wanted = [ids[i:i + HASH_SIZE] for i in range(0, len(ids), HASH_SIZE)]
                answer, count = objects_answer(wanted, by_id, top_height)
                sent += count
                conn.send(RESPONSE_GET_OBJECTS, answer, FLAG_REQUEST, 0)
    except socket.timeout:
        pass
    except (EOFError, ConnectionResetError, BrokenPipeError):
        outcome = 'closed'
    print('chain-requests %d' % counts[REQUEST_CHAIN])
    print('object-requests %d' % counts[REQUEST_GET_OBJECTS])
    print('blocks-sent %d' % sent)
    print(outcome)
    conn.sock.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('scenario', choices=('handshake', 'request', 'serve', 'observe', 'feed', 'send-txs'))
    parser.add_argument('--node', default='127.0.0.2:0')
    parser.add_argument('--me', default='127.0.0.5')
    parser.add_argument('--source', default='127.0.0.5')
    parser.add_argument('--network-id', default='')
    parser.add_argument('--chain', default='0,0,0,' + '00' * 32)
    parser.add_argument('--peer-id', type=int, default=1234567)
    parser.add_argument('--support-flags', type=int, default=1)
    parser.add_argument('--ping-status', default='OK')
    parser.add_argument('--ping-id', type=int, default=None)
    parser.add_argument('--expect-port', type=int, default=0)
    parser.add_argument('--expect-list', type=int, default=0)
    parser.add_argument('--command', type=int, default=PING)
    parser.add_argument('--notify', action='store_true')
    parser.add_argument('--body', default='')
    parser.add_argument('--listen-port', type=int, default=0)
    parser.add_argument('--port-file', default='')
    parser.add_argument('--until-file', default='')
    parser.add_argument('--clock-file', default='')
    parser.add_argument('--seen-file', default='')
    parser.add_argument('--tx', action='append', default=[])
    parser.add_argument('--fluff', action='store_true')
    parser.add_argument('--handshake-body', action='store_true')
    parser.add_argument('--twice', action='store_true')
    parser.add_argument('--blocks', default='')
    parser.add_argument('--start-height', type=int, default=0)
    parser.add_argument('--seconds', type=float, default=60)
    parser.add_argument('--misbehave', choices=('', 'handshake-back', 'long-list', 'other-zone', 'own-id', 'hang-up'), default='')
    parser.add_argument('--in-timed-sync', action='store_true')
    parser.add_argument('--timed-sync-chain', default='')
    args = parser.parse_args()
    host, port = args.node.rsplit(':', 1)
    args.node_addr = (host, int(port))
    if args.ping_id is None:
        args.ping_id = args.peer_id
    try:
        {'handshake': scenario_handshake, 'request': scenario_request, 'serve': scenario_serve,
         'observe': scenario_observe, 'feed': scenario_feed, 'send-txs': scenario_send_txs}[args.scenario](args)
    except Exception as e:  # a broken exchange is a failed check, with its reason
        check(False, 'exchange: %r' % (e,))
    sys.exit(1 if FAILURES else 0)


if __name__ == '__main__':
    main()
