// A stored block whose bytes the disk changed, or whose record's size on its
// page did: every reader of stored blocks says the store is damaged there,
// once per place, and serves nothing of the block,
// whether it parses the block (the chain's getters, object answers, ranges,
// pops) or copies its blob (the served-blocks walk, whose id check reads the
// blob's own bytes). And the byte reading of the id agrees with the parser's
// on every block the fixture makes.
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "blockchain_db/db_exceptions.h"
#include "blockchain_db/store_damage.h"
#include "blockchain_db/lmdb/db_lmdb.h"
#include "clock_seam.h"
#include "nodara_basic/block_blob_layout.h"
#include "nodara_basic/nodara_binary_format.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/blockchain.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"
#include "support/log_capture.h"

using nodara::block;
using test_support::chain_fixture;
using test_support::chain_node;

namespace {

// Where a byte sits in a block's blob.
std::size_t header_bytes(const block& b) {
  nodara::blobdata header;
  nodara::write_binary_to_blob(static_cast<const nodara::block_header&>(b), header);
  return header.size();
}

std::size_t miner_tx_bytes(const block& b) { return nodara::tx_to_blob(b.miner_tx).size(); }

// What a served-blocks walk handed on: the heights.
class served_heights final : public nodara::served_blocks_visitor {
 public:
  void visit(const nodara::served_block_view& view) override { heights.push_back(view.height); }
  std::vector<std::uint64_t> heights;
};

// A chain whose block at `damaged` holds two transfers, with blocks on both
// sides of it, on a node.
struct damaged_chain {
  damaged_chain() {
    f.add_blocks_until_spendable(0, 2);
    f.add_block(0, f.transfers({{0, 1, 1000000}, {0, 2, 1000000}}));
    damaged = f.height() - 1;
    f.add_blocks(3);
    node.catch_up(f);
  }
  crypto::hash id(std::uint64_t height) const { return nodara::get_block_hash(f.block_at(height)); }

  test_support::cheap_pow_hash_scope pow;
  chain_fixture f;
  std::uint64_t damaged = 0;
  chain_node node{f};
};

// One reader of stored blocks, checking that it refused the damaged block.
struct read_path {
  const char* name;
  std::function<void(damaged_chain&)> refuses;
};

const read_path READ_PATHS[] = {
    {"the chain's block by hash",
     [](damaged_chain& c) {
       block b;
       EXPECT_FALSE(c.node.chain().get_block_by_hash(c.id(c.damaged), b));
     }},
    {"the store's block by height and by hash",
     [](damaged_chain& c) {
       EXPECT_THROW(c.node.chain().get_db().get_block_from_height(c.damaged), nodara::DB_DAMAGED);
       EXPECT_THROW(c.node.chain().get_db().get_block(c.id(c.damaged)), nodara::DB_DAMAGED);
     }},
    {"blocks by height",
     [](damaged_chain& c) {
       std::vector<nodara::block_blob_pair> blocks;
       EXPECT_FALSE(c.node.chain().get_blocks(c.damaged - 1, 3, blocks));
     }},
    {"blocks by hash",
     [](damaged_chain& c) {
       std::vector<nodara::block_blob_pair> blocks;
       std::vector<crypto::hash> missed;
       EXPECT_TRUE(c.node.chain().get_blocks({c.id(c.damaged), c.id(c.damaged + 1)}, blocks, missed));
       ASSERT_EQ(blocks.size(), 1u);
       EXPECT_EQ(blocks[0].first, c.f.block_blob(c.damaged + 1));
       EXPECT_EQ(missed, std::vector<crypto::hash>{c.id(c.damaged)});
     }},
    {"a peer's object request",
     [](damaged_chain& c) {
       nodara::NOTIFY_REQUEST_GET_OBJECTS::request_t request;
       request.blocks = {c.id(c.damaged - 1), c.id(c.damaged)};
       nodara::NOTIFY_RESPONSE_GET_OBJECTS::request_t response;
       EXPECT_EQ(c.node.chain().handle_get_objects(request, response), nodara::objects_served::served);
       ASSERT_EQ(response.blocks.size(), 1u);
       EXPECT_EQ(response.blocks[0].block, c.f.block_blob(c.damaged - 1));
       EXPECT_EQ(response.missed_ids, std::vector<crypto::hash>{c.id(c.damaged)});
     }},
    {"the served-blocks walk",
     [](damaged_chain& c) {
       served_heights served;
       std::uint64_t total = 0, start = 0;
       EXPECT_EQ(c.node.chain().serve_blockchain_supplement(c.damaged - 1, {}, false, 100, 100, total, start, served),
                 nodara::supplement_served::store_failed);
       EXPECT_EQ(served.heights, std::vector<std::uint64_t>{c.damaged - 1}) << "the blocks below it only";
     }},
    {"the block form of the chain supplement",
     [](damaged_chain& c) {
       std::vector<nodara::block_blob_entry> blocks;
       std::uint64_t total = 0, start = 0;
       EXPECT_FALSE(c.node.chain().find_blockchain_supplement(c.damaged - 1, {}, blocks, total, start, false, true,
                                                              100, 100));
     }},
    {"a walk over a range of blocks",
     [](damaged_chain& c) {
       std::vector<std::uint64_t> walked;
       EXPECT_THROW(c.node.chain().for_blocks_range(c.damaged - 1, c.damaged + 1,
                                                    [&](std::uint64_t h, const crypto::hash&, const block&) {
                                                      walked.push_back(h);
                                                      return true;
                                                    }),
                    nodara::DB_DAMAGED);
       EXPECT_EQ(walked, std::vector<std::uint64_t>{c.damaged - 1});
     }},
    {"popping it",
     [](damaged_chain& c) {
       const std::uint64_t height = c.node.height();
       // After the aborted pops the hard-fork tracker reads its vote window
       // again, which a block that does not parse ends as damage too.
       try {
         EXPECT_FALSE(c.node.chain().pop_blocks(height - c.damaged));
       } catch (const nodara::DB_DAMAGED&) {
       }
       EXPECT_EQ(c.node.height(), height) << "the aborted pops keep every block";
     }},
};

// A damaged byte in each part of the block: the header (the nonce), the miner
// transaction (its extra), a transaction id (the blob's last byte), and one
// that leaves no block to parse (the major version's varint runs on); and the
// block's record on its page of the file, its size grown past the file's end.
// Each is damage of the store, refused alike.
struct damage {
  const char* name;
  void (*apply)(damaged_chain& c);
  std::string (*said)(std::uint64_t height);
};

void flip(damaged_chain& c, std::size_t offset, std::uint8_t mask) { c.node.damage_stored_block(c.damaged, offset, mask); }

std::string said_at_height(std::uint64_t height, const char* fault) {
  return "The store is damaged at height " + std::to_string(height) + ": the block stored there " + fault;
}

const damage DAMAGES[] = {
    {"nonce", [](damaged_chain& c) { flip(c, header_bytes(c.f.block_at(c.damaged)) - 1, 0x01); },
     [](std::uint64_t h) { return said_at_height(h, "hashes to <"); }},
    {"miner tx extra",
     [](damaged_chain& c) {
       const block& b = c.f.block_at(c.damaged);
       flip(c, header_bytes(b) + miner_tx_bytes(b) - 3, 0x01);
     },
     [](std::uint64_t h) { return said_at_height(h, "hashes to <"); }},
    {"transaction id", [](damaged_chain& c) { flip(c, c.f.block_blob(c.damaged).size() - 1, 0x01); },
     [](std::uint64_t h) { return said_at_height(h, "hashes to <"); }},
    {"unparsable", [](damaged_chain& c) { flip(c, 0, 0x80); },
     [](std::uint64_t h) { return said_at_height(h, "does not parse"); }},
    {"record past the file's end", [](damaged_chain& c) { c.node.damage_stored_block_size(c.damaged); },
     // Past the file's end as the file holds it; past its page where a pop's
     // writer has copied the page into its own memory first.
     [](std::uint64_t h) {
       return "The database is damaged: the record of table \"blocks\" at key " + std::to_string(h) + " runs past ";
     }},
};

TEST(BlockchainDamagedBlock, EveryReaderSaysWhereAndServesNothingOfIt) {
  for (const damage& d : DAMAGES) {
    for (const read_path& path : READ_PATHS) {
      SCOPED_TRACE(std::string(d.name) + " damaged, read by " + path.name);
      damaged_chain c;
      d.apply(c);
      test_support::log_capture log;
      path.refuses(c);
      EXPECT_TRUE(log.contains(d.said(c.damaged))) << log.text();
    }
  }
}

// Asked again and again for a damaged block, the node refuses it every time
// and says the damage once, until REPEAT_AFTER has passed.
TEST(BlockchainDamagedBlock, TheDamageIsSaidOncePerPlace) {
  for (const damage& d : DAMAGES) {
    SCOPED_TRACE(d.name);
    damaged_chain c;
    d.apply(c);
    lattis::scoped_test_clock clock;
    test_support::log_capture log;
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 3; ++i)
        for (const read_path& path : READ_PATHS) {
          SCOPED_TRACE(path.name);
          path.refuses(c);
        }
      EXPECT_EQ(log.count(d.said(c.damaged)), std::size_t(round + 1)) << log.text();
      clock.advance(nodara::store_damage_log::REPEAT_AFTER);
    }
  }
}

// Every byte of a block's blob flipped in turn, in its lowest and its highest
// bit: the walk never hands the block on.
TEST(BlockchainDamagedBlock, TheWalkCatchesEveryFlippedByte) {
  damaged_chain c;
  const std::size_t size = c.f.block_blob(c.damaged).size();
  for (const std::uint8_t mask : {0x01, 0x80}) {
    for (std::size_t offset = 0; offset < size; ++offset) {
      c.node.damage_stored_block(c.damaged, offset, mask);
      served_heights served;
      std::uint64_t total = 0, start = 0;
      EXPECT_EQ(c.node.chain().serve_blockchain_supplement(c.damaged, {}, false, 10, 10, total, start, served),
                nodara::supplement_served::store_failed)
          << "byte " << offset << " mask " << unsigned(mask);
      EXPECT_TRUE(served.heights.empty());
      c.node.damage_stored_block(c.damaged, offset, mask);  // mended again
    }
  }
  served_heights served;
  std::uint64_t total = 0, start = 0;
  EXPECT_EQ(c.node.chain().serve_blockchain_supplement(c.damaged, {}, false, 10, 10, total, start, served),
            nodara::supplement_served::served);
  EXPECT_EQ(served.heights.size(), c.f.height() - c.damaged);
}

// A blob whose transaction count is spelled in a way the block parser
// refuses, its value still the block's own (so an id worked out from the
// values is the recorded one): the walk judges it as the parser does and
// never hands it on.
TEST(BlockchainDamagedBlock, TheWalkRefusesACountTheParserRefuses) {
  struct respelling {
    const char* name;
    std::string count;  // in place of the one zero byte of a block without transactions
  };
  const respelling rows[] = {
      {"the count in two bytes", std::string("\x80\x00", 2)},
      {"the count above 64 bits", std::string(9, '\x80') + '\x02'},
  };
  for (const respelling& r : rows) {
    SCOPED_TRACE(r.name);
    damaged_chain c;
    const std::uint64_t height = c.damaged + 1;
    nodara::blobdata blob = c.f.block_blob(height);
    ASSERT_TRUE(c.f.block_at(height).tx_hashes.empty());
    ASSERT_EQ(blob.back(), '\0');
    blob.pop_back();
    blob += r.count;
    c.node.replace_stored_block(height, blob);
    served_heights served;
    std::uint64_t total = 0, start = 0;
    // From the block below: a walk parses its first block whatever it reads.
    EXPECT_EQ(c.node.chain().serve_blockchain_supplement(height - 1, {}, false, 10, 10, total, start, served),
              nodara::supplement_served::store_failed);
    EXPECT_EQ(served.heights, std::vector<std::uint64_t>{height - 1}) << "the block below it only";
  }
}

// A serve tells the request's failure from the store's: a start height or a
// history this chain does not hold is the caller's, a damaged block the
// node's own.
TEST(BlockchainDamagedBlock, AServeSaysWhoseFailureItIs) {
  damaged_chain c;
  c.node.damage_stored_block(c.damaged, header_bytes(c.f.block_at(c.damaged)) - 1);
  const crypto::hash stranger = crypto::fast_hash("not a block", 11);
  struct request {
    const char* name;
    std::uint64_t start;
    std::list<crypto::hash> history;
    nodara::supplement_served outcome;
  };
  const request requests[] = {
      {"a start above the top", c.node.height(), {}, nodara::supplement_served::no_start},
      {"a history of another chain", 0, {stranger}, nodara::supplement_served::no_start},
      {"a history that ends below the damaged block", 0, {c.id(c.damaged - 2), c.id(0)},
       nodara::supplement_served::store_failed},
      {"a start above the damaged block", c.damaged + 1, {}, nodara::supplement_served::served},
  };
  for (const request& r : requests) {
    served_heights served;
    std::uint64_t total = 0, start = 0;
    EXPECT_EQ(c.node.chain().serve_blockchain_supplement(r.start, r.history, false, 100, 100, total, start, served),
              r.outcome)
        << r.name;
  }
}

// The blocks the walk hashed so far on the node's store.
std::uint64_t walk_hashes(const chain_node& node) {
  return dynamic_cast<const nodara::BlockchainLMDB&>(node.chain().get_db()).served_block_ids().checks();
}

// What one serve from the block below the damaged one found: the heights
// handed on, and the blocks hashed for it.
struct serve_outcome {
  std::vector<std::uint64_t> heights;
  std::uint64_t hashed;
};

serve_outcome serve_from_below(damaged_chain& c) {
  const std::uint64_t before = walk_hashes(c.node);
  served_heights served;
  std::uint64_t total = 0, start = 0;
  c.node.chain().serve_blockchain_supplement(c.damaged - 1, {}, false, 100, 100, total, start, served);
  return {served.heights, walk_hashes(c.node) - before};
}

std::vector<std::uint64_t> heights_from_to(std::uint64_t from, std::uint64_t end) {
  std::vector<std::uint64_t> heights;
  for (std::uint64_t h = from; h < end; ++h) heights.push_back(h);
  return heights;
}

// The blocks above the damaged one replaced by a heavier chain of other
// blocks, one block longer; answers the winning chain.
chain_fixture replace_blocks_above_damaged(damaged_chain& c) {
  chain_fixture winner = c.f.fork_at(c.damaged + 1);
  while (winner.height() <= c.f.height()) {
    winner.add_block(1);
    c.node.add_block(winner.top());
  }
  if (c.node.height() != winner.height() || c.node.chain().get_tail_id() != winner.top_id())
    throw std::runtime_error("the node did not switch to the heavier chain");
  return winner;
}

// What one serve from the block below the damaged one should find: the
// heights from there to `end` handed on, and `hashed` blocks hashed.
struct serve_expectation {
  std::uint64_t end;
  std::uint64_t hashed;
};

// The walk hashes a block at its first serve and not again while the id
// recorded for its height stays; a block that does not hash to its id is
// hashed and refused at every serve; a block that takes a checked block's
// height in a reorganisation is hashed again, and refused when it is damaged.
struct repeated_serve {
  const char* name;
  std::function<void(damaged_chain&)> before_first;
  std::function<void(damaged_chain&)> after_first;
  // Three serves, given the damaged height and the chain's first height.
  std::function<std::vector<serve_expectation>(std::uint64_t damaged, std::uint64_t height)> serves;
};

void damage_nonce(damaged_chain& c, const chain_fixture& chain, std::uint64_t height) {
  c.node.damage_stored_block(height, header_bytes(chain.block_at(height)) - 1);
}

const repeated_serve REPEATED_SERVES[] = {
    {"a sound chain", [](damaged_chain&) {}, [](damaged_chain&) {},
     [](std::uint64_t d, std::uint64_t height) -> std::vector<serve_expectation> {
       return {{height, height - (d - 1)}, {height, 0}, {height, 0}};
     }},
    {"a block damaged before its first serve", [](damaged_chain& c) { damage_nonce(c, c.f, c.damaged); },
     [](damaged_chain&) {},
     [](std::uint64_t d, std::uint64_t) -> std::vector<serve_expectation> {
       return {{d, 2}, {d, 1}, {d, 1}};
     }},
    {"blocks replaced by a reorganisation", [](damaged_chain&) {},
     [](damaged_chain& c) { replace_blocks_above_damaged(c); },
     [](std::uint64_t d, std::uint64_t height) -> std::vector<serve_expectation> {
       return {{height, height - (d - 1)}, {height + 1, height - d}, {height + 1, 0}};
     }},
    {"a damaged block that replaced a checked one", [](damaged_chain&) {},
     [](damaged_chain& c) { damage_nonce(c, replace_blocks_above_damaged(c), c.damaged + 1); },
     [](std::uint64_t d, std::uint64_t height) -> std::vector<serve_expectation> {
       return {{height, height - (d - 1)}, {d + 1, 1}, {d + 1, 1}};
     }},
};

TEST(BlockchainDamagedBlock, TheWalkHashesABlockAgainOnlyUnderAnotherId) {
  for (const repeated_serve& r : REPEATED_SERVES) {
    SCOPED_TRACE(r.name);
    damaged_chain c;
    const std::vector<serve_expectation> expected = r.serves(c.damaged, c.node.height());
    r.before_first(c);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("serve " + std::to_string(i + 1));
      if (i == 1) r.after_first(c);
      const serve_outcome served = serve_from_below(c);
      EXPECT_EQ(served.heights, heights_from_to(c.damaged - 1, expected[i].end));
      EXPECT_EQ(served.hashed, expected[i].hashed);
    }
  }
}

// An alternative block filed under its id but damaged: not found, not built
// on, not listed, and said.
TEST(BlockchainDamagedBlock, ADamagedAlternativeBlockIsNeitherServedNorBuiltOn) {
  damaged_chain c;
  chain_fixture side = c.f.fork_at(c.f.height() - 1);
  side.add_block(1);
  ASSERT_FALSE(c.node.add_block(side.top()).m_added_to_main_chain);
  const crypto::hash alt_id = side.top_id();
  c.node.damage_alt_block(alt_id, header_bytes(side.top()) - 1);
  test_support::log_capture log;

  block b;
  EXPECT_FALSE(c.node.chain().get_block_by_hash(alt_id, b));
  std::vector<block> alternatives;
  EXPECT_TRUE(c.node.chain().get_alternative_blocks(alternatives));
  EXPECT_TRUE(alternatives.empty());
  EXPECT_TRUE(c.node.chain().get_alternative_chains().empty());
  side.add_block(1);
  const nodara::block_verification_context bvc = c.node.add_block(side.top());
  EXPECT_FALSE(bvc.m_added_to_main_chain) << "a chain through the damaged block is never switched to";
  EXPECT_EQ(c.node.height(), c.f.height());
  EXPECT_TRUE(log.contains("The store is damaged: the alternative block filed as <")) << log.text();
}

// The id read from a blob's bytes is the parser's, for blocks of miner
// transactions alone and with transfers, in the version-1 and RingCT eras.
TEST(BlockchainDamagedBlock, TheBlobsBytesGiveEveryBlocksId) {
  test_support::cheap_pow_hash_scope pow;
  for (const test_support::hard_fork_list& forks :
       {test_support::hard_forks_v1(), test_support::hard_forks_borromean(), test_support::hard_forks_current()}) {
    chain_fixture f(forks);
    f.add_blocks_until_spendable(0, 2);
    f.add_block(0, f.transfers({{0, 1, 1000000}}));
    chain_node node(f);
    node.catch_up(f);
    const nodara::BlockchainDB& db = node.chain().get_db();
    for (std::uint64_t h = 0; h < f.height(); ++h) {
      SCOPED_TRACE("height " + std::to_string(h) + " of a chain of version " + std::to_string(f.version_at(h)));
      const crypto::hash miner = nodara::get_transaction_hash(f.block_at(h).miner_tx);
      nodara::blobdata pruned, prunable;
      ASSERT_TRUE(db.get_pruned_tx_blob(miner, pruned));
      ASSERT_TRUE(db.get_prunable_tx_blob(miner, prunable));
      const nodara::blobdata blob = f.block_blob(h);
      const std::optional<nodara::block_blob_layout> layout = nodara::read_block_blob_layout(
          nodara::to_blobdata_ref(blob), nodara::to_blobdata_ref(pruned), nodara::to_blobdata_ref(prunable));
      ASSERT_TRUE(layout);
      EXPECT_EQ(layout->tx_count, f.block_at(h).tx_hashes.size());
      EXPECT_EQ(nodara::block_id_from_layout(nodara::to_blobdata_ref(blob), *layout),
                std::optional<crypto::hash>(nodara::get_block_hash(f.block_at(h))));
    }
  }
}

}  // namespace
