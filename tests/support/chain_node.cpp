#include "support/chain_node.h"

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "blockchain_db/lmdb/lmdb_records.h"
#include "blockchain_db/locked_txn.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_basic/tx_weight.h"
#include "nodara_core/core.h"
#include "nodara_core/incoming_batch.h"
#include "support/chain_fixture.h"
#include "support/lmdb_record_nodes.h"
#include "support/scratch_files.h"

namespace test_support {

namespace {

// The chain store with its LMDB environment within reach.
class reachable_store : public nodara::BlockchainLMDB {
 public:
  // Any store of another type has no such accessor, which is why store_environment() looks for
  // this class with a dynamic_cast.
  MDB_env* env() const { return m_environment; }
};

// The two parts of a node refer to each other: the pool is built first, on
// the chain's place (it only keeps the reference), then the chain on it.
struct standin_node {
  // Members are built in the order they are declared, whatever the initialiser list says, so the
  // pool must stay above the chain that is handed it.
  standin_node() : chain(pool, test_support::test_pow_hash()) {}
  standin_tx_pool pool;
  nodara::Blockchain chain;
};
struct real_node {
  // The pool's reference is bound to storage where no chain exists yet. The language allows that
  // as long as nothing is used through it, so the pool's constructor must not call the chain.
  real_node() : pool(*std::addressof(chain)), chain(pool, test_support::test_pow_hash()) {}
  nodara::transaction_pool pool;
  nodara::Blockchain chain;
};

}  // namespace

// Exactly one of the two pointers is set, in the constructor, and stays set for the object's life.
// The accessors rely on that: when m_real is null they use m_standin without a further test.
class chain_node::parts {
 public:
  explicit parts(bool real_pool) {
    if (real_pool)
      m_real = std::make_unique<real_node>();
    else
      m_standin = std::make_unique<standin_node>();
  }
  nodara::Blockchain& chain() { return m_real ? m_real->chain : m_standin->chain; }
  nodara::tx_memory_pool& pool() {
    return m_real ? static_cast<nodara::tx_memory_pool&>(m_real->pool) : m_standin->pool;
  }
  // Null means that the node runs the other kind of pool; chain_node::pool() and tx_pool() turn
  // that into a logic_error.
  standin_tx_pool* standin() { return m_standin ? &m_standin->pool : nullptr; }
  nodara::transaction_pool* real() { return m_real ? &m_real->pool : nullptr; }

 private:
  std::unique_ptr<standin_node> m_standin;
  std::unique_ptr<real_node> m_real;
};

// Takes no locks itself; add_locked() holds them around the call. The same context goes through
// add() and end(), so the caller gets its state after the batch has closed, not just after the
// block was checked.
nodara::block_verification_context add_in_batch(nodara::Blockchain& chain, const nodara::block& b,
                                               nodara::pool_supplement& extra) {
  nodara::incoming_batch batch(chain, nodara::incoming_batch::one_block{nodara::block_to_blob(b).size()});
  nodara::block_verification_context bvc{};
  batch.add(b, bvc, extra);
  batch.end(bvc);
  return bvc;
}

chain_node::chain_node(const chain_fixture& fixture, nodara::difficulty_type fixed_difficulty)
    : m_options(fixture.options()), m_fixed_difficulty(fixed_difficulty) {
  open();
}

chain_node::chain_node(const chain_fixture& fixture, transaction_pool_options pool)
    : m_options(fixture.options()), m_fixed_difficulty(chain_fixture::FIXED_DIFFICULTY), m_real_pool(pool) {
  open();
}

// The given store serves the first open() only. m_offline is kept, so a reopened chain is
// initialised with the same value.
chain_node::chain_node(const chain_fixture& fixture, nodara::difficulty_type fixed_difficulty,
                       std::unique_ptr<nodara::BlockchainDB> store, bool offline)
    : m_options(fixture.options()),
      m_fixed_difficulty(fixed_difficulty),
      m_given_store(std::move(store)),
      m_offline(offline) {
  open();
}

chain_node::chain_node(const chain_fixture& fixture, transaction_pool_options pool,
                       std::unique_ptr<nodara::BlockchainDB> store)
    : m_options(fixture.options()),
      m_fixed_difficulty(chain_fixture::FIXED_DIFFICULTY),
      m_real_pool(pool),
      m_given_store(std::move(store)) {
  open();
}

// Defaulted here and not in the class, because the unique_ptr can only delete parts where that
// type is complete.
chain_node::~chain_node() = default;

void chain_node::open() {
  m_parts = std::make_unique<parts>(m_real_pool.has_value());
  // Moving from m_given_store leaves it null, so a later reopen() takes the other branch and puts
  // a reachable_store on the same folder.
  std::unique_ptr<nodara::BlockchainDB> db = m_given_store ? std::move(m_given_store) : std::make_unique<reachable_store>();
  db->open(m_dir / "lmdb", nodara::DBF_FAST);
  if (!chain().init(db.get(), nodara::FAKECHAIN, m_offline, &m_options, m_fixed_difficulty, nullptr))
    throw std::runtime_error("chain_node: the chain did not initialise");
  // Without the release, db would delete the store at the end of open() while the chain still uses
  // it.
  db.release();  // the chain owns it from init on
  // real() cannot be null here, since parts was built from the same m_real_pool.has_value().
  if (m_real_pool && !m_parts->real()->init(m_real_pool->max_weight))
    throw std::runtime_error("chain_node: the pool did not initialise");
}

// The old chain and pool are gone before new ones are built. References obtained earlier from
// chain(), pool() or tx_pool() dangle after this call and must be fetched again.
void chain_node::reopen() {
  m_parts.reset();
  open();
}

nodara::Blockchain& chain_node::chain() { return m_parts->chain(); }
const nodara::Blockchain& chain_node::chain() const { return m_parts->chain(); }

standin_tx_pool& chain_node::pool() {
  if (!m_parts->standin()) throw std::logic_error("chain_node: this node runs the transaction pool, not the stand-in");
  return *m_parts->standin();
}

nodara::transaction_pool& chain_node::tx_pool() {
  if (!m_parts->real()) throw std::logic_error("chain_node: this node runs the stand-in pool");
  return *m_parts->real();
}

// The transactions go into the pool first and the supplement stays empty, so the chain has to find
// them in the pool. The pool's verdict in tvc is not passed on; the caller gets only the block's
// context.
nodara::block_verification_context chain_node::add_block(const nodara::block& b,
                                                         const std::vector<nodara::transaction>& txs) {
  for (nodara::transaction tx : txs) {
    nodara::tx_verification_context tvc{};
    m_parts->pool().add_tx(tx, tvc, nodara::relay_method::block, true, b.major_version, b.major_version);
  }
  nodara::pool_supplement none;
  return add_locked(b, none);
}

// Leaves the pool untouched: each transaction travels with its blob, keyed by its hash. A repeated
// transaction is kept once, as emplace ignores a key already there.
nodara::block_verification_context chain_node::add_block_with_supplement(
    const nodara::block& b, const std::vector<nodara::transaction>& txs) {
  nodara::pool_supplement extra;
  for (const nodara::transaction& tx : txs)
    extra.txs_by_txid.emplace(nodara::get_transaction_hash(tx), std::make_pair(tx, nodara::tx_to_blob(tx)));
  return add_locked(b, extra);
}

// With height() at 5 and the fixture at 8, this adds blocks 5, 6 and 7; a node already level with
// the fixture gets none.
void chain_node::catch_up(const chain_fixture& fixture) { add_blocks_of(fixture, height(), fixture.height()); }

void chain_node::add_blocks_of(const chain_fixture& fixture, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t h = from; h < to; ++h) {
    const nodara::block_verification_context bvc = add_block(fixture.block_at(h), fixture.block_txs(h));
    // height() is read after the block was added. A block that did not join the main chain is
    // accepted only below the node's height: with height() at 10, block 7 may stay off it, but
    // with height() still at 7 it throws. A failed verification throws at any height.
    if (bvc.m_verification_failed || (!bvc.m_added_to_main_chain && h >= height()))
      throw std::runtime_error("chain_node: block " + std::to_string(h) + " was not taken: " + describe(bvc));
  }
}

nodara::block_verification_context chain_node::add_locked(const nodara::block& b, nodara::pool_supplement& extra) {
  // As the core adds a block: under the pool's lock and the chain lock, taken
  // before the store's batch opens and held until it ends, so that the locks
  // are always taken in one order.
  nodara::pool_lock_guard pool_lock(m_parts->pool());
  // The guards let go in reverse order, the chain's lock first, once add_in_batch() has returned.
  nodara::blockchain_lock_guard chain_lock(chain());
  return add_in_batch(chain(), b, extra);
}

// Follows the same range and acceptance rule as add_blocks_of(), but the transactions never pass
// through the pool.
void chain_node::add_blocks_with_supplements(const chain_fixture& fixture, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t h = from; h < to; ++h) {
    const nodara::block_verification_context bvc = add_block_with_supplement(fixture.block_at(h), fixture.block_txs(h));
    if (bvc.m_verification_failed || (!bvc.m_added_to_main_chain && h >= height()))
      throw std::runtime_error("chain_node: block " + std::to_string(h) + " was not taken: " + describe(bvc));
  }
}

// Serialises the transaction and parses it again, so that the pool gets an object, id and weight
// that all derive from the same bytes. A blob that does not parse throws, so a false return is the
// pool's own answer. Needs a node with the transaction pool; tx_pool() throws otherwise.
bool chain_node::admit(const nodara::transaction& tx, nodara::tx_verification_context& tvc,
                       nodara::relay_method relay, bool relayed) {
  const nodara::blobdata blob = nodara::tx_to_blob(tx);
  nodara::transaction parsed;
  crypto::hash id;
  if (!nodara::parse_and_validate_tx_from_blob(nodara::to_blobdata_ref(blob), parsed, id, false))
    throw std::runtime_error("chain_node: the transaction does not parse");
  const std::uint64_t weight = nodara::get_transaction_weight(parsed, blob.size());
  return tx_pool().add_tx(parsed, id, blob, weight, tvc, relay, relayed, chain().get_current_hard_fork_version(), 0);
}

// Writes the entry straight into the store without calling the pool's add_tx(), so the pool does
// not judge it. The pool is involved only through its lock, taken before the chain's as in
// add_locked().
void chain_node::store_pool_entry(const crypto::hash& id, const nodara::blobdata& blob,
                                  const nodara::txpool_tx_meta_t& meta) {
  nodara::pool_lock_guard pool_lock(m_parts->pool());
  nodara::blockchain_lock_guard chain_lock(chain());
  nodara::LockedTXN txn(chain().get_db());
  chain().add_txpool_tx(id, blob, meta);
  txn.commit();
}

// Replaces the metadata alone; no blob is passed, and the pool object is not told of the change.
void chain_node::rewrite_pool_meta(const crypto::hash& id, const nodara::txpool_tx_meta_t& meta) {
  nodara::pool_lock_guard pool_lock(m_parts->pool());
  nodara::blockchain_lock_guard chain_lock(chain());
  nodara::LockedTXN txn(chain().get_db());
  chain().update_txpool_tx(id, meta);
  txn.commit();
}

// Deletes from the blob table only, so the entry's metadata stays behind without its blob. It uses
// a raw LMDB transaction, and as LMDB admits one writer at a time, the calling thread must not
// have a write transaction open on this store.
void chain_node::erase_pool_blob(const crypto::hash& id) {
  nodara::pool_lock_guard pool_lock(m_parts->pool());
  nodara::blockchain_lock_guard chain_lock(chain());
  MDB_txn* txn = nullptr;
  if (mdb_txn_begin(store_environment(), nullptr, 0, &txn)) throw std::runtime_error("erase_pool_blob: begin");
  MDB_dbi table;
  MDB_val key{sizeof(id), const_cast<crypto::hash*>(&id)};
  int rc = mdb_dbi_open(txn, "txpool_blob", 0, &table);
  // The comparison must be the one the table was ordered with, and must be set before the first
  // lookup; otherwise the search goes down the wrong branch of the tree. After a first error, rc
  // makes the remaining steps fall through.
  if (!rc) rc = mdb_set_compare(txn, table, nodara::lmdb_format::cmp_hash_words);
  if (!rc) rc = mdb_del(txn, table, &key, nullptr);
  if (rc) {
    mdb_txn_abort(txn);
    throw std::runtime_error("erase_pool_blob: the blob was not deleted");
  }
  // A failed commit has already freed the transaction, so there is no abort on this path, unlike
  // the one above.
  if (mdb_txn_commit(txn)) throw std::runtime_error("erase_pool_blob: commit");
}

namespace {

// Flips `mask` in byte `offset` of the value at `key` of `table`; `prefix`
// bytes of the value come before the blob (the alternative block's figures).
void damage_record(MDB_env* env, const char* table_name, unsigned flags, MDB_cmp_func* compare, MDB_val key,
                   std::size_t prefix, std::size_t offset, std::uint8_t mask) {
  MDB_txn* txn = nullptr;
  if (mdb_txn_begin(env, nullptr, 0, &txn)) throw std::runtime_error("damage_record: begin");
  MDB_dbi table;
  MDB_val value;
  int rc = mdb_dbi_open(txn, table_name, flags, &table);
  // A null compare keeps LMDB's own order, which for a table with MDB_INTEGERKEY is that of native
  // integers.
  if (!rc && compare) rc = mdb_set_compare(txn, table, compare);
  if (!rc) rc = mdb_get(txn, table, &key, &value);
  // rc is tested first because value is not filled in when the lookup fails. For a value of 100
  // bytes and no prefix, offset 99 is the last one accepted and 100 throws.
  if (rc || prefix + offset >= value.mv_size) {
    mdb_txn_abort(txn);
    throw std::runtime_error(std::string("damage_record: no such byte in ") + table_name);
  }
  // Works on a copy: LMDB's pointer leads into its map, which must not be written through and is
  // only good until the next update in the transaction.
  std::string bytes(static_cast<const char*>(value.mv_data), value.mv_size);
  // Exclusive or, so 0x5A with mask 0x01 becomes 0x5B and a second call restores it. A zero mask
  // changes nothing.
  bytes[prefix + offset] = static_cast<char>(bytes[prefix + offset] ^ mask);
  MDB_val changed{bytes.size(), bytes.data()};
  rc = mdb_put(txn, table, &key, &changed, 0);
  if (rc) {
    mdb_txn_abort(txn);
    throw std::runtime_error("damage_record: put");
  }
  if (mdb_txn_commit(txn)) throw std::runtime_error("damage_record: commit");
}

}  // namespace

// The store must not be open elsewhere in this process, since LMDB forbids opening one environment
// twice there. A node using the folder has to be gone first.
void damage_closed_store_block(const std::string& folder, std::uint64_t height, std::size_t offset,
                               std::uint8_t mask) {
  MDB_env* env = nullptr;
  // Room for every table of the store.
  if (mdb_env_create(&env) || mdb_env_set_maxdbs(env, 32) || mdb_env_open(env, folder.c_str(), 0, 0644)) {
    // env is still null if its creation failed, but after a failed open it exists and has to be
    // closed.
    if (env) mdb_env_close(env);
    throw std::runtime_error("damage_closed_store_block: the store in " + folder + " did not open");
  }
  // Closes the environment on the failing path too, then passes the exception on unchanged.
  try {
    damage_record(env, "blocks", MDB_INTEGERKEY, nullptr, MDB_val{sizeof(height), &height}, 0, offset, mask);
  } catch (...) {
    mdb_env_close(env);
    throw;
  }
  mdb_env_close(env);
}

// The counterpart for a running node: it writes through the environment the chain already has
// open, under the chain's lock.
void chain_node::damage_stored_block(std::uint64_t height, std::size_t offset, std::uint8_t mask) {
  nodara::blockchain_lock_guard chain_lock(chain());
  damage_record(store_environment(), "blocks", MDB_INTEGERKEY, nullptr, MDB_val{sizeof(height), &height}, 0, offset,
                mask);
}

// Swaps the whole value without parsing the new blob. Unlike damage_record(), it does not require
// a record to exist: the put also inserts at a height that had none.
void chain_node::replace_stored_block(std::uint64_t height, const nodara::blobdata& blob) {
  nodara::blockchain_lock_guard chain_lock(chain());
  MDB_txn* txn = nullptr;
  if (mdb_txn_begin(store_environment(), nullptr, 0, &txn)) throw std::runtime_error("replace_stored_block: begin");
  MDB_dbi table;
  MDB_val key{sizeof(height), &height};
  MDB_val value{blob.size(), const_cast<char*>(blob.data())};
  if (mdb_dbi_open(txn, "blocks", MDB_INTEGERKEY, &table) || mdb_put(txn, table, &key, &value, 0)) {
    mdb_txn_abort(txn);
    throw std::runtime_error("replace_stored_block: put");
  }
  if (mdb_txn_commit(txn)) throw std::runtime_error("replace_stored_block: commit");
}

// The prefix skips the alt_block_data_t stored ahead of the blob, so offset 0 is the blob's first
// byte.
void chain_node::damage_alt_block(const crypto::hash& id, std::size_t offset, std::uint8_t mask) {
  nodara::blockchain_lock_guard chain_lock(chain());
  damage_record(store_environment(), "alt_blocks", 0, nodara::lmdb_format::cmp_hash_words,
                MDB_val{sizeof(id), const_cast<crypto::hash*>(&id)}, sizeof(nodara::alt_block_data_t), offset, mask);
}

// LMDB writes a record's size itself, so a false one cannot be stored through its interface. This
// finds the record in the data file by its key and value bytes and overwrites the size there,
// outside any transaction.
void chain_node::damage_stored_block_size(std::uint64_t height) {
  nodara::blockchain_lock_guard chain_lock(chain());
  MDB_env* env = store_environment();
  // The intact blob is read first, because it is what the search in the file matches against.
  const nodara::blobdata blob = chain().get_db().get_block_blob_from_height(height);
  const char* folder = nullptr;
  MDB_stat stat;
  if (mdb_env_get_path(env, &folder) || mdb_env_stat(env, &stat))
    throw std::runtime_error("damage_stored_block_size: the store's file is not known");
  const std::string path = std::string(folder) + "/data.mdb";
  const std::string bytes = read_file(path);
  const std::vector<std::size_t> nodes = lmdb_record_nodes(
      bytes, stat.ms_psize, std::string(reinterpret_cast<const char*>(&height), sizeof(height)), blob);
  if (nodes.empty()) throw std::runtime_error("damage_stored_block_size: the block's record is not in the file");
  // Written into the file the store maps, as the disk hands it back.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  // More than one place can match, since LMDB writes changed pages to new locations and old copies
  // may remain. Every match is altered, so it does not matter which one is live.
  for (std::size_t node : nodes) {
    std::string sizes = bytes.substr(node, 4);
    // An LMDB leaf node starts with its data size in four bytes. The length of the whole file is
    // put there: in a file of 1048576 bytes the record claims 1048576 bytes from a point inside
    // it, and so runs past the end.
    set_lmdb_record_size(sizes, 0, static_cast<std::uint32_t>(bytes.size()));
    file.seekp(static_cast<std::streamoff>(node));
    file.write(sizes.data(), static_cast<std::streamsize>(sizes.size()));
  }
  // Flushing before the test brings out errors of buffered writes; a file that never opened is
  // caught by the same test.
  file.flush();
  if (!file) throw std::runtime_error("damage_stored_block_size: the file was not written");
}

// reachable_store is local to this file, so a store passed to a constructor ends in the
// logic_error. The methods that go through the raw environment thus need a node that made its own
// store.
MDB_env* chain_node::store_environment() {
  reachable_store* store = dynamic_cast<reachable_store*>(&chain().get_db());
  if (!store) throw std::logic_error("chain_node: the store given to this node keeps its environment to itself");
  return store->env();
}

chain_tables chain_node::tables() const { return tables_of(chain()); }

// Takes no lock, so the chain must not change during the call. Block ids are listed by height; the
// callbacks return true to carry on to the next record.
chain_tables tables_of(const nodara::Blockchain& chain) {
  chain_tables t;
  const nodara::BlockchainDB& db = chain.get_db();
  const std::uint64_t h = db.height();
  // The height counts blocks: a value of 3 reads heights 0, 1 and 2.
  for (std::uint64_t i = 0; i < h; ++i) t.block_ids.push_back(db.get_block_hash_from_height(i));
  db.for_all_transactions(
      [&](const crypto::hash& id, const nodara::transaction&) {
        t.tx_ids.insert(id);
        return true;
      },
      true);
  db.for_all_key_images([&](const crypto::key_image& ki) {
    t.key_images.insert(ki);
    return true;
  });
  db.for_all_outputs([&](std::uint64_t amount, const crypto::hash& tx, std::uint64_t height, std::size_t index) {
    t.outputs.emplace(amount, tx, height, index);
    return true;
  });
  return t;
}

// Covers from up to but not including to, and returns an empty list when from is not below to.
std::vector<nodara::block_complete_entry> block_entries(const chain_fixture& fixture, std::uint64_t from,
                                                        std::uint64_t to) {
  std::vector<nodara::block_complete_entry> entries;
  for (std::uint64_t h = from; h < to; ++h) {
    nodara::block_complete_entry e;
    e.block = fixture.block_blob(h);
    for (const nodara::blobdata& blob : fixture.block_tx_blobs(h)) e.txs.emplace_back(blob, crypto::hash{});
    entries.push_back(std::move(e));
  }
  return entries;
}

// A failure is noted and thrown only at the end, so that the batch is closed first. Every block
// must join the main chain; there is no allowance for lower heights as in add_blocks_of().
void sync_core(nodara::core& core, const chain_fixture& fixture, std::uint64_t from, std::uint64_t to) {
  const std::vector<nodara::block_complete_entry> entries = block_entries(fixture, from, to);
  nodara::incoming_batch batch(core, entries, /*force_sync=*/true);
  if (!batch.prepared()) throw std::runtime_error("the batch was not prepared");
  std::string failure;
  nodara::block_verification_context bvc;  // the last block's
  for (std::uint64_t h = from; h < to && failure.empty(); ++h) {
    nodara::pool_supplement supplement;
    for (const nodara::transaction& tx : fixture.block_txs(h))
      supplement.txs_by_txid.emplace(nodara::get_transaction_hash(tx), std::make_pair(tx, nodara::tx_to_blob(tx)));
    if (!batch.add(fixture.block_blob(h), nullptr, bvc, supplement) || !bvc.m_added_to_main_chain)
      failure = "block " + std::to_string(h) + ": " + describe(bvc);
  }
  // end() stands on the left of the && so that it runs even after a block failed. The second test
  // keeps the first failure's text from being overwritten. For from 5 and to 8 the message names
  // blocks 5 - 7.
  if (batch.end(bvc) != nodara::failure_kind::none && failure.empty())
    failure = "blocks " + std::to_string(from) + " - " + std::to_string(to - 1) + ": the store did not keep them";
  if (!failure.empty()) throw std::runtime_error(failure);
}

// Joins the words of the flags that are set, in the order of the calls below: an added block with
// a partial reward gives "added partial-reward", and no flag at all gives "none".
std::string describe(const nodara::block_verification_context& bvc) {
  std::string s;
  const auto flag = [&s](bool set, const char* name) {
    if (set) s += std::string(s.empty() ? "" : " ") + name;
  };
  flag(bvc.m_added_to_main_chain, "added");
  flag(bvc.m_verification_failed, "failed");
  flag(bvc.m_marked_as_orphaned, "orphaned");
  flag(bvc.m_already_exists, "exists");
  flag(bvc.m_partial_block_reward, "partial-reward");
  flag(bvc.m_bad_pow, "bad-pow");
  flag(bvc.m_missing_txs, "missing-txs");
  // m_failure holds a single value, so at most one of these four words appears.
  flag(bvc.m_failure == nodara::failure_kind::store_failed, "store-failed");
  flag(bvc.m_failure == nodara::failure_kind::store_damaged, "store-damaged");
  flag(bvc.m_failure == nodara::failure_kind::machine, "node-failed");
  flag(bvc.m_failure == nodara::failure_kind::clock, "ahead-of-clock");
  return s.empty() ? "none" : s;
}

// Builds its text like the overload for blocks, but only two values of m_failure have a word here;
// others add nothing to the text.
std::string describe(const nodara::tx_verification_context& tvc) {
  std::string s;
  const auto flag = [&s](bool set, const char* name) {
    if (set) s += std::string(s.empty() ? "" : " ") + name;
  };
  flag(tvc.m_verification_failed, "failed");
  flag(tvc.m_not_peer_offense, "not-peer-offense");
  flag(tvc.m_failure == nodara::failure_kind::store_failed, "store-failed");
  flag(tvc.m_failure == nodara::failure_kind::store_damaged, "store-damaged");
  flag(tvc.m_verification_impossible, "impossible");
  flag(tvc.m_added_to_pool, "added");
  flag(tvc.m_low_mixin, "low-mixin");
  flag(tvc.m_double_spend, "double-spend");
  flag(tvc.m_invalid_input, "invalid-input");
  flag(tvc.m_invalid_output, "invalid-output");
  flag(tvc.m_too_big, "too-big");
  flag(tvc.m_overspend, "overspend");
  flag(tvc.m_fee_too_low, "fee-too-low");
  flag(tvc.m_too_few_outputs, "too-few-outputs");
  flag(tvc.m_tx_extra_too_big, "extra-too-big");
  flag(tvc.m_nonzero_unlock_time, "nonzero-unlock-time");
  return s.empty() ? "none" : s;
}

}  // namespace test_support
