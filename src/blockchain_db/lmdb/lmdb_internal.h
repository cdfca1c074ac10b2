// Helpers shared by the LMDB store's source files: the log-and-throw
// functions, the read scope every reading operation opens, and typed access
// to stored records. Not part of the store's interface.
#pragma once

#include <lmdb.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <unordered_set>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "blockchain_db/lmdb/lmdb_record_bounds.h"
#include "checked_mutex.h"
#include "log/misc_log_ex.h"

#define KAVREL_LMDB_CATEGORY "blockchain.db.lmdb"

// The trace line every operation of the store begins with.
#define LMDB_TRACE(name) MCTRACE(KAVREL_LMDB_CATEGORY, "BlockchainLMDB::" << name)

namespace nodara {

struct mdb_reader_registry {
  lattis::checked_mutex lock;
  std::unordered_set<mdb_thread_reader*> live LATTIS_GUARDED_BY(lock);  // readers not destroyed yet

  // Destroys the reader unless destroy_all did already.
  void release(mdb_thread_reader* reader);
  void destroy_all();
};

namespace lmdb_detail {

// Log the exception's text (warning level for throw0, info level for throw1)
// and throw a copy of it with its own class.
template <typename E>
[[noreturn]] void throw0(const E& e) {
  MCWARNING(KAVREL_LMDB_CATEGORY, e.what());
  throw e;
}

template <typename E>
[[noreturn]] void throw1(const E& e) {
  MCINFO(KAVREL_LMDB_CATEGORY, e.what());
  throw e;
}

inline MDB_val make_val(const void* data, std::size_t size) {
  MDB_val v;
  v.mv_size = size;
  v.mv_data = const_cast<void*>(data);
  return v;
}

template <typename T>
MDB_val val_of(const T& value) {
  static_assert(std::is_trivially_copyable<T>::value, "stored values are plain bytes");
  return make_val(&value, sizeof(T));
}

inline MDB_val zero_key() { return val_of(lmdb_format::zero_key_value); }

// A stored record copied out of the map. Values of a damaged store may have
// any size: a record of another size than its table's is refused, never read.
template <typename T>
T record_copy(const MDB_val& v, const char* table) {
  static_assert(std::is_trivially_copyable<T>::value, "stored records are plain bytes");
  if (v.mv_size != sizeof(T))
    throw0(DB_ERROR(std::string("Unexpected record size in ") + table + ": " + std::to_string(v.mv_size) +
                    " bytes, expected " + std::to_string(sizeof(T))));
  T record;
  std::memcpy(&record, v.mv_data, sizeof(T));
  return record;
}

// An 8-byte field of a record at `offset`, checked to lie within the value.
inline std::uint64_t u64_at(const MDB_val& v, std::size_t offset, const char* table) {
  if (v.mv_size < offset + sizeof(std::uint64_t))
    throw0(DB_ERROR(std::string("Unexpected record size in ") + table + ": " + std::to_string(v.mv_size) + " bytes"));
  std::uint64_t n;
  std::memcpy(&n, static_cast<const unsigned char*>(v.mv_data) + offset, sizeof(n));
  return n;
}

// Positions `c` on the duplicate of `key` whose value begins with `id` (the
// duplicate tables order their values by that leading field) and answers
// LMDB's code; on 0, `value` is the whole record found.
template <typename T>
int find_duplicate(MDB_cursor* c, MDB_val key, const T& id, MDB_val& value) {
  value = val_of(id);
  return lmdb_detail::stored_get(c, &key, &value, MDB_GET_BOTH);
}

inline blobdata blob_of(const MDB_val& v) {
  return blobdata(static_cast<const char*>(v.mv_data), v.mv_size);
}

// The record's bytes where LMDB keeps them, valid while its transaction is.
inline blobdata_ref ref_of(const MDB_val& v) {
  return blobdata_ref(static_cast<const std::uint8_t*>(v.mv_data), v.mv_size);
}

// Steps `c` from `first` on with `next`, handing each record to `on_record`
// until the cursor runs out (true) or on_record answers false (false); any
// other LMDB code goes to `on_error`, which throws. `key` positions the first
// step where that needs one.
template <typename OnRecord, typename OnError>
bool walk(MDB_cursor* c, MDB_val key, MDB_cursor_op first, MDB_cursor_op next, OnRecord on_record, OnError on_error) {
  MDB_val value;
  for (MDB_cursor_op op = first;; op = next) {
    const int rc = lmdb_detail::stored_get(c, &key, &value, op);
    if (rc == MDB_NOTFOUND) return true;
    if (rc) on_error(rc);
    if (!on_record(key, value)) return false;
  }
}

// A page of block information records read with MDB_NEXT_MULTIPLE, and the
// heights [begin, end) it holds. The read's code is examined before the page
// is looked at.
struct info_page {
  const unsigned char* data = nullptr;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;

  bool holds(std::uint64_t h) const { return h >= begin && h < end; }
  std::uint64_t field(std::uint64_t h, std::size_t offset) const {
    std::uint64_t v;
    std::memcpy(&v, data + (h - begin) * sizeof(lmdb_format::block_info) + offset, sizeof(v));
    return v;
  }
  crypto::hash hash(std::uint64_t h) const {
    crypto::hash v;
    std::memcpy(&v, data + (h - begin) * sizeof(lmdb_format::block_info) + offsetof(lmdb_format::block_info, hash),
                sizeof(v));
    return v;
  }
  // 0, or the LMDB code of the read.
  int read_single(MDB_cursor* c, std::uint64_t h) {
    MDB_val value;
    const int rc = find_duplicate(c, zero_key(), h, value);
    if (rc) return rc;
    if (value.mv_size != sizeof(lmdb_format::block_info)) throw0(DB_ERROR("Unexpected record size in block_info"));
    data = static_cast<const unsigned char*>(value.mv_data);
    begin = h;
    end = h + 1;
    return 0;
  }
  int read_next_page(MDB_cursor* c) {
    MDB_val key, value;
    const int rc = lmdb_detail::stored_get(c, &key, &value, MDB_NEXT_MULTIPLE);
    if (rc) return rc;
    if (value.mv_size == 0 || value.mv_size % sizeof(lmdb_format::block_info) != 0)
      throw0(DB_ERROR("Unexpected page size in block_info: " + std::to_string(value.mv_size)));
    data = static_cast<const unsigned char*>(value.mv_data);
    std::memcpy(&begin, data, sizeof(begin));
    end = begin + value.mv_size / sizeof(lmdb_format::block_info);
    return 0;
  }
  // Makes the page hold `h`, the height after the last one asked for (or the
  // first): the record of `h` alone at first, then a page at a time. A failed
  // read throws DB_ERROR with `error` and LMDB's text.
  void reach(MDB_cursor* c, std::uint64_t h, const char* error) {
    if (holds(h)) return;
    const int rc = end == 0 ? read_single(c, h) : read_next_page(c);
    if (rc) throw0(DB_ERROR(lmdb_error_message(error, rc)));
    if (!holds(h))
      throw0(DB_ERROR("Height " + std::to_string(h) + " not included in multiple record range: " +
                      std::to_string(begin) + "-" + std::to_string(end)));
  }
};

// "LMDB Mapsize increased." with both sizes in whole MiB.
void log_map_growth(std::uint64_t old_size, std::uint64_t new_size);

std::string hex_of(const void* data, std::size_t size);
template <typename T>
std::string hex_of(const T& value) {
  return hex_of(&value, sizeof(value));
}

}  // namespace lmdb_detail

// The read scope of one reading operation: the calling thread's transaction
// and cursor set (its read transaction, an outer scope's, or the write
// transaction it holds). A read transaction this scope began is reset when
// the scope ends, on every way out; one begun outside is left as it was.
// Every reading operation begins with one, so the scope is also where a read
// of a store that is not open is refused (DB_ERROR), before anything is read.
class read_scope {
 public:
  explicit read_scope(const BlockchainLMDB& db);
  read_scope(const read_scope&) = delete;
  read_scope& operator=(const read_scope&) = delete;

  MDB_txn* txn() const { return m_txn; }
  // The cursor of `table` for this transaction: opened at its first use by the
  // thread, renewed once per read transaction.
  MDB_cursor* cursor(mdb_table table);

 private:
  // The store, once it is known to be open.
  static const BlockchainLMDB& opened(const BlockchainLMDB& db);

  const BlockchainLMDB& m_db;
  mdb_txn_safe m_counted;
  MDB_txn* m_txn = nullptr;
  mdb_txn_cursors* m_cursors = nullptr;
  mdb_thread_reader* m_reader = nullptr;  // null when reading through the write transaction
};

}  // namespace nodara
