// The bodies of the chain calls against an independent model of their
// structures (tests/models/rpc_schema_model.py): every key and its kind,
// keys left out at their default, empty containers left out, and the keys a
// transaction entry, a block download's pool information and an output
// distribution write only under a condition. The model builds the requests
// (the ".bin" ones through the portable-storage model); each goes through
// the request map of an open and of a restricted server on a chain with
// RingCT transfers, an alternative chain and a pool of broadcast, stem and
// unrelayed transactions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "serialization/keyvalue_struct_io.h"
#include "nodara_basic/nodara_format_utils.h"
#include "rpc_server_test_support.h"
#include "support/hex_text.h"
#include "support/python_oracle.h"
#include "support/scratch_files.h"
#include "support/temp_dir.h"

using test_support::hex;

namespace {

struct schema_chain {
  schema_chain() {
    fixture.add_blocks_until_spendable(0, 2);
    transfers = fixture.transfers({{0, 1, 1000000000}, {0, 2, 2000000000}});
    transfer_height = fixture.height();
    fixture.add_block(0, transfers);
    fixture.add_blocks_until_spendable(1, 3);
    // Mined on top so that account 1's outputs are old enough for the pool's transfers.
    fixture.add_blocks(70);
    if (!h.start({}, &fixture.options())) throw std::runtime_error("the core did not start");
    core_test::sync_core(*h.core, fixture, 1, fixture.height());

    // One block beside the top, filed as an alternative chain.
    fork = std::make_unique<test_support::chain_fixture>(fixture.fork_at(fixture.height() - 1));
    fork->add_block(1);
    nodara::block_verification_context bvc;
    nodara::pool_supplement none;
    if (!h.core->handle_single_incoming_block(fork->block_blob(fixture.height() - 1), nullptr, bvc, none, true) ||
        bvc.m_added_to_main_chain || bvc.m_verification_failed)
      throw std::runtime_error("the alternative block was not filed: " + test_support::describe(bvc));

    pool = rpc_test::fill_pool_broadcast_stem_unrelayed(*h.core, fixture);
  }

  test_support::cheap_pow_hash_scope cheap_pow;
  test_support::chain_fixture fixture;
  std::unique_ptr<test_support::chain_fixture> fork;
  std::vector<nodara::transaction> transfers;
  std::uint64_t transfer_height = 0;
  std::vector<nodara::transaction> pool;  // broadcast, stem, unrelayed
  core_test::core_harness h;
  rpc_test::node_double p2p;
};

std::string first_key_image(const nodara::transaction& tx) {
  return hex(std::get<nodara::txin_to_key>(tx.vin.at(0)).k_image);
}

using test_support::read_file;

void write_file_or_throw(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A restricted server refuses some calls outright (an empty 500, a
// JSON-RPC error): those answers have no body of the call's structure.
bool is_answer(const lattis::net_utils::http::http_response_info& reply, const std::string& path) {
  if (reply.m_status_code != 200 || reply.m_body.empty()) return false;
  if (path != "/json_rpc") return true;
  lattis::serialization::portable_storage document;
  return document.load_from_json(reply.m_body) && document.open_section("result", nullptr) != nullptr;
}

class RpcChainSchema : public rpc_test::chain_servers_test<schema_chain> {};

TEST_F(RpcChainSchema, EveryChainAnswerHasTheKeysAndKindsOfItsStructure) {
  const test_support::chain_fixture& f = chain->fixture;
  test_support::temp_dir dir;
  const std::uint64_t top_height = f.height() - 1;
  test_support::run_python_script(
      "rpc_schema_model.py",
      test_support::with_words(
          {"requests", dir.path()},
          "--genesis " + hex(nodara::get_block_hash(f.block_at(0))) +
              " --top " + hex(nodara::get_block_hash(f.top())) +
              " --top-height " + std::to_string(top_height) +
              " --chain-tx " + hex(nodara::get_transaction_hash(chain->transfers[0])) +
              " --pool-tx " + hex(nodara::get_transaction_hash(chain->pool[0])) +
              " --alt " + hex(nodara::get_block_hash(chain->fork->top())) +
              " --key-image " + first_key_image(chain->pool[0]) +
              " --spent-image " + first_key_image(chain->transfers[0]) +
              " --transfer-height " + std::to_string(chain->transfer_height)));

  std::istringstream manifest(read_file(dir / "manifest.txt"));
  std::size_t cases = 0;
  std::size_t restricted_answers = 0;
  for (std::string name, path, schema; manifest >> name >> path >> schema;) {
    ++cases;
    const std::string body = read_file(dir / (name + ".req"));
    const auto open = rpc_test::call(*server, path, body);
    EXPECT_TRUE(is_answer(open, path)) << name << ": " << open.m_status_code << " " << open.m_body;
    write_file_or_throw(dir / (name + ".open.resp"), open.m_body);
    const auto closed = rpc_test::call(*restricted, path, body);
    if (is_answer(closed, path)) {
      write_file_or_throw(dir / (name + ".restricted.resp"), closed.m_body);
      ++restricted_answers;
    }
  }
  EXPECT_GT(cases, 40u);
  EXPECT_GT(restricted_answers, cases / 2);

  const test_support::python_result checked =
      test_support::run_python_script_status("rpc_schema_model.py", {"check", dir.path()});
  std::string shown;
  for (const std::string& line : checked.lines) shown += line + "\n";
  EXPECT_EQ(checked.status, 0) << shown;
}

}  // namespace

namespace {

// The fee estimate before the four-level fees: one rate from the reward a
// block of weight 1 would get and the smallest median of its version, which
// every chain of a few small blocks sits at. Expected rates come from the
// independent model of the chain's rules given the coins the fixture's miner
// transactions generated.
TEST(RpcFeeEstimate, BelowVersionFifteenOneRateAndNoLevels) {
  constexpr std::uint64_t SMALLEST_MEDIAN = 300000;  // the full reward zone from version 5
  const struct {
    std::uint8_t version;
    const char* rate;  // empty: ask the model for the rate
  } rows[] = {{1, "2000000000"}, {7, ""}, {8, ""}, {14, ""}};
  for (const auto& row : rows) {
    SCOPED_TRACE("version " + std::to_string(row.version));
    test_support::cheap_pow_hash_scope cheap_pow;
    test_support::chain_fixture fixture(row.version == 1 ? test_support::hard_forks_v1()
                                                         : test_support::hard_fork_list{{1, 0}, {row.version, 1}});
    fixture.add_blocks(4);
    core_test::core_harness h;
    ASSERT_TRUE(h.start({}, &fixture.options()));
    core_test::sync_core(*h.core, fixture, 1, fixture.height());
    rpc_test::node_double p2p;
    nodara::core_rpc_server server(*h.core, p2p);
    ASSERT_TRUE(server.init(rpc_test::server_options({"--data-dir", h.dir.path()}), false, false, ""));

    std::string expected = row.rate;
    if (expected.empty()) {
      unsigned __int128 generated = 0;
      for (std::uint64_t height = 0; height < fixture.height(); ++height)
        for (const nodara::tx_out& out : fixture.block_at(height).miner_tx.vout) generated += out.amount;
      const std::uint64_t reward = std::max<std::uint64_t>(
          (~std::uint64_t(0) - static_cast<std::uint64_t>(generated)) >> 19, 600000000000);
      expected = test_support::run_python_script(
                     "chain_rules_model.py", test_support::words("dynamic-base-fee " + std::to_string(reward) + " " +
                                                                 std::to_string(SMALLEST_MEDIAN) + " " +
                                                                 std::to_string(row.version)))
                     .at(0);
    }
    // More than 100 grace blocks are no error before version 15.
    for (const char* grace : {"0", "10", "101"}) {
      const auto reply = rpc_test::call(
          server, "/json_rpc",
          std::string(R"({"jsonrpc":"2.0","id":1,"method":"get_fee_estimate","params":{"grace_blocks":)") + grace +
              "}}");
      lattis::serialization::portable_storage document;
      ASSERT_TRUE(document.load_from_json(reply.m_body)) << reply.m_body;
      const auto result = document.open_section("result", nullptr);
      ASSERT_NE(result, nullptr) << reply.m_body;
      std::string status;
      std::uint64_t fee = 0;
      std::uint64_t mask = 0;
      EXPECT_TRUE(document.get_value("status", status, result));
      EXPECT_EQ(status, "OK");
      EXPECT_TRUE(document.get_value("fee", fee, result));
      EXPECT_EQ(std::to_string(fee), expected) << "grace " << grace;
      EXPECT_TRUE(document.get_value("quantization_mask", mask, result));
      EXPECT_EQ(mask, 10000u);
      EXPECT_EQ(reply.m_body.find("\"fees\""), std::string::npos) << reply.m_body;
    }
  }
}

}  // namespace
