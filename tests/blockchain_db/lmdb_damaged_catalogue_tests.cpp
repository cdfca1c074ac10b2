// A store whose catalogue of tables, format version or block tables were
// damaged is refused at open before anything is created or written: a table
// it lacks would otherwise be made anew, empty, beside the chain's records,
// and a store whose catalogue cannot be read would be taken for a new one and
// given a new chain. The stores here are sound stores damaged on disk: a
// table dropped or a block record deleted by Debian's python3-lmdb, a table's
// name or the catalogue's root changed in the file's bytes.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "support/scratch_files.h"
#include "support/seeded_random.h"

// Named, not anonymous: the store tests compile in one batch.
namespace damaged_catalogue_test {

namespace fs = boost::filesystem;
using store_test::built_block;
using store_test::value_at;
using test_support::read_file;
using store_test::scratch_dir;
using store_test::store_probe;
using test_support::write_file;

constexpr std::uint64_t CHAIN_LENGTH = 12;
// Header (meta) page fields: the catalogue tree's depth and root, and the
// transaction id that tells the newer of the two pages.
constexpr std::size_t META_CATALOGUE_DEPTH_AT = 94;
constexpr std::size_t META_CATALOGUE_ROOT_AT = 128;
constexpr std::size_t META_TXNID_AT = 144;

// A sound store of this layout, closed, and its data file's bytes.
struct sound_store {
  std::vector<built_block> blocks;
  std::string bytes;
  std::uint64_t page_size = 0;
  std::uint64_t last_page = 0;
  std::size_t newer_meta = 0;  // offset of the header page of the last transaction
};

sound_store make_sound_store() {
  sound_store s;
  store_test::chain_builder builder(test_support::test_seed("LmdbDamagedCatalogue"));
  s.blocks = builder.chain_of_transfers(CHAIN_LENGTH, 1, 2, 4);
  {
    store_test::open_store store(nodara::DBF_FAST);
    for (const built_block& b : s.blocks) store.add(b);
    store.close();
    s.bytes = read_file(store.path() + "/data.mdb");
    std::uint64_t txnid = 0;
    std::istringstream(test_support::run_python_script("lmdb_store_reader.py", {"geometry", store.path()}).at(0)) >>
        s.page_size >> s.last_page >> txnid;
    s.newer_meta = value_at<std::uint64_t>(s.bytes, META_TXNID_AT) == txnid ? 0 : s.page_size;
  }
  return s;
}

const sound_store& sound() {
  static const sound_store s = make_sound_store();
  return s;
}

// A store directory holding the given data file.
struct store_copy {
  scratch_dir dir;
  std::string path = dir.str("lmdb");
  std::string data_file = path + "/data.mdb";
  explicit store_copy(const std::string& bytes) {
    fs::create_directories(path);
    write_file(data_file, bytes);
  }
};

// The sound store's bytes after Debian's python3-lmdb did `what` to `table`
// (lmdb_store_damage.py).
std::string damaged_by_python(const char* what, const char* table) {
  store_copy copy(sound().bytes);
  test_support::run_python_script("lmdb_store_damage.py", {what, copy.path, table});
  return read_file(copy.data_file);
}

const std::string TRAILER = "; it was not opened and was left unchanged";

// Opens the copy in `mode`: refused with "damaged: " + `damage`, the file's
// bytes as they were.
void expect_refused(const store_copy& copy, int mode, const std::string& damage) {
  const std::string before = read_file(copy.data_file);
  store_probe db;
  const std::string message = store_test::message_of<nodara::DB_OPEN_FAILURE>([&] { db.open(copy.path, mode); });
  EXPECT_FALSE(db.is_open());
  EXPECT_EQ(message, "The database in " + copy.path + " is damaged: " + damage + TRAILER);
  EXPECT_TRUE(read_file(copy.data_file) == before) << "the refused open changed the file";
}

void expect_opens_whole(const store_copy& copy, int mode) {
  store_probe db;
  db.open(copy.path, mode);
  ASSERT_TRUE(db.is_open());
  EXPECT_EQ(db.height(), CHAIN_LENGTH);
  EXPECT_EQ(db.get_block_hash_from_height(CHAIN_LENGTH - 1), sound().blocks.back().hash);
}

const int MODES[] = {nodara::DBF_FAST, nodara::DBF_FASTEST, nodara::DBF_RDONLY};

// A sound store opens, and its open writes nothing (the fastest mode's
// writable map grows the file to the map's size, with zeros).
TEST(LmdbDamagedCatalogue, SoundStoreOpensUnchanged) {
  for (int mode : MODES) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    store_copy copy(sound().bytes);
    expect_opens_whole(copy, mode);
    if (mode != nodara::DBF_FASTEST) {
      EXPECT_TRUE(read_file(copy.data_file) == sound().bytes) << "the open wrote";
    }
  }
}

// Each table of the layout dropped from the catalogue. The old "txs" may be
// missing (a writable open makes it again, a read-only one cannot); the tip
// table is one the read-only open does not use; "properties" gone takes the
// version with it, and a store without a version that holds blocks is one
// this build does not take.
TEST(LmdbDamagedCatalogue, StoreLackingATableIsRefusedAsDamaged) {
  enum class outcome { refused, opens, incompatible, not_made_read_only };
  struct row {
    const char* table;
    outcome writable, read_only;
  };
  const row rows[] = {
      {"blocks", outcome::refused, outcome::refused},
      {"block_info", outcome::refused, outcome::refused},
      {"block_heights", outcome::refused, outcome::refused},
      {"txs", outcome::opens, outcome::not_made_read_only},
      {"txs_pruned", outcome::refused, outcome::refused},
      {"txs_prunable", outcome::refused, outcome::refused},
      {"txs_prunable_hash", outcome::refused, outcome::refused},
      {"txs_prunable_tip", outcome::refused, outcome::opens},
      {"tx_indices", outcome::refused, outcome::refused},
      {"tx_outputs", outcome::refused, outcome::refused},
      {"output_txs", outcome::refused, outcome::refused},
      {"output_amounts", outcome::refused, outcome::refused},
      {"spent_keys", outcome::refused, outcome::refused},
      {"txpool_meta", outcome::refused, outcome::refused},
      {"txpool_blob", outcome::refused, outcome::refused},
      {"alt_blocks", outcome::refused, outcome::refused},
      {"hf_versions", outcome::refused, outcome::refused},
      {"properties", outcome::incompatible, outcome::incompatible},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.table);
    const std::string damaged = damaged_by_python("drop", r.table);
    for (int mode : MODES) {
      SCOPED_TRACE("mode " + std::to_string(mode));
      const outcome expected = mode == nodara::DBF_RDONLY ? r.read_only : r.writable;
      store_copy copy(damaged);
      if (expected == outcome::opens) {
        expect_opens_whole(copy, mode);
      } else if (expected == outcome::refused) {
        expect_refused(copy, mode, std::string("its catalogue of tables has no table \"") + r.table + "\"");
      } else if (expected == outcome::incompatible) {
        test_support::log_capture log;
        store_probe db;
        db.open(copy.path, mode);
        EXPECT_FALSE(db.is_open());
        EXPECT_TRUE(log.contains("Existing lmdb database is incompatible with this version.")) << log.text();
        EXPECT_TRUE(read_file(copy.data_file) == damaged) << "the refused open changed the file";
      } else {
        store_probe db;
        EXPECT_EQ(store_test::message_of<nodara::DB_OPEN_FAILURE>([&] { db.open(copy.path, mode); }).substr(0, 35),
                  "Failed to open db handle for m_txs ");
      }
    }
  }
}

// A table's name changed in the catalogue's page (one letter, so that the
// names stay in LMDB's order): the table is missing under its own name.
TEST(LmdbDamagedCatalogue, TableWhoseNameChangedIsRefusedAsMissing) {
  const sound_store& s = sound();
  const std::uint64_t root = value_at<std::uint64_t>(s.bytes, s.newer_meta + META_CATALOGUE_ROOT_AT);
  ASSERT_EQ(value_at<std::uint16_t>(s.bytes, s.newer_meta + META_CATALOGUE_DEPTH_AT), 1) << "catalogue of one page";
  const std::string page = s.bytes.substr(root * s.page_size, s.page_size);
  struct row {
    const char* table;
    const char* changed;  // sorts where the table's name sorts
  };
  const row rows[] = {
      {"blocks", "blockt"},
      {"txs_pruned", "txs_prunee"},
      {"tx_indices", "tx_indicet"},
      {"output_amounts", "output_amountt"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.table);
    // The name as a node's key: key size (2 bytes) then the name.
    const std::string name = r.table;
    const std::uint16_t size = static_cast<std::uint16_t>(name.size());
    const std::string key = std::string(reinterpret_cast<const char*>(&size), 2) + name;
    const std::size_t at = page.find(key);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(page.find(key, at + 1), std::string::npos);
    std::string bytes = s.bytes;
    bytes.replace(root * s.page_size + at + 2, name.size(), r.changed);
    for (int mode : MODES) {
      SCOPED_TRACE("mode " + std::to_string(mode));
      store_copy copy(bytes);
      expect_refused(copy, mode, std::string("its catalogue of tables has no table \"") + r.table + "\"");
    }
  }
}

// The catalogue's root in the header moved to another live leaf page of the
// file, the root of the blocks table: LMDB then finds no table at all, which
// looked like a new store, given a genesis block over the old chain.
TEST(LmdbDamagedCatalogue, CatalogueRootOnAWrongPageIsRefused) {
  const sound_store& s = sound();
  const std::uint64_t root = value_at<std::uint64_t>(s.bytes, s.newer_meta + META_CATALOGUE_ROOT_AT);
  const std::string page = s.bytes.substr(root * s.page_size, s.page_size);
  // The blocks table's record in the catalogue: after its name, depth at 6 and
  // root at 40 of the 48-byte tree record.
  const std::string key = std::string("\x06\x00", 2) + "blocks";
  const std::size_t record = page.find(key) + key.size();
  ASSERT_NE(page.find(key), std::string::npos);
  ASSERT_EQ(value_at<std::uint16_t>(page, record + 6), 1) << "blocks table of one page";
  const std::uint64_t leaf = value_at<std::uint64_t>(page, record + 40);
  std::string bytes = s.bytes;
  std::memcpy(&bytes[s.newer_meta + META_CATALOGUE_ROOT_AT], &leaf, sizeof(leaf));
  for (int mode : MODES) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    store_copy copy(bytes);
    expect_refused(copy, mode,
                   "it has no format version, yet " + std::to_string(s.last_page + 1) +
                       " pages in use where a new store has 2 (its catalogue of tables or its properties are damaged)");
  }
}

// The three block tables hold one record per block; a store where one of them
// lost a record is refused.
TEST(LmdbDamagedCatalogue, BlockTablesThatDisagreeAreRefused) {
  const std::string n = std::to_string(CHAIN_LENGTH);
  const std::string less = std::to_string(CHAIN_LENGTH - 1);
  struct row {
    const char* table;
    std::string counts;
  };
  const row rows[] = {
      {"blocks", less + ", block_info " + n + " and block_heights " + n},
      {"block_info", n + ", block_info " + less + " and block_heights " + n},
      {"block_heights", n + ", block_info " + n + " and block_heights " + less},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.table);
    const std::string damaged = damaged_by_python("delete-last", r.table);
    for (int mode : MODES) {
      SCOPED_TRACE("mode " + std::to_string(mode));
      store_copy copy(damaged);
      expect_refused(copy, mode, "its block tables disagree on the number of blocks: blocks holds " + r.counts);
    }
  }
}

}  // namespace damaged_catalogue_test
