/*
 * Drives a real chain and pool over an LMDB store in a scratch folder, feeding them a fixture's
 * blocks and transactions. The constructor and reopen() both build the node through open() on the
 * same folder, so a reopened node finds what the last one stored. Code here that adds a block or
 * writes the pool tables takes the pool's lock first, the chain's second, and only then opens a
 * batch or transaction. Failed setup and refused blocks throw, while a refused transaction is an
 * ordinary result of admit().
 */
#include "support/pool_chain.h"

#include <boost/filesystem.hpp>
#include <stdexcept>

#include "blockchain_db/blockchain_db.h"
#include "blockchain_db/lmdb/db_lmdb.h"
#include "blockchain_db/lmdb/lmdb_records.h"
#include "blockchain_db/locked_txn.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_basic/tx_weight.h"

namespace test_support {

namespace {

// The chain store with its LMDB environment within reach.
class reachable_store : public nodara::BlockchainLMDB {
 public:
  // erase_pool_blob() casts the chain's store down to this type, which holds only because open()
  // creates no other kind.
  MDB_env* env() const { return environment; }
};

}  // namespace

pool_chain::pool_chain(const chain_fixture& fixture, std::size_t max_pool_weight)
    : m_fixture(fixture), m_max_pool_weight(max_pool_weight) {
  m_dir = (boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("kavrel-pool-%%%%-%%%%-%%%%"))
              .string();
  boost::filesystem::create_directories(m_dir);
  open();
}

// The node goes before the folder, so that nothing still uses the store when its files are
// deleted. The error_code overload keeps a failed removal from throwing out of the destructor.
pool_chain::~pool_chain() {
  if (m_node) m_node->chain.deinit();
  m_node.reset();
  boost::system::error_code ec;
  boost::filesystem::remove_all(m_dir, ec);
}

void pool_chain::open() {
  m_node = std::make_unique<node>();
  nodara::BlockchainDB* db = new reachable_store();
  db->open(m_dir, 0);
  if (!m_node->chain.init(db, nodara::FAKECHAIN, true, &m_fixture.options(), chain_fixture::FIXED_DIFFICULTY))
    throw std::runtime_error("the chain did not initialise");
  if (!m_node->pool.init(m_max_pool_weight)) throw std::runtime_error("the pool did not initialise");
}

// The old node must be gone before open() runs, as LMDB does not support one process opening the
// same environment twice. References taken earlier from pool() or chain() dangle afterwards.
void pool_chain::reopen() {
  m_node->chain.deinit();
  m_node.reset();
  open();
}

// Height counts blocks, so a chain with only the genesis block stands at 1, and sync_to(3) adds
// blocks 1 and 2. A height at or below the chain's own adds nothing.
void pool_chain::sync_to(std::uint64_t height) {
  for (std::uint64_t h = chain().get_current_blockchain_height(); h < height; ++h) {
    nodara::pool_supplement supplement;
    const auto& txs = m_fixture.block_txs(h);
    for (const nodara::transaction& tx : txs)
      supplement.txs_by_txid.emplace(nodara::get_transaction_hash(tx), std::make_pair(tx, nodara::tx_to_blob(tx)));
    nodara::block_verification_context bvc;
    // As the core adds a block: under the pool's lock and the chain lock,
    // taken before the store's batch opens and held until it ends, so that
    // the locks are always taken in one order.
    nodara::pool_lock_guard pool_lock(pool());
    nodara::blockchain_lock_guard chain_lock(chain());
    chain().prepare_single_incoming_block(m_fixture.block_blob(h).size());
    const bool added = chain().add_new_block(m_fixture.block_at(h), bvc, supplement);
    // Comes before the result is looked at, so that a refused block ends its batch too.
    chain().cleanup_handle_incoming_blocks();
    if (!added || !bvc.m_added_to_main_chain)
      throw std::runtime_error("the chain refused fixture block " + std::to_string(h) + " (failed " +
                               std::to_string(bvc.m_verification_failed) + ", orphan " +
                               std::to_string(bvc.m_marked_as_orphaned) + ", exists " +
                               std::to_string(bvc.m_already_exists) + ", pow " + std::to_string(bvc.m_bad_pow) +
                               ", missing txs " + std::to_string(bvc.m_missing_txs) + ", chain height " +
                               std::to_string(chain().get_current_blockchain_height()) + ")");
  }
}

void pool_chain::pop(std::uint64_t count) { chain().pop_blocks(count); }

// The pool gets a transaction parsed afresh from the blob, with the id and weight that follow from
// it. A blob that does not parse throws, so false means the pool's own refusal.
bool pool_chain::admit(const nodara::transaction& tx, nodara::tx_verification_context& tvc,
                       nodara::relay_method relay, bool relayed) {
  const nodara::blobdata blob = nodara::tx_to_blob(tx);
  nodara::transaction parsed;
  crypto::hash id;
  if (!nodara::parse_and_validate_tx_from_blob(nodara::to_blobdata_ref(blob), parsed, id, false))
    throw std::runtime_error("the fixture's transaction does not parse");
  const std::uint64_t weight = nodara::get_transaction_weight(parsed, blob.size());
  return pool().add_tx(parsed, id, blob, weight, tvc, relay, relayed, version(), 0);
}

void pool_chain::store_pool_entry(const crypto::hash& id, const nodara::blobdata& blob,
                                  const nodara::txpool_tx_meta_t& meta) {
  nodara::pool_lock_guard pool_lock(pool());
  nodara::blockchain_lock_guard chain_lock(chain());
  // Locals are destroyed in reverse order, so the transaction ends before either lock is released.
  nodara::LockedTXN txn(chain().get_db());
  chain().add_txpool_tx(id, blob, meta);
  txn.commit();
}

void pool_chain::rewrite_pool_meta(const crypto::hash& id, const nodara::txpool_tx_meta_t& meta) {
  nodara::pool_lock_guard pool_lock(pool());
  nodara::blockchain_lock_guard chain_lock(chain());
  nodara::LockedTXN txn(chain().get_db());
  chain().update_txpool_tx(id, meta);
  txn.commit();
}

void pool_chain::erase_pool_blob(const crypto::hash& id) {
  nodara::pool_lock_guard pool_lock(pool());
  nodara::blockchain_lock_guard chain_lock(chain());
  MDB_env* env = static_cast<reachable_store&>(chain().get_db()).env();
  MDB_txn* txn = nullptr;
  if (mdb_txn_begin(env, nullptr, 0, &txn)) throw std::runtime_error("erase_pool_blob: begin");
  MDB_dbi table;
  MDB_val key{sizeof(id), const_cast<crypto::hash*>(&id)};
  // Without MDB_CREATE a missing table is an error, not a new empty one. The first failing call
  // skips the rest and leaves its code in rc.
  int rc = mdb_dbi_open(txn, "txpool_blob", 0, &table);
  // Keys must compare as they did when the table was built, or the search could miss an id that is
  // there.
  if (!rc) rc = mdb_set_compare(txn, table, nodara::lmdb_format::cmp_hash_words);
  // An id with no blob gives MDB_NOTFOUND, which ends in the throw below.
  if (!rc) rc = mdb_del(txn, table, &key, nullptr);
  if (rc) {
    mdb_txn_abort(txn);
    throw std::runtime_error("erase_pool_blob: the blob was not deleted");
  }
  // A failed commit has already freed the transaction, so no abort follows.
  if (mdb_txn_commit(txn)) throw std::runtime_error("erase_pool_blob: commit");
}

}  // namespace test_support
