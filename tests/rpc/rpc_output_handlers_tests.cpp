// The output and key-image handlers against a core on a real store: a chain
// with RingCT transfers in one block and three transfers in the pool (one
// broadcast, one in its stem phase, one not to be relayed). Expected keys,
// commitments, heights, txids and indices come from the fixture that built
// the outputs; key images from the transactions it built.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "serialization/keyvalue_struct_io.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_basic/nodara_format_utils.h"
#include "rpc/bootstrap_test_support.h"
#include "rpc_server_test_support.h"
#include "rpc/compressed_integers.h"
#include "rpc/rpc_handler.h"
#include "support/hex_text.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "support/temp_dir.h"

using rpc_test::context_from;
using rpc_test::ipv4;
using test_support::hex;
using test_support::upper_case;

namespace {

using outs_bin = nodara::COMMAND_RPC_GET_OUTS_BIN;
using outs_json = nodara::COMMAND_RPC_GET_OUTPUTS;
using indexes = nodara::COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES;
using spent = nodara::COMMAND_RPC_IS_KEY_IMAGE_SPENT;

// Blocks mined on top so that account 1's outputs are old enough for the pool's transfers.
constexpr std::size_t SETTLING_BLOCKS = 70;

// The chain every case reads: built once, never changed by a case.
struct output_chain {
  // Builds the chain in the fixture first and then feeds it to a real core. The failing store has
  // to be put in place before the core starts, and the pool is filled last, once the core holds
  // the blocks whose outputs the pool's transfers spend.
  output_chain() {
    core_test::use_failing_store(h, store);  // it commits until a case says otherwise
    fixture.add_blocks_until_spendable(0, 2);
    transfers = fixture.transfers({{0, 1, 1000000000}, {0, 2, 2000000000}});
    // Taken before the block is added: the height counts blocks, so it is also the number the next
    // block will get.
    transfer_height = fixture.height();
    fixture.add_block(0, transfers);
    fixture.add_blocks_until_spendable(1, 3);
    fixture.add_blocks(SETTLING_BLOCKS);
    // A constructor returns no value and so cannot use gtest's ASSERT macros; throwing stops the
    // cases from running against a core that is not there.
    if (!h.start({}, &fixture.options())) throw std::runtime_error("the core did not start");
    core_test::sync_core(*h.core, fixture, 1, fixture.height());

    pool = rpc_test::fill_pool_broadcast_stem_unrelayed(*h.core, fixture);
  }

  // Members are built in the order they are declared and destroyed in reverse, so the cheap hash
  // is in force before the fixture makes its first block and until everything below is gone.
  test_support::cheap_pow_hash_scope cheap_pow;
  test_support::chain_fixture fixture;
  std::vector<nodara::transaction> transfers;  // in the block at transfer_height
  std::uint64_t transfer_height = 0;
  std::vector<nodara::transaction> pool;  // broadcast, stem, unrelayed
  core_test::core_harness h;
  // A plain pointer, filled in by the constructor's first call. Cases use it to make commits fail
  // and have to switch that off again, as the store is shared.
  test_support::failing_store* store = nullptr;
  // Stands in for the network side. Its switches, synchronized and relay_takes, and its list of
  // relayed blobs are shared by the cases, so a case resets the switches it changes and compares
  // the list against its earlier size.
  rpc_test::node_double p2p;
};

// The key image of a transaction's first input, as 64 hexadecimal digits.
std::string spent_key_image(const nodara::transaction& tx) {
  // Works only for a transaction that spends outputs: at throws when there are no inputs, and get
  // throws when the first input is of another kind, as in a miner transaction.
  return hex(std::get<nodara::txin_to_key>(tx.vin.at(0)).k_image);
}

// RingCT outputs are all filed under amount 0, so the global index alone tells them apart. Order
// and repeats are kept, which lets a case ask for the same output thousands of times.
std::vector<nodara::output_by_index> ringct_outputs(const std::vector<std::uint64_t>& global_indices) {
  std::vector<nodara::output_by_index> out;
  for (std::uint64_t index : global_indices) {
    nodara::output_by_index o;
    o.amount = 0;
    o.index = index;
    out.push_back(o);
  }
  return out;
}

// Cases share one chain and reach it through two servers, one unrestricted and one restricted.
// Several cases add transactions to the pool, so a case may rely on the three fixture transactions
// being there but not on the pool's size.
class RpcOutputs : public rpc_test::chain_servers_test<output_chain> {
 protected:
  // Outputs to ask for: the first RingCT output, the outputs of the first
  // transfer, and the top block's miner output (still locked).
  static std::vector<const test_support::chain_output*> sample_outputs() {
    // The result points into the fixture's own list of outputs and copies nothing, so it is good
    // only while that list is not changed.
    const test_support::chain_fixture& f = chain->fixture;
    std::vector<const test_support::chain_output*> out;
    out.push_back(&f.output_at(0, 0));
    const crypto::hash transfer = nodara::get_transaction_hash(chain->transfers[0]);
    for (const test_support::chain_output& o : f.outputs())
      if (o.tx_hash == transfer) out.push_back(&o);
    // The miner transaction of the last block is the one sample whose outputs are still locked,
    // which gives the unlocked flag a false case to show.
    const crypto::hash top_miner_tx = nodara::get_transaction_hash(f.top().miner_tx);
    for (const test_support::chain_output& o : f.outputs())
      if (o.tx_hash == top_miner_tx) out.push_back(&o);
    return out;
  }

  // A null ctx stands for a call from inside the process; a real context makes the server treat
  // the caller as a remote client, with its limits and charges.
  static spent::response key_image_states(nodara::core_rpc_server& on, const std::vector<std::string>& images,
                                          const lattis::net_utils::connection_context_base* ctx) {
    spent::request req;
    req.key_images = images;
    spent::response res;
    // The handler returns true even when it refuses the request. The outcome is in the status,
    // which is left for the caller to check.
    EXPECT_TRUE(on.on_is_key_image_spent(req, res, ctx));
    return res;
  }
};

// A binary call straight into the server's HTTP entry.
template <typename Command>
int call_bin_status(nodara::core_rpc_server& server, const std::string& path, const typename Command::request& req,
             typename Command::response& res, const char* from = "127.0.0.1") {
  // The request is stored through its request_t base and the reply loaded through response_t, so
  // the call goes through the same binary encoding that a client uses.
  lattis::byte_slice body;
  lattis::serialization::store_struct_to_binary(static_cast<const typename Command::request_t&>(req), body);
  const auto reply = rpc_test::call(server, path, std::string(reinterpret_cast<const char*>(body.data()), body.size()),
                                    ipv4(from, 40000));
  // On any status other than 200 the body is not read and res stays as the caller passed it.
  if (reply.m_status_code != 200) return reply.m_status_code;
  // The span only refers to the reply's body, so reply has to stay alive until the load is done.
  const lattis::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(reply.m_body.data()),
                                               reply.m_body.size());
  EXPECT_TRUE(lattis::serialization::load_struct_from_binary(static_cast<typename Command::response_t&>(res), bytes));
  return reply.m_status_code;
}

TEST_F(RpcOutputs, OutputsCarryTheKeysCommitmentsHeightsAndTxidsTheFixtureMade) {
  const auto expected = sample_outputs();
  // The samples are the first output, at least one output of the transfer and at least one of the
  // top miner transaction. Fewer than three means that a search found nothing and the loops would
  // prove less.
  ASSERT_GE(expected.size(), 3u);
  std::vector<std::uint64_t> wanted;
  // The answers are compared by position, so this list fixes the order in which the outputs are
  // expected back.
  for (const auto* o : expected) wanted.push_back(o->global_index);
  const std::uint64_t top = chain->fixture.height() - 1;

  outs_bin::request bin_req;
  bin_req.outputs = ringct_outputs(wanted);  // "get_txid" left to its default: true
  outs_bin::response bin_res;
  ASSERT_EQ(call_bin_status<outs_bin>(*server, "/get_outs.bin", bin_req, bin_res), 200);
  EXPECT_EQ(bin_res.status, "OK");
  // An ASSERT, because the loop below indexes outs by the expected size.
  ASSERT_EQ(bin_res.outs.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("output " + std::to_string(expected[i]->global_index));
    EXPECT_EQ(hex(bin_res.outs[i].key), hex(expected[i]->key.dest));
    EXPECT_EQ(hex(bin_res.outs[i].mask), hex(expected[i]->key.mask));
    EXPECT_EQ(bin_res.outs[i].height, expected[i]->height);
    EXPECT_EQ(bin_res.outs[i].txid, expected[i]->tx_hash);
    // Old outputs are spendable; the top block's miner output waits out its lock.
    EXPECT_EQ(bin_res.outs[i].unlocked, expected[i]->height != top);
  }

  // The JSON handler is called directly and gives keys and hashes as hexadecimal text. Without
  // get_txid the txid is an empty string here, where the binary form has a zero hash.
  for (bool get_txid : {true, false}) {
    outs_json::request req;
    req.outputs = ringct_outputs(wanted);
    req.get_txid = get_txid;
    outs_json::response res;
    ASSERT_TRUE(server->on_get_outs(req, res, nullptr));
    EXPECT_EQ(res.status, "OK");
    ASSERT_EQ(res.outs.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(res.outs[i].key, hex(expected[i]->key.dest));
      EXPECT_EQ(res.outs[i].mask, hex(expected[i]->key.mask));
      EXPECT_EQ(res.outs[i].height, expected[i]->height);
      // Compared with the binary answer checked above, so the two forms have to agree on which
      // outputs are unlocked.
      EXPECT_EQ(res.outs[i].unlocked, bin_res.outs[i].unlocked);
      EXPECT_EQ(res.outs[i].txid, get_txid ? hex(expected[i]->tx_hash) : "");
    }
  }

  // The binary form with "get_txid" false leaves every txid zero.
  bin_req.get_txid = false;
  // bin_res still holds the txids of the first answer, so the loop passes only if loading the
  // second one has replaced them.
  ASSERT_EQ(call_bin_status<outs_bin>(*server, "/get_outs.bin", bin_req, bin_res), 200);
  for (const auto& out : bin_res.outs) EXPECT_EQ(out.txid, crypto::null_hash);
}

TEST_F(RpcOutputs, BinaryBodiesThatDoNotParseAreBadRequests) {
  for (const char* path : {"/get_outs.bin", "/get_o_indexes.bin"}) {
    // Three ways not to be a storage document: plain text, nine bytes of 0x01 with no valid
    // header, and no bytes at all.
    for (const std::string& body : {std::string("not a storage document"), std::string(9, '\x01'), std::string()}) {
      const auto reply = rpc_test::call(*server, path, body);
      EXPECT_EQ(reply.m_status_code, 400) << path;
    }
  }
}

TEST_F(RpcOutputs, RequestDefaultsOfTheTwoOutputForms) {
  // Absent "get_txid": true for the binary request, false for the JSON one.
  outs_bin::request bin;
  lattis::serialization::portable_storage empty;
  ASSERT_TRUE(empty.load_from_json("{}"));
  // Set to the opposite of the expected default, so that the true found after the load can only
  // have come from the load itself.
  bin.get_txid = false;
  ASSERT_TRUE(static_cast<outs_bin::request_t&>(bin).load(empty, nullptr));
  EXPECT_TRUE(bin.get_txid);
  outs_json::request json;
  // The element names an amount but no index, and the request has no get_txid, so one body tests
  // both defaults.
  ASSERT_TRUE(lattis::serialization::load_struct_from_json(static_cast<outs_json::request_t&>(json),
                                                           R"({"outputs":[{"amount":0}]})"));
  EXPECT_FALSE(json.get_txid);
  ASSERT_EQ(json.outputs.size(), 1u);
  EXPECT_EQ(json.outputs[0].index, 0u);  // an element without "index" asks for index 0
}

TEST_F(RpcOutputs, AnOutputThatDoesNotExistFailsTheWholeCall) {
  // Counts outputs of every amount, of which the RingCT ones are a part, so index count + 10 lies
  // past the last RingCT output for certain.
  const std::uint64_t count = chain->fixture.outputs().size();  // more than the RingCT outputs
  outs_json::request req;
  // Index 0 exists and is asked for first. The empty list below shows that the good output is
  // dropped together with the missing one.
  req.outputs = ringct_outputs({0, count + 10});
  outs_json::response res;
  ASSERT_TRUE(server->on_get_outs(req, res, nullptr));
  EXPECT_EQ(res.status, "Failed");
  EXPECT_TRUE(res.outs.empty());

  outs_bin::request bin_req;
  bin_req.outputs = req.outputs;
  outs_bin::response bin_res;
  // The failure is reported in the status field of an ordinary 200 answer; a 400 is kept for
  // bodies that cannot be read.
  ASSERT_EQ(call_bin_status<outs_bin>(*server, "/get_outs.bin", bin_req, bin_res), 200);
  EXPECT_EQ(bin_res.status, "Failed");
}

TEST_F(RpcOutputs, GlobalIndicesOfATransactionsOutputs) {
  const test_support::chain_fixture& f = chain->fixture;
  // Two transfers and one miner transaction, so both kinds of transaction that create outputs are
  // looked up.
  for (const nodara::transaction& tx : {chain->transfers[0], chain->transfers[1], f.block_at(5).miner_tx}) {
    const crypto::hash id = nodara::get_transaction_hash(tx);
    // Each pair starts with the output's place in its transaction, so sorting puts the global
    // indices in the order of tx.vout, which is the order the answer has to use.
    std::vector<std::pair<std::size_t, std::uint64_t>> numbered;
    for (const test_support::chain_output& o : f.outputs())
      if (o.tx_hash == id) numbered.emplace_back(o.index_in_tx, o.global_index);
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::uint64_t> expected;
    for (const auto& n : numbered) expected.push_back(n.second);

    indexes::request req;
    req.txid = id;
    indexes::response res;
    ASSERT_EQ(call_bin_status<indexes>(*server, "/get_o_indexes.bin", req, res), 200);
    EXPECT_EQ(res.status, "OK");
    EXPECT_EQ(res.o_indexes, expected);
    // Guards against a fixture list that lacks some outputs: both sides could then agree and still
    // be shorter than the transaction's real output list.
    EXPECT_EQ(res.o_indexes.size(), tx.vout.size());
  }
  // A pool transaction has no place in the chain yet.
  indexes::request req;
  // The call itself succeeds with 200; that the transaction has no global indices shows only in
  // the status and the empty list.
  req.txid = nodara::get_transaction_hash(chain->pool[0]);
  indexes::response res;
  ASSERT_EQ(call_bin_status<indexes>(*server, "/get_o_indexes.bin", req, res), 200);
  EXPECT_EQ(res.status, "Failed");
  EXPECT_TRUE(res.o_indexes.empty());
}

TEST_F(RpcOutputs, KeyImagesUnspentSpentInTheChainOrInThePool) {
  const std::string in_chain = spent_key_image(chain->transfers[0]);
  const std::string broadcast = spent_key_image(chain->pool[0]);
  const std::string stem = spent_key_image(chain->pool[1]);
  const std::string unrelayed = spent_key_image(chain->pool[2]);
  // A hash of fixed text serves as a key image that no transaction here spends. 11 is the length
  // of the text.
  const std::string unspent = hex(crypto::fast_hash("never spent", 11));
  std::string upper = broadcast;
  // The lambda takes an unsigned char because toupper is undefined for negative values other than
  // EOF.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });

  // The states come back in this order: 0 is unspent, 1 spent in the chain, 2 spent in the pool.
  // The repeated image and its upper-case spelling at the end have to match the second entry.
  const std::vector<std::string> images = {in_chain, broadcast, stem, unrelayed, unspent, broadcast, upper};
  const auto remote = context_from("203.0.113.20");
  // A restricted caller sees only what the pool has broadcast; a key image
  // listed twice gets the same answer at both places.
  EXPECT_EQ(key_image_states(*server, images, nullptr).spent_status, (std::vector<int>{1, 2, 2, 2, 0, 2, 2}));
  // A remote caller of the unrestricted server sees as much as a caller in the process: what hides
  // entries is the server's mode and not the caller's address alone.
  EXPECT_EQ(key_image_states(*server, images, &remote).spent_status, (std::vector<int>{1, 2, 2, 2, 0, 2, 2}));
  const auto hidden = key_image_states(*restricted, images, &remote);
  EXPECT_EQ(hidden.status, "OK");
  // The stem and unrelayed images, third and fourth in the list, read 0 here, exactly like an
  // image that was never spent.
  EXPECT_EQ(hidden.spent_status, (std::vector<int>{1, 2, 0, 0, 0, 2, 2}));

  // 62 digits are 31 bytes and 66 digits are 33, so both decode but have the wrong size. 63 digits
  // cannot be split into bytes, so decoding fails before the size is looked at.
  const struct {
    std::string image;
    const char* status;
  } bad[] = {
      {unspent.substr(0, 62), "Failed, size of data mismatch"},
      {unspent + "00", "Failed, size of data mismatch"},
      {"zz" + unspent.substr(2), "Failed to parse hex representation of key image"},
      {unspent.substr(0, 63), "Failed to parse hex representation of key image"},
  };
  // A good image comes first each time, so the status shows that one bad entry fails the whole
  // call.
  for (const auto& row : bad) EXPECT_EQ(key_image_states(*server, {in_chain, row.image}, nullptr).status, row.status);
}

// Counts a restricted caller may send, at and one past each limit; a refusal
// costs nothing, an accepted call its price.
TEST_F(RpcOutputs, RestrictedCountsAreRefusedBeforeTheCharge) {
  const auto remote = context_from("203.0.113.21");
  // Each output costs one credit, with a minimum of one, so 0 outputs still cost 1. 5000 is the
  // last count accepted, and 5001 is refused without a charge.
  const struct {
    std::size_t outputs;
    const char* status;
    std::uint64_t credits;
  } output_rows[] = {{0, "OK", 1}, {1, "OK", 1}, {5000, "OK", 5000}, {5001, "Too many outs requested", 0}};
  for (const auto& row : output_rows) {
    SCOPED_TRACE(std::to_string(row.outputs) + " outputs");
    // Output 0 is asked for again and again. Repeats count towards the limit and the price, so no
    // large chain is needed to reach 5000.
    const std::vector<std::uint64_t> wanted(row.outputs, 0);
    // The tracker adds up credits per call name for the whole process. Without the clear, the
    // credits of earlier calls would be added to this row's.
    nodara::rpc_tracker::clear();
    outs_json::request req;
    req.outputs = ringct_outputs(wanted);
    outs_json::response res;
    ASSERT_TRUE(restricted->on_get_outs(req, res, &remote));
    EXPECT_EQ(res.status, row.status);
    EXPECT_EQ(nodara::rpc_tracker::data()["get_outs"].credits, row.credits);

    nodara::rpc_tracker::clear();
    outs_bin::request bin_req;
    bin_req.outputs = req.outputs;
    outs_bin::response bin_res;
    // The address is that of remote above, so the direct call and the HTTP call are made as the
    // same outside client.
    ASSERT_EQ(call_bin_status<outs_bin>(*restricted, "/get_outs.bin", bin_req, bin_res, "203.0.113.21"), 200);
    EXPECT_EQ(bin_res.status, row.status);
    // A price of 0 marks the refused row. That is unambiguous because even the empty request costs
    // 1.
    EXPECT_EQ(bin_res.outs.size(), row.credits == 0 ? 0 : row.outputs);
    EXPECT_EQ(nodara::rpc_tracker::data()["get_outs_bin"].credits, row.credits);
  }

  const std::string unspent = hex(crypto::fast_hash("never spent", 11));
  // One credit for each full hundred images and at least one: 99 gives 0 and is raised to 1, 250
  // gives 2, 5000 gives 50. 5001 is past the limit and costs nothing.
  const struct {
    std::size_t images;
    const char* status;
    std::uint64_t credits;
  } image_rows[] = {{1, "OK", 1},
                    {99, "OK", 1},
                    {250, "OK", 2},
                    {5000, "OK", 50},
                    {5001, "Too many key images queried in restricted mode", 0}};
  for (const auto& row : image_rows) {
    SCOPED_TRACE(std::to_string(row.images) + " key images");
    nodara::rpc_tracker::clear();
    const auto res = key_image_states(*restricted, std::vector<std::string>(row.images, unspent), &remote);
    EXPECT_EQ(res.status, row.status);
    EXPECT_EQ(res.spent_status.size(), row.credits == 0 ? 0 : row.images);
    EXPECT_EQ(nodara::rpc_tracker::data()["is_key_image_spent"].credits, row.credits);
  }

  // No limit without restriction, and calls from inside the process are free.
  nodara::rpc_tracker::clear();
  // Same count and same remote caller as the refused row, but on the unrestricted server.
  EXPECT_EQ(key_image_states(*server, std::vector<std::string>(5001, unspent), &remote).status, "OK");
  outs_json::request many;
  many.outputs = ringct_outputs(std::vector<std::uint64_t>(5001, 0));
  outs_json::response answer;
  // The null context is what lifts the limit of 5000 here, even though the server is the
  // restricted one.
  ASSERT_TRUE(restricted->on_get_outs(many, answer, nullptr));
  EXPECT_EQ(answer.status, "OK");
  EXPECT_EQ(nodara::rpc_tracker::data()["get_outs"].credits, 0u);
}

}  // namespace

// ---- transaction submission ----

namespace {

using send = nodara::COMMAND_RPC_SEND_RAW_TX;

// The defaults describe the common case: relay the transaction, run the sanity checks, and call
// from inside the process.
send::response submit(nodara::core_rpc_server& on, const std::string& hex_text, bool do_not_relay = false,
                      bool sanity_checks = true, const lattis::net_utils::connection_context_base* ctx = nullptr) {
  send::request req;
  req.tx_as_hex = hex_text;
  req.do_not_relay = do_not_relay;
  req.do_sanity_checks = sanity_checks;
  send::response res;
  // True is expected for refused transactions too; the verdict is in the status, the reason and
  // the flags.
  EXPECT_TRUE(on.on_send_raw_tx(req, res, ctx));
  return res;
}

// The flags of an answer as one string, to compare whole answers at once.
std::string flags_of(const send::response& res) {
  // One character per flag, in the order of the list below. "100000000000" means only not_relayed,
  // and a 1 in the tenth place, as in "000000000100", means only sanity_check_failed.
  std::string out;
  for (bool flag : {res.not_relayed, res.low_mixin, res.double_spend, res.invalid_input, res.invalid_output,
                    res.too_big, res.overspend, res.fee_too_low, res.too_few_outputs, res.sanity_check_failed,
                    res.tx_extra_too_big, res.nonzero_unlock_time})
    out += flag ? '1' : '0';
  return out;
}

}  // namespace

TEST_F(RpcOutputs, SubmittedTransactionsAreVerifiedAdmittedAndRelayed) {
  // All three go into the same pool and are expected to be admitted, so they must not spend the
  // same outputs.
  const std::vector<nodara::transaction> txs =
      chain->fixture.transfers({{0, 3, 300000000}, {0, 3, 400000000}, {0, 3, 350000000}});
  // Other cases relay transactions through the same network double, so the counts below are taken
  // relative to this one.
  const std::size_t relayed_before = chain->p2p.relayed().size();

  const auto relayed = submit(*server, hex(nodara::tx_to_blob(txs[0])));
  EXPECT_EQ(relayed.status, "OK");
  EXPECT_EQ(relayed.reason, "");
  EXPECT_EQ(flags_of(relayed), "000000000000");
  // An ASSERT, since back on the next line needs a list that is not empty.
  ASSERT_EQ(chain->p2p.relayed().size(), relayed_before + 1);
  EXPECT_EQ(chain->p2p.relayed().back(), nodara::tx_to_blob(txs[0]));

  // With do_not_relay the answer is still OK: the transaction is admitted, and not_relayed
  // together with the reason says that it went no further.
  const auto kept = submit(*server, hex(nodara::tx_to_blob(txs[1])), true);
  EXPECT_EQ(kept.status, "OK");
  EXPECT_EQ(kept.reason, "Not relayed");
  EXPECT_EQ(flags_of(kept), "100000000000");
  EXPECT_EQ(chain->p2p.relayed().size(), relayed_before + 1);

  // No connection took it (its zone has no outgoing one): admitted, and the
  // answer says it waits to be relayed.
  chain->p2p.relay_takes = false;
  const auto waiting = submit(*server, hex(nodara::tx_to_blob(txs[2])));
  // Switched back right after the call and before the checks, so no later submission meets a
  // network that takes nothing.
  chain->p2p.relay_takes = true;
  EXPECT_EQ(waiting.status, "OK");
  EXPECT_EQ(waiting.reason, "Not relayed yet: no outgoing connection took it; it waits in the pool to be relayed");
  EXPECT_EQ(flags_of(waiting), "100000000000");
  // The double records each blob it is offered, whether or not a connection takes it. The count
  // therefore goes up for the third transaction but did not for the second, which was never
  // offered.
  EXPECT_EQ(chain->p2p.relayed().size(), relayed_before + 2);

  // Both are in the pool now: their key images read "spent in the pool".
  EXPECT_EQ(key_image_states(*server, {spent_key_image(txs[0]), spent_key_image(txs[1]), spent_key_image(txs[2])},
                             nullptr)
                .spent_status,
            (std::vector<int>{2, 2, 2}));

  // The outputs of a transaction already in the chain, spent again.
  const nodara::transaction again = chain->fixture.transfer_spending(
      0, 1, 100000000, chain->fixture.inputs_of(chain->transfers[0]));
  // This transaction is well formed and differs from the mined one; only its inputs are the same.
  // The refusal shows in the double_spend flag and not in the reason, which stays empty.
  const auto refused = submit(*server, hex(nodara::tx_to_blob(again)));
  EXPECT_EQ(refused.status, "Failed");
  EXPECT_TRUE(refused.double_spend);
  EXPECT_EQ(refused.reason, "");
  // Still two more than at the start: a refused transaction is not passed to the network.
  EXPECT_EQ(chain->p2p.relayed().size(), relayed_before + 2);
}

// A transaction the store cannot keep (its commits fail, as on a full disk)
// is refused, and the answer says the node failed, not the transaction; it
// is not relayed. Once the store commits again, it is admitted.
TEST_F(RpcOutputs, SubmissionsTheStoreCannotKeepAreRefusedWithTheReason) {
  const nodara::transaction tx = chain->fixture.transfer(0, 3, 500000000);
  const std::size_t relayed_before = chain->p2p.relayed().size();
  // The failure is switched on only around the one submission, because every case works on this
  // store.
  chain->store->fail_commits(true);
  // Capturing starts before the call, so that the line the handler logs on refusal is seen.
  test_support::log_capture log;
  const auto refused = submit(*server, hex(nodara::tx_to_blob(tx)));
  // Switched off before the first check, so the store commits again whatever the checks find.
  chain->store->fail_commits(false);
  EXPECT_EQ(refused.status, "Failed");
  EXPECT_EQ(refused.reason, "the node could not store the transaction");
  // No flag is set, because the transaction broke no rule; the reason text is the only sign of
  // what went wrong.
  EXPECT_EQ(flags_of(refused), "000000000000");
  EXPECT_EQ(chain->p2p.relayed().size(), relayed_before);
  EXPECT_TRUE(log.contains("[on_send_raw_tx]: Failed to process tx: the node could not store the transaction"))
      << log.text();

  // The very same blob again. It would be refused as a double spend or as already known if the
  // failed attempt had left anything of it in the pool.
  const auto admitted = submit(*server, hex(nodara::tx_to_blob(tx)));
  EXPECT_EQ(admitted.status, "OK");
  EXPECT_EQ(admitted.reason, "");
  EXPECT_EQ(chain->p2p.relayed().size(), relayed_before + 1);
}

TEST_F(RpcOutputs, SubmissionsThatAreNotTransactions) {
  // The first two rows fail while the text is decoded. "00" decodes to a single byte, so it
  // reaches the sanity check, or the core when that check is off; only the sanity check sets a
  // flag and a reason.
  const struct {
    std::string text;
    bool sanity_checks;
    const char* reason;
    const char* flags;
  } rows[] = {
      {"abc", true, "", "000000000000"},                            // odd length
      {"zz00", true, "", "000000000000"},                           // not hexadecimal
      {"00", true, "Sanity check failed", "000000000100"},          // not a transaction
      {"00", false, "", "000000000000"},                            // the core refuses it itself
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const auto res = submit(*server, row.text, false, row.sanity_checks);
    EXPECT_EQ(res.status, "Failed");
    EXPECT_EQ(res.reason, row.reason);
    EXPECT_EQ(flags_of(res), row.flags);
  }
}

TEST_F(RpcOutputs, SubmissionsWaitForTheNodeAndCostAHundredCredits) {
  const auto remote = context_from("203.0.113.22");
  chain->p2p.synchronized = false;
  nodara::rpc_tracker::clear();
  // "00" would fail the sanity check on a synchronized node. BUSY shows that the node's state is
  // looked at first, on both servers, and the zero below that no charge was made.
  EXPECT_EQ(submit(*server, "00", false, true, &remote).status, "BUSY");
  EXPECT_EQ(submit(*restricted, "00", false, true, &remote).status, "BUSY");
  EXPECT_EQ(nodara::rpc_tracker::data()["send_raw_tx"].credits, 0u);
  // Put back for the rest of this case and for those that share the network double.
  chain->p2p.synchronized = true;

  nodara::rpc_tracker::clear();
  // The charge of 100 is made although the transaction is refused: the price is for the submission
  // and not for its success.
  EXPECT_EQ(submit(*restricted, "00", false, true, &remote).reason, "Sanity check failed");
  EXPECT_EQ(nodara::rpc_tracker::data()["send_raw_tx"].credits, 100u);

  // Both paths reach the handler, and every flag is written.
  for (const char* path : {"/send_raw_transaction", "/sendrawtransaction"}) {
    // The body is read as text, because loading it into a response would not tell a flag written
    // as false from one left out.
    const auto reply = rpc_test::call(*server, path, R"({"tx_as_hex":"00"})");
    EXPECT_EQ(reply.m_status_code, 200);
    EXPECT_NE(reply.m_body.find(R"("reason": "Sanity check failed")"), std::string::npos) << reply.m_body;
    for (const char* key : {"\"not_relayed\"", "\"sanity_check_failed\": true", "\"nonzero_unlock_time\""})
      EXPECT_NE(reply.m_body.find(key), std::string::npos) << key;
  }
}

// ---- transactions by id ----

namespace {

using get_txs = nodara::COMMAND_RPC_GET_TRANSACTIONS;

// Fills in the request switches by position: split, prune, then as_json. A null ctx, the default,
// is a call from inside the process.
get_txs::response fetch(nodara::core_rpc_server& on, const std::vector<std::string>& ids, bool split = false,
                        bool prune = false, bool as_json = false,
                        const lattis::net_utils::connection_context_base* ctx = nullptr) {
  get_txs::request req;
  req.txs_hashes = ids;
  req.split = split;
  req.prune = prune;
  req.decode_as_json = as_json;
  get_txs::response res;
  EXPECT_TRUE(on.on_get_transactions(req, res, ctx));
  return res;
}

}  // namespace

TEST_F(RpcOutputs, TransactionsFromTheChainAndThePoolInEveryForm) {
  const test_support::chain_fixture& f = chain->fixture;
  const nodara::transaction& mined = chain->transfers[0];
  const nodara::transaction& pooled = chain->pool[0];
  const std::string unknown = hex(crypto::fast_hash("no such transaction", 19));
  // The mined transaction's id is sent in upper case, so the look-up has to accept either case.
  // The unknown id stands last and has to turn up in missed_tx and not among the results.
  const std::vector<std::string> ids = {upper_case(hex(nodara::get_transaction_hash(mined))),
                                        hex(nodara::get_transaction_hash(pooled)), unknown};

  const auto whole = fetch(*server, ids);
  EXPECT_EQ(whole.status, "OK");
  ASSERT_EQ(whole.txs.size(), 2u);
  EXPECT_EQ(whole.missed_tx, std::vector<std::string>{unknown});
  // A reference into whole, which lives to the end of the test and is compared again with the
  // split and pruned answers.
  const auto& chain_entry = whole.txs[0];
  EXPECT_EQ(chain_entry.tx_hash, ids[0]);  // echoed as sent, upper case included
  EXPECT_EQ(chain_entry.as_hex, hex(nodara::tx_to_blob(mined)));
  EXPECT_FALSE(chain_entry.in_pool);
  EXPECT_EQ(chain_entry.block_height, chain->transfer_height);
  // The block that holds the transaction counts as its first confirmation. With a height of 100
  // and the transfer in block 90 that makes 10.
  EXPECT_EQ(chain_entry.confirmations, f.height() - chain->transfer_height);
  EXPECT_EQ(chain_entry.block_timestamp, f.block_at(chain->transfer_height).timestamp);
  EXPECT_EQ(chain_entry.prunable_hash, hex(nodara::get_transaction_prunable_hash(mined)));
  // Sorted by place in the transaction, as the answer lists the global indices in output order.
  std::vector<std::pair<std::size_t, std::uint64_t>> numbered;
  for (const test_support::chain_output& o : f.outputs())
    if (o.tx_hash == nodara::get_transaction_hash(mined)) numbered.emplace_back(o.index_in_tx, o.global_index);
  std::sort(numbered.begin(), numbered.end());
  ASSERT_EQ(chain_entry.output_indices.size(), numbered.size());
  for (std::size_t i = 0; i < numbered.size(); ++i) EXPECT_EQ(chain_entry.output_indices[i], numbered[i].second);

  const auto& pool_entry = whole.txs[1];
  EXPECT_EQ(pool_entry.as_hex, hex(nodara::tx_to_blob(pooled)));
  EXPECT_TRUE(pool_entry.in_pool);
  EXPECT_TRUE(pool_entry.relayed);
  EXPECT_NE(pool_entry.received_timestamp, 0u);
  // Global indices are given out when a block is added to the chain, so a pool transaction has
  // none.
  EXPECT_TRUE(pool_entry.output_indices.empty());
  EXPECT_EQ(pool_entry.prunable_hash, hex(nodara::get_transaction_prunable_hash(pooled)));
  // The separate list of blobs runs parallel to txs, in the same order and without an entry for
  // the missed id.
  EXPECT_EQ(whole.txs_as_hex, (std::vector<std::string>{chain_entry.as_hex, pool_entry.as_hex}));

  // Split: the two parts join to the whole blob; pruned: the first part alone.
  const auto split = fetch(*server, ids, true);
  // Prune is asked for without split; the answer still uses the field pruned_as_hex and leaves
  // prunable_as_hex empty.
  const auto pruned = fetch(*server, ids, false, true);
  ASSERT_EQ(split.txs.size(), 2u);
  ASSERT_EQ(pruned.txs.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(split.txs[i].as_hex, "");
    // Joining the texts works because each byte is two digits, so the cut falls between bytes and
    // nothing is lost or repeated.
    EXPECT_EQ(split.txs[i].pruned_as_hex + split.txs[i].prunable_as_hex, whole.txs[i].as_hex);
    EXPECT_NE(split.txs[i].prunable_as_hex, "");
    EXPECT_EQ(pruned.txs[i].pruned_as_hex, split.txs[i].pruned_as_hex);
    EXPECT_EQ(pruned.txs[i].prunable_as_hex, "");
    // The parallel list keeps its length in split form, but its entries are empty because no whole
    // blob is given.
    EXPECT_EQ(split.txs_as_hex[i], "");
  }

  // As JSON: whole unless pruned; the pruned text lacks the prunable part.
  const auto json = fetch(*server, ids, false, false, true);
  const auto pruned_json = fetch(*server, ids, false, true, true);
  ASSERT_EQ(json.txs_as_json.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(json.txs_as_json[i], json.txs[i].as_json);
    // The key rctsig_prunable is what tells the two texts apart. The pruned one must still have
    // rct_signatures, so it has lost only the prunable part and not the whole signature section.
    EXPECT_NE(json.txs[i].as_json.find("\"rctsig_prunable\""), std::string::npos);
    EXPECT_EQ(pruned_json.txs[i].as_json.find("\"rctsig_prunable\""), std::string::npos);
    EXPECT_NE(pruned_json.txs[i].as_json.find("\"rct_signatures\""), std::string::npos);
  }

  // Written keys follow where the transaction was found.
  const auto reply =
      rpc_test::call(*server, "/gettransactions", R"({"txs_hashes":[")" + ids[1] + R"("]})");
  // Searched as text, since a loaded struct would show a default block height whether or not the
  // key was written. For a pool transaction relayed is present and block_height absent.
  EXPECT_NE(reply.m_body.find("\"relayed\""), std::string::npos) << reply.m_body;
  EXPECT_EQ(reply.m_body.find("\"block_height\""), std::string::npos) << reply.m_body;
}

TEST_F(RpcOutputs, RestrictedTransactionLookUps) {
  const auto remote = context_from("203.0.113.23");
  std::vector<std::string> pool_ids;
  for (const nodara::transaction& tx : chain->pool) pool_ids.push_back(hex(nodara::get_transaction_hash(tx)));
  // Stem and unrelayed transactions are hidden from restricted callers.
  const auto hidden = fetch(*restricted, pool_ids, false, false, false, &remote);
  ASSERT_EQ(hidden.txs.size(), 1u);
  EXPECT_EQ(hidden.txs[0].tx_hash, pool_ids[0]);
  // Hidden transactions are listed as missed, just as an unknown id would be, so the answer does
  // not reveal that the pool holds them.
  EXPECT_EQ(hidden.missed_tx, (std::vector<std::string>{pool_ids[1], pool_ids[2]}));
  // The same remote caller gets all three from the unrestricted server.
  EXPECT_EQ(fetch(*server, pool_ids, false, false, false, &remote).txs.size(), 3u);

  const std::string id = hex(nodara::get_transaction_hash(chain->transfers[0]));
  // Half a credit per id, rounded down, with a minimum of one: 1 id gives 0 and is raised to 1, 3
  // give 1, 100 give 50. 101 ids are refused free of charge.
  const struct {
    std::size_t ids;
    const char* status;
    std::uint64_t credits;
  } rows[] = {{1, "OK", 1}, {3, "OK", 1}, {100, "OK", 50}, {101, "Too many transactions requested in restricted mode", 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.ids);
    nodara::rpc_tracker::clear();
    // One id repeated: each mention is counted, charged and answered, as the size check below
    // shows.
    const auto res = fetch(*restricted, std::vector<std::string>(row.ids, id), false, false, false, &remote);
    EXPECT_EQ(res.status, row.status);
    EXPECT_EQ(res.txs.size(), row.credits == 0 ? 0 : row.ids);
    EXPECT_EQ(nodara::rpc_tracker::data()["get_transactions"].credits, row.credits);
  }

  // 62 digits decode to 31 bytes, which is the wrong size. An odd count or a letter outside the
  // hexadecimal digits fails earlier, in decoding.
  const struct {
    std::string text;
    const char* status;
  } bad[] = {{id.substr(0, 62), "Failed, size of data mismatch"},
             {id.substr(0, 63), "Failed to parse hex representation of transaction hash"},
             {"zz" + id.substr(2), "Failed to parse hex representation of transaction hash"}};
  // The valid id in front does not save the call; one bad entry decides the status.
  for (const auto& row : bad) EXPECT_EQ(fetch(*server, {id, row.text}).status, row.status);
}

// ---- removing pool transactions ----

TEST_F(RpcOutputs, FlushingNamedPoolTransactions) {
  const std::vector<nodara::transaction> txs = chain->fixture.transfers({{0, 2, 500000000}, {0, 2, 600000000}});
  for (const nodara::transaction& tx : txs) {
    nodara::tx_verification_context tvc;
    // Handed straight to the core as local transactions, so the setup does not depend on the
    // submission handler or the network double.
    ASSERT_TRUE(chain->h.core->handle_incoming_tx(nodara::tx_to_blob(tx), tvc, nodara::relay_method::local, false));
  }
  const std::vector<std::string> images = {spent_key_image(txs[0]), spent_key_image(txs[1])};
  // Confirms that both are in the pool before anything is flushed; otherwise the zeros expected
  // later would prove nothing.
  ASSERT_EQ(key_image_states(*server, images, nullptr).spent_status, (std::vector<int>{2, 2}));

  // The rows run in order on the same two transactions. The first has a bad id beside a good one,
  // and the good one is still removed; the second removes nothing; the third removes the other and
  // leaves neither behind for later cases.
  const struct {
    std::vector<std::string> txids;
    const char* status;
    std::vector<int> states_after;
  } rows[] = {
      {{hex(nodara::get_transaction_hash(txs[0])), "not a hash"}, "Failed to parse some of the txids", {0, 2}},
      {{"not a hash"}, "Failed to parse txid", {0, 2}},
      {{hex(nodara::get_transaction_hash(txs[1]))}, "OK", {0, 0}},
  };
  for (const auto& row : rows) {
    nodara::COMMAND_RPC_FLUSH_TRANSACTION_POOL::request req;
    req.txids = row.txids;
    nodara::COMMAND_RPC_FLUSH_TRANSACTION_POOL::response res;
    lattis::json_rpc::error error;
    ASSERT_TRUE(server->on_flush_txpool(req, res, error, nullptr));
    EXPECT_EQ(res.status, row.status);
    // Removal is observed through the key images: once its transaction has left the pool, an image
    // reads 0 again.
    EXPECT_EQ(key_image_states(*server, images, nullptr).spent_status, row.states_after) << row.status;
  }

  // Never on a restricted server.
  const auto refused = rpc_test::call(*restricted, "/json_rpc",
                                      R"({"jsonrpc":"2.0","id":"0","method":"flush_txpool","params":{}})",
                                      ipv4("203.0.113.24"));
  // A JSON-RPC refusal is an error object in the body, so the body is searched for one.
  EXPECT_NE(refused.m_body.find("\"error\""), std::string::npos) << refused.m_body;
}

TEST(RpcFlushTxpool, AnEmptyListEmptiesThePool) {
  // A node of its own, because flushing here must not touch the shared pool that the other cases
  // read.
  rpc_test::chain_node node;
  nodara::core_rpc_server server(node.core(), node.p2p);
  ASSERT_TRUE(server.init(rpc_test::server_options({"--data-dir", node.data_dir()}), false, false, ""));
  // The request is left as constructed, so its list of txids is empty.
  nodara::COMMAND_RPC_FLUSH_TRANSACTION_POOL::request req;
  nodara::COMMAND_RPC_FLUSH_TRANSACTION_POOL::response res;
  lattis::json_rpc::error error;
  ASSERT_TRUE(server.on_flush_txpool(req, res, error, nullptr));
  EXPECT_EQ(res.status, "OK");
}

// ---- pool hashes ----

TEST_F(RpcOutputs, PoolHashesHideWhatThePoolHasNotBroadcast) {
  const auto remote = context_from("203.0.113.25");
  const std::string broadcast = hex(nodara::get_transaction_hash(chain->pool[0]));
  const std::string stem = hex(nodara::get_transaction_hash(chain->pool[1]));
  const std::string unrelayed = hex(nodara::get_transaction_hash(chain->pool[2]));
  // The same remote caller asks both servers, so a difference between the answers can come only
  // from the server's mode.
  for (nodara::core_rpc_server* on : {server.get(), restricted.get()}) {
    nodara::COMMAND_RPC_GET_TRANSACTION_POOL_HASHES::request req;
    nodara::COMMAND_RPC_GET_TRANSACTION_POOL_HASHES::response res;
    ASSERT_TRUE(on->on_get_transaction_pool_hashes(req, res, &remote));
    EXPECT_EQ(res.status, "OK");
    // Looks for single ids and does not compare the whole list, because other cases may have left
    // transactions in the pool.
    const auto listed = [&](const std::string& id) {
      return std::find(res.tx_hashes.begin(), res.tx_hashes.end(), id) != res.tx_hashes.end();
    };
    EXPECT_TRUE(listed(broadcast));
    // On the unrestricted server the comparison is true and the id must be listed; on the
    // restricted one it is false and the id must be absent.
    EXPECT_EQ(listed(stem), on == server.get());
    EXPECT_EQ(listed(unrelayed), on == server.get());

    nodara::COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::request bin_req;
    nodara::COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::response bin_res;
    ASSERT_TRUE(on->on_get_transaction_pool_hashes_bin(bin_req, bin_res, &remote));
    // The sizes are asserted first because the loop indexes both lists. The binary form has to
    // give the same ids in the same order, as raw hashes.
    ASSERT_EQ(bin_res.tx_hashes.size(), res.tx_hashes.size());
    for (std::size_t i = 0; i < res.tx_hashes.size(); ++i) EXPECT_EQ(hex(bin_res.tx_hashes[i]), res.tx_hashes[i]);
  }
}

// ---- pool listing and statistics ----

namespace {

// The key images of every input of `tx`, as 64 hexadecimal digits.
std::vector<std::string> key_images_of(const nodara::transaction& tx) {
  std::vector<std::string> out;
  // The get throws for an input that spends no output, so this does not work on miner
  // transactions.
  for (const auto& in : tx.vin) out.push_back(hex(std::get<nodara::txin_to_key>(in).k_image));
  return out;
}

}  // namespace

TEST_F(RpcOutputs, PoolListingShowsEachVisibleTransactionAndTheKeyImagesItSpends) {
  const auto remote = context_from("203.0.113.26");
  // Indices 0, 1 and 2 are the broadcast, stem and unrelayed transactions. The restricted server
  // shows the first alone.
  const struct {
    nodara::core_rpc_server* on;
    std::vector<std::size_t> visible;  // indices into the fixture's pool
  } rows[] = {{server.get(), {0, 1, 2}}, {restricted.get(), {0}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.on == server.get() ? "unrestricted" : "restricted");
    nodara::COMMAND_RPC_GET_TRANSACTION_POOL::request req;
    nodara::COMMAND_RPC_GET_TRANSACTION_POOL::response res;
    ASSERT_TRUE(row.on->on_get_transaction_pool(req, res, &remote));
    EXPECT_EQ(res.status, "OK");
    // Other cases may leave transactions of their own in the pool: only the
    // fixture's three are checked, each listed exactly when visible.
    for (std::size_t i = 0; i < chain->pool.size(); ++i) {
      const std::string id = hex(nodara::get_transaction_hash(chain->pool[i]));
      // Both sides of the check below are booleans, so it fails for a hidden transaction that is
      // listed as well as for a visible one that is missing.
      const bool listed = std::any_of(res.transactions.begin(), res.transactions.end(),
                                      [&](const nodara::tx_info& info) { return info.id_hash == id; });
      EXPECT_EQ(listed, std::find(row.visible.begin(), row.visible.end(), i) != row.visible.end()) << i;
    }
    for (std::size_t i : row.visible) {
      const nodara::transaction& tx = chain->pool[i];
      const std::string id = hex(nodara::get_transaction_hash(tx));
      const auto found = std::find_if(res.transactions.begin(), res.transactions.end(),
                                      [&](const nodara::tx_info& info) { return info.id_hash == id; });
      // Stops the test before found is dereferenced when the transaction is not in the list.
      ASSERT_NE(found, res.transactions.end()) << "pool transaction " << i;
      const std::string blob = nodara::tx_to_blob(tx);
      EXPECT_EQ(found->tx_blob, hex(blob));
      // The size is in bytes, which is half the number of digits in tx_blob.
      EXPECT_EQ(found->blob_size, blob.size());
      EXPECT_EQ(found->fee, tx.rct_signatures.txnFee);
      EXPECT_GT(found->weight, 0u);
      // Only the third transaction was put in the pool as not to be relayed. The stem one is
      // hidden from restricted callers too, but does not carry this mark.
      EXPECT_EQ(found->do_not_relay, i == 2);
      EXPECT_FALSE(found->kept_by_block);
      EXPECT_NE(found->tx_json.find("\"vin\""), std::string::npos);
      for (const std::string& image : key_images_of(tx)) {
        const auto spent = std::find_if(res.spent_key_images.begin(), res.spent_key_images.end(),
                                        [&](const nodara::spent_key_image_info& k) { return k.id_hash == image; });
        ASSERT_NE(spent, res.spent_key_images.end());
        // Exactly one spender per key image: no two transactions in the pool spend the same output
        // here.
        EXPECT_EQ(spent->txs_hashes, std::vector<std::string>{id});
      }
    }
  }
}

TEST_F(RpcOutputs, PoolStatisticsCountWhatTheCallerMaySee) {
  const auto remote = context_from("203.0.113.27");
  for (nodara::core_rpc_server* on : {server.get(), restricted.get()}) {
    SCOPED_TRACE(on == server.get() ? "unrestricted" : "restricted");
    // The listing the same caller gets, with the blobs the pool holds.
    nodara::COMMAND_RPC_GET_TRANSACTION_POOL::request list_req;
    nodara::COMMAND_RPC_GET_TRANSACTION_POOL::response list;
    ASSERT_TRUE(on->on_get_transaction_pool(list_req, list, &remote));
    // smallest starts at the largest 64-bit value so that the first transaction always lowers it.
    // Each server's list holds at least the broadcast transaction, so that start value does not
    // survive the loop.
    std::uint64_t bytes = 0, fees = 0, smallest = ~0ull, largest = 0;
    for (const nodara::tx_info& tx : list.transactions) {
      // Two hexadecimal digits make one byte.
      const std::uint64_t size = tx.tx_blob.size() / 2;
      bytes += size;
      fees += tx.fee;
      smallest = std::min(smallest, size);
      largest = std::max(largest, size);
    }
    nodara::COMMAND_RPC_GET_TRANSACTION_POOL_STATS::request req;
    nodara::COMMAND_RPC_GET_TRANSACTION_POOL_STATS::response res;
    ASSERT_TRUE(on->on_get_transaction_pool_stats(req, res, &remote));
    EXPECT_EQ(res.status, "OK");
    // The statistics are compared with the listing made for the same server and caller. If the
    // restricted server counted its hidden transactions, the totals would differ and give their
    // presence away.
    EXPECT_EQ(res.pool_stats.txs_total, list.transactions.size());
    EXPECT_EQ(res.pool_stats.bytes_total, bytes);
    EXPECT_EQ(res.pool_stats.fee_total, fees);
    EXPECT_EQ(res.pool_stats.bytes_min, smallest);
    EXPECT_EQ(res.pool_stats.bytes_max, largest);
    EXPECT_GT(res.pool_stats.oldest, 0u);
  }
}

namespace {

// A payment address of the fake chain, for a server that keeps a ledger.
std::string ledger_address() {
  // Fresh random key pairs give a valid address. The secret keys are dropped on return, as nothing
  // here spends from it.
  crypto::public_key spend, view;
  crypto::secret_key s1, s2;
  crypto::generate_keys(spend, s1);
  crypto::generate_keys(view, s2);
  return nodara::get_account_address_as_str(nodara::FAKECHAIN, false, {spend, view});
}

}  // namespace

TEST_F(RpcOutputs, PoolListingsAreChargedToLoopbackCallersAndStatisticsAreNot) {
  // A ledger that lets loopback callers in free: a client without a valid
  // signature is refused wherever a charge is made.
  nodara::core_rpc_server paid(*chain->h.core, chain->p2p);
  // A third server on the shared core, with payment switched on and free loopback allowed. Its
  // settings end with it, so the two usual servers are not affected.
  ASSERT_TRUE(paid.init(rpc_test::server_options({"--data-dir", chain->h.dir.path(), "--rpc-payment-address",
                                                  ledger_address(), "--rpc-payment-difficulty", "100",
                                                  "--rpc-payment-credits", "10", "--rpc-payment-allow-free-loopback",
                                                  "--rpc-ssl", "disabled"}),
                        false, true, ""));
  const auto loopback = context_from("127.0.0.1");
  nodara::COMMAND_RPC_GET_TRANSACTION_POOL_STATS::request stats_req;
  nodara::COMMAND_RPC_GET_TRANSACTION_POOL_STATS::response stats;
  // The request has no client signature. That it is answered OK shows that no charge was attempted
  // for a loopback caller.
  ASSERT_TRUE(paid.on_get_transaction_pool_stats(stats_req, stats, &loopback));
  EXPECT_EQ(stats.status, "OK");
  nodara::COMMAND_RPC_GET_TRANSACTION_POOL::request list_req;
  nodara::COMMAND_RPC_GET_TRANSACTION_POOL::response list;
  ASSERT_TRUE(paid.on_get_transaction_pool(list_req, list, &loopback));
  // The handler returns true and puts the refusal in the status, which names the call. The empty
  // list below shows that nothing was sent along with it.
  EXPECT_EQ(list.status, "Client signature does not verify for get_transaction_pool");
  EXPECT_TRUE(list.transactions.empty());
  nodara::COMMAND_RPC_GET_TRANSACTION_POOL_HASHES::request hashes_req;
  nodara::COMMAND_RPC_GET_TRANSACTION_POOL_HASHES::response hashes;
  ASSERT_TRUE(paid.on_get_transaction_pool_hashes(hashes_req, hashes, &loopback));
  EXPECT_EQ(hashes.status, "Client signature does not verify for get_transaction_pool_hashes");
}

TEST_F(RpcOutputs, PoolListingsCostACreditAndAShareOfWhatTheCallerSees) {
  const auto remote = context_from("203.0.113.28");
  // n visible transactions: the listing costs 1 + floor(n * 0.5), the
  // hashes 1 + floor(n * 0.01) credits (n stays below 100 here).
  nodara::COMMAND_RPC_GET_TRANSACTION_POOL::request list_req;
  nodara::COMMAND_RPC_GET_TRANSACTION_POOL::response list;
  // Counted by a call from inside the process, which sees everything and costs nothing. The number
  // depends on which cases ran before, so the prices below are worked out from it.
  ASSERT_TRUE(server->on_get_transaction_pool(list_req, list, nullptr));
  const std::uint64_t n = list.transactions.size();
  ASSERT_GE(n, 3u);
  // With n = 5 the listing costs 1 + 2 = 3, and the hashes cost 1 because 5 * 0.01 rounds down to
  // 0. The statistics have the flat price of 1, and the last row shows the listing free without a
  // caller's context.
  const struct {
    nodara::core_rpc_server* on;
    const lattis::net_utils::connection_context_base* from;
    const char* call;
    std::uint64_t credits;
  } rows[] = {
      {server.get(), &remote, "get_transaction_pool", 1 + n / 2},
      {server.get(), &remote, "get_transaction_pool_hashes", 1},
      {server.get(), &remote, "get_transaction_pool_stats", 1},
      {restricted.get(), &remote, "get_transaction_pool_hashes", 1},
      {restricted.get(), &remote, "get_transaction_pool_stats", 1},
      {server.get(), nullptr, "get_transaction_pool", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.call) + (row.from == nullptr ? " in process" : ""));
    nodara::rpc_tracker::clear();
    const std::string call = row.call;
    // Each command has its own request and response types, so the row's name picks the branch. The
    // same name is the key under which the tracker keeps the credits.
    if (call == "get_transaction_pool") {
      nodara::COMMAND_RPC_GET_TRANSACTION_POOL::request req;
      nodara::COMMAND_RPC_GET_TRANSACTION_POOL::response res;
      ASSERT_TRUE(row.on->on_get_transaction_pool(req, res, row.from));
    } else if (call == "get_transaction_pool_hashes") {
      nodara::COMMAND_RPC_GET_TRANSACTION_POOL_HASHES::request req;
      nodara::COMMAND_RPC_GET_TRANSACTION_POOL_HASHES::response res;
      ASSERT_TRUE(row.on->on_get_transaction_pool_hashes(req, res, row.from));
    } else {
      nodara::COMMAND_RPC_GET_TRANSACTION_POOL_STATS::request req;
      nodara::COMMAND_RPC_GET_TRANSACTION_POOL_STATS::response res;
      ASSERT_TRUE(row.on->on_get_transaction_pool_stats(req, res, row.from));
    }
    EXPECT_EQ(nodara::rpc_tracker::data()[row.call].credits, row.credits);
  }
}

TEST(RpcPoolListings, AnEmptyPoolAnswersWithoutListsButWithZeroStatistics) {
  rpc_test::chain_node node;
  nodara::core_rpc_server server(node.core(), node.p2p);
  nodara::core_rpc_server restricted(node.core(), node.p2p);
  ASSERT_TRUE(server.init(rpc_test::server_options({"--data-dir", node.data_dir()}), false, false, ""));
  ASSERT_TRUE(restricted.init(rpc_test::server_options({"--data-dir", node.data_dir()}), true, false, ""));
  // The absent texts are searched for in the raw body, because an empty list has to leave out its
  // key altogether. The statistics differ: their section is written even when the totals are 0.
  const struct {
    const char* path;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  } rows[] = {
      {"/get_transaction_pool", {"\"status\": \"OK\""}, {"transactions", "spent_key_images"}},
      {"/get_transaction_pool_hashes", {"\"status\": \"OK\""}, {"tx_hashes"}},
      {"/get_transaction_pool_hashes.bin", {"\"status\": \"OK\""}, {"tx_hashes"}},
      {"/get_transaction_pool_stats", {"\"pool_stats\": {", "\"txs_total\": 0", "\"bytes_total\": 0"}, {"histo\""}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    // The path ending in .bin is sent "{}" like the others and is also answered in text that the
    // same search can read.
    const auto reply = rpc_test::call(server, row.path, "{}");
    ASSERT_EQ(reply.m_status_code, 200);
    for (const char* text : row.present) EXPECT_NE(reply.m_body.find(text), std::string::npos) << reply.m_body;
    for (const char* text : row.absent) EXPECT_EQ(reply.m_body.find(text), std::string::npos) << reply.m_body;
  }
  // The full listing is not a path of a restricted server.
  EXPECT_EQ(rpc_test::call(restricted, "/get_transaction_pool", "{}", ipv4("203.0.113.29")).m_status_code, 404);
}

// ---- output distribution ----

namespace {

using distribution_cmd = nodara::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION;

// RingCT outputs per block, as the fixture made them, from `from` through `to`.
std::vector<std::uint64_t> ringct_outputs_per_block(const test_support::chain_fixture& f, std::uint64_t from,
                                                    std::uint64_t to) {
  // Both ends are included: from 10 to 12 gives three slots, and an output at height 12 is counted
  // in slot 2. The caller has to keep from no greater than to, as the subtraction is unsigned.
  std::vector<std::uint64_t> counts(to - from + 1, 0);
  for (const test_support::chain_output& o : f.outputs())
    if (o.amount_class == 0 && o.height >= from && o.height <= to) ++counts[o.height - from];
  return counts;
}

std::uint64_t ringct_outputs_below(const test_support::chain_fixture& f, std::uint64_t height) {
  std::uint64_t n = 0;
  // Adds 1 for each RingCT output strictly below height, so this and the per-block counts starting
  // at the same height never count an output twice.
  for (const test_support::chain_output& o : f.outputs()) n += o.amount_class == 0 && o.height < height;
  return n;
}

std::string distribution_params(const std::vector<std::uint64_t>& amounts, std::uint64_t from, std::uint64_t to,
                                bool cumulative, const char* extra = "") {
  // Builds the whole JSON-RPC request and not just its params. extra is pasted in at the end of
  // params, so it has to begin with a comma when it is not empty.
  std::string list;
  for (std::uint64_t a : amounts) list += (list.empty() ? "" : ",") + std::to_string(a);
  return std::string(R"({"jsonrpc":"2.0","id":7,"method":"get_output_distribution","params":{"amounts":[)") + list +
         R"(],"from_height":)" + std::to_string(from) + R"(,"to_height":)" + std::to_string(to) +
         R"(,"cumulative":)" + (cumulative ? "true" : "false") + extra + "}}";
}

// The code and message of a JSON-RPC error reply (0 and "" without one).
std::pair<std::int64_t, std::string> json_error_of(const std::string& body) {
  // A body that is not JSON gives code 0 like a served one; only the message "unparsable" sets it
  // apart.
  lattis::serialization::portable_storage document;
  std::pair<std::int64_t, std::string> out{0, ""};
  if (!document.load_from_json(body)) return {0, "unparsable"};
  // A null parent means the top level of the document, and a null result means that the reply has
  // no error section.
  const auto error = document.open_section("error", nullptr);
  if (error == nullptr) return out;
  document.get_value("code", out.first, error);
  document.get_value("message", out.second, error);
  return out;
}

// Serves as the body both for calls inside the process and for the file that curl sends.
std::string binary_request(const distribution_cmd::request_t& req) {
  lattis::byte_slice body;
  lattis::serialization::store_struct_to_binary(req, body);
  return std::string(reinterpret_cast<const char*>(body.data()), body.size());
}

// The status and distributions of a binary reply, as the independent model reads them.
std::vector<std::string> decoded_reply(const std::string& body) {
  test_support::temp_dir dir;
  const std::string path = dir / "reply.bin";
  // The stream is a temporary that is destroyed at the end of this statement, so the file is
  // written out and closed before the script opens it.
  std::ofstream(path, std::ios::binary) << body;
  return test_support::run_python_script("distribution_reply.py", {path});
}

std::string joined(std::uint64_t amount, std::uint64_t start, std::uint64_t base, const char* form,
                   const std::vector<std::uint64_t>& values) {
  // Builds the line the script is expected to print for one distribution. joined(0, 5, 2,
  // "packed", {1, 3}) gives "0 5 2 packed 1 3".
  std::string out = std::to_string(amount) + " " + std::to_string(start) + " " + std::to_string(base) + " " + form;
  for (std::uint64_t v : values) out += " " + std::to_string(v);
  return out;
}

}  // namespace

TEST_F(RpcOutputs, OutputDistributionCountsTheFixturesRingctOutputsInEveryForm) {
  // The handler keeps a distribution cache for the whole process; emptying it makes the answers
  // below be computed from this chain.
  nodara::rpc::RpcHandler::reset_output_distribution_cache_for_test();
  const test_support::chain_fixture& f = chain->fixture;
  const std::uint64_t top = f.height() - 1;
  // Starting three blocks before the transfers gives a base above zero and puts the transfer
  // block, with its additional outputs, inside the range.
  const std::uint64_t from = chain->transfer_height - 3;
  const std::vector<std::uint64_t> per_block = ringct_outputs_per_block(f, from, top);
  const std::uint64_t base = ringct_outputs_below(f, from);
  std::vector<std::uint64_t> totals;
  std::uint64_t running = base;
  // Running totals include everything below the first block: with a base of 10 and counts of 1 and
  // 2 they are 11 and 13.
  for (std::uint64_t n : per_block) totals.push_back(running += n);

  // Numbers in JSON: "binary" false; "to_height" 0 reaches the top.
  for (bool cumulative : {false, true}) {
    SCOPED_TRACE(cumulative);
    const auto reply = rpc_test::call(*server, "/json_rpc", distribution_params({0}, from, 0, cumulative,
                                                                                R"(,"binary":false)"));
    lattis::serialization::portable_storage document;
    ASSERT_TRUE(document.load_from_json(reply.m_body)) << reply.m_body;
    distribution_cmd::response res;
    // The result section is loaded by hand from the parsed document, after which the numbers can
    // be compared as vectors.
    ASSERT_TRUE(res.load(document, document.open_section("result", nullptr))) << reply.m_body;
    EXPECT_EQ(res.status, "OK");
    ASSERT_EQ(res.distributions.size(), 1u);
    EXPECT_EQ(res.distributions[0].data.start_height, from);
    EXPECT_EQ(res.distributions[0].data.base, base);
    // The base is the same in both forms; only the list changes between counts per block and
    // running totals.
    EXPECT_EQ(res.distributions[0].data.distribution, cumulative ? totals : per_block);
  }

  // The two byte-string forms of the binary path, decoded by the model.
  for (bool compress : {false, true}) {
    for (bool cumulative : {false, true}) {
      SCOPED_TRACE(std::string(compress ? "compressed" : "packed") + (cumulative ? " totals" : " counts"));
      distribution_cmd::request req;
      // to_height is not set. The expected lists run to the top block, so its default has to mean
      // the top as well.
      req.amounts = {0};
      req.from_height = from;
      req.cumulative = cumulative;
      req.binary = true;
      req.compress = compress;
      const auto reply = rpc_test::call(*server, "/get_output_distribution.bin", binary_request(req));
      ASSERT_EQ(reply.m_status_code, 200);
      const std::vector<std::string> lines = decoded_reply(reply.m_body);
      // The first line is the status and the second the only distribution; both are read below.
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines[0], "OK");
      // The decoding is done outside the server's own code, so an error made the same way in
      // writing and reading would still be noticed.
      EXPECT_EQ(lines[1], joined(0, from, base, compress ? "leb128" : "packed", cumulative ? totals : per_block));
    }
  }
}

// The body of a scripted reply, each byte as a JSON escape the script turns
// back into that byte (its "raw" replies are latin-1).
std::string raw_reply(const std::string& body) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : body) {
    out += "\\u00";
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A distribution answered by the bootstrap daemon in each form (numbers in
// JSON, packed and compressed binary) loads to the values this node would
// give itself. The remote's bodies are this node's own answers.
TEST_F(RpcOutputs, ForwardedOutputDistributionEqualsTheLocalOne) {
  // Starts without a cached distribution, so the bodies recorded below come from this chain.
  nodara::rpc::RpcHandler::reset_output_distribution_cache_for_test();
  const test_support::chain_fixture& f = chain->fixture;
  const std::uint64_t from = chain->transfer_height - 3;
  const std::vector<std::uint64_t> per_block = ringct_outputs_per_block(f, from, f.height() - 1);
  // With an empty expectation the comparisons further down would pass without proving anything.
  ASSERT_FALSE(per_block.empty());
  struct form {
    bool binary, compress;
    std::string body;  // this node's own answer
  };
  std::vector<form> forms = {{false, false, {}}, {true, false, {}}, {true, true, {}}};
  // The bodies are recorded before the bootstrap daemon is set. Afterwards the server would
  // forward these very requests and not answer them itself.
  for (form& fm : forms) {
    if (!fm.binary) {
      fm.body = rpc_test::call(*server, "/json_rpc", distribution_params({0}, from, 0, false, R"(,"binary":false)")).m_body;
      continue;
    }
    distribution_cmd::request req;
    req.amounts = {0};
    req.from_height = from;
    req.binary = true;
    req.compress = fm.compress;
    fm.body = rpc_test::call(*server, "/get_output_distribution.bin", binary_request(req)).m_body;
  }

  rpc_test::scripted_daemon remote("127.0.41.2");
  // While this object lives the node counts as still catching up, which together with the remote's
  // greater height makes the server forward calls.
  const rpc_test::catching_up behind(chain->p2p);
  const std::uint64_t local = chain->h.core->get_current_blockchain_height();
  // The remote claims to be 50 blocks ahead of the local chain.
  remote.set_info(local + 50, local + 50);
  ASSERT_TRUE(server->set_bootstrap_daemon(remote.address(), "", ""));
  for (const form& fm : forms) {
    SCOPED_TRACE(std::string(fm.binary ? "binary" : "json") + (fm.compress ? " compressed" : ""));
    distribution_cmd::request req;
    req.amounts = {0};
    req.from_height = from;
    req.binary = fm.binary;
    req.compress = fm.compress;
    distribution_cmd::response res;
    if (fm.binary) {
      // The script is keyed by path for the binary call, and by "rpc:" and the method name for the
      // JSON-RPC one, so each form answers only the kind of request it was recorded from.
      remote.script(R"({"/get_output_distribution.bin": {"raw": ")" + raw_reply(fm.body) + "\"}}");
      ASSERT_TRUE(server->on_get_output_distribution_bin(req, res, nullptr));
    } else {
      remote.script(R"({"rpc:get_output_distribution": {"raw": ")" + raw_reply(fm.body) + "\"}}");
      lattis::json_rpc::error error{};
      ASSERT_TRUE(server->on_get_output_distribution(req, res, error, nullptr));
    }
    // Marks an answer as coming from the bootstrap daemon. Without it, a local answer would pass
    // the remaining checks just as well.
    EXPECT_TRUE(res.untrusted);
    EXPECT_EQ(res.status, "OK");
    ASSERT_EQ(res.distributions.size(), 1u);
    EXPECT_EQ(res.distributions[0].data.start_height, from);
    // The values have to arrive unpacked in each of the three forms, whichever way they travelled.
    EXPECT_EQ(res.distributions[0].data.distribution, per_block);
    // The compressed bytes stay beside the values only when compression was asked for.
    EXPECT_EQ(res.distributions[0].compressed_data.empty(), !fm.compress);
  }
  // Confirms from the remote's side that it was really asked.
  EXPECT_NE(remote.requests().find("get_output_distribution"), std::string::npos);
}

TEST_F(RpcOutputs, OutputDistributionRefusalsAndPrices) {
  const test_support::chain_fixture& f = chain->fixture;
  const std::uint64_t top = f.height() - 1;
  const auto remote = ipv4("203.0.113.30", 40000);
  // JSON-RPC: a restricted server over the network serves exactly [0].
  const struct {
    nodara::core_rpc_server* on;
    // {0} costs 20. Adding the amount 1000 brings the price to 50020, so an amount other than 0
    // costs 50000. An empty list pays the minimum of 1.
    std::vector<std::uint64_t> amounts;
    std::uint64_t from, to;
    std::int64_t code;  // 0: served
    std::uint64_t credits;
    std::size_t entries;
  } rows[] = {
      {restricted.get(), {0}, 0, 0, 0, 20, 1},
      {restricted.get(), {0, 0}, 0, 0, -19, 0, 0},
      {restricted.get(), {}, 0, 0, -19, 0, 0},
      {restricted.get(), {1000}, 0, 0, -19, 0, 0},
      {server.get(), {}, 0, 0, 0, 1, 0},
      {server.get(), {0, 1000}, 0, 0, 0, 50020, 2},
      {server.get(), {0}, 10, 5, -5, 20, 0},        // from above to
      {server.get(), {0}, 0, top + 1, -5, 20, 0},   // past the top
  };
  // The credits show the order of the checks: a restricted refusal (-19) comes before the charge
  // and costs 0, while a bad range (-5) is found only after it and still costs 20.
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.amounts.size()) + " amounts, to " + std::to_string(row.to));
    nodara::rpc_tracker::clear();
    const auto reply =
        rpc_test::call(*row.on, "/json_rpc", distribution_params(row.amounts, row.from, row.to, false), remote);
    // Errors travel in the JSON-RPC body, so the HTTP status is 200 for refused rows as well.
    EXPECT_EQ(reply.m_status_code, 200);
    const auto error = json_error_of(reply.m_body);
    EXPECT_EQ(error.first, row.code) << reply.m_body;
    if (row.code == -19) {
      EXPECT_EQ(error.second, "Restricted RPC can only get output distribution for rct outputs. Use your own node.");
    }
    if (row.code == -5) {
      EXPECT_EQ(error.second, "Failed to get output distribution");
    }
    EXPECT_EQ(nodara::rpc_tracker::data()["get_output_distribution"].credits, row.credits);
    // Only a served reply has a result section to load.
    if (row.code == 0) {
      lattis::serialization::portable_storage document;
      ASSERT_TRUE(document.load_from_json(reply.m_body));
      distribution_cmd::response res;
      ASSERT_TRUE(res.load(document, document.open_section("result", nullptr)));
      EXPECT_EQ(res.status, "OK");
      EXPECT_EQ(res.distributions.size(), row.entries);
    }
  }

  // In process a restricted server serves any amounts, free of charge.
  distribution_cmd::request req;
  req.amounts = {0, 1000};
  req.binary = true;
  distribution_cmd::response res;
  lattis::json_rpc::error error;
  nodara::rpc_tracker::clear();
  // The null context lifts the restriction as well as the price: {0, 1000} would get -19 from this
  // server over the network.
  ASSERT_TRUE(restricted->on_get_output_distribution(req, res, error, nullptr));
  EXPECT_EQ(res.distributions.size(), 2u);
  EXPECT_EQ(nodara::rpc_tracker::data()["get_output_distribution"].credits, 0u);

  // The binary path: a refused restricted request is a bare 500; "binary"
  // false is refused before the charge.
  distribution_cmd::request bin;
  bin.amounts = {1000};
  bin.binary = true;
  const auto refused = rpc_test::call(*restricted, "/get_output_distribution.bin", binary_request(bin), remote);
  // Unlike the JSON-RPC path, this one gives no code and no message.
  EXPECT_EQ(refused.m_status_code, 500);
  EXPECT_EQ(refused.m_body, "");
  bin.amounts = {0};
  bin.binary = false;
  nodara::rpc_tracker::clear();
  const auto binary_only = rpc_test::call(*server, "/get_output_distribution.bin", binary_request(bin), remote);
  ASSERT_EQ(binary_only.m_status_code, 200);
  // The status is the only line, so no distribution follows it.
  EXPECT_EQ(decoded_reply(binary_only.m_body), std::vector<std::string>{"Binary only call"});
  EXPECT_EQ(nodara::rpc_tracker::data()["get_output_distribution_bin"].credits, 0u);
}

TEST(OutputDistributionForms, CompressedValuesAreLeb128) {
  // Seven bits to a byte, lowest first, with the top bit set on all but the last byte: 300 = 2 *
  // 128 + 44 becomes 0xac 0x02. UINT64_MAX needs 64 bits, nine sevens and one more, so ten bytes.
  // The lengths are given because the first row of bytes begins with a zero, which would end the
  // string.
  const struct {
    std::vector<std::uint64_t> values;
    std::string bytes;
  } rows[] = {
      {{}, ""},
      {{0, 127, 128, 300}, std::string("\x00\x7f\x80\x01\xac\x02", 6)},
      {{UINT64_MAX}, std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 10)},
  };
  // The encodings follow each other with no count and no separators, so an empty list gives an
  // empty string.
  for (const auto& row : rows) EXPECT_EQ(nodara::compress_integer_array(row.values), row.bytes);
}

// Over a real connection, a binary call a restricted server refuses is a 500
// with an empty body after which the server closes the connection: curl,
// sending a second request on the same handle, has to connect again. After
// a served call it keeps the connection (the control row).
TEST(RpcRefusedBinaryCall, IsAnEmpty500ThatClosesTheConnection) {
  rpc_test::chain_node node;
  rpc_test::rpc_server restricted(node, true);
  ASSERT_TRUE(restricted.inited);
  // Holds the request body for curl and is removed when the test ends.
  test_support::temp_dir dir;
  const std::string body_path = dir / "request.bin";
  distribution_cmd::request bin;
  bin.amounts = {1000};
  bin.binary = true;
  // The temporary stream closes the file at the end of the statement, before curl reads it.
  std::ofstream(body_path, std::ios::binary) << binary_request(bin);
  // An empty first_body_size means that the size is not checked, as the length of the height
  // answer is not fixed. The "@" in front of the path makes curl send the file's contents.
  const struct {
    const char* path;
    std::string data;  // curl's --data-binary argument
    const char* first_status;
    const char* first_body_size;
    const char* second_connects;
  } rows[] = {{"/get_output_distribution.bin", "@" + body_path, "500", "0", "1"}, {"/get_height", "{}", "200", "", "0"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    // One line per transfer: status, body bytes, new connections made.
    const std::string out = rpc_test::curl(
        {"-o", "/dev/null", "-w", "%{http_code} %{size_download} %{num_connects}\n", "--data-binary", row.data,
         restricted.url(row.path), "--next", "-o", "/dev/null", "-w", "%{http_code} %{size_download} %{num_connects}\n",
         "-d", "{}", restricted.url("/get_height")});
    // "--next" separates the two transfers while curl keeps its connections, so the output has one
    // line for each. Reading by whitespace takes three words per line.
    std::istringstream lines(out);
    std::string status, size, connects;
    lines >> status >> size >> connects;
    EXPECT_EQ(status, row.first_status) << out;
    if (*row.first_body_size != '\0') {
      EXPECT_EQ(size, row.first_body_size) << out;
    }
    // The first transfer always has to open a connection, which also shows that the counter works.
    EXPECT_EQ(connects, "1") << out;
    lines >> status >> size >> connects;
    EXPECT_EQ(status, "200") << out;
    // 1 means that curl had to connect again because the server had closed the connection; 0 means
    // that it used the first one again.
    EXPECT_EQ(connects, row.second_connects) << out;
  }
}
