// The JSON forms of the chain fixture's transactions and blocks, byte for byte
// against an independent model that reads the same blobs (json_object_model.py),
// and read back: written then read gives the same value, pruned flag included.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "rpc/json_object.h"
#include "json_test_text.h"
#include "support/chain_fixture.h"
#include "support/hex_text.h"
#include "support/python_oracle.h"

namespace {

using namespace nodara::json;
using test_support::chain_fixture;
using test_support::hard_fork_list;
using test_support::hex;
using json_test::write;

template <typename T>
T read(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  if (doc.HasParseError()) throw std::runtime_error("written JSON does not parse");
  T value;
  fromJsonValue(doc, value);
  return value;
}

struct sample {
  std::string kind;  // "tx", "prunedtx" or "block", as the model takes it
  std::string blob;
  std::string label;
};

// A chain of the given hard forks, with one transfer of one input and one of
// two inputs mined, so that every RingCT type of the version shows up.
chain_fixture chain_with_transfers(const hard_fork_list& forks) {
  chain_fixture chain(forks);
  chain.add_blocks_until_spendable(0, 3);
  std::vector<nodara::transaction> txs;
  txs.push_back(chain.transfer(0, 1, 1000000));
  txs.push_back(chain.transfer(0, 2, chain.spendable_balance(0) - 2 * chain_fixture::DEFAULT_FEE - 1));
  chain.add_block(0, txs);
  return chain;
}

std::vector<sample> fixture_samples() {
  const std::vector<std::pair<std::string, hard_fork_list>> chains = {
      {"v1", test_support::hard_forks_v1()}, {"v7", test_support::hard_forks_borromean()},
      {"v9", {{1, 0}, {9, 1}}},              {"v10", {{1, 0}, {10, 1}}},
      {"v13", {{1, 0}, {13, 1}}},            {"v16", test_support::hard_forks_current()}};
  std::vector<sample> samples;
  for (const auto& [name, forks] : chains) {
    chain_fixture chain = chain_with_transfers(forks);
    const std::uint64_t top = chain.height() - 1;
    samples.push_back({"block", chain.block_blob(top), name + " top block"});
    samples.push_back({"block", chain.block_blob(1), name + " block 1"});
    for (const std::string& blob : chain.block_tx_blobs(top)) {
      samples.push_back({"tx", blob, name + " transfer"});
      samples.push_back({"prunedtx", blob, name + " pruned transfer"});
    }
  }
  return samples;
}

const std::vector<sample>& samples() {
  static const std::vector<sample> all = fixture_samples();
  return all;
}

// What the node would send for a sample: the blob parsed as the node parses
// it, then written.
std::string node_json(const sample& s) {
  if (s.kind == "block") {
    nodara::block b;
    if (!nodara::parse_and_validate_block_from_blob(nodara::to_blobdata_ref(s.blob), b)) throw std::runtime_error("fixture block does not parse");
    return write(b);
  }
  nodara::transaction tx;
  if (!nodara::parse_and_validate_tx_from_blob(nodara::to_blobdata_ref(s.blob), tx, false)) throw std::runtime_error("fixture tx does not parse");
  tx.pruned = s.kind == "prunedtx";
  return write(tx);
}

TEST(JsonChainForms, MatchTheIndependentModelByteForByte) {
  std::vector<std::string> lines;
  for (const sample& s : samples()) lines.push_back(s.kind + " " + hex(s.blob));
  const std::vector<std::string> expected = test_support::run_python_script_on_lines("json_object_model.py", lines);
  ASSERT_EQ(samples().size(), expected.size());
  for (std::size_t i = 0; i < samples().size(); ++i) EXPECT_EQ(expected[i], node_json(samples()[i])) << samples()[i].label;
}

// Blobs travel as the raw bytes of JSON strings, bytes above 0x7F and NULs
// included; clients read them back byte for byte.
TEST(JsonChainForms, BlockEntriesCarryRawBlobs) {
  chain_fixture chain = chain_with_transfers(test_support::hard_forks_current());
  const std::uint64_t top = chain.height() - 1;
  nodara::block_complete_entry entry;
  entry.block = chain.block_blob(top);
  std::string line = "blockentry " + hex(entry.block);
  for (const std::string& blob : chain.block_tx_blobs(top)) {
    entry.txs.emplace_back(blob, crypto::hash{});
    line += " " + hex(blob);
  }
  const std::vector<std::string> expected = test_support::run_python_script_on_lines("json_object_model.py", {line});
  ASSERT_EQ(1u, expected.size());
  const std::string text = write(entry);
  EXPECT_EQ(expected[0], hex(text));
  const nodara::block_complete_entry back = read<nodara::block_complete_entry>(text);
  EXPECT_EQ(entry.block, back.block);
  ASSERT_EQ(entry.txs.size(), back.txs.size());
  for (std::size_t i = 0; i < entry.txs.size(); ++i) EXPECT_EQ(entry.txs[i].blob, back.txs[i].blob);
}

TEST(JsonChainForms, CoverEveryRingCtTypeAndOutputKind) {
  std::set<int> types;
  std::set<std::size_t> targets;
  std::set<std::size_t> inputs;
  for (const sample& s : samples()) {
    if (s.kind != "tx") continue;
    nodara::transaction tx;
    ASSERT_TRUE(nodara::parse_and_validate_tx_from_blob(nodara::to_blobdata_ref(s.blob), tx, false));
    types.insert(tx.rct_signatures.type);
    for (const auto& out : tx.vout) targets.insert(out.target.index());
    for (const auto& in : tx.vin) inputs.insert(in.index());
  }
  EXPECT_EQ((std::set<int>{0, 1, 2, 3, 4, 5, 6}), types);
  EXPECT_EQ((std::set<std::size_t>{2, 3}), targets);  // to_key, and to_tagged_key with its view tag
  EXPECT_EQ((std::set<std::size_t>{3}), inputs);      // to_key; gen comes with the blocks
}

TEST(JsonChainForms, WrittenThenReadGivesTheSameValue) {
  for (const sample& s : samples()) {
    const std::string text = node_json(s);
    if (s.kind == "block") {
      nodara::block original;
      ASSERT_TRUE(nodara::parse_and_validate_block_from_blob(nodara::to_blobdata_ref(s.blob), original));
      const nodara::block back = read<nodara::block>(text);
      EXPECT_EQ(text, write(back)) << s.label;
      EXPECT_EQ(nodara::block_to_blob(original), nodara::block_to_blob(back)) << s.label;
      EXPECT_FALSE(back.miner_tx.pruned) << s.label;
      continue;
    }
    nodara::transaction original;
    ASSERT_TRUE(nodara::parse_and_validate_tx_from_blob(nodara::to_blobdata_ref(s.blob), original, false));
    const nodara::transaction back = read<nodara::transaction>(text);
    EXPECT_EQ(text, write(back)) << s.label;
    // The reader marks pruned exactly what was written pruned.
    EXPECT_EQ(s.kind == "prunedtx", back.pruned) << s.label;
    if (s.kind == "tx") {
      nodara::blobdata blob;
      ASSERT_TRUE(nodara::tx_to_blob(back, blob));
      EXPECT_EQ(hex(s.blob), hex(blob)) << s.label;
    }
  }
}

TEST(JsonChainForms, PrunedRulesOfTheWriter) {
  for (const sample& s : samples()) {
    if (s.kind != "prunedtx") continue;
    const std::string text = node_json(s);
    EXPECT_EQ(std::string::npos, text.find("\"signatures\"")) << s.label;
    EXPECT_EQ(std::string::npos, text.find("\"prunable\"")) << s.label;
  }
  // A miner transaction is never marked pruned by the reader, even without
  // "signatures".
  const sample& block = samples().front();
  nodara::block b;
  ASSERT_TRUE(nodara::parse_and_validate_block_from_blob(nodara::to_blobdata_ref(block.blob), b));
  b.miner_tx.pruned = true;
  const nodara::transaction back = read<nodara::transaction>(write(b.miner_tx));
  EXPECT_FALSE(back.pruned);
}

}  // namespace
