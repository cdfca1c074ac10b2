// Format migrations of block_info (versions 2 to 3, 3 to 4, 4 to 5) on a
// store of 100,000 blocks, each beside raw LMDB copying the same records
// with appends committed every 1000 records (the anchor); and the upgrade of
// version 0 on 10,000 blocks beside adding the same blocks to a fresh store.
#include <benchmark/benchmark.h>

#include <lmdb.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../tests/blockchain_db/store_fixture.h"
#include "blockchain_db/lmdb/lmdb_records.h"

namespace {

using store_test::chain_builder;
using store_test::open_store;
using store_test::scratch_dir;

// One block_info record per block, so a raw copy step that commits every 1000 records passes
// through 100 batches.
constexpr std::uint64_t BLOCKS = 100000;
constexpr std::size_t V5_SIZE = 96;

// Sizes must agree with old_record, which cuts 40 + 32 = 72 bytes for version 2 and adds 8 for
// each of versions 3 and 4. Version 5 would fall through to 88 here, which is why the raw copy
// picks V5_SIZE for its last step.
std::size_t info_size(std::uint32_t version) { return version == 2 ? 72 : version == 3 ? 80 : 88; }

// A store of miner-only blocks, the second half of major version 10 with
// weights above the long-term bound, built once.
const open_store& chain_store() {
  // The static is built by the first call and reused by the later ones. Callers ask for it before
  // their timing loop, so that building 100,000 blocks is not measured.
  static std::unique_ptr<open_store> store = [] {
    auto s = std::make_unique<open_store>();
    chain_builder builder(7);
    crypto::hash prev = crypto::null_hash;
    for (std::uint64_t h = 0; h < BLOCKS; ++h) {
      // Heights 0 to 49,999 get major version 1 and heights 50,000 to 99,999 get 10.
      const std::uint8_t major = h < BLOCKS / 2 ? 1 : 10;
      const store_test::built_block b = builder.block_on(prev, h, {}, major, 1);
      prev = b.hash;
      // The second argument falls between 100,000 and 999,999; the third grows by 1000 a block,
      // from 1000 to 100,000,000.
      s->add(b, 100000 + builder.rng()() % 900000, 1000 * (h + 1));
    }
    // Closed before it is handed out, because write_old_store copies data.mdb as a plain file and
    // needs every block to be in it.
    s->close();
    return s;
  }();
  return *store;
}

// One LMDB environment with one write transaction open for the object's whole life. The destructor
// commits it, so whatever a scope has written is on record when the scope ends, and the
// environment is closed for the next opener of the folder.
struct raw_txn {
  MDB_env* env = nullptr;
  MDB_txn* txn = nullptr;
  explicit raw_txn(const std::string& dir) {
    mdb_env_create(&env);
    // Named tables need this limit, and LMDB accepts it only before the environment is opened.
    mdb_env_set_maxdbs(env, 64);
    mdb_env_set_mapsize(env, 1ull << 32);
    mdb_env_open(env, dir.c_str(), MDB_NOSYNC, 0644);
    mdb_txn_begin(env, nullptr, 0, &txn);
  }
  // All records of such a table share one key of eight zero bytes and are ordered as duplicates by
  // their leading 64-bit number, the height. The comparator lives in the process and not in the
  // file, so it has to be set after opening and before records are searched or put.
  MDB_dbi info_table(const char* name) {
    MDB_dbi dbi;
    mdb_dbi_open(txn, name, MDB_CREATE | MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED, &dbi);
    mdb_set_dupsort(txn, dbi, nodara::lmdb_format::cmp_first_u64);
    return dbi;
  }
  // Cursors opened in the old transaction end with its commit, as do pointers into the map. Table
  // handles stay valid, so a caller reopens its cursors and keeps its handles.
  void next_batch() {
    mdb_txn_commit(txn);
    mdb_txn_begin(env, nullptr, 0, &txn);
  }
  ~raw_txn() {
    mdb_txn_commit(txn);
    mdb_env_close(env);
  }
};

// The version-5 records cut back to the layout of `version`.
std::vector<unsigned char> old_record(const unsigned char* v5, std::uint32_t version) {
  // Bytes 40 to 47 of the version-5 record are left out of each older layout, so the 32-byte hash
  // at offset 48 moves down to offset 40. The slices at 80 and 88 follow from versions 3 and 4 on,
  // giving 72, 80 or 88 bytes.
  std::vector<unsigned char> r(v5, v5 + 40);
  r.insert(r.end(), v5 + 48, v5 + 80);
  if (version >= 3) r.insert(r.end(), v5 + 80, v5 + 88);
  if (version >= 4) r.insert(r.end(), v5 + 88, v5 + 96);
  return r;
}

// A copy of the chain's store with block_info in the layout of `version`.
void write_old_store(const std::string& dir, std::uint32_t version) {
  boost::filesystem::create_directories(dir);
  boost::filesystem::copy_file(chain_store().path() + "/data.mdb", dir + "/data.mdb");
  raw_txn raw(dir);
  const MDB_dbi info = raw.info_table("block_info");
  // Records are copied into memory first: the table is emptied before the shorter ones go in,
  // which would invalidate pointers into it.
  std::vector<std::vector<unsigned char>> records;
  MDB_cursor* c;
  mdb_cursor_open(raw.txn, info, &c);
  MDB_val k, v;
  for (int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(c, &k, &v, MDB_NEXT))
    records.push_back(old_record(static_cast<const unsigned char*>(v.mv_data), version));
  mdb_cursor_close(c);
  // The last argument 0 empties the table but keeps it and its handle. It has to be empty because
  // MDB_DUPFIXED wants duplicates of one size, so 72-byte records cannot join 96-byte ones.
  mdb_drop(raw.txn, info, 0);
  std::uint64_t zero = 0;
  for (std::vector<unsigned char>& r : records) {
    MDB_val key{8, &zero}, value{r.size(), r.data()};
    // MDB_APPENDDUP skips the search for a place and relies on ascending input, which holds
    // because the cursor read the records in height order.
    mdb_put(raw.txn, info, &key, &value, MDB_APPENDDUP);
  }
  MDB_dbi props;
  mdb_dbi_open(raw.txn, "properties", 0, &props);
  char name[] = "version";
  // The key includes the terminating zero, so it is 8 bytes long and not 7. Flags of 0 let the put
  // replace the version number already stored.
  MDB_val key{sizeof(name), name}, value{4, &version};
  mdb_put(raw.txn, props, &key, &value, 0);
}

void BM_migrate_block_info(benchmark::State& state) {
  const auto from = static_cast<std::uint32_t>(state.range(0));
  // Builds the shared store now, so the first iteration does not pay for it.
  chain_store();
  for (auto _ : state) {
    state.PauseTiming();
    scratch_dir dir;
    // Each iteration needs a fresh old-format copy, since opening the store upgrades the files in
    // place. The copy is committed and closed when this call returns.
    write_old_store(dir.str("lmdb"), from);
    auto db = std::make_unique<store_test::store_probe>();
    state.ResumeTiming();
    // The upgrade runs inside open, so this one call is what is timed.
    db->open(dir.str("lmdb"), nodara::DBF_FAST);
    state.PauseTiming();
    if (!db->is_open()) state.SkipWithError("migration failed");
    db.reset();
    state.ResumeTiming();
  }
  // One item is one record taken through one version step: starting at version 2, an iteration
  // counts 100,000 * 3 = 300,000 items. The raw copy counts the same way, so the two rates compare
  // directly.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * BLOCKS * (5 - from)));
}

// Anchor: the same records read from one table and appended to another,
// committed every 1000, by raw LMDB.
void BM_raw_copy_block_info(benchmark::State& state) {
  const auto from = static_cast<std::uint32_t>(state.range(0));
  chain_store();
  for (auto _ : state) {
    state.PauseTiming();
    scratch_dir dir;
    write_old_store(dir.str("lmdb"), from);
    state.ResumeTiming();
    for (std::uint32_t version = from; version < 5; ++version) {
      // A new environment for each step: its destructor commits the step's last records before the
      // next step reads them.
      raw_txn raw(dir.str("lmdb"));
      // The first step reads block_info and later ones read the table the step before wrote. From
      // version 3, block_info goes to copy_3, then copy_3 goes to copy_4.
      const std::string source_name = version == from ? "block_info" : "copy_" + std::to_string(version - 1);
      const MDB_dbi source = raw.info_table(source_name.c_str());
      const MDB_dbi dest = raw.info_table(("copy_" + std::to_string(version)).c_str());
      // Each step's record is longer than its source, so the copy below fills the front and the
      // tail keeps its zeros: 80 bytes into 88 leaves 8 zero bytes. Fields are not moved to their
      // new offsets; the anchor matches sizes, not contents.
      std::vector<unsigned char> out(version + 1 == 5 ? V5_SIZE : info_size(version + 1), 0);
      std::uint64_t zero = 0;
      MDB_cursor *cs, *cd;
      mdb_cursor_open(raw.txn, source, &cs);
      mdb_cursor_open(raw.txn, dest, &cd);
      MDB_val k, v;
      std::uint64_t n = 0;
      for (int rc = mdb_cursor_get(cs, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(cs, &k, &v, MDB_NEXT)) {
        std::memcpy(out.data(), v.mv_data, std::min(v.mv_size, out.size()));
        MDB_val key{8, &zero}, value{out.size(), out.data()};
        mdb_cursor_put(cd, &key, &value, MDB_APPENDDUP);
        if (++n % 1000 == 0) {
          std::uint64_t height;
          // The height is taken out before the commit, after which v no longer points at valid
          // memory.
          std::memcpy(&height, v.mv_data, 8);
          raw.next_batch();
          mdb_cursor_open(raw.txn, source, &cs);
          mdb_cursor_open(raw.txn, dest, &cd);
          MDB_val at{8, &zero}, found{8, &height};
          // Puts the new source cursor back on the record just copied. Eight bytes suffice as the
          // value, because the table's order looks at the height alone; MDB_NEXT then goes on with
          // the following record.
          mdb_cursor_get(cs, &at, &found, MDB_GET_BOTH);
        }
      }
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * BLOCKS * (5 - from)));
}

constexpr std::uint64_t V0_BLOCKS = 10000;

std::vector<store_test::built_block> small_chain() {
  chain_builder builder(11);
  std::vector<store_test::built_block> chain;
  crypto::hash prev = crypto::null_hash;
  for (std::uint64_t h = 0; h < V0_BLOCKS; ++h) {
    std::vector<nodara::transaction> txs;
    // Heights 1, 5, 9 and so on get one transaction besides the miner's, 2,500 in all.
    if (h % 4 == 1) txs.push_back(builder.v1_tx({5000}, {3000, 1000}));
    chain.push_back(builder.block_on(prev, h, std::move(txs), 1, 1));
    prev = chain.back().hash;
  }
  return chain;
}

const std::vector<store_test::built_block>& v0_chain() {
  static const std::vector<store_test::built_block> chain = small_chain();
  return chain;
}

const open_store& v0_source() {
  static std::unique_ptr<open_store> store = [] {
    auto s = std::make_unique<open_store>();
    for (const store_test::built_block& b : v0_chain()) s->add(b);
    s->close();
    return s;
  }();
  return *store;
}

// A key_order must be given again each time such a table is opened in a new environment, before
// its first look-up or put. Without one, LMDB's order for the table's flags applies.
MDB_dbi open_named(MDB_txn* txn, const char* name, unsigned flags, MDB_cmp_func* key_order = nullptr) {
  MDB_dbi dbi;
  mdb_dbi_open(txn, name, flags, &dbi);
  if (key_order) mdb_set_compare(txn, dbi, key_order);
  return dbi;
}

// MDB_val has no const form, hence the casts; mdb_put copies both buffers into the store and
// leaves them unchanged.
void put(MDB_txn* txn, MDB_dbi dbi, const void* k, std::size_t ks, const void* v, std::size_t vs) {
  MDB_val key{ks, const_cast<void*>(k)}, value{vs, const_cast<void*>(v)};
  mdb_put(txn, dbi, &key, &value, 0);
}

// The chain's store in the version-0 layout: per-block tables keyed by
// height, block_heights and txs keyed by hash, hf_versions without integer
// keys, and the old indices the upgrade deletes unread.
void write_v0_store(const std::string& dir) {
  boost::filesystem::create_directories(dir);
  boost::filesystem::copy_file(v0_source().path() + "/data.mdb", dir + "/data.mdb");
  raw_txn raw(dir);
  MDB_txn* t = raw.txn;
  const unsigned FIXED = MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED;
  // Returns owned copies of the pairs, since the tables they come from are deleted below and the
  // cursor's pointers would not outlast that.
  auto read_all = [&](MDB_dbi dbi) {
    std::vector<std::pair<std::string, std::string>> out;
    MDB_cursor* c;
    mdb_cursor_open(t, dbi, &c);
    MDB_val k, v;
    for (int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(c, &k, &v, MDB_NEXT))
      out.emplace_back(std::string(static_cast<char*>(k.mv_data), k.mv_size),
                       std::string(static_cast<char*>(v.mv_data), v.mv_size));
    mdb_cursor_close(c);
    return out;
  };
  const auto infos = read_all(raw.info_table("block_info"));
  const auto versions = read_all(open_named(t, "hf_versions", MDB_INTEGERKEY));
  const auto indices = read_all(open_named(t, "tx_indices", FIXED));
  const auto pruned = read_all(open_named(t, "txs_pruned", MDB_INTEGERKEY));
  const auto prunable = read_all(open_named(t, "txs_prunable", MDB_INTEGERKEY));
  // The last argument 1 deletes each table outright. Several names, such as txs and hf_versions,
  // are created again below with other flags, which a table that was merely emptied would not
  // take.
  for (const auto& table : std::vector<std::pair<const char*, unsigned>>{
           {"block_info", FIXED}, {"block_heights", FIXED}, {"hf_versions", MDB_INTEGERKEY}, {"txs", MDB_INTEGERKEY},
           {"txs_pruned", MDB_INTEGERKEY}, {"txs_prunable", MDB_INTEGERKEY}, {"txs_prunable_hash", FIXED},
           {"txs_prunable_tip", FIXED}, {"tx_indices", FIXED}, {"tx_outputs", MDB_INTEGERKEY},
           {"output_txs", FIXED}, {"output_amounts", FIXED}, {"spent_keys", FIXED}})
    mdb_drop(t, open_named(t, table.first, table.second), 1);
  const char* per_block[] = {"block_coins", "block_diffs", "block_hashes", "block_sizes", "block_timestamps"};
  MDB_dbi tables[5];
  // The position in per_block decides which field a table gets in the loop below, so the two must
  // change together.
  for (int i = 0; i < 5; ++i) tables[i] = open_named(t, per_block[i], MDB_CREATE | MDB_INTEGERKEY);
  const MDB_dbi heights = open_named(t, "block_heights", MDB_CREATE, nodara::lmdb_format::cmp_hash_words);
  for (const auto& info : infos) {
    // Height is at offset 0 and serves as the key of the five tables. The fields come from the
    // version-5 offsets: 8 for timestamps, 16 for coins, 24 for sizes, 32 for difficulties and 48
    // for the hash.
    const char* r = info.second.data();
    put(t, tables[0], r, 8, r + 16, 8);
    put(t, tables[1], r, 8, r + 32, 8);
    put(t, tables[2], r, 8, r + 48, 32);
    put(t, tables[3], r, 8, r + 24, 8);
    put(t, tables[4], r, 8, r + 8, 8);
    put(t, heights, r + 48, 32, r, 8);
  }
  // The explicit order keeps the heights in numeric sequence without MDB_INTEGERKEY. LMDB's
  // default compares bytes, and on a little-endian machine that would sort 256 (00 01) before 1
  // (01 00).
  const MDB_dbi hf = open_named(t, "hf_versions", MDB_CREATE, nodara::lmdb_format::cmp_first_u64);
  for (const auto& kv : versions) put(t, hf, kv.first.data(), 8, kv.second.data(), kv.second.size());
  const MDB_dbi txs = open_named(t, "txs", MDB_CREATE, nodara::lmdb_format::cmp_hash_words);
  const std::map<std::string, std::string> pruned_by_id(pruned.begin(), pruned.end());
  const std::map<std::string, std::string> prunable_by_id(prunable.begin(), prunable.end());
  for (const auto& index : indices) {
    // An index record starts with the 32-byte transaction hash, followed by the 8-byte id that
    // keys txs_pruned and txs_prunable. The id is compared as raw bytes, so no conversion is
    // needed.
    const std::string id = index.second.substr(32, 8);
    // Joining the two parts gives back the whole transaction, the form txs holds under its hash.
    // An id missing from either map throws from at().
    const std::string blob = pruned_by_id.at(id) + prunable_by_id.at(id);
    put(t, txs, index.second.data(), 32, blob.data(), blob.size());
  }
  for (const char* name : {"tx_heights", "output_txs", "output_indices", "output_keys", "spent_keys", "output_amounts",
                           "tx_outputs", "tx_unlocks"})
    put(t, open_named(t, name, MDB_CREATE), "old", 3, "unread", 6);
  const std::uint32_t version = 0;
  char name[] = "version";
  // Flags of 0 open the existing table, and the put replaces its version number, so the next open
  // of the store sees version 0.
  put(t, open_named(t, "properties", 0), name, sizeof(name), &version, 4);
}

void BM_migrate_version_0(benchmark::State& state) {
  v0_source();
  for (auto _ : state) {
    state.PauseTiming();
    scratch_dir dir;
    write_v0_store(dir.str("lmdb"));
    auto db = std::make_unique<store_test::store_probe>();
    state.ResumeTiming();
    db->open(dir.str("lmdb"), nodara::DBF_FAST);
    state.PauseTiming();
    if (!db->is_open()) state.SkipWithError("migration failed");
    db.reset();
    state.ResumeTiming();
  }
  // Counts blocks, as BM_add_same_blocks does, so the upgrade and a fresh build of the same chain
  // can be read side by side.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * V0_BLOCKS));
}

// Beside it: the same blocks added to a fresh store, one batch each.
void BM_add_same_blocks(benchmark::State& state) {
  const auto& chain = v0_chain();
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<open_store>();
    state.ResumeTiming();
    for (const store_test::built_block& b : chain) store->add(b);
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * V0_BLOCKS));
}

}  // namespace

// Fixed iteration counts keep the run short, as each iteration prepares a whole store outside the
// timed part.
BENCHMARK(BM_migrate_version_0)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_add_same_blocks)->Unit(benchmark::kMillisecond)->Iterations(2);
// The argument is the starting version: 4, 3 and 2 mean one, two and three steps up to version 5.
BENCHMARK(BM_migrate_block_info)->Arg(4)->Arg(3)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_raw_copy_block_info)->Arg(4)->Arg(3)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);
