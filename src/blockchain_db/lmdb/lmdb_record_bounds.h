// Where the records LMDB hands out may lie, so that a damaged page cannot make
// a read run off its record.
//
// LMDB returns a record as a pointer into its map of data.mdb and a length
// taken from the page's own bytes, and checks neither: on a page whose record
// sizes were changed (a torn write, a damaged disk) the length runs past the
// record, past the page, and past the end of the file, where the first touch
// of the map kills the process with SIGBUS. So every record the store reads is
// judged here before any byte of it is touched. A record inside the map must
// lie in the file, and within its page, unless it is a large record on a run of
// overflow pages (it then begins right after the first page's header, and the
// run's page count must cover it). A record outside the map is one the writer
// made or changed in its own transaction and keeps in memory, a copy of its
// page or of its run of overflow pages: one larger than a page must be a large
// record, right after its run's header, the run's page count covering it.
//
// The map's place is learnt from the process's own mappings at open and after
// every change of the map size; map changes happen only while no transaction
// of the store is live, so readers never see it move. The file only grows
// while the store is open; its length is read again when a record seems to
// end beyond it, before the record is refused.
#pragma once

#include <lmdb.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "blockchain_db/lmdb/lmdb_map_fault.h"
#include "blockchain_db/store_damage.h"

namespace nodara {

class lmdb_record_bounds {
 public:
  lmdb_record_bounds() = default;
  lmdb_record_bounds(const lmdb_record_bounds&) = delete;
  lmdb_record_bounds& operator=(const lmdb_record_bounds&) = delete;

  // The bounds of the store whose environment is `env` (set by attach), or null.
  static lmdb_record_bounds* of(MDB_env* env) { return static_cast<lmdb_record_bounds*>(mdb_env_get_userctx(env)); }
  // Makes these the bounds of `env`'s records, before it is opened; a record
  // refused is said in `damage`.
  void attach(MDB_env* env, const store_damage_log& damage);
  const store_damage_log* damage_log() const { return m_damage; }
  // Learns where `env`'s map of its data file lies now, its page size and the
  // file's length, and names the map to the process's handler of faults in
  // it (lmdb_map_fault.h); called once the environment is open and after
  // every change of its map size.
  void learn_map(MDB_env* env);
  // The map is about to go with its environment: nothing is judged, and a
  // fault there is no longer the store's.
  void forget_map();
  // Learns the map again where what was learnt may be stale: not read again
  // since it was learnt, or learnt at another size of the environment's map
  // than its size now. Every change of the map the store makes learns it
  // anew; this is for one made behind its back (a test's), and reads the
  // process's mappings once per map, not once per record refused.
  void confirm_map(MDB_env* env);
  // The times the map was learnt, from the process's mappings.
  std::uint64_t maps_learnt() const { return m_maps_learnt.load(std::memory_order_relaxed); }
  // Names the table of `dbi` in reports of damage ("table \"blocks\"").
  void name_table(MDB_dbi dbi, const std::string& name);
  std::string table_name(MDB_dbi dbi) const;

  // What a record of `size` bytes at `data` is to the map.
  enum class fit {
    inside,          // inside its page or its overflow pages
    past_file_end,   // runs past the end of the data file
    past_its_page,   // runs past its page, and is no large record
  };
  // Inline and without a division: every read of a record judges its key
  // and the record.
  fit judge(const void* data, std::size_t size) const {
    // Below the map the subtraction wraps: outside, as above it.
    const std::uint64_t offset =
        reinterpret_cast<std::uintptr_t>(data) - m_map_begin.load(std::memory_order_acquire);
    const std::uint64_t map_size = m_map_size.load(std::memory_order_relaxed);
    if (map_size == 0 || size == 0) return fit::inside;
    const std::uint64_t page_mask = m_page_mask.load(std::memory_order_relaxed);
    if (offset >= map_size) return size <= page_mask + 1 ? fit::inside : judge_unmapped(data, size);
    if (offset + size <= m_file_end.load(std::memory_order_relaxed) && (offset & page_mask) + size <= page_mask + 1)
      return fit::inside;
    return judge_slowly(offset, size);
  }
  bool fits(const MDB_val* v) const { return !v || judge(v->mv_data, v->mv_size) == fit::inside; }
  // A key and its record: judged as one span where they lie side by side (a
  // record kept in its node, right after its key), else one by one.
  bool pair_fits(const MDB_val* key, const MDB_val* data) const {
    if (key && data && static_cast<const char*>(key->mv_data) + key->mv_size == data->mv_data)
      return judge(key->mv_data, key->mv_size + data->mv_size) == fit::inside;
    return fits(key) && fits(data);
  }

  // How a judged record is described when it does not fit: "N bytes at byte
  // O of page P", with the file's length.
  std::string describe(const void* data, std::size_t size) const;

 private:
  // A record past the file's length as last read, or past its page.
  fit judge_slowly(std::uint64_t offset, std::size_t size) const;
  // A record larger than a page in the writer's own memory.
  fit judge_unmapped(const void* data, std::size_t size) const;

  std::atomic<std::uintptr_t> m_map_begin{0};
  std::atomic<std::uint64_t> m_map_size{0};  // 0: no map known, nothing judged
  // The data file's length when last read; a judgement that finds a record
  // past it reads it again.
  mutable std::atomic<std::uint64_t> m_file_end{0};
  // Learnt again, with the same values, by a judgement that finds a record
  // not fitting while other threads judge theirs: atomic for that. LMDB's
  // page sizes are powers of two.
  std::atomic<std::uint64_t> m_page_mask{0};
  std::atomic<int> m_fd{-1};
  // The environment's map size when the map was learnt, and whether the map
  // was read again since to judge a record that seemed not to fit.
  std::atomic<std::uint64_t> m_learnt_env_size{0};
  std::atomic<bool> m_confirmed{false};
  std::atomic<std::uint64_t> m_maps_learnt{0};
  const store_damage_log* m_damage = nullptr;  // where a refused record is said; set by attach
  lmdb_map_fault::guard m_fault_guard;  // placed by learn_map, cleared by forget_map
  // By handle; LMDB hands out small handles, at most the environment's 32
  // tables plus its own two.
  std::array<std::string, 40> m_table_names;
};

namespace lmdb_detail {

// Refuses, as store damage naming the table and the key, the key or record of
// a successful read that does not fit; returns when, judged again against the
// map learnt anew, both fit. `searched` is the leading field a duplicate was
// looked for by (LMDB has put the stored record in its place), or empty.
void require_fits(MDB_env* env, MDB_dbi dbi, const MDB_val* key, const MDB_val* data, const MDB_val& searched);

// mdb_cursor_get and mdb_get that refuse a key or record that does not fit
// (lmdb_record_bounds). Every read of the store's records goes through one of
// them. A key read by position is the caller's and stays so: it names the
// read in a report. A walk over many records passes the store's bounds
// itself; the others find them through the cursor's environment.
// Inlined where it is called: a function call and its register saves would
// cost a read as much again as its judgement.
[[gnu::always_inline]] inline int stored_get(const lmdb_record_bounds* bounds, MDB_cursor* c, MDB_val* key,
                                             MDB_val* data, MDB_cursor_op op) {
  const MDB_val searched = (op == MDB_GET_BOTH || op == MDB_GET_BOTH_RANGE) ? *data : MDB_val{0, nullptr};
  const int rc = mdb_cursor_get(c, key, data, op);
  if (rc == 0 && bounds && !bounds->pair_fits(key, data))
    require_fits(mdb_txn_env(mdb_cursor_txn(c)), mdb_cursor_dbi(c), key, data, searched);
  return rc;
}

[[gnu::always_inline]] inline int stored_get(MDB_cursor* c, MDB_val* key, MDB_val* data, MDB_cursor_op op) {
  return stored_get(lmdb_record_bounds::of(mdb_txn_env(mdb_cursor_txn(c))), c, key, data, op);
}

inline int stored_get(MDB_txn* txn, MDB_dbi dbi, MDB_val* key, MDB_val* data) {
  const int rc = mdb_get(txn, dbi, key, data);
  if (rc == 0) {
    MDB_env* env = mdb_txn_env(txn);
    const lmdb_record_bounds* bounds = lmdb_record_bounds::of(env);
    if (bounds && !bounds->fits(data)) require_fits(env, dbi, key, data, MDB_val{0, nullptr});
  }
  return rc;
}

}  // namespace lmdb_detail
}  // namespace nodara
