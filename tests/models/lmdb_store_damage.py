#!/usr/bin/python3
"""Damages a chain store with Debian's python3-lmdb, independently of the node.

  lmdb_store_damage.py drop DIR TABLE          deletes the named table whole
  lmdb_store_damage.py delete-last DIR TABLE   deletes the table's last record
                                               (its last duplicate, where the
                                               table keeps duplicates)

The table is opened with the flags LMDB stored for it (read from its record in
the main database: pad u32, flags u16), so no comparator is needed: neither
operation searches by key.
"""
import struct
import sys

import lmdb

MDB_DUPSORT = 0x04
MDB_INTEGERKEY = 0x08
MDB_DUPFIXED = 0x10


def stored_flags(txn, name):
    value = txn.get(name)
    if value is None:
        sys.exit("no table " + name.decode())
    return struct.unpack_from("<IH", value, 0)[1]


def main():
    mode, path, table = sys.argv[1], sys.argv[2], sys.argv[3].encode()
    env = lmdb.open(path, max_dbs=64, subdir=True, map_size=1 << 30)
    with env.begin(write=True) as txn:
        flags = stored_flags(txn, table)
        db = env.open_db(table, txn=txn, create=False, dupsort=bool(flags & MDB_DUPSORT),
                         integerkey=bool(flags & MDB_INTEGERKEY), dupfixed=bool(flags & MDB_DUPFIXED))
        if mode == "drop":
            txn.drop(db, delete=True)
        elif mode == "delete-last":
            cur = txn.cursor(db)
            if not cur.last():
                sys.exit("table " + table.decode() + " is empty")
            if flags & MDB_DUPSORT:
                cur.last_dup()
            cur.delete()
        else:
            sys.exit("unknown mode " + mode)
    env.close()


if __name__ == "__main__":
    main()
