// Checkpoints on the chain: a block that contradicts one is refused, and
// checkpoints read while the node runs roll a stored chain that fails them
// back below them.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_core/blockchain.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"
#include "support/dns_fake_answers.h"
#include "support/log_capture.h"
#include "support/scratch_files.h"

using nodara::block;
using test_support::chain_fixture;
using test_support::chain_node;
using test_support::describe;

namespace {

std::string hex_of(const crypto::hash& h) { return lattis::string_tools::pod_to_hex(h); }

TEST(BlockchainCheckpoints, ABlockThatContradictsACheckpointIsRefused) {
  test_support::cheap_pow_hash_scope pow;
  chain_fixture f;
  f.add_blocks(6);
  chain_fixture other = f.fork_at(f.height());
  other.add_block(1);
  f.add_block(0);
  chain_node node(f);
  node.add_blocks_of(f, 1, f.height() - 1);

  nodara::checkpoints points;
  ASSERT_TRUE(points.add_checkpoint(f.height() - 1, hex_of(f.top_id()), ""));
  node.chain().set_checkpoints(std::move(points));
  test_support::log_capture log;
  const nodara::block_verification_context refused = node.add_block(other.top());
  EXPECT_TRUE(refused.m_verification_failed) << describe(refused);
  EXPECT_TRUE(log.contains("CHECKPOINT VALIDATION FAILED")) << log.text().substr(0, 3000);
  EXPECT_EQ(node.height(), f.height() - 1);
  EXPECT_TRUE(node.add_block(f.top()).m_added_to_main_chain) << "the block the checkpoint names";
}

TEST(BlockchainCheckpoints, AStoredChainFailingACheckpointFileIsRolledBack) {
  test_support::cheap_pow_hash_scope pow;
  chain_fixture f;
  f.add_blocks(12);
  chain_fixture side = f.fork_at(8);
  side.add_block(1);
  chain_node node(f);
  node.catch_up(f);

  test_support::temp_dir dir;
  // A checkpoint the chain passes, and one it fails at height 8.
  test_support::write_file(dir / "checkpoints.json",
                           "{\"hashlines\":[{\"height\":4,\"hash\":\"" + hex_of(nodara::get_block_hash(f.block_at(4))) +
                               "\"},{\"height\":8,\"hash\":\"" + hex_of(side.top_id()) + "\"}]}");
  test_support::log_capture log;
  EXPECT_TRUE(node.chain().update_checkpoints(dir / "checkpoints.json", false));
  EXPECT_TRUE(log.contains("Local blockchain failed to pass a checkpoint, rolling back!"));
  EXPECT_EQ(node.height(), 6u) << "the chain keeps the blocks below two under the checkpoint";
  EXPECT_EQ(node.chain().get_tail_id(), nodara::get_block_hash(f.block_at(5)));
  EXPECT_EQ(node.chain().get_checkpoints().get_hash_points().size(), 2u);

  // The chain then follows the checkpointed branch.
  node.add_blocks_of(f, 6, 8);
  EXPECT_TRUE(node.add_block(side.top()).m_added_to_main_chain);

  // A file that is not JSON: false, the points read before stay.
  test_support::write_file(dir / "bad.json", "{\"hashlines\":[{\"height\":\"twenty\"");
  EXPECT_FALSE(node.chain().update_checkpoints(dir / "bad.json", false));
  EXPECT_EQ(node.chain().get_checkpoints().get_hash_points().size(), 2u);
}

TEST(BlockchainCheckpoints, ADnsStyleCheckpointThatIsNotBindingOnlyWarns) {
  test_support::cheap_pow_hash_scope pow;
  chain_fixture f;
  f.add_blocks(6);
  chain_node node(f);
  node.catch_up(f);
  nodara::checkpoints points;
  ASSERT_TRUE(points.add_checkpoint(3, hex_of(crypto::fast_hash("not block 3", 11)), ""));
  test_support::log_capture log;
  node.chain().check_against_checkpoints(points, false);
  EXPECT_TRUE(log.contains("WARNING: local blockchain failed to pass a Lumetra checkpoint"));
  EXPECT_EQ(node.height(), f.height());
}

// DNS checkpoints read while the node runs, from the hosts' agreed record
// set: without enforcement a contradiction only warns and the set keeps only
// the file's points; with it the points join the set and a stored chain that
// fails one is rolled back below it, then follows the checkpointed branch.
// DNS points that conflict with the set fail the update and add nothing.
TEST(BlockchainCheckpoints, DnsCheckpointsMergedWhileRunning) {
  test_support::cheap_pow_hash_scope pow;
  chain_fixture f;
  f.add_blocks(12);
  chain_fixture side = f.fork_at(8);
  side.add_block(1);
  chain_node node(f, chain_fixture::FIXED_DIFFICULTY, std::unique_ptr<nodara::BlockchainDB>(nodara::new_db()),
                  false);
  node.catch_up(f);
  nodara::Blockchain& chain = node.chain();

  const std::vector<std::string>& hosts = nodara::checkpoint_dns_hosts(nodara::MAINNET);
  const std::vector<std::string> published = {"4:" + hex_of(nodara::get_block_hash(f.block_at(4))),
                                              "8:" + hex_of(side.top_id())};
  std::map<std::string, tools::dns_raw_answer> answers;
  for (std::size_t i = 0; i < 3; ++i) answers[hosts[i]] = test_support::secure_txt(published);
  test_support::scripted_resolver resolver(answers);
  test_support::temp_dir dir;
  const std::string no_file = dir / "none.json";

  {
    test_support::log_capture log;
    EXPECT_TRUE(chain.update_checkpoints(no_file, true));
    EXPECT_TRUE(log.contains("WARNING: local blockchain failed to pass a Lumetra checkpoint"))
        << log.text().substr(0, 3000);
    EXPECT_EQ(node.height(), f.height());
    EXPECT_TRUE(chain.get_checkpoints().get_hash_points().empty());
  }
  {
    chain.set_enforce_dns_checkpoints(true);
    test_support::log_capture log;
    EXPECT_TRUE(chain.update_checkpoints(no_file, true));
    EXPECT_TRUE(log.contains("Local blockchain failed to pass a checkpoint, rolling back!"));
    EXPECT_EQ(node.height(), 6u);
    EXPECT_EQ(chain.get_checkpoints().get_hash_points().size(), 2u);
    node.add_blocks_of(f, 6, 8);
    EXPECT_TRUE(node.add_block(f.block_at(8)).m_verification_failed) << "the block the checkpoint does not name";
    EXPECT_TRUE(node.add_block(side.top()).m_added_to_main_chain);
  }
  {
    // A file point at 4 that the agreed DNS records contradict.
    const crypto::hash not_block_4 = crypto::fast_hash("not block 4", 11);
    test_support::write_file(dir / "checkpoints.json",
                             "{\"hashlines\":[{\"height\":4,\"hash\":\"" + hex_of(not_block_4) + "\"}]}");
    chain.set_checkpoints(nodara::checkpoints());
    EXPECT_FALSE(chain.update_checkpoints(dir / "checkpoints.json", true));
    EXPECT_EQ(chain.get_checkpoints().get_hash_points().at(4), not_block_4) << "the file's point stays";
    EXPECT_EQ(chain.get_tail_id(), side.top_id()) << "a failed update rolls nothing back";
  }
}

}  // namespace
