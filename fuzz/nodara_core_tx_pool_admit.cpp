// Transaction blobs through the pool's admission on a small chain, as peers
// and RPC clients hand them in. Whatever the bytes, admission answers (never
// throws or crashes), a refused transaction leaves no entry behind, and the
// pool's weight is the weight of what the store holds. An admitted one is
// taken out again so that the pool stays small.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "check.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_basic/tx_weight.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"

namespace {

using fuzz_support::check;

// Below version 12: no RandomX seed (its process-wide cache is no concern of
// admission), and two kinds of RingCT transactions the bytes may resemble.
struct small_chain {
  small_chain()
      : fixture(test_support::hard_forks_borromean(), 2),
        node((fixture.add_blocks(3), fixture), test_support::transaction_pool_options{}) {
    node.add_blocks_with_supplements(fixture, node.height(), fixture.height());
  }
  test_support::cheap_pow_hash_scope pow;
  test_support::chain_fixture fixture;
  test_support::chain_node node;
};

small_chain& chain() {
  static small_chain* c = new small_chain();  // lives for the process
  return *c;
}

std::uint64_t stored_weight(test_support::chain_node& node) {
  std::uint64_t total = 0;
  node.chain().for_all_txpool_txes(
      [&](const crypto::hash&, const nodara::txpool_tx_meta_t& meta, const nodara::blobdata_ref*) {
        total += meta.weight;
        return true;
      },
      false, nodara::relay_category::all);
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  test_support::chain_node& node = chain().node;
  const nodara::blobdata blob(reinterpret_cast<const char*>(data), size);
  nodara::transaction tx;
  crypto::hash id;
  if (!nodara::parse_and_validate_tx_from_blob(nodara::to_blobdata_ref(blob), tx, id, true)) return 0;
  std::uint64_t weight = 0;
  try {
    weight = nodara::get_transaction_weight(tx, blob.size());
  } catch (const std::exception&) {
    return 0;  // the core refuses what it cannot weigh before the pool sees it
  }
  const bool was_there = node.tx_pool().have_tx(id, nodara::relay_category::all);
  for (const auto method : {nodara::relay_method::fluff, nodara::relay_method::block}) {
    nodara::tx_verification_context tvc{};
    bool added = false;
    try {
      added = node.tx_pool().add_tx(tx, id, blob, weight, tvc, method, false,
                                    node.chain().get_current_hard_fork_version(), 0);
    } catch (const std::exception&) {
      // A key image that is no point makes the semantic checks throw; the
      // core refuses the transaction on it. The pool must be as before.
      check(node.tx_pool().have_tx(id, nodara::relay_category::all) == was_there);
      check(node.tx_pool().get_pool_weight() == stored_weight(node));
      continue;
    }
    check(added != tvc.m_verification_failed);
    if (!added && !was_there) check(!node.tx_pool().have_tx(id, nodara::relay_category::all));
    check(node.tx_pool().get_pool_weight() == stored_weight(node));
    if (added) {
      nodara::transaction taken;
      nodara::blobdata taken_blob;
      std::size_t taken_weight;
      std::uint64_t fee;
      bool relayed, do_not_relay, double_spend_seen, pruned;
      check(node.tx_pool().take_tx(id, taken, taken_blob, taken_weight, fee, relayed, do_not_relay, double_spend_seen,
                                pruned, false));
      check(taken_blob == blob);
    }
  }
  return 0;
}
