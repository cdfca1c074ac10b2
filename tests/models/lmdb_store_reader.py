#!/usr/bin/python3
"""Reads a chain store with Debian's python3-lmdb, independently of the node.

  lmdb_store_reader.py layout DIR   one line per named table:
      <name> flags=<hex persistent flags> entries=<n> sizes=<sorted distinct value sizes>
  lmdb_store_reader.py dump DIR     every named table, every record in stored
      order: "<table>" then "  <key hex> <value hex>" lines
  lmdb_store_reader.py digest DIR   the SHA-256 of what dump reads, as hex: for
      each table its name, then each record's key and value, every field
      preceded by a tag byte and its length, so two stores digest alike exactly
      when their dumps are equal
  lmdb_store_reader.py records DIR TABLE FIELD_OFFSET
      the little-endian u64 at FIELD_OFFSET of every value of TABLE, in order
  lmdb_store_reader.py property DIR NAME   the hex of a property's value
  lmdb_store_reader.py geometry DIR   "<page size> <last page number> <last
      transaction id>" of the newest snapshot, as LMDB reports them

The flags are read from the table's own record in the main database (the
MDB_db structure: pad u32, flags u16, depth u16, then counts), so they are the
flags LMDB stored, not the ones this script asks for.
"""
import hashlib
import struct
import sys

import lmdb

MDB_DUPSORT = 0x04
MDB_INTEGERKEY = 0x08
MDB_DUPFIXED = 0x10


def open_env(path):
    return lmdb.open(path, readonly=True, max_dbs=64, lock=False, subdir=True)


def tables(env):
    """(name, flags) of every named table."""
    out = []
    with env.begin() as txn:
        for key, value in txn.cursor():
            _pad, flags, _depth = struct.unpack_from("<IHH", value, 0)
            out.append((key, flags))
    return out


def open_table(env, name, flags):
    return env.open_db(name, create=False,
                       dupsort=bool(flags & MDB_DUPSORT),
                       integerkey=bool(flags & MDB_INTEGERKEY),
                       dupfixed=bool(flags & MDB_DUPFIXED))


def records(env, db):
    with env.begin(db=db) as txn:
        cur = txn.cursor()
        if not cur.first():
            return []
        return list(cur.iternext(keys=True, values=True))


def digest(env, tabs):
    h = hashlib.sha256()

    def field(tag, data):
        h.update(struct.pack("<BQ", tag, len(data)))
        h.update(data)

    for name, flags in tabs:
        field(0, name)
        with env.begin(db=open_table(env, name, flags)) as txn:
            for k, v in txn.cursor():
                field(1, k)
                field(2, v)
    return h.hexdigest()


def main():
    mode, path = sys.argv[1], sys.argv[2]
    env = open_env(path)
    tabs = tables(env)
    if mode == "geometry":
        info = env.info()
        print("%d %d %d" % (env.stat()["psize"], info["last_pgno"], info["last_txnid"]))
    elif mode == "layout":
        for name, flags in tabs:
            recs = records(env, open_table(env, name, flags))
            sizes = sorted({len(v) for _k, v in recs})
            print("%s flags=%x entries=%d sizes=%s" % (name.decode(), flags, len(recs),
                                                        ",".join(str(s) for s in sizes)))
    elif mode == "dump":
        for name, flags in tabs:
            print(name.decode())
            for k, v in records(env, open_table(env, name, flags)):
                print("  %s %s" % (k.hex(), v.hex()))
    elif mode == "digest":
        print(digest(env, tabs))
    elif mode == "records":
        wanted, offset = sys.argv[3].encode(), int(sys.argv[4])
        for name, flags in tabs:
            if name == wanted:
                for _k, v in records(env, open_table(env, name, flags)):
                    print(struct.unpack_from("<Q", v, offset)[0])
    elif mode == "property":
        wanted = sys.argv[3].encode() + b"\0"
        for name, flags in tabs:
            if name == b"properties":
                for k, v in records(env, open_table(env, name, flags)):
                    if k == wanted:
                        print(v.hex())
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
