// A chain store's LMDB environment opened raw, for the anchors that the
// store's and the node's benchmarks measure beside them in the same binary:
// plain LMDB calls on the store's tables, none of the store's code. Each
// benchmark names the environment's flags and, per table, the flags and the
// duplicate order it opens it with (the store's own), so that an anchor does
// the least any store of this layout can do. A failing LMDB call throws: a
// figure taken over a table that did not open would mean nothing.
#pragma once

#include <lmdb.h>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace bench_support {

class raw_store {
 public:
  struct settings {
    unsigned int env_flags;  // MDB_RDONLY for a copy read as it is, MDB_NOSYNC to write one
    MDB_dbi max_tables;
    std::size_t map_size;  // 0 keeps the size the environment has
  };

  raw_store(const std::string& dir, const settings& s) {
    if (mdb_env_create(&m_env)) throw std::runtime_error("no LMDB environment");
    if (mdb_env_set_maxdbs(m_env, s.max_tables) || (s.map_size && mdb_env_set_mapsize(m_env, s.map_size)) ||
        mdb_env_open(m_env, dir.c_str(), s.env_flags, 0644)) {
      mdb_env_close(m_env);
      throw std::runtime_error("the raw store did not open: " + dir);
    }
  }
  ~raw_store() { mdb_env_close(m_env); }
  raw_store(const raw_store&) = delete;
  raw_store& operator=(const raw_store&) = delete;

  MDB_env* env() const { return m_env; }

  // A transaction: a write one, or a read one with MDB_RDONLY.
  MDB_txn* begin(unsigned int txn_flags) const {
    MDB_txn* txn = nullptr;
    if (mdb_txn_begin(m_env, nullptr, txn_flags, &txn)) throw std::runtime_error("no transaction");
    return txn;
  }

  // The table `name` in `txn` (MDB_CREATE among `flags` makes it), ordering
  // its duplicates with `dupsort` unless that is null.
  static MDB_dbi table(MDB_txn* txn, const char* name, unsigned int flags, MDB_cmp_func* dupsort) {
    MDB_dbi dbi = 0;
    if (mdb_dbi_open(txn, name, flags, &dbi)) throw std::runtime_error(std::string("no table ") + name);
    if (dupsort && mdb_set_dupsort(txn, dbi, dupsort)) throw std::runtime_error(std::string("no order for ") + name);
    return dbi;
  }

 private:
  MDB_env* m_env = nullptr;
};

}  // namespace bench_support
