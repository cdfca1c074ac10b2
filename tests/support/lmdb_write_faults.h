// A write LMDB is asked to make on one table finds the map full, as one does
// on a full disk or a map that cannot grow: LMDB itself refuses it with
// MDB_MAP_FULL and then answers every later operation of that transaction
// with MDB_BAD_TXN. And a sync of the data file fails, as one does on a disk
// that could not write back some of the file's pages. The seam sits at
// LMDB's own entry points: a program that links this file calls its
// mdb_cursor_put, mdb_cursor_del and mdb_env_sync, which pass every call on
// to LMDB's but the one armed.
#pragma once

#include <lmdb.h>

namespace test_support {

enum class lmdb_write { put, del };

// The next `write` on `table` of `env`, on whichever thread makes it, finds
// the map full. Once.
void fill_map_at_next(lmdb_write write, MDB_env* env, MDB_dbi table);
// Whether the armed write is still to come.
bool map_fill_pending();

// The next forced sync of `env` (mdb_env_sync with force set, as the store's
// sync asks) fails with `rc` and writes nothing. Once.
void fail_next_sync(MDB_env* env, int rc);

}  // namespace test_support
