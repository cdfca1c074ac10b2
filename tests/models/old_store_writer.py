#!/usr/bin/python3
"""Writes a chain store in an older layout, independently of the node.

  old_store_writer.py write SRC DST VERSION [SIZE_WIDTH]
      copies the current (version 5) store in SRC to DST and rewrites it in the
      layout of VERSION (0 to 4): the block_info records lose the fields later
      versions added; below version 2 each transaction is one complete blob in
      txs, and txs_pruned, txs_prunable and txs_prunable_hash do not exist.
      Version 0 keeps the block values in five tables keyed by height (the
      sizes SIZE_WIDTH bytes wide, 8 by default), block_heights keyed by hash,
      hf_versions without integer keys, txs keyed by transaction hash, and
      old output indices that the upgrade deletes unread. The stored version
      becomes VERSION.
  old_store_writer.py long_term_weights VERSIONS WEIGHTS [WINDOW]
      the long-term block weights of a chain whose blocks have the given major
      versions and weights (comma-separated), one per line; the median of the
      newest WINDOW long-term weights (100000 by default) bounds the next.

The tables an old layout orders by a comparator of its own (block_info by the
leading little-endian u64 of each record; in version 0 block_heights and txs
by hash as eight little-endian 32-bit words from the last, hf_versions by
height) are written through liblmdb with ctypes, as python3-lmdb cannot
install comparators. Everything else is copied byte for byte.
"""
import ctypes
import ctypes.util
import os
import shutil
import struct
import sys

import lmdb

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lmdb_store_reader  # noqa: E402

MDB_DUPSORT = 0x04
MDB_INTEGERKEY = 0x08
MDB_DUPFIXED = 0x10
MDB_CREATE = 0x40000
MDB_APPENDDUP = 0x40000
MDB_NOTFOUND = -30798

V5_SIZE = 96
ZERO_KEY = b"\0" * 8


class MDB_val(ctypes.Structure):
    _fields_ = [("mv_size", ctypes.c_size_t), ("mv_data", ctypes.c_void_p)]


CMP = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(MDB_val), ctypes.POINTER(MDB_val))


def _first_u64(a, b):
    x = struct.unpack("<Q", ctypes.string_at(a.contents.mv_data, 8))[0]
    y = struct.unpack("<Q", ctypes.string_at(b.contents.mv_data, 8))[0]
    return (x > y) - (x < y)


def _hash_words(a, b):
    x = hash_order(ctypes.string_at(a.contents.mv_data, 32))
    y = hash_order(ctypes.string_at(b.contents.mv_data, 32))
    return (x > y) - (x < y)


def hash_order(h):
    """The sort key of a 32-byte hash: its little-endian words, last first."""
    return struct.unpack("<8I", h[:32])[::-1]


FIRST_U64 = CMP(_first_u64)
HASH_WORDS = CMP(_hash_words)


class RawLmdb:
    """The few liblmdb calls the writer needs, each checked."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(ctypes.util.find_library("lmdb") or "liblmdb.so.0")
        self.env = ctypes.c_void_p()
        self.call("mdb_env_create", ctypes.byref(self.env))
        self.call("mdb_env_set_maxdbs", self.env, ctypes.c_uint(64))
        self.call("mdb_env_set_mapsize", self.env, ctypes.c_size_t(1 << 32))
        self.call("mdb_env_open", self.env, path.encode(), ctypes.c_uint(0), ctypes.c_uint(0o644))

    def call(self, name, *args):
        rc = getattr(self.lib, name)(*args)
        if rc != 0:
            raise RuntimeError("%s failed: %d" % (name, rc))

    def begin(self):
        txn = ctypes.c_void_p()
        self.call("mdb_txn_begin", self.env, None, ctypes.c_uint(0), ctypes.byref(txn))
        return txn

    def open_dupfixed_u64(self, txn, name):
        dbi = ctypes.c_uint()
        self.call("mdb_dbi_open", txn, name.encode(),
                  ctypes.c_uint(MDB_CREATE | MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED), ctypes.byref(dbi))
        self.call("mdb_set_dupsort", txn, dbi, FIRST_U64)
        return dbi

    def open_plain(self, txn, name, flags=0, key_order=None):
        dbi = ctypes.c_uint()
        self.call("mdb_dbi_open", txn, name.encode(), ctypes.c_uint(flags), ctypes.byref(dbi))
        if key_order is not None:
            self.call("mdb_set_compare", txn, dbi, key_order)
        return dbi

    def drop(self, txn, name, flags):
        self.call("mdb_drop", txn, self.open_plain(txn, name, flags), ctypes.c_int(1))

    def put(self, txn, dbi, key, value, flags=0):
        k = MDB_val(len(key), ctypes.cast(ctypes.c_char_p(key), ctypes.c_void_p))
        v = MDB_val(len(value), ctypes.cast(ctypes.c_char_p(value), ctypes.c_void_p))
        self.call("mdb_put", txn, dbi, ctypes.byref(k), ctypes.byref(v), ctypes.c_uint(flags))

    def close(self):
        self.lib.mdb_env_close(self.env)


def old_block_info(record, version):
    """A version-5 block_info record in the layout of `version`."""
    if len(record) != V5_SIZE:
        raise ValueError("block_info record of %d bytes" % len(record))
    head, diff_lo, diff_hi = record[0:32], record[32:40], record[40:48]
    block_hash, cum_rct, long_term = record[48:80], record[80:88], record[88:96]
    if diff_hi != b"\0" * 8:
        raise ValueError("cumulative difficulty above 64 bits has no older layout")
    v2 = head + diff_lo + block_hash
    return {1: v2, 2: v2, 3: v2 + cum_rct, 4: v2 + cum_rct + long_term}[version]


FIXED_DUPS = MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED
# The current tables version 0 did not have, or had in another shape.
CURRENT_ONLY = [("block_info", FIXED_DUPS), ("block_heights", FIXED_DUPS), ("hf_versions", MDB_INTEGERKEY),
                ("txs", MDB_INTEGERKEY), ("txs_pruned", MDB_INTEGERKEY), ("txs_prunable", MDB_INTEGERKEY),
                ("txs_prunable_hash", FIXED_DUPS), ("txs_prunable_tip", FIXED_DUPS), ("tx_indices", FIXED_DUPS),
                ("tx_outputs", MDB_INTEGERKEY), ("output_txs", FIXED_DUPS), ("output_amounts", FIXED_DUPS),
                ("spent_keys", FIXED_DUPS)]
# Version-0 indices the upgrade deletes without reading them.
UNREAD_OLD = ["tx_heights", "output_txs", "output_indices", "output_keys", "spent_keys", "output_amounts",
              "tx_outputs", "tx_unlocks"]


def write_version_0(raw, txn, current, size_width):
    infos = [v for _k, v in current["block_info"]]
    for name, flags in CURRENT_ONLY:
        raw.drop(txn, name, flags)
    u64 = lambda n: struct.pack("<Q", n)  # noqa: E731
    per_block = {name: raw.open_plain(txn, name, MDB_CREATE | MDB_INTEGERKEY)
                 for name in ("block_coins", "block_diffs", "block_hashes", "block_sizes", "block_timestamps")}
    for info in infos:
        height, timestamp, coins, weight, diff_lo = struct.unpack_from("<5Q", info, 0)
        block_hash = info[48:80]
        raw.put(txn, per_block["block_coins"], u64(height), u64(coins))
        raw.put(txn, per_block["block_diffs"], u64(height), u64(diff_lo))
        raw.put(txn, per_block["block_hashes"], u64(height), block_hash)
        raw.put(txn, per_block["block_sizes"], u64(height),
                struct.pack("<I", weight) if size_width == 4 else u64(weight))
        raw.put(txn, per_block["block_timestamps"], u64(height), u64(timestamp))
    heights = raw.open_plain(txn, "block_heights", MDB_CREATE, HASH_WORDS)
    for info in sorted(infos, key=lambda r: hash_order(r[48:80])):
        raw.put(txn, heights, info[48:80], info[0:8])
    versions = raw.open_plain(txn, "hf_versions", MDB_CREATE, FIRST_U64)
    for key, value in sorted(current["hf_versions"], key=lambda kv: struct.unpack("<Q", kv[0])[0]):
        raw.put(txn, versions, key, value)
    pruned, prunable = dict(current["txs_pruned"]), dict(current["txs_prunable"])
    txs = raw.open_plain(txn, "txs", MDB_CREATE, HASH_WORDS)
    for index in sorted((v for _k, v in current["tx_indices"]), key=hash_order):
        tx_id = index[32:40]
        raw.put(txn, txs, index[:32], pruned[tx_id] + prunable[tx_id])
    for name in UNREAD_OLD:
        raw.put(txn, raw.open_plain(txn, name, MDB_CREATE), b"old index", b"unread")


def write(src, dst, version, size_width=8):
    os.makedirs(dst, exist_ok=True)
    shutil.copyfile(os.path.join(src, "data.mdb"), os.path.join(dst, "data.mdb"))
    env = lmdb_store_reader.open_env(dst)
    flags = dict(lmdb_store_reader.tables(env))
    current = {name.decode(): lmdb_store_reader.records(env, lmdb_store_reader.open_table(env, name, table_flags))
               for name, table_flags in flags.items()}
    env.close()
    infos = [v for _k, v in current["block_info"]]
    pruned, prunable = dict(current["txs_pruned"]), dict(current["txs_prunable"])
    raw = RawLmdb(dst)
    txn = raw.begin()
    if version == 0:
        write_version_0(raw, txn, current, size_width)
        return finish(raw, txn, dst, version)
    dbi = raw.open_dupfixed_u64(txn, "block_info")
    raw.call("mdb_drop", txn, dbi, ctypes.c_int(0))
    for info in infos:  # already in height order
        raw.put(txn, dbi, ZERO_KEY, old_block_info(info, version), MDB_APPENDDUP)
    if version < 2:
        txs = raw.open_plain(txn, "txs", MDB_INTEGERKEY)
        for tx_id in sorted(pruned, key=lambda k: struct.unpack("<Q", k)[0]):
            raw.put(txn, txs, tx_id, pruned[tx_id] + prunable[tx_id])
        for name, table_flags in (("txs_pruned", MDB_INTEGERKEY), ("txs_prunable", MDB_INTEGERKEY),
                                  ("txs_prunable_hash", MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED)):
            raw.call("mdb_drop", txn, raw.open_plain(txn, name, table_flags), ctypes.c_int(1))
    return finish(raw, txn, dst, version)


def finish(raw, txn, dst, version):
    props = raw.open_plain(txn, "properties")
    raw.put(txn, props, b"version\0", struct.pack("<I", version))
    raw.call("mdb_txn_commit", txn)
    raw.close()
    lock = os.path.join(dst, "lock.mdb")
    if os.path.exists(lock):
        os.remove(lock)


def median(values):
    if not values:
        return 300000
    s = sorted(values)
    n = len(s)
    if n % 2:
        return s[n // 2]
    a, b = s[n // 2 - 1], s[n // 2]
    return a // 2 + b // 2 + (1 if a % 2 and b % 2 else 0)


def long_term_weights(versions, weights, window=100000):
    out, switched = [], False
    for major, w in zip(versions, weights):
        switched = switched or major >= 10
        if switched:
            m = max(median(out[-window:]), 300000)
            w = min(w, m + 2 * m // 5)
        out.append(w)
    return out


def main():
    mode = sys.argv[1]
    if mode == "write":
        write(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]) if len(sys.argv) > 5 else 8)
    elif mode == "long_term_weights":
        versions = [int(x) for x in sys.argv[2].split(",") if x]
        weights = [int(x) for x in sys.argv[3].split(",") if x]
        window = int(sys.argv[4]) if len(sys.argv) > 4 else 100000
        for w in long_term_weights(versions, weights, window):
            print(w)
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
