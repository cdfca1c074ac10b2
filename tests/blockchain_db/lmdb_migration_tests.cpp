// Opening stores of older layouts: an independent writer
// (tests/models/old_store_writer.py) rewrites a store the node built into
// the layout of an older version; opening it must migrate it to a store equal,
// table by table and record by record, to the one the node built.
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "blockchain_db/lmdb/lmdb_records.h"
#include "log/log_gate.h"
#include "store_fixture.h"
#include "support/lmdb_write_faults.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"

// What reaches the store's data file, recorded where LMDB does it: this
// program's pwrite and writev stand in front of the C library's, record, and
// make the same system call, and the seam of the store's faults shows it the
// syncs (fdatasync and msync). A test sees the order in which pages and syncs
// reach the disk, not just calls of the store's own.
namespace sync_shim {
std::atomic<bool> recording{false};
std::mutex lock;
// Guarded by lock: 'D' data pages written, 'S' data synced, 'M' a meta page
// written and synced, 'W' a meta page written without a sync, 'C' a
// migration's commit returned.
std::string events;

void record(char event) {
  if (!recording.load()) return;
  const std::lock_guard<std::mutex> guard(lock);
  events += event;
}

bool is_data_file(int fd) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof(target) - 1);
  if (n <= 0) return false;
  const std::string path(target, static_cast<std::size_t>(n));
  return path.size() >= 9 && path.compare(path.size() - 9, 9, "/data.mdb") == 0;
}

// LMDB's two meta pages are the file's first two pages of the system's size.
std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }
bool is_meta(off_t offset) { return offset >= 0 && static_cast<std::size_t>(offset) < 2 * page_size(); }
// LMDB writes a meta page through a descriptor opened with O_DSYNC when it
// syncs it, through its ordinary one when it does not.
bool writes_through(int fd) { return (::fcntl(fd, F_GETFL) & O_DSYNC) == O_DSYNC; }
}  // namespace sync_shim

extern "C" ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) {
  if (sync_shim::recording.load() && sync_shim::is_data_file(fd))
    sync_shim::record(!sync_shim::is_meta(offset) ? 'D' : sync_shim::writes_through(fd) ? 'M' : 'W');
  return static_cast<ssize_t>(::syscall(SYS_pwrite64, fd, data, size, offset));
}

// LMDB writes runs of data pages with writev, never a meta page.
extern "C" ssize_t writev(int fd, const struct iovec* iov, int count) {
  if (sync_shim::recording.load() && sync_shim::is_data_file(fd)) sync_shim::record('D');
  return static_cast<ssize_t>(::syscall(SYS_writev, fd, iov, count));
}

namespace sync_shim {
// The syncs, shown by the seam that stands in front of the system's
// (lmdb_write_faults.h). With the write map LMDB syncs the data pages in use
// (many pages) and a meta page (one page) by msync; an asynchronous msync
// syncs nothing. Only the store maps a file while a migration is recorded.
void record_sync(const test_support::sync_call& call) {
  if (call.fd >= 0) {
    if (recording.load() && is_data_file(call.fd)) record('S');
  } else if (call.flags & MS_SYNC) {
    record(call.length == page_size() ? 'M' : 'S');
  }
}
}  // namespace sync_shim

namespace {

using store_test::built_block;
using store_test::chain_builder;
using store_test::message_of;
using store_test::open_store;
using store_test::scratch_dir;
using store_test::store_probe;

constexpr std::uint64_t NO_SWITCH = ~0ull;

struct chain_case {
  const char* name;
  std::uint64_t blocks;
  std::uint64_t v4_from;   // first height of major version 4, where RingCT outputs begin
  std::uint64_t v10_from;  // first height of major version 10
  bool with_txs;           // RingCT and version-1 transactions beside the miner ones
};

// Batch edges of 1000 and 2000, blocks on both sides of major version 10.
// The genesis block is of major version 1, as the store expects.
const chain_case CHAINS[] = {{"empty", 0, NO_SWITCH, NO_SWITCH, true}, {"one", 1, NO_SWITCH, NO_SWITCH, true},
                             {"b999", 999, 300, 500, true},           {"b1000", 1000, 1, NO_SWITCH, true},
                             {"b1001", 1001, 1, 1, true},             {"b2500", 2500, 700, 1200, true}};
// 2000 transactions: a run stopped after the first batch leaves as many
// split as not.
const chain_case MINER_ONLY = {"b2000", 2000, 1, NO_SWITCH, false};

std::vector<std::string> store_dump_of(const std::string& path) {
  return test_support::run_python_script("lmdb_store_reader.py", {"dump", path});
}

// The digest of what dump_of reads: equal exactly when the dumps are, at a
// fraction of the cost of bringing a whole dump over.
std::string store_digest_of(const std::string& path) {
  return test_support::run_python_script("lmdb_store_reader.py", {"digest", path}).at(0);
}

std::map<std::string, std::string> store_layout_of(const std::string& path) {
  std::map<std::string, std::string> tables;
  for (const std::string& line : test_support::run_python_script("lmdb_store_reader.py", {"layout", path})) {
    const std::size_t space = line.find(' ');
    tables[line.substr(0, space)] = line.substr(space + 1);
  }
  return tables;
}

std::string stored_version(const std::string& path) {
  return test_support::run_python_script("lmdb_store_reader.py", {"property", path, "version"}).at(0);
}

std::string version_hex(std::uint32_t v) {
  static const char* const HEX[] = {"00000000", "01000000", "02000000", "03000000", "04000000", "05000000"};
  return HEX[v];
}

template <typename T>
std::string joined_values(const std::vector<T>& values) {
  std::ostringstream out;
  for (std::size_t i = 0; i < values.size(); ++i) out << (i ? "," : "") << +values[i];
  return out.str();
}

// A store the node built from a chain with RingCT and version-1 transactions,
// miner transactions of both versions, weights on both sides of the bound of
// long-term weights; kept, closed, for the whole test program.
struct fresh_chain {
  std::unique_ptr<open_store> store;
  std::vector<std::string> dump;
  std::string digest;                        // of the dump
  std::map<std::string, std::string> layout;
  std::vector<unsigned> versions;  // major version of each block
  std::vector<std::uint64_t> weights;
};

const fresh_chain& fresh(const chain_case& c) {
  static std::map<std::string, fresh_chain> built;
  fresh_chain& f = built[c.name];
  if (f.store) return f;
  chain_builder builder(test_support::test_seed(std::string("LmdbMigration") + c.name));
  std::vector<built_block> chain;
  std::vector<unsigned> versions;
  std::vector<std::uint64_t> weights;
  crypto::hash prev = crypto::null_hash;
  for (std::uint64_t h = 0; h < c.blocks; ++h) {
    const std::uint8_t major = h >= c.v10_from ? 10 : h >= c.v4_from ? 4 : 1;
    std::vector<nodara::transaction> txs;
    if (c.with_txs && major >= 4 && h % 7 == 3) txs.push_back(builder.rct_tx(1, 2));
    if (c.with_txs && h % 11 == 5) txs.push_back(builder.v1_tx({5000}, {3000, 1000}));
    // RingCT outputs, of miner transactions too, begin with major version 4.
    chain.push_back(builder.block_on(prev, h, std::move(txs), major, major >= 4 ? 2 : 1));
    prev = chain.back().hash;
    versions.push_back(major);
    weights.push_back(1000 + builder.rng()() % 900000);
  }
  // The long-term weights as an independent model of the rule works them out.
  std::vector<std::uint64_t> long_term;
  if (c.blocks) {
    for (const std::string& line : test_support::run_python_script(
             "old_store_writer.py", {"long_term_weights", joined_values(versions), joined_values(weights)}))
      long_term.push_back(std::stoull(line));
  }
  f.store = std::make_unique<open_store>();
  for (std::uint64_t h = 0; h < c.blocks; ++h) {
    (*f.store)->batch_start(1, 0);
    (*f.store)->add_block({chain[h].blk, chain[h].blob}, weights[h], long_term.at(h), 1000 * (h + 1),
                          600000000000ull * (h + 1), chain[h].txs);
    (*f.store)->batch_stop();
  }
  f.store->close();
  f.dump = store_dump_of(f.store->path());
  f.digest = store_digest_of(f.store->path());
  f.layout = store_layout_of(f.store->path());
  f.versions = versions;
  f.weights = weights;
  return f;
}

// Transactions of the chain: the records of txs_pruned in its dump.
std::uint64_t tx_count(const chain_case& c) {
  const std::vector<std::string>& dump = fresh(c).dump;
  auto it = std::find(dump.begin(), dump.end(), "txs_pruned");
  std::uint64_t n = 0;
  if (it != dump.end())
    for (++it; it != dump.end() && it->rfind("  ", 0) == 0; ++it) ++n;
  return n;
}

// Whether the store at `path` holds, record for record, what the node built
// from `c`. The digests decide; only when they differ are the whole dumps
// read, so that the failure shows the records that differ.
void expect_store_of(const chain_case& c, const std::string& path) {
  const fresh_chain& f = fresh(c);
  const std::string digest = store_digest_of(path);
  if (digest == f.digest) return;
  ADD_FAILURE() << "digest " << digest << ", the store the node built has " << f.digest;
  EXPECT_EQ(store_dump_of(path), f.dump);
}

// The chain's store rewritten in the layout of `version` in a scratch folder.
// Version 0 keeps block sizes `size_width` bytes wide.
class old_store {
 public:
  old_store(const chain_case& c, std::uint32_t version, int size_width = 8) : m_path(m_dir.str("lmdb")) {
    test_support::run_python_script("old_store_writer.py", {"write", fresh(c).store->path(), m_path,
                                                            std::to_string(version), std::to_string(size_width)});
  }
  // A byte-for-byte copy of another old store.
  explicit old_store(const old_store& original) : m_path(m_dir.str("lmdb")) {
    boost::filesystem::create_directories(m_path);
    boost::filesystem::copy_file(original.path() + "/data.mdb", m_path + "/data.mdb");
  }
  old_store& operator=(const old_store&) = delete;
  const std::string& path() const { return m_path; }

 private:
  scratch_dir m_dir;
  std::string m_path;
};

// Lets category "global" through at Info level while a test runs.
class global_info_logged {
 public:
  global_info_logged() : m_saved(el::base::categoryRegistry().getCategories()) {
    el::base::categoryRegistry().setCategories("*:WARNING,global:INFO", true);
  }
  ~global_info_logged() { el::base::categoryRegistry().setCategories(m_saved.c_str(), true); }

 private:
  std::string m_saved;
};

// The progress lines in what a migration wrote to standard output, where
// log lines may be written too.
std::string progress_in(const std::string& output) {
  static const std::regex line("[0-9]+ / [0-9]+  \r");
  std::string out;
  for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it) out += it->str();
  return out;
}

// Opens (and so migrates) the store at `path`; answers the text a refusal threw.
std::string open_and_close(const std::string& path, int flags = nodara::DBF_FAST) {
  store_probe db;
  try {
    db.open(path, flags);
  } catch (const std::exception& e) {
    return e.what();
  }
  if (!db.is_open()) return "not open";
  db.close();
  return "";
}

TEST(LmdbMigration, EveryOldLayoutOfEveryChainBecomesTheStoreTheNodeBuilt) {
  const global_info_logged logged;
  for (const chain_case& c : CHAINS) {
    const fresh_chain& f = fresh(c);
    for (std::uint32_t version : {0u, 1u, 2u, 3u, 4u}) {
      const old_store original(c, version);
      for (int flags : {nodara::DBF_FAST, nodara::DBF_FASTEST}) {
        SCOPED_TRACE(std::string(c.name) + " from version " + std::to_string(version) +
                     (flags == nodara::DBF_FASTEST ? " with the write map" : ""));
        old_store old(original);
        ASSERT_EQ(stored_version(old.path()), version_hex(version));
        testing::internal::CaptureStdout();
        const std::string refusal = open_and_close(old.path(), flags);
        const std::string progress = progress_in(testing::internal::GetCapturedStdout());
        ASSERT_EQ(refusal, "");
        expect_store_of(c, old.path());
        EXPECT_EQ(store_layout_of(old.path()), f.layout);
        // Every step writes its progress at the batch edges after the first.
        std::string expected;
        if (version == 0) {
          // Three block phases in batches of 2000, then the transactions by
          // blocks in batches of 1000, each against the number of blocks.
          for (int phase = 0; phase < 3; ++phase)
            for (std::uint64_t i = 2000; i <= c.blocks; i += 2000)
              expected += std::to_string(i) + " / " + std::to_string(c.blocks) + "  \r";
          for (std::uint64_t i = 1000; i <= c.blocks; i += 1000)
            expected += std::to_string(i) + " / " + std::to_string(c.blocks) + "  \r";
        }
        if (version == 1) {
          // The transaction step's total is what is done plus what is left.
          const std::uint64_t txs = tx_count(c);
          for (std::uint64_t i = 1000; i <= txs; i += 1000)
            expected += std::to_string(i) + " / " + std::to_string(txs) + "  \r";
        }
        for (std::uint32_t step = std::max(version, 2u); step < 5; ++step)
          for (std::uint64_t i = 1000; i <= c.blocks; i += 1000)
            expected += std::to_string(i) + " / " + std::to_string(c.blocks) + "  \r";
        EXPECT_EQ(progress, expected);
      }
    }
  }
}

TEST(LmdbMigration, BlockSizesOfFourBytesAreWidened) {
  for (const chain_case& c : {CHAINS[1], CHAINS[5]}) {
    SCOPED_TRACE(c.name);
    old_store old(c, 0, 4);
    ASSERT_EQ(open_and_close(old.path()), "");
    expect_store_of(c, old.path());
  }
}

TEST(LmdbMigration, ProgressIsNotWrittenWhenGlobalInfoIsFiltered) {
  const std::string saved = el::base::categoryRegistry().getCategories();
  el::base::categoryRegistry().setCategories("*:WARNING,global:WARNING", true);
  old_store old(CHAINS[5], 4);
  testing::internal::CaptureStdout();
  const std::string refusal = open_and_close(old.path());
  const std::string progress = progress_in(testing::internal::GetCapturedStdout());
  el::base::categoryRegistry().setCategories(saved.c_str(), true);
  EXPECT_EQ(refusal, "");
  EXPECT_EQ(progress, "");
}

// A store whose map has little room left migrates: the steps grow the map
// between batches as the store does. The open's map is set just above the
// data in use (no growth at the open itself), so the rewriting of every table
// from version 0 cannot fit without growing.
TEST(LmdbMigration, AStoreWithASmallMapGrowsItWhileMigrating) {
  const chain_case& c = CHAINS[5];
  const old_store original(c, 0);
  for (int flags : {nodara::DBF_FAST, nodara::DBF_FASTEST}) {
    SCOPED_TRACE(flags == nodara::DBF_FASTEST ? "write map" : "no write map");
    old_store old(original);
    const std::uint64_t used = boost::filesystem::file_size(old.path() + "/data.mdb");
    // 85% full: below the share at which an open grows the map first.
    nodara::BlockchainLMDB::m_test_open_map_size = (used * 100 / 85 + 4095) / 4096 * 4096;
    std::string log_text;
    std::string refusal;
    {
      test_support::log_capture log;
      refusal = open_and_close(old.path(), flags);
      log_text = log.text();
    }
    nodara::BlockchainLMDB::m_test_open_map_size = 0;
    ASSERT_EQ(refusal, "") << log_text;
    const std::size_t migrating = log_text.find("Migrating blockchain from DB version 0 to 1");
    const std::size_t grown = log_text.find("LMDB Mapsize increased.");
    ASSERT_NE(migrating, std::string::npos) << log_text;
    EXPECT_NE(grown, std::string::npos) << log_text;
    EXPECT_GT(grown, migrating) << "the map grew before the migration began";
    expect_store_of(c, old.path());
  }
}

// A read-only open cannot convert: it leaves the store closed and unchanged
// and tells the operator, in two fatal lines, to run the node once. The
// layouts of versions 0 and 1 lack tables of the current one, which a
// read-only open cannot create.
TEST(LmdbMigration, ReadOnlyOpenOfAnOldStoreChangesNothing) {
  const std::regex fatal_lines(
      "\tF Existing lmdb database needs to be converted, which cannot be done on a read-only database\\.\\n"
      "[^\\n]*\tF Please run kavreld once to convert the database\\.\\n");
  for (std::uint32_t version : {0u, 1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("version " + std::to_string(version));
    old_store old(CHAINS[4], version);
    const std::vector<std::string> before = store_dump_of(old.path());
    std::string log_text;
    {
      test_support::log_capture log;
      EXPECT_EQ(open_and_close(old.path(), nodara::DBF_RDONLY), "not open");
      log_text = log.text();
    }
    EXPECT_EQ(store_dump_of(old.path()), before);
    EXPECT_EQ(stored_version(old.path()), version_hex(version));
    EXPECT_TRUE(std::regex_search(log_text, fatal_lines)) << log_text;
    EXPECT_EQ(log_text.find("Migrating blockchain"), std::string::npos) << log_text;
  }
}

// Raw access to an old store for damaging and repairing it between opens.
class raw_env {
 public:
  explicit raw_env(const std::string& path, unsigned max_tables = 64) {
    if (mdb_env_create(&m_env) || mdb_env_set_maxdbs(m_env, max_tables) ||
        mdb_env_set_mapsize(m_env, std::size_t{1} << 32) || mdb_env_open(m_env, path.c_str(), 0, 0644))
      throw std::runtime_error("raw_env: open " + path);
    if (mdb_txn_begin(m_env, nullptr, 0, &m_txn)) throw std::runtime_error("raw_env: begin");
  }
  ~raw_env() {
    if (m_txn) mdb_txn_abort(m_txn);
    mdb_env_close(m_env);
  }
  MDB_dbi table(const std::string& name, unsigned flags = 0) {
    const bool info = name == "block_info" || name == "block_infn";
    if (info) flags |= MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED;
    if (name == "blocks" || name == "txs" || name.rfind("block_", 0) == 0) flags |= MDB_INTEGERKEY;
    MDB_dbi dbi;
    if (int rc = mdb_dbi_open(m_txn, name.c_str(), flags, &dbi))
      throw std::runtime_error("raw_env: table " + name + ": " + mdb_strerror(rc));
    if (info) mdb_set_dupsort(m_txn, dbi, nodara::lmdb_format::cmp_first_u64);
    return dbi;
  }
  void put(MDB_dbi dbi, std::vector<unsigned char> key, std::vector<unsigned char> value, unsigned flags = 0) {
    MDB_val k{key.size(), key.data()}, v{value.size(), value.data()};
    if (int rc = mdb_put(m_txn, dbi, &k, &v, flags)) throw std::runtime_error(std::string("raw_env: put: ") + mdb_strerror(rc));
  }
  std::vector<unsigned char> get(MDB_dbi dbi, std::vector<unsigned char> key) {
    MDB_val k{key.size(), key.data()}, v;
    if (mdb_get(m_txn, dbi, &k, &v)) throw std::runtime_error("raw_env: get");
    const unsigned char* p = static_cast<const unsigned char*>(v.mv_data);
    return std::vector<unsigned char>(p, p + v.mv_size);
  }
  void del(MDB_dbi dbi, std::vector<unsigned char> key, std::vector<unsigned char> value = {}) {
    MDB_val k{key.size(), key.data()}, v{value.size(), value.data()};
    if (int rc = mdb_del(m_txn, dbi, &k, value.empty() ? nullptr : &v))
      throw std::runtime_error(std::string("raw_env: del: ") + mdb_strerror(rc));
  }
  MDB_txn* txn() { return m_txn; }
  void commit() {
    if (mdb_txn_commit(m_txn)) throw std::runtime_error("raw_env: commit");
    m_txn = nullptr;
  }

 private:
  MDB_env* m_env = nullptr;
  MDB_txn* m_txn = nullptr;
};

std::vector<unsigned char> u64_bytes(std::uint64_t n) {
  std::vector<unsigned char> out(8);
  std::memcpy(out.data(), &n, 8);
  return out;
}

// A record past the top of a version-2 block_info: 72 bytes, its height H.
std::vector<unsigned char> v2_info_at(std::uint64_t height) {
  std::vector<unsigned char> r(72, 0);
  std::memcpy(r.data(), &height, 8);
  return r;
}

using kept_records = std::vector<std::vector<unsigned char>>;

struct refusal_case {
  const char* name;
  std::uint32_t version;
  const char* message;         // the open's refusal begins with it
  const char* moved_table;     // where the batches committed before it lie
  std::uint64_t moved_before;  // and how many records they moved
  void (*damage)(raw_env&, kept_records& kept);
  void (*repair)(raw_env&, const kept_records& kept);
};

const refusal_case REFUSALS[] = {
    {"block_info record above the chain", 2, "Bad height in block_info record", "block_infn", 2000,
     [](raw_env& env, kept_records&) { env.put(env.table("block_info"), u64_bytes(0), v2_info_at(2500)); },
     [](raw_env& env, const kept_records&) {
       env.del(env.table("block_info"), u64_bytes(0), v2_info_at(2500));
     }},
    {"RingCT output above the chain", 2, "Failed to build rct output distribution", "block_infn", 0,
     // Without the top block, its miner transaction's RingCT outputs lie
     // above the chain.
     [](raw_env& env, kept_records& kept) {
       kept.push_back(env.get(env.table("blocks"), u64_bytes(2499)));
       env.del(env.table("blocks"), u64_bytes(2499));
     },
     [](raw_env& env, const kept_records& kept) { env.put(env.table("blocks"), u64_bytes(2499), kept.at(0)); }},
    {"empty block blob before the switch", 3, "Invalid data from m_blocks", "block_infn", 1000,
     [](raw_env& env, kept_records& kept) {
       kept.push_back(env.get(env.table("blocks"), u64_bytes(1100)));
       env.put(env.table("blocks"), u64_bytes(1100), {});
     },
     [](raw_env& env, const kept_records& kept) { env.put(env.table("blocks"), u64_bytes(1100), kept.at(0)); }},
    {"block_diffs shorter than block_coins", 0, "Failed to get a record from block_diffs: MDB_NOTFOUND", "block_info",
     2000,
     [](raw_env& env, kept_records& kept) {
       kept.push_back(env.get(env.table("block_diffs"), u64_bytes(2499)));
       env.del(env.table("block_diffs"), u64_bytes(2499));
     },
     [](raw_env& env, const kept_records& kept) {
       env.put(env.table("block_diffs"), u64_bytes(2499), kept.at(0));
     }},
    {"block size of 3 bytes", 0, "Unexpected record size in block_sizes: 3 bytes, expected 4 or 8", "block_info", 2000,
     [](raw_env& env, kept_records& kept) {
       kept.push_back(env.get(env.table("block_sizes"), u64_bytes(2100)));
       env.put(env.table("block_sizes"), u64_bytes(2100), {1, 2, 3});
     },
     [](raw_env& env, const kept_records& kept) {
       env.put(env.table("block_sizes"), u64_bytes(2100), kept.at(0));
     }},
    {"unparsable transaction blob", 1, "Failed to parse tx from blob retrieved from the db", "txs_pruned", 1000,
     [](raw_env& env, kept_records& kept) {
       kept.push_back(env.get(env.table("txs"), u64_bytes(1500)));
       env.put(env.table("txs"), u64_bytes(1500), {0xff, 0xff, 0xff});
     },
     [](raw_env& env, const kept_records& kept) { env.put(env.table("txs"), u64_bytes(1500), kept.at(0)); }},
    // A gap would leave every transaction after it unsplit behind version 2.
    {"gap in the transaction ids", 1, "Transaction id 1500 is missing from txs", "txs_pruned", 1000,
     [](raw_env& env, kept_records& kept) {
       kept.push_back(env.get(env.table("txs"), u64_bytes(1500)));
       env.del(env.table("txs"), u64_bytes(1500));
     },
     [](raw_env& env, const kept_records& kept) { env.put(env.table("txs"), u64_bytes(1500), kept.at(0)); }},
};

TEST(LmdbMigration, RefusedStoresKeepTheirVersionAndBatchesAndMigrateOnceRight) {
  const chain_case& c = CHAINS[5];
  for (const refusal_case& r : REFUSALS) {
    SCOPED_TRACE(r.name);
    old_store old(c, r.version);
    kept_records kept;
    {
      raw_env env(old.path());
      r.damage(env, kept);
      env.commit();
    }
    const std::string refusal = open_and_close(old.path());
    EXPECT_EQ(refusal.substr(0, std::string(r.message).size()), r.message) << refusal;
    EXPECT_EQ(stored_version(old.path()), version_hex(r.version));
    const auto layout = store_layout_of(old.path());
    const std::string moved = layout.count(r.moved_table) ? layout.at(r.moved_table) : "entries=0 ";
    EXPECT_NE(moved.find("entries=" + std::to_string(r.moved_before) + " "), std::string::npos) << moved;
    {
      raw_env env(old.path());
      r.repair(env, kept);
      env.commit();
    }
    ASSERT_EQ(open_and_close(old.path()), "");
    expect_store_of(c, old.path());
  }
}

// The rename rewrites a table's name inside the page of LMDB's table of
// names; a store whose table of names spans more pages is refused, not
// damaged, with or without the write map.
TEST(LmdbMigration, RenameRefusesATableOfNamesOfMoreThanOnePage) {
  const chain_case& c = CHAINS[4];
  const old_store original(c, 4);
  for (int flags : {nodara::DBF_FAST, nodara::DBF_FASTEST}) {
    SCOPED_TRACE(flags == nodara::DBF_FASTEST ? "write map" : "no write map");
    old_store old(original);
    std::vector<std::string> extra;
    {
      raw_env env(old.path(), 256);
      for (int i = 0; i < 40; ++i) {
        extra.push_back("zz_padding_" + std::to_string(100 + i) + std::string(400, 'p'));
        env.table(extra.back(), MDB_CREATE);
      }
      env.commit();
    }
    const std::string refusal = open_and_close(old.path(), flags);
    EXPECT_NE(refusal.find("Cannot rename block_infn to block_info: LMDB's table of table names spans"),
              std::string::npos)
        << refusal;
    EXPECT_EQ(stored_version(old.path()), version_hex(4));
    {
      raw_env env(old.path(), 256);
      for (const std::string& name : extra) mdb_drop(env.txn(), env.table(name), 1);
      env.commit();
    }
    ASSERT_EQ(open_and_close(old.path(), flags), "");
    expect_store_of(c, old.path());
  }
}

// A run stopped after any commit of a step is finished by the next open, with
// the long-term weights an uninterrupted run gives.
unsigned g_commits = 0;
unsigned g_stop_after = 0;
void stop_at_commit(MDB_env*) {
  if (++g_commits == g_stop_after) throw std::runtime_error("stopped between commits");
}

// Stops the migration of `c` from `version` after each of its commits in
// turn; answers how many commits a whole run makes.
unsigned stop_after_each_commit(const chain_case& c, std::uint32_t version) {
  const old_store original(c, version);
  for (unsigned stop = 1;; ++stop) {
    SCOPED_TRACE(std::string(c.name) + " from version " + std::to_string(version) + ", stopped after commit " +
                 std::to_string(stop));
    old_store old(original);
    g_commits = 0;
    g_stop_after = stop;
    nodara::BlockchainLMDB::m_test_migration_commit_observer = stop_at_commit;
    const std::string refusal = open_and_close(old.path());
    nodara::BlockchainLMDB::m_test_migration_commit_observer = nullptr;
    if (g_commits < stop) {
      EXPECT_EQ(refusal, "");
      return g_commits;
    }
    EXPECT_EQ(refusal, "stopped between commits");
    EXPECT_EQ(open_and_close(old.path()), "");
    expect_store_of(c, old.path());
    if (testing::Test::HasFailure()) return stop;
  }
}

TEST(LmdbMigration, RunStoppedBetweenAnyTwoCommitsIsFinishedByTheNextOpen) {
  // Per block_info step: two batches inside the loop, the last one, the finish.
  EXPECT_EQ(stop_after_each_commit(CHAINS[5], 4), 4u);
  EXPECT_EQ(stop_after_each_commit(CHAINS[5], 3), 8u);
  EXPECT_EQ(stop_after_each_commit(CHAINS[5], 2), 12u);
  const unsigned tx_batches = static_cast<unsigned>(tx_count(CHAINS[5]) / 1000 + 1);
  EXPECT_EQ(stop_after_each_commit(CHAINS[5], 1), 12u + tx_batches);
  EXPECT_EQ(stop_after_each_commit(MINER_ONLY, 1), 12u + 3u);
  stop_after_each_commit(CHAINS[5], 0);
  stop_after_each_commit(CHAINS[3], 0);
}

// A step's commit whose sync of the file fails (EIO, once) ends the upgrade
// like any failed commit, but what the steps before it committed may not be
// on the disk either: the open says that the sync failed, as the store's
// close does, and leaves the store closed. The failure goes with the
// environment: the same store's next open finishes the upgrade.
unsigned g_commits_before_failure = 0;
void fail_sync_after_first_commit(MDB_env* env) {
  if (++g_commits_before_failure == 1) test_support::fail_next_sync(env, EIO);
}

TEST(LmdbMigration, AFailedSyncInAStepIsSaidAndTheNextOpenFinishesTheUpgrade) {
  const chain_case& c = CHAINS[4];
  const old_store old(c, 4);
  store_probe db;
  g_commits_before_failure = 0;
  nodara::BlockchainLMDB::m_test_migration_commit_observer = fail_sync_after_first_commit;
  const std::string refusal = message_of<nodara::DB_ERROR>([&] { db.open(old.path(), nodara::DBF_FAST); });
  nodara::BlockchainLMDB::m_test_migration_commit_observer = nullptr;
  EXPECT_EQ(refusal, "Failed to sync database: a sync of the store's file " + old.path() +
                         "/data.mdb failed while the node ran (Input/output error): what it stored since its last "
                         "good sync may not be on the disk");
  EXPECT_FALSE(db.is_open());
  db.open(old.path(), nodara::DBF_FAST);
  ASSERT_TRUE(db.is_open());
  db.close();
  expect_store_of(c, old.path());
}

// A power cut keeps only what reached the disk, and the store's usual sync
// modes sync at no commit (the write map's asynchronous mode starts a sync
// it does not wait for). An upgrade commits synchronously whatever the mode:
// each of its commits, the open's own first, writes its data pages, syncs
// them and only then writes and syncs the meta page that makes them the
// store's. So the data file sees D... S M for every commit (S M with the
// write map), never a meta page written without a sync, from every old
// version, with and without the write map.
TEST(LmdbMigration, EveryCommitOfAnUpgradeSyncsItsPagesBeforeItsMetaPage) {
  const chain_case& c = CHAINS[5];
  const std::regex commit_by_commit("((D*S)+MC?)+");
  for (std::uint32_t version : {0u, 1u, 2u, 3u, 4u}) {
    const old_store original(c, version);
    for (int flags : {nodara::DBF_FAST, nodara::DBF_FASTEST}) {
      SCOPED_TRACE("version " + std::to_string(version) + (flags == nodara::DBF_FASTEST ? " with the write map" : ""));
      old_store old(original);
      sync_shim::events.clear();
      nodara::BlockchainLMDB::m_test_migration_commit_observer = [](MDB_env*) { sync_shim::record('C'); };
      store_probe db;
      test_support::observe_syncs(sync_shim::record_sync);
      sync_shim::recording = true;
      db.open(old.path(), flags);
      sync_shim::recording = false;
      test_support::observe_syncs(nullptr);
      nodara::BlockchainLMDB::m_test_migration_commit_observer = nullptr;
      ASSERT_TRUE(db.is_open());
      db.close();
      const std::string& events = sync_shim::events;
      // block_info alone is rebuilt in three batches, then renamed.
      EXPECT_GE(std::count(events.begin(), events.end(), 'C'), 4) << events;
      EXPECT_TRUE(std::regex_match(events, commit_by_commit)) << events;
      expect_store_of(c, old.path());
    }
  }
}

// The flags of the environment as the store runs in each sync mode.
constexpr unsigned int MODE_FLAGS = MDB_NOSYNC | MDB_MAPASYNC | MDB_WRITEMAP | MDB_NORDAHEAD;
unsigned int mode_flags_of(MDB_env* env) {
  unsigned int flags = 0;
  EXPECT_EQ(mdb_env_get_flags(env, &flags), 0);
  return flags & MODE_FLAGS;
}

struct sync_mode_case {
  const char* name;
  int db_flags;
  unsigned int env_flags;  // the operator's mode, in LMDB's flags
};
const sync_mode_case SYNC_MODES[] = {
    {"fast", nodara::DBF_FAST, MDB_NOSYNC | MDB_NORDAHEAD},
    {"fastest", nodara::DBF_FASTEST, MDB_NOSYNC | MDB_MAPASYNC | MDB_WRITEMAP | MDB_NORDAHEAD},
    {"safe", nodara::DBF_SAFE, MDB_NORDAHEAD},
};

// The flags each migration commit ran with.
std::vector<unsigned int> g_commit_flags;
void record_commit_flags(MDB_env* env) { g_commit_flags.push_back(mode_flags_of(env)); }

// Every commit of every step runs with MDB_NOSYNC and MDB_MAPASYNC off, the
// write map kept as the operator chose; the store the open hands over runs
// in the operator's mode again.
TEST(LmdbMigration, StepsCommitSynchronouslyAndHandTheOperatorsModeBack) {
  const chain_case& c = CHAINS[4];
  for (std::uint32_t version : {0u, 1u, 2u, 3u, 4u}) {
    const old_store original(c, version);
    for (const sync_mode_case& mode : SYNC_MODES) {
      SCOPED_TRACE("version " + std::to_string(version) + ", " + mode.name);
      old_store old(original);
      g_commit_flags.clear();
      nodara::BlockchainLMDB::m_test_migration_commit_observer = record_commit_flags;
      store_probe db;
      db.open(old.path(), mode.db_flags);
      nodara::BlockchainLMDB::m_test_migration_commit_observer = nullptr;
      ASSERT_TRUE(db.is_open());
      EXPECT_EQ(mode_flags_of(db.m_environment), mode.env_flags);
      db.close();
      // The last step alone: a batch of 1000 blocks, the last one, the version.
      ASSERT_GE(g_commit_flags.size(), 3u);
      for (std::size_t i = 0; i < g_commit_flags.size(); ++i)
        EXPECT_EQ(g_commit_flags[i], mode.env_flags & ~(MDB_NOSYNC | MDB_MAPASYNC)) << "commit " << i + 1;
    }
  }
}

// A step that throws hands the operator's mode back too: one that refuses
// the first record it reads (a store already of the current layout), and
// one stopped after its first commit (an empty one).
TEST(LmdbMigration, AFailingStepHandsTheOperatorsModeBack) {
  struct failing_step {
    const char* name;
    const chain_case& chain;
    void (*observer)(MDB_env*);
    const char* message;  // the failure begins with it
  };
  const failing_step steps[] = {
      {"record of another layout", CHAINS[2], record_commit_flags, "Unexpected record size in block_info: 96 bytes"},
      {"stopped after its first commit", CHAINS[0],
       [](MDB_env* env) {
         record_commit_flags(env);
         throw std::runtime_error("stopped between commits");
       },
       "stopped between commits"},
  };
  for (const failing_step& step : steps) {
    for (const sync_mode_case& mode : SYNC_MODES) {
      SCOPED_TRACE(std::string(step.name) + ", " + mode.name);
      store_test::scratch_dir dir;
      boost::filesystem::create_directories(dir.str("lmdb"));
      boost::filesystem::copy_file(fresh(step.chain).store->path() + "/data.mdb", dir.str("lmdb/data.mdb"));
      store_probe db;
      db.open(dir.str("lmdb"), mode.db_flags);
      ASSERT_TRUE(db.is_open());
      g_commit_flags.clear();
      nodara::BlockchainLMDB::m_test_migration_commit_observer = step.observer;
      const std::string failure = message_of<std::exception>([&] { db.migrate(4); });
      nodara::BlockchainLMDB::m_test_migration_commit_observer = nullptr;
      EXPECT_EQ(failure.rfind(step.message, 0), 0u) << failure;
      for (unsigned int flags : g_commit_flags) EXPECT_EQ(flags, mode.env_flags & ~(MDB_NOSYNC | MDB_MAPASYNC));
      EXPECT_EQ(mode_flags_of(db.m_environment), mode.env_flags);
      db.close();
    }
  }
}

// With a window of 50 long-term weights (the store's 100,000 would need a
// chain that long), a version-3 store gains the long-term weights the model
// gives: only the newest 50 bound the next, also in a run that continues
// one stopped after any commit of the step, which refills its window from the
// newest weights already moved.
TEST(LmdbMigration, LongTermWeightsTakeOnlyTheNewestWindowAlsoWhenResumed) {
  const chain_case& c = CHAINS[5];
  const fresh_chain& f = fresh(c);
  constexpr std::size_t WINDOW = 50;
  std::vector<std::uint64_t> model;
  for (const std::string& line :
       test_support::run_python_script("old_store_writer.py", {"long_term_weights", joined_values(f.versions),
                                                               joined_values(f.weights), std::to_string(WINDOW)}))
    model.push_back(std::stoull(line));
  ASSERT_EQ(model.size(), c.blocks);
  struct window_seam {
    window_seam() { nodara::BlockchainLMDB::m_test_long_term_window = WINDOW; }
    ~window_seam() { nodara::BlockchainLMDB::m_test_long_term_window = 0; }
  } const seam;
  const old_store original(c, 3);
  // 0: uninterrupted; 1 to 3: after each batch of the step from 3 to 4.
  for (unsigned stop = 0; stop <= 3; ++stop) {
    SCOPED_TRACE("stopped after commit " + std::to_string(stop));
    old_store old(original);
    if (stop) {
      g_commits = 0;
      g_stop_after = stop;
      nodara::BlockchainLMDB::m_test_migration_commit_observer = stop_at_commit;
      const std::string refusal = open_and_close(old.path());
      nodara::BlockchainLMDB::m_test_migration_commit_observer = nullptr;
      ASSERT_EQ(refusal, "stopped between commits");
      ASSERT_EQ(stored_version(old.path()), version_hex(3));
    }
    store_probe db;
    db.open(old.path(), nodara::DBF_FAST);
    ASSERT_TRUE(db.is_open());
    EXPECT_EQ(db.get_long_term_block_weights(0, c.blocks), model);
    db.close();
  }
  // The chain is one where the window matters: the store's own window gives
  // other weights.
  std::vector<std::uint64_t> whole;
  for (const std::string& line : test_support::run_python_script(
           "old_store_writer.py", {"long_term_weights", joined_values(f.versions), joined_values(f.weights)}))
    whole.push_back(std::stoull(line));
  EXPECT_NE(model, whole);
}

// A child process migrating is killed with SIGKILL at random moments and
// exactly after each commit; the next open always finishes the job.
// Without `kill_after_commit`, the kill comes at a random moment within
// `span` from the start.
void migrate_in_child(const std::string& path, unsigned kill_after_commit, std::mt19937_64& rng,
                      std::chrono::microseconds span) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (kill_after_commit) {
      g_commits = 0;
      g_stop_after = kill_after_commit;
      nodara::BlockchainLMDB::m_test_migration_commit_observer = [](MDB_env*) {
        if (++g_commits == g_stop_after) ::raise(SIGKILL);
      };
    }
    store_probe db;
    try {
      db.open(path, nodara::DBF_FAST);
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(db.is_open() ? 0 : 3);
  }
  if (!kill_after_commit) {
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % static_cast<std::uint64_t>(span.count() + 1)));
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
}

TEST(LmdbMigration, KilledMigrationsAreFinishedByTheNextOpen) {
  const chain_case& c = CHAINS[5];
  const unsigned tx_batches = static_cast<unsigned>(tx_count(c) / 1000 + 1);
  std::mt19937_64 rng = test_support::seeded_rng("LmdbMigrationKill");
  for (std::uint32_t version : {0u, 1u, 2u, 3u, 4u}) {
    // Version 0 adds: two batches and a finish in each of phases 1 and 3, two
    // batches in phase 2, nine deletions and the re-creation of phase 4, the
    // opening commit, three batches and the finish of phase 5.
    const unsigned commits =
        4 * (5 - std::max(version, 2u)) + (version <= 1 ? tx_batches : 0) + (version == 0 ? 3 + 2 + 3 + 9 + 4 : 0);
    // Random kills fall within the time a whole run takes here.
    const old_store original(c, version);
    std::chrono::microseconds span;
    {
      old_store old(original);
      const auto start = std::chrono::steady_clock::now();
      ASSERT_EQ(open_and_close(old.path()), "");
      span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    }
    for (unsigned trial = 0; trial < 50 + commits; ++trial) {
      const unsigned at_commit = trial < commits ? trial + 1 : 0;
      SCOPED_TRACE("from version " + std::to_string(version) + ", trial " + std::to_string(trial));
      old_store old(original);
      migrate_in_child(old.path(), at_commit, rng, span);
      ASSERT_EQ(open_and_close(old.path()), "");
      expect_store_of(c, old.path());
    }
  }
}

}  // namespace
