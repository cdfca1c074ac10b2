// What every charged call costs on a server with a real payment ledger: one
// table of calls and the charges each makes, in order, with the request that
// sets the count a price scales with. Each row is called from a remote
// address with exactly enough credits, with one credit too few, from inside
// the process, and from loopback on servers with and without free loopback
// access; the ledger's balance, the answer's credits and top hash and the
// call statistics are checked after each.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "rpc/rpc_payment.h"
#include "rpc/rpc_payment_signature.h"
#include "rpc/rpc_tracker.h"
#include "rpc_payment_test_support.h"
#include "string_tools.h"

// A named namespace: the batched build puts this file beside other tests.
namespace rpc_price_test {

using server_t = nodara::core_rpc_server;
using context_t = server_t::connection_context;

// What a call left in its answer.
struct answer {
  std::string status;
  std::uint64_t credits = 0;
  std::string top_hash;
};

// Calls one handler for `client` from `from` (null: inside the process).
using caller = std::function<answer(server_t&, const std::string& client, const context_t* from)>;

template <typename Command>
using path_handler = bool (server_t::*)(const typename Command::request_t&, typename Command::response_t&,
                                        const context_t*);
template <typename Command>
using json_rpc_handler = bool (server_t::*)(const typename Command::request_t&, typename Command::response_t&,
                                            lattis::json_rpc::error&, const context_t*);

template <typename Command>
caller path(path_handler<Command> handler,
            std::function<void(typename Command::request_t&)> fill = [](typename Command::request_t&) {}) {
  return [handler, fill](server_t& server, const std::string& client, const context_t* from) {
    typename Command::request_t req;
    req.client = client;
    fill(req);
    typename Command::response_t res;
    (server.*handler)(req, res, from);
    return answer{res.status, res.credits, res.top_hash};
  };
}

template <typename Command>
caller json_rpc(json_rpc_handler<Command> handler,
                std::function<void(typename Command::request_t&)> fill = [](typename Command::request_t&) {}) {
  return [handler, fill](server_t& server, const std::string& client, const context_t* from) {
    typename Command::request_t req;
    req.client = client;
    fill(req);
    typename Command::response_t res;
    lattis::json_rpc::error error;
    (server.*handler)(req, res, error, from);
    return answer{res.status, res.credits, res.top_hash};
  };
}

// Account 1 holds spendable outputs old enough for the pool's three
// transfers; the chain is long enough for the per-block prices to show.
struct priced_chain {
  priced_chain() {
    fixture.add_blocks_until_spendable(1, 3);
    fixture.add_blocks(70);
    if (!h.start({}, &fixture.options())) throw std::runtime_error("the core did not start");
    core_test::sync_core(*h.core, fixture, 1, fixture.height());
    pool = rpc_test::fill_pool_broadcast_stem_unrelayed(*h.core, fixture);
  }
  test_support::cheap_pow_hash_scope cheap_pow;
  test_support::chain_fixture fixture;
  std::vector<nodara::transaction> pool;
  core_test::core_harness h;
  rpc_test::node_double p2p;
};

struct price_row {
  const char* call;
  const char* tracker;                 // the statistics entry the charges are added to
  std::vector<std::uint64_t> charges;  // in the order the call makes them
  bool free_on_loopback;               // waived for loopback callers of a free-loopback server
  caller run;
  // getblocks serves fewer blocks to a client that cannot pay for all, so a
  // client one credit short may still be served.
  bool refused_when_short = true;
  bool charged_in_process = false;  // the operator-named payment charges every caller
  std::uint64_t price() const { return std::accumulate(charges.begin(), charges.end(), std::uint64_t{0}); }
};

// The balance after a call whose charges are taken in order until one does
// not fit in `balance`.
std::uint64_t left_after_charges(const std::vector<std::uint64_t>& charges, std::uint64_t balance) {
  for (std::uint64_t charge : charges) {
    if (charge > balance) break;
    balance -= charge;
  }
  return balance;
}

std::vector<std::string> key_images(std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(std::string(62, '0') + (i % 2 ? "aa" : "bb"));
  return out;
}

std::vector<std::string> txids(std::size_t count) { return std::vector<std::string>(count, std::string(64, 'e')); }

std::vector<nodara::output_by_index> outputs(std::size_t count) {
  std::vector<nodara::output_by_index> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i].index = i;
  return out;
}

std::vector<std::uint64_t> heights(std::size_t count) {
  std::vector<std::uint64_t> out(count);
  std::iota(out.begin(), out.end(), 0);
  return out;
}

// Credits left over after a row's price in the cases that can pay.
constexpr std::uint64_t SPARE = 3;

// A fresh paying client with `balance` credits and the one string it spends.
std::string client_with(nodara::rpc_payment& ledger, std::uint64_t balance) {
  crypto::public_key pub;
  crypto::secret_key sec;
  crypto::generate_keys(pub, sec);
  ledger.balance(pub, static_cast<std::int64_t>(balance));
  return nodara::make_rpc_payment_signature(sec);
}

std::uint64_t balance_of(nodara::rpc_payment& ledger, const std::string& client) {
  crypto::public_key pub;
  std::uint64_t ts = 0;
  EXPECT_TRUE(nodara::verify_rpc_payment_signature(client, pub, ts));
  return ledger.balance(pub);
}

std::uint64_t tracked_credits(const std::string& name) {
  const auto data = nodara::rpc_tracker::data();
  const auto it = data.find(name);
  return it == data.end() ? 0 : it->second.credits;
}

bool payment_refused(const std::string& status) {
  return status == "PAYMENT REQUIRED" || status.rfind("Client signature does not verify for ", 0) == 0;
}

class RpcPaymentPrices : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { chain = new priced_chain(); }
  static void TearDownTestSuite() {
    delete chain;
    chain = nullptr;
  }
  void SetUp() override {
    paid = make_server({});
    free_loopback = make_server({"--rpc-payment-allow-free-loopback"});
    ASSERT_NE(paid->payment_ledger(), nullptr);
    ASSERT_NE(free_loopback->payment_ledger(), nullptr);
    top_hex = lattis::string_tools::pod_to_hex(chain->h.core->get_chain_top().id);
  }

  static std::unique_ptr<server_t> make_server(const std::vector<std::string>& extra) {
    auto server = std::make_unique<server_t>(*chain->h.core, chain->p2p);
    std::vector<std::string> args{"--data-dir",
                                  chain->h.dir.path(),
                                  "--rpc-payment-address",
                                  rpc_test::payment_address(),
                                  "--rpc-payment-difficulty",
                                  "100",
                                  "--rpc-payment-credits",
                                  "10",
                                  "--rpc-ssl",
                                  "disabled"};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_TRUE(server->init(rpc_test::server_options(args), false, true, ""));
    return server;
  }

  // The table. The chain's height H and the pool's three transactions (all
  // of them seen by an unrestricted server) set the counted prices.
  static std::vector<price_row> rows() {
    using namespace nodara;
    const std::uint64_t H = chain->fixture.height();
    const crypto::hash genesis = get_block_hash(chain->fixture.block_at(0));
    const std::uint64_t per_block = H / 20;  // 0.05 per returned block, truncated
    return {
        {"get_info", "get_info", {1}, true, path<COMMAND_RPC_GET_INFO>(&server_t::on_get_info)},
        {"get_info (JSON-RPC)", "get_info", {1}, true, json_rpc<COMMAND_RPC_GET_INFO>(&server_t::on_get_info_json)},
        // getblocks: 1, then 0.05 per block; with the pool, 0.5 per added
        // transaction (3 -> 1) between them. Never free on loopback.
        {"getblocks.bin", "get_blocks", {1, per_block}, false,
         path<COMMAND_RPC_GET_BLOCKS_FAST>(&server_t::on_get_blocks,
                                           [genesis](auto& req) { req.block_ids = {genesis}; }),
         false},
        {"getblocks.bin with the pool", "get_blocks", {1, 1, per_block}, false,
         path<COMMAND_RPC_GET_BLOCKS_FAST>(&server_t::on_get_blocks,
                                           [genesis](auto& req) {
                                             req.requested_info = 1;
                                             req.block_ids = {genesis};
                                           })},
        {"getblocks_by_height.bin, 1 height", "get_blocks_by_height", {1}, true,
         path<COMMAND_RPC_GET_BLOCKS_BY_HEIGHT>(&server_t::on_get_blocks_by_height,
                                                [](auto& req) { req.heights = heights(1); })},
        {"getblocks_by_height.bin, 41 heights", "get_blocks_by_height", {2}, true,
         path<COMMAND_RPC_GET_BLOCKS_BY_HEIGHT>(&server_t::on_get_blocks_by_height,
                                                [](auto& req) { req.heights = heights(41); })},
        // 0.002 per hash: H hashes stay below one credit.
        {"gethashes.bin", "get_hashes", {1}, false,
         path<COMMAND_RPC_GET_HASHES_FAST>(&server_t::on_get_hashes,
                                           [genesis](auto& req) { req.block_ids = {genesis}; })},
        {"get_outs.bin, no outputs", "get_outs_bin", {1}, true,
         path<COMMAND_RPC_GET_OUTS_BIN>(&server_t::on_get_outs_bin)},
        {"get_outs.bin, 7 outputs", "get_outs_bin", {7}, true,
         path<COMMAND_RPC_GET_OUTS_BIN>(&server_t::on_get_outs_bin, [](auto& req) { req.outputs = outputs(7); })},
        {"get_outs, 5 outputs", "get_outs", {5}, true,
         path<COMMAND_RPC_GET_OUTPUTS>(&server_t::on_get_outs, [](auto& req) { req.outputs = outputs(5); })},
        {"get_o_indexes.bin", "get_indexes", {1}, true,
         path<COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES>(&server_t::on_get_indexes)},
        {"is_key_image_spent, 99 images", "is_key_image_spent", {1}, true,
         path<COMMAND_RPC_IS_KEY_IMAGE_SPENT>(&server_t::on_is_key_image_spent,
                                              [](auto& req) { req.key_images = key_images(99); })},
        {"is_key_image_spent, 250 images", "is_key_image_spent", {2}, true,
         path<COMMAND_RPC_IS_KEY_IMAGE_SPENT>(&server_t::on_is_key_image_spent,
                                              [](auto& req) { req.key_images = key_images(250); })},
        {"get_transactions, 1 hash", "get_transactions", {1}, true,
         path<COMMAND_RPC_GET_TRANSACTIONS>(&server_t::on_get_transactions,
                                            [](auto& req) { req.txs_hashes = txids(1); })},
        {"get_transactions, 3 hashes", "get_transactions", {1}, true,
         path<COMMAND_RPC_GET_TRANSACTIONS>(&server_t::on_get_transactions,
                                            [](auto& req) { req.txs_hashes = txids(3); })},
        {"get_transactions, 4 hashes", "get_transactions", {2}, true,
         path<COMMAND_RPC_GET_TRANSACTIONS>(&server_t::on_get_transactions,
                                            [](auto& req) { req.txs_hashes = txids(4); })},
        {"send_raw_transaction", "send_raw_tx", {100}, true,
         path<COMMAND_RPC_SEND_RAW_TX>(&server_t::on_send_raw_tx, [](auto& req) { req.tx_as_hex = "00"; })},
        // Pool listings: 1, then per visible transaction (3 here).
        {"get_transaction_pool", "get_transaction_pool", {1, 1}, false,
         path<COMMAND_RPC_GET_TRANSACTION_POOL>(&server_t::on_get_transaction_pool)},
        {"get_transaction_pool_hashes", "get_transaction_pool_hashes", {1}, false,
         path<COMMAND_RPC_GET_TRANSACTION_POOL_HASHES>(&server_t::on_get_transaction_pool_hashes)},
        {"get_transaction_pool_hashes.bin", "get_transaction_pool_hashes", {1}, false,
         path<COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN>(&server_t::on_get_transaction_pool_hashes_bin)},
        {"get_transaction_pool_stats", "get_transaction_pool_stats", {1}, true,
         path<COMMAND_RPC_GET_TRANSACTION_POOL_STATS>(&server_t::on_get_transaction_pool_stats)},
        {"getlastblockheader", "get_last_block_header", {1}, true,
         json_rpc<COMMAND_RPC_GET_LAST_BLOCK_HEADER>(&server_t::on_get_last_block_header)},
        {"getblockheaderbyhash, 3 hashes", "get_block_header_by_hash", {1}, true,
         json_rpc<COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH>(&server_t::on_get_block_header_by_hash,
                                                        [](auto& req) { req.hashes = txids(3); })},
        {"getblockheaderbyheight", "get_block_header_by_height", {1}, true,
         json_rpc<COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT>(&server_t::on_get_block_header_by_height)},
        // 0.1 per header, at least 1: 5 headers cost 1, 10 cost 1, 30 cost 3.
        {"getblockheadersrange, 5 headers", "get_block_headers_range", {1}, true,
         json_rpc<COMMAND_RPC_GET_BLOCK_HEADERS_RANGE>(&server_t::on_get_block_headers_range,
                                                       [](auto& req) { req.end_height = 4; })},
        {"getblockheadersrange, 10 headers", "get_block_headers_range", {1}, true,
         json_rpc<COMMAND_RPC_GET_BLOCK_HEADERS_RANGE>(&server_t::on_get_block_headers_range,
                                                       [](auto& req) { req.end_height = 9; })},
        {"getblockheadersrange, 30 headers", "get_block_headers_range", {3}, true,
         json_rpc<COMMAND_RPC_GET_BLOCK_HEADERS_RANGE>(&server_t::on_get_block_headers_range,
                                                       [](auto& req) { req.end_height = 29; })},
        {"getblock", "get_block", {1}, true, json_rpc<COMMAND_RPC_GET_BLOCK>(&server_t::on_get_block)},
        {"hard_fork_info", "hard_fork_info", {1}, false,
         json_rpc<COMMAND_RPC_HARD_FORK_INFO>(&server_t::on_hard_fork_info)},
        {"get_fee_estimate", "get_base_fee_estimate", {1}, false,
         json_rpc<COMMAND_RPC_GET_BASE_FEE_ESTIMATE>(&server_t::on_get_base_fee_estimate)},
        {"get_output_histogram, all amounts", "get_output_histogram", {5000000}, true,
         json_rpc<COMMAND_RPC_GET_OUTPUT_HISTOGRAM>(&server_t::on_get_output_histogram)},
        {"get_output_histogram, 3 amounts", "get_output_histogram", {75000}, true,
         json_rpc<COMMAND_RPC_GET_OUTPUT_HISTOGRAM>(&server_t::on_get_output_histogram,
                                                    [](auto& req) { req.amounts = {1, 2, 3}; })},
        {"get_coinbase_tx_sum, 0 blocks", "get_coinbase_tx_sum", {1}, true,
         json_rpc<COMMAND_RPC_GET_COINBASE_TX_SUM>(&server_t::on_get_coinbase_tx_sum)},
        {"get_coinbase_tx_sum, 5 blocks", "get_coinbase_tx_sum", {10}, true,
         json_rpc<COMMAND_RPC_GET_COINBASE_TX_SUM>(&server_t::on_get_coinbase_tx_sum,
                                                   [](auto& req) { req.count = 5; })},
        {"get_output_distribution, no amounts", "get_output_distribution", {1}, true,
         json_rpc<COMMAND_RPC_GET_OUTPUT_DISTRIBUTION>(&server_t::on_get_output_distribution)},
        {"get_output_distribution, RingCT and one other", "get_output_distribution", {50020}, true,
         json_rpc<COMMAND_RPC_GET_OUTPUT_DISTRIBUTION>(&server_t::on_get_output_distribution,
                                                       [](auto& req) { req.amounts = {0, 1000}; })},
        // (A binary request that is not marked binary is refused before the charge.)
        {"get_output_distribution.bin, RingCT", "get_output_distribution_bin", {20}, true,
         path<COMMAND_RPC_GET_OUTPUT_DISTRIBUTION>(&server_t::on_get_output_distribution_bin,
                                                   [](auto& req) {
                                                     req.amounts = {0};
                                                     req.binary = true;
                                                   })},
        {"relay_tx, no ids", "relay_tx", {1}, true, json_rpc<COMMAND_RPC_RELAY_TX>(&server_t::on_relay_tx)},
        {"relay_tx, 2 ids", "relay_tx", {200}, true,
         json_rpc<COMMAND_RPC_RELAY_TX>(&server_t::on_relay_tx, [](auto& req) { req.txids = txids(2); })},
        {"sync_info", "sync_info", {2}, false, json_rpc<COMMAND_RPC_SYNC_INFO>(&server_t::on_sync_info)},
        {"get_txpool_backlog", "get_txpool_backlog", {1}, true,
         json_rpc<COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG>(&server_t::on_get_txpool_backlog)},
        // The operator-named payment: whatever it asks, charged to everyone.
        {"rpc_access_pay", "external:prices", {7}, false,
         json_rpc<COMMAND_RPC_ACCESS_PAY>(&server_t::on_rpc_access_pay, [](auto& req) {
           req.payment = 7;
           req.paying_for = "prices";
         }),
         true, true},
    };
  }

  static priced_chain* chain;
  std::unique_ptr<server_t> paid;
  std::unique_ptr<server_t> free_loopback;
  std::string top_hex;
};

priced_chain* RpcPaymentPrices::chain = nullptr;

// From a remote address: the exact price is taken and recorded; one credit
// short, the call is refused with "PAYMENT REQUIRED" after the charges that
// still fit; inside the process nothing is charged.
TEST_F(RpcPaymentPrices, EveryChargedCallTakesItsPrice) {
  nodara::rpc_payment& ledger = *paid->payment_ledger();
  const auto remote = rpc_test::context_from("203.0.113.61");
  for (const price_row& row : rows()) {
    SCOPED_TRACE(row.call);
    const std::uint64_t price = row.price();
    ASSERT_GT(price, 0u);

    const std::uint64_t tracked = tracked_credits(row.tracker);
    const std::string client = client_with(ledger, price + SPARE);
    const answer paid_for = row.run(*paid, client, &remote);
    EXPECT_FALSE(payment_refused(paid_for.status)) << paid_for.status;
    EXPECT_EQ(balance_of(ledger, client), SPARE);
    EXPECT_EQ(paid_for.credits, SPARE);
    EXPECT_EQ(paid_for.top_hash, top_hex);
    EXPECT_EQ(tracked_credits(row.tracker), tracked + price);

    std::uint64_t charged = price;
    if (row.refused_when_short) {
      const std::string short_client = client_with(ledger, price - 1);
      const answer short_of = row.run(*paid, short_client, &remote);
      const std::uint64_t left = left_after_charges(row.charges, price - 1);
      EXPECT_EQ(short_of.status, "PAYMENT REQUIRED");
      EXPECT_EQ(balance_of(ledger, short_client), left);
      EXPECT_EQ(short_of.credits, left);
      charged += price - 1 - left;
      EXPECT_EQ(tracked_credits(row.tracker), tracked + charged);
    }

    // A string that does not verify is refused before any charge.
    const std::string unsigned_client = client_with(ledger, price);
    const answer forged = row.run(*paid, unsigned_client.substr(0, 207) + "x", &remote);
    EXPECT_NE(forged.status, "OK");
    EXPECT_EQ(balance_of(ledger, unsigned_client), price);

    const std::string in_process = client_with(ledger, price);
    const answer inside = row.run(*paid, in_process, nullptr);
    EXPECT_FALSE(payment_refused(inside.status)) << inside.status;
    EXPECT_EQ(balance_of(ledger, in_process), row.charged_in_process ? 0 : price);
    if (row.charged_in_process) {
      charged += price;
    } else {
      EXPECT_EQ(inside.top_hash, "");
    }
    EXPECT_EQ(tracked_credits(row.tracker), tracked + charged);
  }
}

// Loopback callers pay like anyone on a server without free loopback access;
// with it, only the calls whose charge makes the loopback test are free.
TEST_F(RpcPaymentPrices, LoopbackCallersAreExemptOnlyWhereTheCallGrantsIt) {
  const auto loopback = rpc_test::context_from("127.0.38.7");
  for (const price_row& row : rows()) {
    for (server_t* server : {paid.get(), free_loopback.get()}) {
      const bool free = server == free_loopback.get() && row.free_on_loopback;
      SCOPED_TRACE(std::string(row.call) + (server == paid.get() ? " (loopback pays)" : " (free loopback)"));
      nodara::rpc_payment& ledger = *server->payment_ledger();
      const std::uint64_t price = row.price();
      const std::uint64_t tracked = tracked_credits(row.tracker);
      const std::string client = client_with(ledger, price + SPARE);
      const answer a = row.run(*server, client, &loopback);
      EXPECT_FALSE(payment_refused(a.status)) << a.status;
      EXPECT_EQ(balance_of(ledger, client), free ? price + SPARE : SPARE);
      EXPECT_EQ(a.credits, free ? std::uint64_t{0} : SPARE);
      EXPECT_EQ(a.top_hash, free ? "" : top_hex);
      EXPECT_EQ(tracked_credits(row.tracker), tracked + (free ? 0 : price));
    }
  }
}

// getblocks serves no more blocks than the credits left after its first
// charge pay for, 20 a credit: a client left with none is refused.
TEST_F(RpcPaymentPrices, BlocksServedAreLimitedByTheCredits) {
  nodara::rpc_payment& ledger = *paid->payment_ledger();
  const auto remote = rpc_test::context_from("203.0.113.61");
  const std::uint64_t H = chain->fixture.height();
  ASSERT_GT(H, 40u);
  // A balance whose 20-fold wraps to 0 modulo 2^64 still buys every block.
  const std::uint64_t wrapping = std::uint64_t{1} << 62;
  const struct {
    std::uint64_t balance;
    const char* status;
    std::size_t blocks;
    std::uint64_t left;
  } rows[] = {
      {1, "PAYMENT REQUIRED", 0, 0},
      {2, "OK", 20, 0},
      {3, "OK", 40, 0},
      {wrapping, "OK", H, wrapping - 1 - H / 20},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.balance);
    const std::string client = client_with(ledger, row.balance);
    nodara::COMMAND_RPC_GET_BLOCKS_FAST::request req;
    req.client = client;
    req.block_ids = {nodara::get_block_hash(chain->fixture.block_at(0))};
    nodara::COMMAND_RPC_GET_BLOCKS_FAST::response res;
    ASSERT_TRUE(paid->on_get_blocks(req, res, &remote));
    EXPECT_EQ(res.status, row.status);
    EXPECT_EQ(res.blocks.size(), row.blocks);
    EXPECT_EQ(balance_of(ledger, client), row.left);
  }
}

}  // namespace rpc_price_test
