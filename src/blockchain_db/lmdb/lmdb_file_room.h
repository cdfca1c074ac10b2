// Room on the disk for a store's files before LMDB maps them.
//
// LMDB maps lock.mdb always, and data.mdb too in the fastest sync mode, and
// writes through those maps. It makes both as sparse files: lock.mdb at its
// first open (only the page it writes first gets a block), data.mdb at the
// map's size in the fastest mode. A page of a mapped file that has no block
// is given one when it is first written; a full file system has none to give,
// and the process dies by SIGBUS. So before LMDB opens them, the blocks they
// will be written through are allocated here, where a full disk is an error
// code instead:
// - lock.mdb, whole, at exactly the size LMDB gives it for the reader slots
//   the environment is set to (LMDB takes its number of slots from the size
//   of a lock file that exists, so another size would change it), when LMDB
//   would make it or extend it, or when it holds no block at all (LMDB died
//   writing its first page);
// - data.mdb of a folder that holds no store yet: the pages a new store's
//   first start writes, without changing the file's length (LMDB takes an
//   empty data file for a new store and writes its header itself).
// An existing store's files are not touched otherwise: the pages they have
// in use have their blocks. In the fastest mode the store allocates the
// pages each write transaction may take beyond those before it writes them
// (allocate_range).
#pragma once

#include <cstdint>
#include <string>

namespace nodara {
namespace lmdb_file_room {

// The size LMDB gives lock.mdb for `max_readers` reader slots: a header of two
// cache lines and one cache line per slot.
std::uint64_t lock_file_size(unsigned max_readers);

// The pages of data.mdb a new store's first start writes: its first open, the
// genesis block and the commits of the chain's initialisation take 20 pages,
// 21 with the pruning seed; the rest is room for a few more tables. No more:
// room allocated ahead is room a full disk still gives the next writes.
constexpr std::uint64_t NEW_STORE_PAGES = 32;
std::uint64_t new_store_bytes();

// What the preparation of a store's files found.
struct room {
  int error = 0;           // ENOSPC or EDQUOT when the file system has no room; 0 otherwise
  std::uint64_t needed = 0;  // the bytes it tried to allocate
  std::uint64_t data_allocated = 0;  // the bytes from the data file's start it allocated
};

// Allocates the blocks of `folder`'s lock file for `max_readers` slots where
// it needs them and, when `new_data_file` and the folder has no data file,
// those of a new store's data file. A file this call made is removed again when its blocks
// could not be had, so that the folder is left as it was. Failures other
// than a want of room (a read-only file system, a folder that cannot be
// written) are left to LMDB's open, which reports its own.
room prepare_files(const std::string& folder, unsigned max_readers, bool new_data_file);

// Allocates the blocks of `length` bytes of the open file `fd` from byte
// `offset`, keeping its length: 0, or ENOSPC or EDQUOT when the file system
// has no room for them. Where it cannot allocate ahead, the file system's
// free room is asked instead. Other failures are left to the writes.
int allocate_range(int fd, std::uint64_t offset, std::uint64_t length);

}  // namespace lmdb_file_room
}  // namespace nodara
