// The pool's read-only views on a real chain: the records for the RPC servers
// and ZeroMQ, the blob look-up, the text listing and the template backlog,
// with what each hides from a caller who may not see private entries, and
// with store entries the pool cannot read (a blob that does not parse, a
// blob that is gone).
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hex.h"
#include "nodara_basic/json_format.h"
#include "nodara_basic/money_format.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/tx_pool_chain_test.h"
#include "support/log_capture.h"

namespace {

using nodara::relay_category;
using nodara::relay_method;
using nodara::transaction;
using nodara::tx_verification_context;
using pool_test::id_of;
using pool_test::key_images_of;
using pool_test::pool_clock_scope;

// Fills a real pool with local, stem and broadcast transactions and compares what each read-only
// view returns with the transactions and the stored metadata. The fixture admits entries through
// the node, or writes a broken one straight into the store, and reads the metadata back to build
// the expected values. The views are asked with and without the right to see private entries, so
// one filled pool gives two expected answers. Tests that check times pin the pool clock to the
// constant below before the first admission, so that each receive and relay time is a known offset
// from it.
constexpr std::int64_t T0 = 1800000000;

std::string bracketed_hex(const crypto::hash& h) { return "<" + lattis::hex::encode_string(h.data, 32) + ">"; }
std::string plain_hex(const void* data32) { return lattis::hex::encode_string(data32, 32); }

class TxPoolViews : public pool_test::pool_chain_test {
 protected:
  // A failed assertion here returns from this helper only; the calling test is marked as failed
  // but runs on.
  void admit(const transaction& tx, relay_method method, bool relayed = false) {
    tx_verification_context tvc{};
    ASSERT_TRUE(node().admit(tx, tvc, method, relayed)) << "admission refused";
  }
  // A broadcast entry whose blob is no transaction, written past the pool.
  crypto::hash store_unparsable(std::uint64_t weight, std::uint64_t fee, std::uint64_t receive_time) {
    // The id is made up rather than computed, as there is no transaction to hash. Two set bytes,
    // at either end, keep it apart from the all-zero hash that other checks use as a filler.
    crypto::hash id{};
    id.data[0] = 0x5a;
    id.data[31] = 0xa5;
    nodara::txpool_tx_meta_t meta{};
    // As a broadcast entry it passes the filter for private entries, so a view that leaves it out
    // does so because the blob cannot be parsed.
    meta.set_relay_method(relay_method::fluff);
    meta.weight = weight;
    meta.fee = fee;
    meta.receive_time = receive_time;
    meta.last_relayed_time = ~std::uint64_t{0};
    node().store_pool_entry(id, nodara::blobdata{"\x02\x00not a transaction"}, meta);
    return id;
  }
  nodara::tx_details details(const crypto::hash& id) {
    nodara::tx_details d;
    // The expectation does not stop the helper, as a fatal assertion cannot be used in a function
    // that returns a value; on failure the caller gets whatever the record then holds.
    EXPECT_TRUE(pool().get_transaction_info(id, d, true, true));
    return d;
  }
  nodara::txpool_tx_meta_t meta(const crypto::hash& id) {
    nodara::txpool_tx_meta_t m{};
    EXPECT_TRUE(node().chain().get_txpool_tx_meta(id, m));
    return m;
  }
  // Every stored entry's id in the store's order.
  std::vector<crypto::hash> store_order() {
    std::vector<crypto::hash> ids;
    pool().get_transaction_hashes(ids, true);
    return ids;
  }
  std::vector<crypto::hash> backlog_ids(bool include_sensitive) {
    std::vector<nodara::tx_block_template_backlog_entry> backlog;
    pool().get_block_template_backlog(backlog, include_sensitive);
    std::vector<crypto::hash> ids;
    for (const auto& e : backlog) {
      // The metadata is read afresh for each entry, so these checks also hold after a test has
      // rewritten weights and fees in the store.
      const nodara::txpool_tx_meta_t m = meta(e.id);
      EXPECT_EQ(e.weight, m.weight);
      EXPECT_EQ(e.fee, m.fee);
      ids.push_back(e.id);
    }
    return ids;
  }
  std::uint64_t budget() {
    // The weight limit that the backlog is expected to fill is the median plus an eighth, in whole
    // numbers: a median of 300000 gives 337500. It follows the chain, so it must be read after the
    // last block is mined.
    const std::uint64_t median = node().chain().get_current_cumulative_block_weight_median();
    return median + median / 8;
  }
};

TEST_F(TxPoolViews, AnEmptyPoolGivesEmptyViews) {
  // The list starts with one entry on purpose: an empty result then proves that the call cleared
  // it, which an empty list could not show.
  std::vector<nodara::tx_block_template_backlog_entry> backlog = {{crypto::hash{}, 1, 1}};
  pool().get_block_template_backlog(backlog, true);
  EXPECT_TRUE(backlog.empty()) << "the template backlog starts afresh";

  std::vector<nodara::rpc::tx_in_pool> records;
  nodara::rpc::key_images_with_tx_hashes images;
  images[crypto::key_image{}] = {crypto::hash{}};
  EXPECT_TRUE(pool().get_pool_for_rpc(records, images, true));
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(images.size(), 1u) << "what the map held stays";

  std::vector<nodara::tx_info> infos;
  std::vector<nodara::spent_key_image_info> spent;
  EXPECT_TRUE(pool().get_transactions_and_spent_keys_info(infos, spent, true));
  EXPECT_TRUE(infos.empty());
  EXPECT_TRUE(spent.empty());

  // A failed look-up must leave the caller's blob as it was, so it starts with a text that can be
  // recognised.
  nodara::blobdata blob = "kept";
  EXPECT_FALSE(pool().get_transaction_blob(crypto::hash{}, blob, relay_category::all));
  EXPECT_EQ(blob, "kept");
  EXPECT_EQ(pool().print_pool(true), "");
  EXPECT_EQ(pool().print_pool(false), "");

  nodara::txpool_stats stats;
  stats.histo_98pc = 7;
  pool().get_transaction_stats(stats, true);
  EXPECT_EQ(stats.txs_total, 0u);
  EXPECT_EQ(stats.bytes_med, 0u);
  EXPECT_EQ(stats.histo_98pc, 7u) << "fewer than two entries leave the histogram alone";
}

TEST_F(TxPoolViews, RpcRecordsShowOnlyWhatACallerMaySee) {
  pool_clock_scope clock(T0);
  const transaction local = transfer(), fluff = transfer(), stem = transfer();
  admit(local, relay_method::local);
  clock.set(T0 + 10);
  admit(fluff, relay_method::fluff);
  clock.set(T0 + 20);
  std::vector<bool> broadcast;
  // Marks the broadcast entry as relayed at T0 + 20, ten seconds after it came in, so that its
  // receive time and its last relay time cannot be mistaken for each other below.
  pool().set_relayed({id_of(fluff)}, relay_method::fluff, broadcast);
  clock.set(T0 + 30);
  admit(stem, relay_method::stem);
  const crypto::hash unparsable = store_unparsable(100, 1, T0 + 40);
  // Read after the relay mark and before the views, so the expected weight, fee and block fields
  // are those of the entry's final state.
  const nodara::tx_details f = details(id_of(fluff));
  const nodara::blobdata fluff_blob = nodara::tx_to_blob(fluff);

  // ZeroMQ's form: broadcast entries only, whether or not the caller may see
  // private ones; the flag decides only the times.
  crypto::key_image elsewhere{};
  elsewhere.data[0] = 1;
  for (const bool include_sensitive : {false, true}) {
    SCOPED_TRACE(include_sensitive ? "sensitive" : "restricted");
    // A new capture for each pass, so the parse failure must be logged by this very call and not
    // by the one before.
    test_support::log_capture log;
    std::vector<nodara::rpc::tx_in_pool> records;
    nodara::rpc::key_images_with_tx_hashes images;
    // The map starts with two images, each under a filler hash: one that the broadcast entry
    // spends, whose list must be replaced, and one that no entry spends, which must survive.
    images[key_images_of(fluff)[0]] = {crypto::hash{}};
    images[elsewhere] = {crypto::hash{}};
    ASSERT_TRUE(pool().get_pool_for_rpc(records, images, include_sensitive));
    EXPECT_TRUE(log.contains("Failed to parse tx from txpool"));
    ASSERT_EQ(records.size(), 1u);
    const nodara::rpc::tx_in_pool& r = records[0];
    EXPECT_EQ(r.tx_hash, id_of(fluff));
    EXPECT_EQ(nodara::get_transaction_hash(r.tx), id_of(fluff));
    EXPECT_EQ(nodara::tx_to_blob(r.tx), fluff_blob);
    EXPECT_EQ(r.blob_size, fluff_blob.size());
    EXPECT_EQ(r.weight, f.weight);
    EXPECT_EQ(r.fee, f.fee);
    EXPECT_EQ(r.max_used_block_hash, f.max_used_block_id);
    EXPECT_EQ(r.max_used_block_height, f.max_used_block_height);
    // Height and hash must name the same block, so the pair is also checked against the chain and
    // not only against the stored details.
    EXPECT_EQ(r.max_used_block_hash, node().chain().get_block_id_by_height(r.max_used_block_height));
    EXPECT_FALSE(r.kept_by_block);
    EXPECT_EQ(r.last_failed_block_hash, crypto::hash{});
    EXPECT_EQ(r.last_failed_block_height, 0u);
    EXPECT_TRUE(r.relayed);
    EXPECT_FALSE(r.do_not_relay);
    EXPECT_FALSE(r.double_spend_seen);
    EXPECT_EQ(r.receive_time, include_sensitive ? std::uint64_t(T0 + 10) : 0u);
    EXPECT_EQ(r.last_relayed_time, include_sensitive ? std::uint64_t(T0 + 20) : 0u);

    // The broadcast entry's key images replace what the map held; images of
    // private entries are not shown; other images stay as they were.
    EXPECT_EQ(images.size(), key_images_of(fluff).size() + 1);
    for (const crypto::key_image& ki : key_images_of(fluff)) EXPECT_EQ(images[ki], std::vector<crypto::hash>{id_of(fluff)});
    EXPECT_EQ(images[elsewhere], std::vector<crypto::hash>{crypto::hash{}});
  }

  // The HTTP form: the category follows the caller; a stem entry's embargo
  // end is never shown.
  std::vector<nodara::tx_info> infos;
  std::vector<nodara::spent_key_image_info> spent;
  ASSERT_TRUE(pool().get_transactions_and_spent_keys_info(infos, spent, true));
  ASSERT_EQ(infos.size(), 3u) << "the unparsable entry is left out";
  // Searches the list by reference, so it sees whatever the list holds at the time of the call and
  // is of use only before the list is cleared below. When nothing matches it records a failure and
  // returns an empty record instead of reading past the end.
  auto info_of = [&](const transaction& tx) {
    const auto it = std::find_if(infos.begin(), infos.end(),
                                 [&](const nodara::tx_info& i) { return i.id_hash == plain_hex(id_of(tx).data); });
    EXPECT_NE(it, infos.end());
    return it == infos.end() ? nodara::tx_info{} : *it;
  };
  const nodara::tx_info fi = info_of(fluff);
  EXPECT_EQ(fi.tx_blob, fluff_blob);
  EXPECT_EQ(fi.tx_json, nodara::obj_to_json_str(fluff));
  EXPECT_EQ(fi.blob_size, fluff_blob.size());
  EXPECT_EQ(fi.max_used_block_id_hash, plain_hex(f.max_used_block_id.data));
  // 32 zero bytes written as hex make 64 zeros: the entry has no failed block.
  EXPECT_EQ(fi.last_failed_id_hash, std::string(64, '0'));
  EXPECT_EQ(fi.receive_time, std::uint64_t(T0 + 10));
  EXPECT_EQ(fi.last_relayed_time, std::uint64_t(T0 + 20));
  const nodara::tx_info si = info_of(stem);
  EXPECT_EQ(si.receive_time, std::uint64_t(T0 + 30));
  EXPECT_EQ(si.last_relayed_time, 0u) << "a stem entry's embargo stays hidden";
  EXPECT_EQ(info_of(local).receive_time, std::uint64_t(T0));
  std::size_t image_count = 0;
  for (const transaction* tx : {&local, &fluff, &stem}) image_count += key_images_of(*tx).size();
  // The sum covers the three parsable transactions. They share no inputs, so every image stands
  // alone with a single transaction hash.
  EXPECT_EQ(spent.size(), image_count);
  for (const nodara::spent_key_image_info& s : spent) EXPECT_EQ(s.txs_hashes.size(), 1u);
  (void)unparsable;

  // Both lists are emptied first, so the counts below belong to the restricted call alone.
  infos.clear();
  spent.clear();
  ASSERT_TRUE(pool().get_transactions_and_spent_keys_info(infos, spent, false));
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].id_hash, plain_hex(id_of(fluff).data));
  EXPECT_EQ(infos[0].receive_time, 0u);
  EXPECT_EQ(infos[0].last_relayed_time, 0u);
  ASSERT_EQ(spent.size(), key_images_of(fluff).size());
  for (const nodara::spent_key_image_info& s : spent)
    EXPECT_EQ(s.txs_hashes, std::vector<std::string>{plain_hex(id_of(fluff).data)});
}

TEST_F(TxPoolViews, BlobLookUpAnswersByCategoryAndFailsCleanlyWhenTheBlobIsGone) {
  const transaction local = transfer(), fluff = transfer(), stem = transfer();
  admit(local, relay_method::local);
  admit(fluff, relay_method::fluff);
  admit(stem, relay_method::stem);
  crypto::hash unknown{};
  unknown.data[5] = 9;

  struct look_up {
    const char* name;
    crypto::hash id;
    relay_category category;
    // Points at one of the transactions above, which outlive the table; the expected answer and
    // the expected blob both follow from it.
    const transaction* expected;  // null: not found
  };
  const std::vector<look_up> cases = {
      {"broadcast entry, broadcast category", id_of(fluff), relay_category::broadcasted, &fluff},
      {"broadcast entry, every category", id_of(fluff), relay_category::all, &fluff},
      {"private entry, broadcast category", id_of(local), relay_category::broadcasted, nullptr},
      {"private entry, every category", id_of(local), relay_category::all, &local},
      {"stem entry, broadcast category", id_of(stem), relay_category::broadcasted, nullptr},
      {"stem entry, relayable category", id_of(stem), relay_category::relayable, &stem},
      {"unknown id", unknown, relay_category::all, nullptr},
  };
  for (const look_up& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each case: a miss must leave this text in place, and a hit must replace it with
    // the whole blob.
    nodara::blobdata blob = "before";
    const bool found = pool().get_transaction_blob(c.id, blob, c.category);
    EXPECT_EQ(found, c.expected != nullptr);
    EXPECT_EQ(blob, c.expected ? nodara::tx_to_blob(*c.expected) : "before");
  }

  // The store loses the blob of a broadcast entry (its metadata stays): the
  // look-ups answer false, the backlog passes over it, nothing throws.
  node().erase_pool_blob(id_of(fluff));
  nodara::blobdata blob;
  EXPECT_FALSE(pool().get_transaction_blob(id_of(fluff), blob, relay_category::all));
  nodara::tx_details d;
  EXPECT_FALSE(pool().get_transaction_info(id_of(fluff), d, true, true));
  // This answer comes from the metadata, which is still stored, so an entry can be known to the
  // pool while its blob cannot be had.
  EXPECT_TRUE(pool().have_tx(id_of(fluff), relay_category::broadcasted));
  // The broadcast entry was the only one a restricted caller could see, so without its blob
  // nothing is left; with private entries shown, the local and the stem entry remain.
  EXPECT_TRUE(backlog_ids(false).empty());
  const std::vector<crypto::hash> all = backlog_ids(true);
  EXPECT_EQ(all.size(), 2u);
  EXPECT_EQ(std::count(all.begin(), all.end(), id_of(fluff)), 0);
}

TEST_F(TxPoolViews, TheListingWritesEveryEntryLineByLine) {
  pool_clock_scope clock(T0);
  // The second transfer pays twice the default fee, so the two listings differ in their fee line
  // and a mix-up of records would show.
  const transaction local = transfer(), fluff = transfer(2 * chain_fixture::DEFAULT_FEE);
  admit(local, relay_method::local);
  admit(fluff, relay_method::fluff);
  const crypto::hash unparsable = store_unparsable(321, 123456789, T0);

  // The lines after the transaction, from the stored record.
  auto record_lines = [&](const crypto::hash& id) {
    // Reads the stored record and not the transaction, so it serves the unparsable entry as well.
    const nodara::txpool_tx_meta_t m = meta(id);
    return "weight: " + std::to_string(m.weight) + "\n" + "fee: " + nodara::print_money(m.fee) + "\n" +
           "kept_by_block: F\n" + "is_local" + (m.is_local ? "T" : "F") + "\n" + "double_spend_seen: F\n" +
           "max_used_block_height: " + std::to_string(m.max_used_block_height) + "\n" +
           "max_used_block_id: " + bracketed_hex(m.max_used_block_id) + "\n" + "last_failed_height: 0\n" +
           "last_failed_id: " + bracketed_hex(crypto::hash{}) + "\n";
  };
  std::string long_form, short_form;
  // Both expected texts are built in the store's order, since the listing is compared as one
  // string and a different order would fail.
  for (const crypto::hash& id : store_order()) {
    const std::string id_line = "id: " + bracketed_hex(id) + "\n";
    // The short form never parses the blob: it writes a dash for the size, and the unparsable
    // entry gets all its lines like the others.
    short_form += id_line + "blob_size: -\n" + record_lines(id);
    long_form += id_line;
    if (id == unparsable) continue;  // nothing more for an entry that does not parse
    const transaction& tx = id == id_of(local) ? local : fluff;
    long_form += nodara::obj_to_json_str(tx) + "\n" + "blob_size: " + std::to_string(nodara::tx_to_blob(tx).size()) +
                 "\n" + record_lines(id);
  }
  EXPECT_EQ(pool().print_pool(true), short_form);
  test_support::log_capture log;
  EXPECT_EQ(pool().print_pool(false), long_form);
  EXPECT_TRUE(log.contains("Failed to parse tx from txpool"));
  // One coin has 12 decimal places, so the fee of 123456789 must read 0.000123456789.
  EXPECT_NE(short_form.find("fee: 0.000123456789\n"), std::string::npos) << "the fee in whole coins";
}

TEST_F(TxPoolViews, TheTemplateBacklogTakesReadyTransactionsBestPayingFirstUpToTheBudget) {
  // spent_by_chain: its inputs are spent by a block mined after it came in;
  // block_copy: a block's transaction that spends what `a` spends.
  const transaction spent_by_chain = transfer();
  admit(spent_by_chain, relay_method::fluff);
  // Mined only after the admission: the pool took the transaction while its inputs were unspent,
  // and this block then spends them, which leaves an entry that is stored but no longer ready.
  mine({fx().transfer_spending(0, 2, 1000000000, fx().inputs_of(spent_by_chain))});
  const transaction a = transfer(), b = transfer(), local = transfer();
  const transaction block_copy = fx().transfer_spending(0, 2, 1000000000, fx().inputs_of(a));
  admit(a, relay_method::fluff);
  admit(b, relay_method::fluff);
  admit(local, relay_method::local);
  // Admitted as part of a block, so the pool takes it although `a` already spends the same inputs.
  // That puts two conflicting entries in the store, of which a template can hold only one.
  admit(block_copy, relay_method::block);
  const crypto::hash unparsable = store_unparsable(100, 1, 0);

  // Lighter than the budget: the store's order, less what cannot go into a
  // block: not ready (spent, unparsable), or spending a key image that an
  // earlier entry spends.
  auto expected_in_store_order = [&](bool include_sensitive) {
    std::vector<crypto::hash> ids;
    bool conflict_taken = false;
    for (const crypto::hash& id : store_order()) {
      if (id == unparsable || id == id_of(spent_by_chain)) continue;
      if (id == id_of(local) && !include_sensitive) continue;
      // Whichever of the two comes first in the store's order is taken and the other is dropped,
      // so the expectation does not depend on how the store sorts them.
      if (id == id_of(a) || id == id_of(block_copy)) {
        if (conflict_taken) continue;
        conflict_taken = true;
      }
      ids.push_back(id);
    }
    return ids;
  };
  EXPECT_EQ(backlog_ids(false), expected_in_store_order(false));
  EXPECT_EQ(backlog_ids(true), expected_in_store_order(true));

  // Heavier: by fee per weight; the entry that carries the running weight
  // above the budget ends the list. The unparsable and the spent entries pay
  // best and are passed over; block_copy pays least and never comes.
  const std::uint64_t third = budget() / 3 + 1;
  // Changes only the stored metadata, so entries can be as heavy as the budget calls for without
  // large transactions being built.
  auto reweigh = [&](const crypto::hash& id, std::uint64_t weight, std::uint64_t fee) {
    nodara::txpool_tx_meta_t m = meta(id);
    m.weight = weight;
    m.fee = fee;
    node().rewrite_pool_meta(id, m);
  };
  // Entries passed over must not count towards the running weight. If this one did, it would fill
  // the budget by itself and the list would end after `b`.
  reweigh(unparsable, budget(), 1000 * budget());
  reweigh(id_of(spent_by_chain), third, 900 * third);
  reweigh(id_of(b), third, 30 * third);
  reweigh(id_of(local), third, 20 * third);
  reweigh(id_of(a), third, 10 * third);
  reweigh(id_of(block_copy), third, 5 * third);
  // The order is by fee per weight: 30, 20, 10. `a` brings the sum to three thirds, just above the
  // budget, and is still included as the last one.
  EXPECT_EQ(backlog_ids(true), (std::vector<crypto::hash>{id_of(b), id_of(local), id_of(a)}));
  EXPECT_EQ(backlog_ids(false), (std::vector<crypto::hash>{id_of(b), id_of(a)}))
      << "below the budget after two; the block's copy spends what `a` spends";
}

}  // namespace
