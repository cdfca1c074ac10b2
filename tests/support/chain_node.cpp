#include "support/chain_node.h"

#include <stdexcept>

#include "blockchain_db/blockchain_db.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"

namespace test_support {

nodara::block_verification_context add_in_batch(nodara::Blockchain& chain, const nodara::block& b,
                                               nodara::pool_supplement& extra) {
  chain.prepare_single_incoming_block(nodara::block_to_blob(b).size());
  nodara::block_verification_context bvc{};
  try {
    chain.add_new_block(b, bvc, extra);
  } catch (...) {
    chain.cleanup_handle_incoming_blocks();
    throw;
  }
  chain.cleanup_handle_incoming_blocks();
  return bvc;
}

chain_node::chain_node(const chain_fixture& fixture, nodara::difficulty_type fixed_difficulty)
    : m_options(fixture.options()), m_chain(new nodara::Blockchain(m_pool)) {
  std::unique_ptr<nodara::BlockchainDB> db(nodara::new_db());
  db->open(m_dir / "lmdb", nodara::DBF_FAST);
  if (!m_chain->init(db.get(), nodara::FAKECHAIN, true, &m_options, fixed_difficulty, nullptr))
    throw std::runtime_error("chain_node: the chain did not initialise");
  db.release();  // the chain owns it from init on
}

chain_node::~chain_node() { m_chain.reset(); }

nodara::block_verification_context chain_node::add_block(const nodara::block& b,
                                                         const std::vector<nodara::transaction>& txs) {
  for (nodara::transaction tx : txs) {
    nodara::tx_verification_context tvc{};
    m_pool.add_tx(tx, tvc, nodara::relay_method::block, true, b.major_version, b.major_version);
  }
  nodara::pool_supplement none;
  return add_in_batch(*m_chain, b, none);
}

nodara::block_verification_context chain_node::add_block_with_supplement(
    const nodara::block& b, const std::vector<nodara::transaction>& txs) {
  nodara::pool_supplement extra;
  for (const nodara::transaction& tx : txs)
    extra.txs_by_txid.emplace(nodara::get_transaction_hash(tx), std::make_pair(tx, nodara::tx_to_blob(tx)));
  return add_in_batch(*m_chain, b, extra);
}

void chain_node::catch_up(const chain_fixture& fixture) { add_blocks_of(fixture, height(), fixture.height()); }

void chain_node::add_blocks_of(const chain_fixture& fixture, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t h = from; h < to; ++h) {
    const nodara::block_verification_context bvc = add_block(fixture.block_at(h), fixture.block_txs(h));
    if (bvc.m_verification_failed || (!bvc.m_added_to_main_chain && h >= height()))
      throw std::runtime_error("chain_node: block " + std::to_string(h) + " was not taken: " + describe(bvc));
  }
}

chain_tables chain_node::tables() const {
  chain_tables t;
  const nodara::BlockchainDB& db = m_chain->get_db();
  const std::uint64_t h = db.height();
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
  return s.empty() ? "none" : s;
}

}  // namespace test_support
