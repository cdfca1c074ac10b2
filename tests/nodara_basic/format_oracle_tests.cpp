// The independent Python reader/writer of the format (chain_format_model.py)
// parses our blobs, rewrites them and recomputes the prefix, transaction and
// block hashes; and it must refuse the blobs our reader refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "support/hex_text.h"
#include "hex.h"
#include "nodara_basic/nodara_binary_format.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/sample_transactions.h"
#include "nodara_basic/tx_parse.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"

namespace {

using test_support::hex;

std::vector<std::string> run_model(const std::vector<std::string>& lines) {
  return test_support::run_python_script_on_lines("chain_format_model.py", lines);
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

TEST(FormatOracle, ModelRewritesOurBlobsAndAgreesOnEveryHash) {
  auto rng = test_support::seeded_rng("FormatOracle.ModelRewritesOurBlobsAndAgreesOnEveryHash");
  std::vector<std::string> lines, blobs, prefix_hashes, ids;
  for (int round = 0; round < 15; ++round) {
    for (const nodara::transaction& tx : sample::one_of_each(rng)) {
      const std::string blob = sample::to_blob(tx);
      ASSERT_FALSE(blob.empty());
      crypto::hash id;
      ASSERT_TRUE(nodara::calculate_transaction_hash(tx, id, nullptr));
      lines.push_back("tx " + hex(blob));
      blobs.push_back(hex(blob));
      prefix_hashes.push_back(hex(nodara::get_transaction_prefix_hash(tx)));
      ids.push_back(hex(id));
    }
    const nodara::block b = sample::random_block(rng, rng() % 6);
    const std::string blob = nodara::make_block_blob(b);
    lines.push_back("block " + hex(blob));
    blobs.push_back(hex(blob));
    prefix_hashes.push_back(hex(nodara::get_block_hashing_blob(b)));
    ids.push_back(hex(nodara::get_block_hash(b)));
  }
  const std::vector<std::string> answers = run_model(lines);
  ASSERT_EQ(answers.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string> w = words(answers[i]);
    ASSERT_EQ(w.size(), 4u) << answers[i];
    EXPECT_EQ(w[1], blobs[i]) << "rewritten blob of line " << i;
    EXPECT_EQ(w[2], prefix_hashes[i]) << "prefix hash or hashing blob of line " << i;
    EXPECT_EQ(w[3], ids[i]) << "id of line " << i;
  }
}

TEST(FormatOracle, ModelRefusesWhatOurReaderRefuses) {
  // Single-byte corruptions of valid blobs: whatever our reader decides, the
  // model must decide the same.
  auto rng = test_support::seeded_rng("FormatOracle.ModelRefusesWhatOurReaderRefuses");
  std::vector<std::string> lines;
  std::vector<bool> accepted;
  for (int round = 0; round < 6; ++round) {
    for (const nodara::transaction& tx : sample::one_of_each(rng)) {
      const std::string blob = sample::to_blob(tx);
      for (int edit = 0; edit < 12; ++edit) {
        std::string bad = blob;
        const std::size_t at = rng() % bad.size();
        switch (rng() % 3) {
          case 0: bad[at] = static_cast<char>(rng()); break;
          case 1: bad.erase(at, 1); break;
          default: bad.insert(at, 1, static_cast<char>(rng())); break;
        }
        nodara::transaction parsed;
        accepted.push_back(nodara::read_binary_from_blob(parsed, lattis::strspan(bad)));
        lines.push_back("tx " + hex(bad));
      }
    }
  }
  const std::vector<std::string> answers = run_model(lines);
  ASSERT_EQ(answers.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(answers[i].rfind("refused", 0) != 0, accepted[i]) << lines[i] << "\n" << answers[i];
}

// A blob whose last varint is cut off after a byte with its high bit set
// reads as the groups before the cut, and every node accepts it: a miner
// could otherwise split the nodes that refuse it from the network. Such a
// blob stands for the same object as its canonical form, so it rewrites to
// that form and has the same id, in our reader and in the model.
TEST(FormatOracle, VarintCutOffAtTheEndIsAcceptedWithTheCanonicalId) {
  auto rng = test_support::seeded_rng("FormatOracle.VarintCutOffAtTheEndIsAcceptedWithTheCanonicalId");
  // A version-1 miner transaction with an empty extra ends with the extra's
  // length 00; a block with no other transaction with its hash count 00.
  nodara::transaction miner;
  miner.version = 1;
  miner.unlock_time = 70;
  miner.vin.push_back(nodara::txin_gen{10});
  miner.vout.push_back(sample::random_output(rng, false));
  const std::string tx_blob = sample::to_blob(miner);
  const nodara::block b = sample::random_block(rng, 0);
  const std::string block_blob = nodara::make_block_blob(b);
  ASSERT_EQ(tx_blob.back(), '\0');
  ASSERT_EQ(block_blob.back(), '\0');

  const struct {
    const char* ending;  // hex in place of the final 00
    bool accepted;
  } endings[] = {
      {"00", true},
      {"80", true},
      {"8080", true},
      {"81", false},  // a length or count of 1 with nothing left for it
      {"8000", false},  // an empty last group is never accepted
  };
  std::vector<std::string> lines;
  for (const auto& e : endings) {
    std::string tail;
    ASSERT_TRUE(lattis::hex::decode_to_string(tail, e.ending, std::strlen(e.ending)));
    const std::string tx_variant = tx_blob.substr(0, tx_blob.size() - 1) + tail;
    const std::string block_variant = block_blob.substr(0, block_blob.size() - 1) + tail;

    nodara::transaction tx;
    crypto::hash tx_id;
    ASSERT_EQ(nodara::parse_and_validate_tx_from_blob(lattis::strspan(tx_variant), tx, tx_id, true), e.accepted)
        << e.ending;
    nodara::block parsed;
    crypto::hash block_id;
    ASSERT_EQ(nodara::parse_and_validate_block_from_blob(lattis::strspan(block_variant), parsed, block_id),
              e.accepted)
        << e.ending;
    if (e.accepted) {
      EXPECT_EQ(hex(sample::to_blob(tx)), hex(tx_blob)) << e.ending;
      EXPECT_EQ(hex(tx_id), hex(nodara::get_transaction_hash(miner))) << e.ending;
      EXPECT_EQ(hex(nodara::make_block_blob(parsed)), hex(block_blob)) << e.ending;
      EXPECT_EQ(hex(block_id), hex(nodara::get_block_hash(b))) << e.ending;
    }
    lines.push_back("tx " + hex(tx_variant));
    lines.push_back("block " + hex(block_variant));
  }

  const std::vector<std::string> answers = run_model(lines);
  ASSERT_EQ(answers.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& e = endings[i / 2];
    const std::vector<std::string> w = words(answers[i]);
    ASSERT_FALSE(w.empty());
    ASSERT_EQ(w[0] != "refused", e.accepted) << lines[i] << "\n" << answers[i];
    if (!e.accepted) continue;
    ASSERT_EQ(w.size(), 4u) << answers[i];
    const bool is_tx = i % 2 == 0;
    EXPECT_EQ(w[1], hex(is_tx ? tx_blob : block_blob)) << lines[i];
    EXPECT_EQ(w[3], hex(is_tx ? nodara::get_transaction_hash(miner) : nodara::get_block_hash(b))) << lines[i];
  }
}

}  // namespace
