#!/usr/bin/python3
"""Writes the translation-file fixture of the common tests (tests/data/i18n/).

Layout: 16-byte magic, then chunks (tag byte, big-endian 32-bit length, data).
Chunk 0x42 holds 8-byte entries (4 unused bytes, 4-byte offset of a message in
chunk 0x69); a message is a run of records (tag byte, 32-bit length, data; the
end tag 1 has no length): 7 context, 6 source, 3 translation in UTF-16BE.
"""
import struct
import sys

MAGIC = bytes.fromhex("3cb86418caef9c95cd211cbf60a1bddd")


def record(tag, data):
    return bytes([tag]) + struct.pack(">I", len(data)) + data


def message(context, source, translation, extra=b""):
    out = b""
    if context is not None:
        out += record(7, context.encode())
    out += extra
    out += record(6, source.encode())
    out += record(3, translation.encode("utf-16-be"))
    return out + b"\x01"


def chunk(tag, data):
    return bytes([tag]) + struct.pack(">I", len(data)) + data


def qm(messages, trailing=b""):
    body, offsets = b"", b""
    for m in messages:
        offsets += struct.pack(">II", 0xDEADBEEF, len(body))
        body += m
    # A chunk of another kind (contexts, 0x2f) is skipped by its length; it also
    # keeps the last end tag away from the end of the file.
    return MAGIC + chunk(0x42, offsets) + chunk(0x69, body) + chunk(0x2F, b"ctx!") + trailing


def main(folder):
    fr = qm([
        message("command_line", "yes", "oui"),
        message("command_line", "no", "non"),
        message("nodara::rpc_args", "Specify IP to bind RPC server", "Indiquez l'IP du serveur RPC é"),
        message("smileys", "smile", "\U0001F600", extra=record(8, b"a comment record, skipped")),
        message(None, "no context", "sans contexte"),
        message("dup", "key", "first"),
        message("dup", "key", "second"),
    ])
    with open(folder + "/kavrel_fr.qm", "wb") as f:
        f.write(fr)
    de = qm([message("command_line", "yes", "ja")])
    with open(folder + "/kavrel_de_at.qm", "wb") as f:
        f.write(de)


if __name__ == "__main__":
    main(sys.argv[1])
