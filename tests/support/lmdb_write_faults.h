// A write LMDB is asked to make on one table finds the map full, as one does
// on a full disk or a map that cannot grow: LMDB itself refuses it with
// MDB_MAP_FULL and then answers every later operation of that transaction
// with MDB_BAD_TXN. And a sync of the data file fails, as one does on a disk
// that could not write back some of the file's pages. The seam sits where
// LMDB reaches out: a program that links this file calls its
// mdb_cursor_put and mdb_cursor_del, and the system's fdatasync and msync
// through it, which pass every call on but the one armed.
#pragma once

#include <lmdb.h>

#include <cstddef>

namespace test_support {

enum class lmdb_write { put, del };

// The next `write` on `table` of `env`, on whichever thread makes it, finds
// the map full. Once.
void fill_map_at_next(lmdb_write write, MDB_env* env, MDB_dbi table);
// Whether the armed write is still to come.
bool map_fill_pending();

// The next sync of `env`'s data file fails with `rc` and writes nothing, as
// LMDB makes it: an fdatasync of its descriptor, or an msync within its
// map (with the write map). That is the store's own sync, or the sync of a
// commit while the environment syncs its commits. Once.
void fail_next_sync(MDB_env* env, int rc);

// A sync the program asks of the system: an fdatasync of descriptor `fd`
// (`address` null), or an msync of `length` bytes of a map at `address`
// with `flags` (`fd` -1).
struct sync_call {
  int fd;
  const void* address;
  std::size_t length;
  int flags;
};
// Shown every sync before it is made or failed, on the thread that asks for
// it; null shows none. A test that sets one sets null again.
void observe_syncs(void (*observer)(const sync_call&));

}  // namespace test_support
