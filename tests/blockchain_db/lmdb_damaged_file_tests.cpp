// A data file damaged on disk (cut short, cut and padded back with zeros, or
// with bytes of its header pages changed) is refused at open with an error
// naming the file and what is wrong, before LMDB maps it, and is left exactly
// as it was. LMDB itself faults on such files (SIGBUS on a page the file no
// longer holds), which the trials show in a child process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "support/python_oracle.h"
#include "support/scratch_files.h"
#include "support/seeded_random.h"

namespace {

namespace fs = boost::filesystem;
using store_test::built_block;
using store_test::scratch_dir;
using store_test::store_probe;

constexpr std::uint64_t CHAIN_LENGTH = 60;
const std::string TRAILER = "; it was not opened and was left unchanged";

using test_support::read_file;
using test_support::write_file;

std::uint64_t u64_at(const std::string& bytes, std::size_t at) {
  std::uint64_t v;
  std::memcpy(&v, bytes.data() + at, sizeof(v));
  return v;
}

// A sound store written once for every trial: the bytes of its data file, its
// blocks, and the pages the cuts aim at.
struct sound_store {
  std::vector<built_block> blocks;
  std::string bytes;
  std::uint64_t page_size = 0;
  std::uint64_t last_page = 0;
  std::uint64_t catalogue_page = 0;  // root of the table catalogue
  std::uint64_t table_page = 0;      // a page holding a block's record, mid-chain
};

sound_store make_sound_store() {
  sound_store s;
  store_test::chain_builder builder(test_support::test_seed("LmdbDamagedFile"));
  s.blocks = builder.chain_of_transfers(CHAIN_LENGTH, 2, 2, 4);
  scratch_dir dir;
  const std::string path = dir.str("lmdb");
  {
    store_probe db;
    db.open(path, nodara::DBF_FAST);
    store_test::version_recorder hf(db);
    db.set_hard_fork(&hf);
    for (std::uint64_t h = 0; h < CHAIN_LENGTH; h += 3) {
      db.batch_start(3, 0);
      for (std::uint64_t i = h; i < h + 3; ++i)
        db.add_block({s.blocks[i].blk, s.blocks[i].blob}, 1000, 1000, 1000, 1, s.blocks[i].txs);
      db.batch_stop();
    }
    db.close();
  }
  s.bytes = read_file(path + "/data.mdb");

  // Page size and last page as LMDB itself reports them.
  const std::vector<std::string> geometry =
      test_support::run_python_script("lmdb_store_reader.py", {"geometry", path});
  std::istringstream in(geometry.at(0));
  std::uint64_t txnid = 0;
  in >> s.page_size >> s.last_page >> txnid;
  if (s.bytes.size() != (s.last_page + 1) * s.page_size) throw std::runtime_error("unexpected data file size");

  // The catalogue's root, read from the newer header page (transaction id at
  // 144, catalogue root at 128) and confirmed by the table names it holds.
  const std::size_t newer = u64_at(s.bytes, 144) == txnid ? 0 : s.page_size;
  if (u64_at(s.bytes, newer + 144) != txnid) throw std::runtime_error("no header page of the last transaction");
  s.catalogue_page = u64_at(s.bytes, newer + 128);
  const std::string catalogue = s.bytes.substr(s.catalogue_page * s.page_size, s.page_size);
  for (const char* table : {"blocks", "properties", "txpool_meta", "hf_versions"})
    if (catalogue.find(table) == std::string::npos) throw std::runtime_error("catalogue page without table names");

  // The page holding the middle block's blob.
  const std::string& blob = s.blocks[CHAIN_LENGTH / 2].blob;
  s.table_page = s.bytes.find(blob.substr(0, 64)) / s.page_size;
  if (s.table_page < 2 || s.table_page + 3 > s.last_page) throw std::runtime_error("block record not mid-file");
  return s;
}

const sound_store& sound() {
  static const sound_store s = make_sound_store();
  return s;
}

const int OPEN_MODES[] = {nodara::DBF_SAFE, nodara::DBF_FAST, nodara::DBF_FASTEST, nodara::DBF_RDONLY};

// The LMDB environment flags the store opens each mode with.
unsigned int env_flags_of(int mode) {
  switch (mode) {
    case nodara::DBF_RDONLY: return MDB_RDONLY;
    case nodara::DBF_FASTEST: return MDB_NOSYNC | MDB_WRITEMAP | MDB_MAPASYNC | MDB_NORDAHEAD;
    case nodara::DBF_FAST: return MDB_NOSYNC | MDB_NORDAHEAD;
    default: return MDB_NORDAHEAD;
  }
}

// Runs `body` in a child process and answers its wait status, so that a
// fault kills the child, not the test program. The child takes the faults'
// default actions back from any handler the runtime installed (a sanitizer's
// turns a fault into an exit), so that it dies of the signal itself.
int in_child(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGBUS, SIG_DFL);
    ::signal(SIGSEGV, SIG_DFL);
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

// What opening the store does in LMDB, without the store's check of the file
// first: the environment, the tables, the version record, and for a writable
// store a committed write. Answers an LMDB error code; a fault kills it.
int lmdb_open_unchecked(const std::string& dir, int mode) {
  MDB_env* env;
  mdb_env_create(&env);
  mdb_env_set_maxdbs(env, 32);
  if (int rc = mdb_env_open(env, dir.c_str(), env_flags_of(mode), 0644)) return 1 + (rc & 0x3f);
  const bool read_only = mode == nodara::DBF_RDONLY;
  MDB_txn* txn;
  if (mdb_txn_begin(env, nullptr, read_only ? MDB_RDONLY : 0, &txn)) return 70;
  MDB_dbi blocks, properties, dropped;
  if (mdb_dbi_open(txn, "blocks", 0, &blocks) || mdb_dbi_open(txn, "properties", 0, &properties)) return 71;
  char name[] = "version";
  MDB_val key{sizeof(name), name};
  MDB_val value;
  mdb_get(txn, properties, &key, &value);
  if (!read_only) {
    if (mdb_dbi_open(txn, "hf_starting_heights", MDB_CREATE, &dropped)) return 72;
    mdb_drop(txn, dropped, 1);
  }
  if (mdb_txn_commit(txn)) return 73;
  mdb_env_close(env);
  return 0;
}

// A store directory holding only the given data file (no lock file, so that
// one written by the open would show).
struct damaged_store {
  scratch_dir dir;
  std::string path = dir.str("lmdb");
  std::string data_file = path + "/data.mdb";
  explicit damaged_store(const std::string& bytes, const fs::path& base = fs::temp_directory_path()) : dir(base) {
    fs::create_directories(path);
    write_file(data_file, bytes);
  }
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
    return names;
  }
};

// Opens the store in `mode` and expects the refusal `expected` (the whole
// text when it ends the refusal's fixed trailer, else its start after the
// file's name), with the directory and file exactly as before.
void expect_refused(const damaged_store& store, int mode, const std::string& expected) {
  const std::string before = read_file(store.data_file);
  store_probe db;
  const std::string message =
      store_test::message_of<nodara::DB_OPEN_FAILURE>([&] { db.open(store.path, mode); });
  EXPECT_FALSE(db.is_open());
  const std::string head = "The database file " + store.data_file + " " + expected;
  EXPECT_EQ(message.substr(0, head.size()), head) << message;
  EXPECT_TRUE(message.size() >= TRAILER.size() && message.substr(message.size() - TRAILER.size()) == TRAILER)
      << message;
  EXPECT_EQ(read_file(store.data_file), before) << "the open changed the file";
  EXPECT_EQ(store.listing(), std::vector<std::string>{"data.mdb"}) << "the open wrote beside the file";
}

struct cut {
  const char* where;
  std::uint64_t length;
  bool faults;  // an unchecked writable open in the safe and fast modes dies
};

std::vector<cut> cuts() {
  const sound_store& s = sound();
  const std::uint64_t p = s.page_size;
  return {
      {"empty file", 0, false},
      {"inside the first header page", 100, false},
      {"inside the second header page", p + 100, false},
      {"after the header pages", 2 * p, true},
      {"inside the catalogue", s.catalogue_page * p + 40, false},
      {"in the middle of a table", s.table_page * p + p / 2, true},
      {"one page short", s.bytes.size() - p, true},
      {"one byte short", s.bytes.size() - 1, false},
  };
}

std::string cut_short_text(std::uint64_t length) {
  const sound_store& s = sound();
  if (length < 152) return "is cut short inside its header: it holds " + std::to_string(length) +
                           " bytes, and header page 0 needs 152";
  if (length < s.page_size + 152)
    return "is cut short inside its header: it holds " + std::to_string(length) + " bytes, and header page 1 needs " +
           std::to_string(s.page_size + 152);
  return "is cut short: it holds " + std::to_string(length) + " bytes, but its header names " +
         std::to_string(s.last_page + 1) + " pages of " + std::to_string(s.page_size) + " bytes (" +
         std::to_string(s.bytes.size()) + " bytes)" + TRAILER;
}

TEST(LmdbDamagedFile, SoundStoreOpensInEveryMode) {
  for (int mode : OPEN_MODES) {
    damaged_store store(sound().bytes);
    store_probe db;
    db.open(store.path, mode);
    ASSERT_TRUE(db.is_open()) << mode;
    EXPECT_EQ(db.height(), CHAIN_LENGTH);
    EXPECT_EQ(db.get_block_hash_from_height(CHAIN_LENGTH - 1), sound().blocks.back().hash);
    db.close();
    // A writable map grows the file ahead of use; that file is sound too.
    store_probe again;
    again.open(store.path, nodara::DBF_RDONLY);
    EXPECT_TRUE(again.is_open()) << mode;
  }
}

TEST(LmdbDamagedFile, FileCutShortIsRefusedWhereLmdbFaults) {
  const sound_store& s = sound();
  for (const cut& c : cuts()) {
    SCOPED_TRACE(c.where);
    const std::string bytes = s.bytes.substr(0, c.length);
    for (int mode : OPEN_MODES) {
      SCOPED_TRACE("mode " + std::to_string(mode));
      {
        // Unchecked, LMDB maps the short file and faults, refuses it, or (in
        // the fastest mode) pads it with zeros and reads those.
        damaged_store store(bytes);
        const int status = in_child([&] { return lmdb_open_unchecked(store.path, mode); });
        if (WIFSIGNALED(status)) {
          EXPECT_EQ(WTERMSIG(status), SIGBUS);
        }
        if (c.faults && (mode == nodara::DBF_SAFE || mode == nodara::DBF_FAST)) {
          EXPECT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        }
      }
      damaged_store store(bytes);
      expect_refused(store, mode, cut_short_text(c.length));
    }
  }
}

TEST(LmdbDamagedFile, FileCutAndPaddedWithZerosIsRefused) {
  const sound_store& s = sound();
  for (const cut& c : cuts()) {
    if (c.length < 2 * s.page_size) continue;  // zeroed header pages: not LMDB files at all
    SCOPED_TRACE(c.where);
    std::string padded = s.bytes.substr(0, c.length);
    padded.resize(s.bytes.size(), '\0');
    if (padded == s.bytes) continue;  // the cut removed only zeros
    for (const bool sparse : {false, true}) {
      damaged_store store(s.bytes.substr(0, c.length));
      if (sparse)
        fs::resize_file(store.data_file, s.bytes.size());
      else
        write_file(store.data_file, padded);
      for (int mode : OPEN_MODES) expect_refused(store, mode, "is damaged: ");
    }
  }
}

TEST(LmdbDamagedFile, ZeroedHeaderPagesAreRefused) {
  const sound_store& s = sound();
  for (std::uint64_t page : {0, 1}) {
    std::string bytes = s.bytes;
    std::memset(&bytes[page * s.page_size], 0, s.page_size);
    damaged_store store(bytes);
    for (int mode : OPEN_MODES)
      expect_refused(store, mode, "has a damaged header: header page " + std::to_string(page) + " is not an LMDB header");
  }
}

TEST(LmdbDamagedFile, DataFileThatIsNoFileIsRefused) {
  scratch_dir dir;
  const std::string path = dir.str("lmdb");
  fs::create_directories(path + "/data.mdb");
  store_probe db;
  EXPECT_EQ(store_test::message_of<nodara::DB_OPEN_FAILURE>([&] { db.open(path, nodara::DBF_FAST); }),
            "The database file " + path + "/data.mdb is not a regular file" + TRAILER);
  scratch_dir pipe_dir;
  const std::string pipe_path = pipe_dir.str("lmdb");
  fs::create_directories(pipe_path);
  ASSERT_EQ(::mkfifo((pipe_path + "/data.mdb").c_str(), 0644), 0);
  store_probe pipe_db;
  EXPECT_EQ(store_test::message_of<nodara::DB_OPEN_FAILURE>([&] { pipe_db.open(pipe_path, nodara::DBF_RDONLY); }),
            "The database file " + pipe_path + "/data.mdb is not a regular file" + TRAILER);
}

// The free-page list must name no page twice and no page the snapshot still
// uses: LMDB hands free pages out to the next write, which would overwrite a
// live page (or stop on LMDB's own assertion when it copies that very page).
// The rows change one page number in the list's first record, a leaf page
// read straight from the layout: node offset after the 16-byte page header,
// node header of 8 bytes, an 8-byte key, then the count and the page numbers.
TEST(LmdbDamagedFile, FreeListNamingALiveOrRepeatedPageIsRefused) {
  const sound_store& s = sound();
  const std::size_t newer = u64_at(s.bytes, 144) > u64_at(s.bytes, s.page_size + 144) ? 0 : s.page_size;
  const std::uint64_t free_root = u64_at(s.bytes, newer + 80);
  ASSERT_NE(free_root, ~std::uint64_t{0}) << "the sound store frees no pages";
  std::uint16_t depth, node_at, node_flags;
  std::memcpy(&depth, &s.bytes[newer + 46], 2);
  ASSERT_EQ(depth, 1);
  const std::size_t page_at = free_root * s.page_size;
  std::memcpy(&node_at, &s.bytes[page_at + 16], 2);
  std::memcpy(&node_flags, &s.bytes[page_at + node_at + 4], 2);
  ASSERT_EQ(node_flags, 0) << "the first record lies in overflow pages";
  const std::size_t record_at = page_at + node_at + 8 + 8;
  ASSERT_GE(u64_at(s.bytes, record_at), 2u) << "the first record names fewer than two pages";
  const std::uint64_t first_free = u64_at(s.bytes, record_at + 8);

  struct row {
    const char* what;
    std::size_t entry;  // which page number of the record to change
    std::uint64_t page;
    std::string refusal;
  };
  const std::string list = "is damaged: the list of free pages names page ";
  const row rows[] = {
      {"the catalogue's root", 1, s.catalogue_page, list + std::to_string(s.catalogue_page) + ", which holds a live page"},
      {"the list's own page", 1, free_root, list + std::to_string(free_root) + ", which holds a live page"},
      {"a page named twice", 2, first_free, list + std::to_string(first_free) + " twice"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::string bytes = s.bytes;
    std::memcpy(&bytes[record_at + 8 * r.entry], &r.page, 8);
    damaged_store store(bytes);
    for (int mode : OPEN_MODES) expect_refused(store, mode, r.refusal + TRAILER);
  }
}

// Every byte of both header pages changed three ways: the open either refuses
// the file, leaving it unchanged, or opens a store whose every block reads
// back; it never faults. (Run in this process: the check keeps every case
// safe, and a fault would end the program with this test's name.) A changed
// root of the free-page list that lands on an older copy of the list is the
// case that names live pages free; the table below pins it down.
TEST(LmdbDamagedFile, ChangedHeaderBytesNeverCrashTheOpen) {
  const sound_store& s = sound();
  // About a thousand stores are opened and closed, each close syncing: in
  // memory where the machine has a memory file system, the syncs cost nothing.
  boost::system::error_code ec;
  const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  const std::function<std::uint8_t(std::uint8_t)> changes[] = {
      [](std::uint8_t b) { return static_cast<std::uint8_t>(b ^ 0x01); },
      [](std::uint8_t b) { return static_cast<std::uint8_t>(b ^ 0x40); },
      [](std::uint8_t) { return std::uint8_t{0xff}; },
  };
  int refused = 0;
  for (std::uint64_t page : {0, 1}) {
    for (std::size_t at = 0; at < 152; ++at) {
      for (const auto& change : changes) {
        std::string bytes = s.bytes;
        char& b = bytes[page * s.page_size + at];
        b = static_cast<char>(change(static_cast<std::uint8_t>(b)));
        if (bytes == s.bytes) continue;
        for (int mode : {nodara::DBF_FAST, nodara::DBF_RDONLY}) {
          SCOPED_TRACE("page " + std::to_string(page) + " byte " + std::to_string(at) + " mode " + std::to_string(mode));
          damaged_store store(bytes, base);
          store_probe db;
          try {
            db.open(store.path, mode);
          } catch (const nodara::DB_OPEN_FAILURE&) {
            ++refused;
            ASSERT_EQ(read_file(store.data_file), bytes) << "a refused file was changed";
            continue;
          } catch (const nodara::DB_ERROR&) {
            continue;  // LMDB refused the file itself
          }
          if (!db.is_open()) continue;  // refused by the format version check
          for (std::uint64_t h = 0; h < db.height(); ++h)
            ASSERT_EQ(db.get_block_blob_from_height(h), s.blocks[h].blob) << h;
        }
      }
    }
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
