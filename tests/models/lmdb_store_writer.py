#!/usr/bin/python3
"""Writes into a chain store from another process, with Debian's python3-lmdb.

  lmdb_store_writer.py grow DIR MAPSIZE
      opens the store with a map of MAPSIZE bytes and writes 8 MiB into a
      scratch table of its own, so that the store's data reaches beyond a
      smaller map held by another process.
"""
import sys

import lmdb


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "grow":
        env = lmdb.open(path, map_size=int(sys.argv[3]), max_dbs=64, subdir=True)
        db = env.open_db(b"other_process_scratch")
        with env.begin(write=True, db=db) as txn:
            for i in range(8):
                txn.put(i.to_bytes(4, "big"), b"\xab" * (1 << 20))
        env.close()
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
