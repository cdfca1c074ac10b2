#!/usr/bin/python3
"""A small DNS server for tests, written from the message format of RFC 1035
alone (standard library, UDP only). It answers the TXT records it is given
and nothing else: any other question about a name it serves gets an empty
answer (NOERROR), a question about any other name NXDOMAIN. Nothing is
signed, so a validating resolver finds no answer of it secure.

  dns_answer_server.py --address IP [--port 53] --txt NAME=TEXT [--txt ...]
                       --log PATH --ready PATH

Writes one line per question it receives to --log at once, "<name> <type
number>" (the name in lower case, without the final dot; "." for the root),
creates --ready once it listens, and runs until killed.
"""
import argparse
import socket
import struct

HEADER = struct.Struct('>HHHHHH')
QR, AA, RA = 0x8000, 0x0400, 0x0080
OPCODE_MASK, RD = 0x7800, 0x0100
NOERROR, FORMERR, NXDOMAIN = 0, 1, 3
TYPE_TXT, CLASS_IN = 16, 1
TTL = 60


def read_question(message):
    """(name, type, class, end offset) of the first question; None when the
    message holds none that parses."""
    if len(message) < HEADER.size or HEADER.unpack_from(message)[2] < 1:
        return None
    labels, at = [], HEADER.size
    while True:
        if at >= len(message):
            return None
        length = message[at]
        at += 1
        if length == 0:
            break
        if length > 63 or at + length > len(message):
            return None  # a pointer or an overlong label: no question of ours
        labels.append(message[at:at + length].decode('ascii', 'replace').lower())
        at += length
    if at + 4 > len(message):
        return None
    qtype, qclass = struct.unpack_from('>HH', message, at)
    return '.'.join(labels) or '.', qtype, qclass, at + 4


def txt_rdata(text):
    data = text.encode()
    pieces = [data[i:i + 255] for i in range(0, len(data), 255)] or [b'']
    return b''.join(bytes([len(p)]) + p for p in pieces)


def answer(message, records):
    """The response to one query, or None for a message to ignore."""
    question = read_question(message)
    query_id, flags = struct.unpack_from('>HH', message) if len(message) >= 4 else (0, 0)
    if flags & QR:
        return None
    reply_flags = QR | AA | RA | (flags & (OPCODE_MASK | RD))
    if question is None:
        return HEADER.pack(query_id, reply_flags | FORMERR, 0, 0, 0, 0)
    name, qtype, qclass, end = question
    texts = records.get(name)
    if texts is None:
        return HEADER.pack(query_id, reply_flags | NXDOMAIN, 1, 0, 0, 0) + message[HEADER.size:end]
    answers = []
    if qtype == TYPE_TXT and qclass == CLASS_IN:
        for text in texts:
            rdata = txt_rdata(text)
            # The owner is the question's name, by a pointer to it.
            answers.append(struct.pack('>HHHIH', 0xC000 | HEADER.size, TYPE_TXT, CLASS_IN, TTL, len(rdata)) + rdata)
    return (HEADER.pack(query_id, reply_flags | NOERROR, 1, len(answers), 0, 0) + message[HEADER.size:end] +
            b''.join(answers))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--address', required=True)
    parser.add_argument('--port', type=int, default=53)
    parser.add_argument('--txt', action='append', default=[])
    parser.add_argument('--log', required=True)
    parser.add_argument('--ready', required=True)
    args = parser.parse_args()
    records = {}
    for item in args.txt:
        name, text = item.split('=', 1)
        records.setdefault(name.lower().rstrip('.'), []).append(text)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((args.address, args.port))
    with open(args.log, 'a') as log:
        open(args.ready, 'w').close()
        while True:
            message, client = sock.recvfrom(65535)
            question = read_question(message)
            if question:
                log.write('%s %d\n' % (question[0], question[1]))
                log.flush()
            reply = answer(message, records)
            if reply is not None:
                sock.sendto(reply, client)


if __name__ == '__main__':
    main()
