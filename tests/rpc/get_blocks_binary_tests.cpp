// The direct writer of block downloads against the general document writer:
// every answer must come out byte for byte the same, whichever optional keys
// are present and whatever the widths of the counts; the blocks it is fed by
// the store walk give the bytes of the answer the in-process filler builds
// from the same blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "serialization/keyvalue_struct_io.h"
#include "rpc/answer_fillers.h"
#include "rpc/direct/get_blocks_binary.h"

namespace {

using fast = nodara::COMMAND_RPC_GET_BLOCKS_FAST;

// The bytes count up from n, so hash_of_byte(40) holds 40, 41, 42 and so on. Hashes made from
// different n differ at each position, and a shifted or swapped byte inside one shows in the
// comparison too.
crypto::hash hash_of_byte(std::uint8_t n) {
  crypto::hash h{};
  for (std::size_t i = 0; i < sizeof(h.data); ++i) h.data[i] = static_cast<char>(n + i);
  return h;
}

// The expected side of the comparisons. The string is built from pointer and length because the
// binary form can hold NUL bytes. A failure is reported with EXPECT, since ASSERT cannot be used
// in a function that returns a value.
std::string general_bytes(const fast::response_t& res) {
  lattis::byte_slice written;
  EXPECT_TRUE(lattis::serialization::store_struct_to_binary(res, written));
  return std::string(reinterpret_cast<const char*>(written.data()), written.size());
}

// Pruned transactions get distinct hashes, hash_of_byte(1) for the first and hash_of_byte(2) for
// the second, so a hash written to the wrong transaction changes the bytes. Unpruned ones carry
// the null hash. The weight is independent of the pruned flag, which lets a row combine a weight
// with whole transactions.
nodara::block_complete_entry block_of(std::string blob, std::vector<std::string> txs, bool pruned = false,
                                      std::uint64_t weight = 0) {
  nodara::block_complete_entry block;
  block.block = std::move(blob);
  block.pruned = pruned;
  block.block_weight = weight;
  std::uint8_t n = 0;
  for (std::string& tx : txs) block.txs.emplace_back(std::move(tx), pruned ? hash_of_byte(++n) : crypto::null_hash);
  return block;
}

// One inner list per transaction, the miner transaction's first. An empty argument gives a block
// with no lists at all, while {{}} gives one list without indices; the rows use both because they
// are written differently.
fast::block_output_indices indices_of(std::vector<std::vector<std::uint64_t>> lists) {
  fast::block_output_indices block;
  for (auto& list : lists) block.indices.emplace_back().indices = std::move(list);
  return block;
}

// Heights and time are fixed, so both writers are given the same values on every run. Fields not
// set here keep their defaults.
fast::response_t with_blocks(std::vector<nodara::block_complete_entry> blocks,
                             std::vector<fast::block_output_indices> indices) {
  fast::response_t res;
  res.status = "OK";
  res.blocks = std::move(blocks);
  res.output_indices = std::move(indices);
  res.start_height = 7;
  res.current_height = 1234;
  res.daemon_time = 1700000000;
  return res;
}

// An answer with only a status and the reply keys: a refusal.
fast::response_t refused(const char* status, std::uint64_t credits, const char* top_hash) {
  // Heights and block lists stay at their defaults. With zero credits and an empty top hash only
  // the status and the time differ from a default response.
  fast::response_t res;
  res.status = status;
  res.credits = credits;
  res.top_hash = top_hash;
  res.daemon_time = 1700000000;
  return res;
}

// The three pool lists are filled whatever the extent is. A row with POOL_NONE therefore still
// holds pool data, and the direct writer has to treat it just as the general writer does.
fast::response_t with_pool(std::uint8_t extent) {
  fast::response_t res = with_blocks({block_of("b", {"t"})}, {indices_of({{1}, {2, 3}})});
  res.pool_info_extent = extent;
  fast::pool_tx_info info;
  info.tx_hash = hash_of_byte(40);
  info.tx_blob = "pooled";
  info.double_spend_seen = true;
  res.added_pool_txs.push_back(info);
  res.remaining_added_pool_txids = {hash_of_byte(50), hash_of_byte(60)};
  res.removed_pool_txids = {hash_of_byte(70)};
  return res;
}

// The pool's changes alone, as a call that asks for nothing else gets them.
fast::response_t pool_only(std::uint8_t extent) {
  // Only the two block lists are emptied; the heights, status and time set by with_blocks stay.
  fast::response_t res = with_pool(extent);
  res.blocks.clear();
  res.output_indices.clear();
  return res;
}

// A bootstrap daemon's answer as the forward reads it into the response.
fast::response_t read_back(const fast::response_t& sent) {
  // Written and loaded again, so the row holds what loading leaves in a response and not the
  // values as they were built by hand.
  fast::response_t read;
  lattis::byte_slice written;
  EXPECT_TRUE(lattis::serialization::store_struct_to_binary(sent, written));
  EXPECT_TRUE(lattis::serialization::load_struct_from_binary(read, {written.data(), written.size()}));
  return read;
}

// Answers that keep no blocks from a walk: what a bootstrap daemon sent, a
// refusal, the pool's changes alone.
TEST(GetBlocksBinary, AnAnswerWithoutServedBlocksWritesTheBytesOfTheGeneralWriter) {
  // Lengths and counts take one byte up to 63, two up to 16383 and four above that. 70 and 16400
  // thus fall in the second and third widths, and the 70 blocks below move the array counts to two
  // bytes as well.
  const std::string wide(70, 'w');        // a two-byte length
  const std::string wider(16400, 'x');    // a four-byte length
  std::vector<nodara::block_complete_entry> many;
  std::vector<fast::block_output_indices> many_indices;
  for (int i = 0; i < 70; ++i) {
    many.push_back(block_of("block" + std::to_string(i), {}));
    many_indices.push_back(indices_of({{static_cast<std::uint64_t>(i)}}));
  }
  const struct {
    const char* name;
    fast::response_t res;
  } rows[] = {
      {"nothing but defaults", fast::response_t{}},
      {"a status only", [] {
         fast::response_t res;
         res.status = "Failed";
         return res;
       }()},
      {"credits, top hash and untrusted", [] {
         fast::response_t res = with_blocks({block_of("b", {})}, {indices_of({{}})});
         res.credits = 99;
         res.top_hash = "abcd";
         res.untrusted = true;
         return res;
       }()},
      {"blocks without transactions", with_blocks({block_of("b0", {}), block_of("", {})}, {indices_of({{0, 1}}),
                                                                                               indices_of({})})},
      {"unpruned transactions", with_blocks({block_of("b", {"tx1", wide, ""})}, {indices_of({{5}, {6, 7}, {}, {8}})})},
      {"pruned transactions with weight", with_blocks({block_of("b", {"p1", "p2"}, true, 4242)},
                                                      {indices_of({{1}, {2}, {3}})})},
      {"pruned block without transactions", with_blocks({block_of("b", {}, true)}, {indices_of({{1}})})},
      {"a weighted unpruned block", with_blocks({block_of(wider, {wider}, false, 1)}, {indices_of({{~0ull}})})},
      {"blocks but no index lists", with_blocks({block_of("b", {"t"})}, {})},
      {"index lists but no blocks", with_blocks({}, {indices_of({{1, 2, 3}})})},
      {"more than 63 blocks", with_blocks(many, many_indices)},
      {"pool changes since a time", with_pool(fast::POOL_INCREMENTAL)},
      {"the whole pool", with_pool(fast::POOL_FULL)},
      {"no pool information", with_pool(fast::POOL_NONE)},
      {"the pool's changes only", pool_only(fast::POOL_INCREMENTAL)},
      {"the whole pool only", pool_only(fast::POOL_FULL)},
      {"a failed walk", refused("Failed", 0, "")},
      {"an unpaid call", refused("PAYMENT REQUIRED", 3, "00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff")},
      {"a node not ready", refused("BUSY", 0, "")},
      {"a bootstrap daemon's blocks and pool", read_back(with_pool(fast::POOL_INCREMENTAL))},
      {"a bootstrap daemon's pruned blocks", read_back(with_blocks({block_of("b", {"p1", "p2"}, true, 4242)},
                                                                   {indices_of({{1}, {2}, {3}})}))},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Text already in the output must be replaced: if store appended to it, the comparison would
    // fail.
    std::string direct = "left over";
    // No block is ever shown to this writer, so the blocks it writes can come only from the
    // response passed to store.
    const nodara::get_blocks_writer writer(fast::request_t{});
    ASSERT_TRUE(writer.store(row.res, direct));
    EXPECT_EQ(direct, general_bytes(row.res));
  }
}

// Blocks as the store walk serves them: each transaction in two parts (its
// pruned and prunable bytes), the index lists as the store keeps them.
struct stored_block {
  // An empty second part stands for a transaction without prunable bytes.
  std::string blob;
  std::vector<std::pair<std::string, std::string>> txs;
  std::vector<std::vector<std::uint64_t>> indices;  // the miner transaction's, then one per transaction
};

// Turns a stored_block into the view that a store walk hands out. The view owns nothing: it points
// into the stored block and into index_bytes, so both must outlive its use.
struct block_views {
  explicit block_views(const stored_block& block) {
    for (const auto& list : block.indices) {
      std::string& bytes = index_bytes.emplace_back();
      // Each index is appended as its eight bytes in memory, so the list {6, 7} becomes 16 bytes.
      for (const std::uint64_t index : list) bytes.append(reinterpret_cast<const char*>(&index), sizeof(index));
    }
    view.blob = nodara::to_blobdata_ref(block.blob);
    for (const auto& [pruned, prunable] : block.txs)
      view.txs.push_back({nodara::to_blobdata_ref(pruned), nodara::to_blobdata_ref(prunable)});
    // Pointers into index_bytes are taken only after the first loop has added every string.
    // Growing the vector moves the strings, and a short one, such as a single eight-byte index,
    // may keep its bytes inside the string object, so an earlier pointer could dangle. The length
    // given is the number of indices, not of bytes.
    for (std::size_t t = 0; t < block.indices.size(); ++t)
      view.output_indices.push_back({reinterpret_cast<const std::uint8_t*>(index_bytes[t].data()),
                                     block.indices[t].size()});
  }
  std::vector<std::string> index_bytes;
  nodara::served_block_view view;
};

// Plays the store walk for either kind of answer: the block count is announced first, then the
// blocks are visited in order, and keep hands the result to the response. With kept false the last
// step is left out, as for a walk that failed or was not paid for.
void serve(nodara::blocks_answer& answer, const std::vector<stored_block>& blocks, bool kept,
           fast::response_t& res) {
  answer.expect(blocks.size());
  // The block_views object lives only until this statement ends, so visit must have taken the
  // index bytes it needs before it returns.
  for (const stored_block& block : blocks) answer.visit(block_views(block).view);
  if (kept) answer.keep(res);
}

// The filler and the writer are fed the same walk. The filler's response, written by the general
// writer, is the expected text for what the direct writer stores.
TEST(GetBlocksBinary, ServedBlocksWriteTheBytesOfTheFillersAnswer) {
  const std::string wide(70, 'w');      // a two-byte length
  const std::string wider(16400, 'x');  // a four-byte length
  std::vector<stored_block> many;
  for (std::uint64_t i = 0; i < 70; ++i) many.push_back({"block" + std::to_string(i), {}, {{i}}});
  // Each block has one index list more than it has transactions. The set includes an empty blob,
  // an empty prunable part, empty index lists, lengths of each width and the largest 64-bit index.
  const std::vector<stored_block> transfers = {
      {"b1", {{"tx1-pruned", "tx1-prunable"}, {wide, ""}}, {{5}, {6, 7}, {}}},
      {"", {}, {{}}},
      {wider, {{wider, wide}}, {{~0ull, 1}, {2}}},
  };
  // The rest member is the answer apart from the walked blocks. Where kept is false it is a
  // refusal.
  const struct {
    const char* name;
    std::vector<stored_block> blocks;
    bool prune;
    bool no_miner_tx;
    bool kept;
    fast::response_t rest;
  } rows[] = {
      {"whole transactions", transfers, false, false, true, with_blocks({}, {})},
      {"pruned transactions", transfers, true, false, true, with_blocks({}, {})},
      {"without the miner transactions' indices", transfers, true, true, true, with_blocks({}, {})},
      {"more than 63 blocks", many, false, false, true, with_blocks({}, {})},
      {"with the pool's changes", transfers, false, false, true, pool_only(fast::POOL_INCREMENTAL)},
      {"with the whole pool", transfers, true, false, true, pool_only(fast::POOL_FULL)},
      {"no blocks found", {}, false, false, true, with_blocks({}, {})},
      {"a failed walk", transfers, false, false, false, refused("Failed", 0, "")},
      {"a walk not paid for", transfers, false, false, false,
       refused("PAYMENT REQUIRED", 3, "00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fast::request_t req;
    req.prune = row.prune;
    req.no_miner_tx = row.no_miner_tx;
    // Both sides start from their own copy of the rest, so keep on one side cannot change the
    // response the other side uses.
    fast::response_t filled = row.rest;
    nodara::blocks_filler filler(req);
    serve(filler, row.blocks, row.kept, filled);
    fast::response_t written = row.rest;
    nodara::get_blocks_writer writer(req);
    serve(writer, row.blocks, row.kept, written);
    // The count is of blocks visited, kept or not: the failed walk over the three transfers still
    // counts 3. The byte tallies must agree as well, although the two classes build their answers
    // differently.
    EXPECT_EQ(writer.blocks(), row.blocks.size());
    EXPECT_EQ(filler.bytes(), writer.bytes());
    std::string direct = "left over";
    ASSERT_TRUE(writer.store(written, direct));
    // Where keep was not called, filled is still the bare refusal, so the blocks the writer has
    // visited must leave no trace in its output.
    EXPECT_EQ(direct, general_bytes(filled));
  }
}

}  // namespace
