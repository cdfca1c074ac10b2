// The compiled-in block hash data table: the lookup by network over a table
// of our own bytes, and the node's table, which is empty for every network.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "rpc/block_hash_data.h"

namespace {

// A 4-byte little-endian count and that many 64-byte records.
std::vector<std::uint8_t> hash_records(std::uint32_t count, std::uint8_t fill) {
  std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8),
                                   static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 24)};
  out.resize(4 + 64 * static_cast<std::size_t>(count), fill);
  return out;
}

}  // namespace

TEST(BlockHashData, EachNetworkFindsItsOwnBytesAndOthersNone) {
  const std::vector<std::uint8_t> testnet = hash_records(3, 0xa5);
  const std::vector<std::uint8_t> stagenet = hash_records(1, 0x5a);
  const nodara::block_hash_data_entry table[] = {
      {nodara::MAINNET, {}},
      {nodara::TESTNET, {testnet.data(), testnet.size()}},
      {nodara::STAGENET, {stagenet.data(), stagenet.size()}},
  };
  const struct {
    nodara::network_type network;
    const std::vector<std::uint8_t>* expected;  // null: empty
  } rows[] = {{nodara::MAINNET, nullptr},
              {nodara::TESTNET, &testnet},
              {nodara::STAGENET, &stagenet},
              {nodara::FAKECHAIN, nullptr}};
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.network));
    const lattis::span<const std::uint8_t> found = nodara::find_block_hash_data(table, row.network);
    if (row.expected == nullptr) {
      EXPECT_EQ(found.size(), 0u);
      continue;
    }
    EXPECT_EQ(std::vector<std::uint8_t>(found.begin(), found.end()), *row.expected);
    EXPECT_EQ(found.data(), row.expected->data());  // handed out, not copied
  }
  EXPECT_EQ(testnet.size(), 4u + 3 * 64);
}

TEST(BlockHashData, TheNodesTableIsEmptyForEveryNetwork) {
  for (nodara::network_type network : {nodara::MAINNET, nodara::TESTNET, nodara::STAGENET, nodara::FAKECHAIN}) {
    const lattis::span<const std::uint8_t> found = nodara::compiled_block_hash_data(network);
    EXPECT_EQ(found.size(), 0u);
    EXPECT_EQ(found.data(), nullptr);
  }
}
