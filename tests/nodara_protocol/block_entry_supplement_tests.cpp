// The transactions a peer sends with a block, matched to the block before
// the core sees them: the refusal rows with their log lines, pruned and full
// blobs, repeats, and what a failure leaves in the supplement. Blocks and
// transactions come from the chain fixture.
#include "nodara_protocol/block_entry_supplement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "support/chain_fixture.h"
#include "support/log_capture.h"

namespace {

using nodara::block_complete_entry;
using nodara::pool_supplement;
using nodara::tx_blob_entry;

// One block holding two transfers, with the blobs a peer would send for it.
struct two_transfer_block {
  two_transfer_block() {
    test_support::cheap_pow_hash_scope cheap;
    test_support::chain_fixture chain;
    chain.add_blocks_until_spendable(0, 2);
    txs = {chain.transfer(0, 1, 1000000), chain.transfer(0, 2, 2000000)};
    block = chain.make_block(0, txs);
    for (const nodara::transaction& tx : txs) {
      ids.push_back(nodara::get_transaction_hash(tx));
      full.emplace_back(nodara::tx_to_blob(tx), crypto::null_hash);
      // The pruned blob is made by parsing the full blob's base part alone and serialising that
      // again. The check is EXPECT because gtest's fatal assertions cannot be used in a
      // constructor.
      nodara::transaction base;
      EXPECT_TRUE(nodara::parse_and_validate_tx_base_from_blob(nodara::to_blobdata_ref(full.back().blob), base, true,
                                                               false));
      // The hash is taken from the whole transaction, since the base no longer holds the part it
      // covers. A full blob carries the null hash in the same place.
      pruned.emplace_back(nodara::tx_to_blob(base), nodara::get_transaction_prunable_hash(tx));
    }
    // Another transfer, of no block here.
    stranger = tx_blob_entry(nodara::tx_to_blob(chain.transfer(0, 3, 3000000)), crypto::null_hash);
  }

  // The block listing its first transaction twice.
  nodara::block block_with_a_repeat() const {
    nodara::block b = block;
    b.tx_hashes = {ids[0], ids[0]};
    // The copy's listed ids have changed, so a block hash cached before the change must not be
    // used.
    b.set_hash_valid(false);
    return b;
  }

  std::vector<nodara::transaction> txs;
  nodara::block block;
  std::vector<crypto::hash> ids;
  // full[i] and pruned[i] belong to the transaction ids[i]; the rows of both tests count on the
  // shared index.
  std::vector<tx_blob_entry> full, pruned;
  tx_blob_entry stranger;
};

const two_transfer_block& fixture() {
  // Built at the first call and then shared, const because a change made by one test would reach
  // the other.
  static const two_transfer_block f;
  return f;
}

std::string repeat(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// A supplement that already holds something, with a version set.
pool_supplement used_supplement() {
  pool_supplement s;
  // This entry lets a test see that a call adds to the map instead of clearing it, and the version
  // 16 below lets it see the version being reset.
  s.txs_by_txid[crypto::hash{{1}}] = {};
  s.nic_verified_hf_version = 16;
  return s;
}

TEST(BlockEntrySupplement, BlobsMatchedAgainstTheBlocksTransactions) {
  const two_transfer_block& f = fixture();
  const std::unordered_set<crypto::hash> both(f.ids.begin(), f.ids.end());
  const tx_blob_entry garbage(std::string(1000, '\x07'), crypto::null_hash);
  // A pruned transaction's id depends on the prunable hash sent with it, so another hash gives an
  // id the block does not list and the refusal reads as "not in block".
  const tx_blob_entry wrong_prunable_hash(f.pruned[0].blob, crypto::hash{{9}});
  struct row {
    const char* name;
    std::vector<tx_blob_entry> txs;
    bool allow_pruned;
    bool ok;
    std::vector<crypto::hash> added;  // the ids the supplement gained
    std::string log_line;
  };
  // Three blobs against two ids fail on the count, whatever they contain, while one full blob sent
  // twice stays within the count and adds one entry, as the map is keyed by id. The last row shows
  // there is no rollback: the good blob before the garbage stays, and the log quotes the first 64
  // of the 1000 bytes.
  const std::vector<row> rows = {
      {"no blobs", {}, false, true, {}, ""},
      {"every transaction in full", f.full, false, true, f.ids, ""},
      {"one full blob twice", {f.full[1], f.full[1]}, false, true, {f.ids[1]}, ""},
      {"pruned blobs where allowed", f.pruned, true, true, f.ids, ""},
      {"a full blob where pruned ones are allowed", {f.full[0]}, true, true, {f.ids[0]}, ""},
      {"more blobs than transactions, never parsed", {garbage, garbage, garbage}, false, false, {},
       "Failed to make pool supplement: Too many transaction blobs!"},
      {"a pruned blob where none is allowed", {f.pruned[0]}, false, false, {}, "Pruned transaction not allowed here"},
      {"a transaction of no block here", {f.stranger}, false, false, {}, "> not in block"},
      {"a pruned blob with another prunable hash", {wrong_prunable_hash}, true, false, {}, "> not in block"},
      {"a failure keeps what came before", {f.full[0], garbage}, false, false, {f.ids[0]},
       "failed to parse and/or validate transaction: " + repeat("07", 64) + "... (1000 bytes)\n"},
  };
  for (const row& r : rows) {
    test_support::log_capture log;
    pool_supplement s = used_supplement();
    EXPECT_EQ(nodara::make_pool_supplement_from_block_entry(r.txs, both, r.allow_pruned, s), r.ok) << r.name;
    // Reset on success and failure alike: the contents may have changed, so the version recorded
    // earlier no longer speaks for them.
    EXPECT_EQ(s.nic_verified_hf_version, pool_supplement::no_version) << r.name;
    // The 1 is the entry that was there before the call. With every added id found below, the size
    // leaves no room for an unexpected one.
    EXPECT_EQ(s.txs_by_txid.size(), 1 + r.added.size()) << r.name;
    for (const crypto::hash& id : r.added) EXPECT_EQ(s.txs_by_txid.count(id), 1u) << r.name;
    if (!r.log_line.empty()) {
      EXPECT_TRUE(log.contains(r.log_line)) << r.name << "\n" << log.text();
    }

    // The same against the block's map of ids to indices.
    const std::unordered_map<crypto::hash, std::size_t> indexed{{f.ids[0], 0}, {f.ids[1], 1}};
    pool_supplement m = used_supplement();
    EXPECT_EQ(nodara::make_pool_supplement_from_block_entry(r.txs, indexed, r.allow_pruned, m), r.ok) << r.name;
    EXPECT_EQ(m.txs_by_txid.size(), s.txs_by_txid.size()) << r.name;
  }
}

TEST(BlockEntrySupplement, FullTransactionsAreTheBlocksOwnWhole) {
  const two_transfer_block& f = fixture();
  const std::string block_blob = nodara::block_to_blob(f.block);
  const std::string repeat_blob = nodara::block_to_blob(f.block_with_a_repeat());
  struct row {
    const char* name;
    std::string block;
    bool pruned;
    std::vector<tx_blob_entry> txs;
    bool ok;
    std::size_t added;
    std::string log_line;
  };
  // The count is compared with the block's distinct ids. The repeating block has one, so one blob
  // passes the count and meets the duplicate check, while two blobs already fail as 2 against 1.
  // The count does not tell which blobs came: full[0] sent twice for the two-transfer block passes
  // and adds one entry.
  const std::vector<row> rows = {
      {"full blobs", block_blob, false, f.full, true, 2, ""},
      {"pruned blobs of a pruned entry", block_blob, true, f.pruned, true, 2, ""},
      {"pruned blobs of a full entry", block_blob, false, f.pruned, false, 0, "Pruned transaction not allowed here"},
      {"a blob short", block_blob, false, {f.full[0]}, false, 0,
       "sent bad block entry: number of hashes is not equal number of tx blobs: "},
      {"a blob in place of another", block_blob, false, {f.full[0], f.full[0]}, true, 1, ""},
      {"a repeated id, one blob per distinct id", repeat_blob, false, {f.full[0]}, false, 0,
       "sent bad block entry: there are duplicate tx hashes in parsed block: "},
      {"a repeated id, one blob per listed id", repeat_blob, false, {f.full[0], f.full[0]}, false, 0,
       "sent bad block entry: number of hashes is not equal number of tx blobs: "},
      {"an unparsable block", std::string(300, '\xff'), false, f.full, false, 0,
       "sent bad block: failed to parse and/or validate block: " + repeat("ff", 64) + "... (300 bytes)\n"},
  };
  for (const row& r : rows) {
    test_support::log_capture log;
    block_complete_entry entry;
    entry.block = r.block;
    // This flag takes the place of allow_pruned: the same pruned blobs pass with it and are
    // refused without it.
    entry.pruned = r.pruned;
    entry.txs = r.txs;
    pool_supplement s = used_supplement();
    EXPECT_EQ(nodara::make_full_pool_supplement_from_block_entry(entry, s), r.ok) << r.name;
    EXPECT_EQ(s.txs_by_txid.size(), 1 + r.added) << r.name;
    if (!r.log_line.empty()) {
      EXPECT_TRUE(log.contains(r.log_line)) << r.name << "\n" << log.text();
    }
  }
}
}  // namespace
