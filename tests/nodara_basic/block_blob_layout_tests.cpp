// The layout reader of stored block blobs on blobs written by hand from the
// layout: where it reads a blob (its parts' sizes and the transaction count)
// and which spellings of the header's and the count's varints it takes. A
// blob it does not take is parsed in full by its callers, so it may refuse
// more than the parser does, never take what the parser refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hex.h"
#include "nodara_basic/block_blob_layout.h"
#include "nodara_basic/nodara_binary_format.h"

namespace {

std::string zeros(std::size_t bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) out += "00 ";
  return out;
}

std::vector<std::uint8_t> bytes_of(const std::string& spaced_hex) {
  std::string hex;
  for (char c : spaced_hex)
    if (c != ' ') hex += c;
  return lattis::hex::decode_to_vector(hex);
}

TEST(BlockBlobLayout, SpellingsOfTheVarintsItTakes) {
  // The miner transaction's stored parts, as they must follow the header.
  const std::vector<std::uint8_t> pruned = bytes_of("02 01 ff");
  const std::vector<std::uint8_t> prunable = bytes_of("0a");
  const std::string miner = "02 01 ff 0a ";
  const std::string id = zeros(32);
  struct row {
    const char* name;
    std::string header;  // its varints; the previous id and the nonce follow
    std::string count;   // the count's varint; `ids` ids follow
    std::size_t ids;
    bool taken;
  };
  const std::vector<row> rows = {
      {"canonical, no transactions", "0e 0e 05", "00", 0, true},
      {"canonical, two transactions", "0e 0e 05", "02", 2, true},
      {"the longest timestamp", "0e 0e ff ff ff ff ff ff ff ff ff 01", "00", 0, true},
      {"a version in two bytes", "8e 00 0e 05", "00", 0, false},
      {"a timestamp ended by an empty group", "0e 0e 85 00", "00", 0, false},
      {"a version above 8 bits", "80 02 0e 05", "00", 0, false},
      {"a timestamp above 64 bits", "0e 0e 80 80 80 80 80 80 80 80 80 02", "00", 0, false},
      {"a timestamp of eleven bytes", "0e 0e 80 80 80 80 80 80 80 80 80 80 00", "00", 0, false},
      {"a count in two bytes", "0e 0e 05", "80 00", 0, false},
      {"a count of one in two bytes", "0e 0e 05", "81 00", 1, false},
      {"a count above 64 bits", "0e 0e 05", "80 80 80 80 80 80 80 80 80 02", 0, false},
      {"a count cut short by the end", "0e 0e 05", "80", 0, false},
      {"more ids than the count", "0e 0e 05", "01", 2, false},
      {"fewer ids than the count", "0e 0e 05", "03", 2, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string blob_hex = r.header + " " + zeros(36) + miner + r.count + " ";
    for (std::size_t i = 0; i < r.ids; ++i) blob_hex += id;
    const std::vector<std::uint8_t> blob = bytes_of(blob_hex);
    const auto layout = nodara::read_block_blob_layout({blob.data(), blob.size()}, {pruned.data(), pruned.size()},
                                                       {prunable.data(), prunable.size()});
    ASSERT_EQ(layout.has_value(), r.taken);
    if (!layout) continue;
    EXPECT_EQ(layout->header_bytes, bytes_of(r.header).size() + 36);
    EXPECT_EQ(layout->miner_pruned_bytes, pruned.size());
    EXPECT_EQ(layout->miner_prunable_bytes, prunable.size());
    EXPECT_EQ(layout->tx_count, r.ids);
  }
}

// The miner transaction's parts must be the blob's bytes after the header.
TEST(BlockBlobLayout, TheMinerTransactionMustFollowTheHeader) {
  const std::vector<std::uint8_t> blob = bytes_of("0e 0e 05 " + zeros(36) + "02 01 ff 0a 00");
  const std::vector<std::uint8_t> same = bytes_of("02 01 ff"), other = bytes_of("02 01 fe");
  const std::vector<std::uint8_t> prunable = bytes_of("0a");
  EXPECT_TRUE(nodara::read_block_blob_layout({blob.data(), blob.size()}, {same.data(), same.size()},
                                             {prunable.data(), prunable.size()}));
  EXPECT_FALSE(nodara::read_block_blob_layout({blob.data(), blob.size()}, {other.data(), other.size()},
                                              {prunable.data(), prunable.size()}));
}

// The layout reads the header on its own, field by field; the block parser
// reads it with the header's routine in the binary archive. Over spellings of
// each field, sound and not, and headers cut short, the two take the same
// headers and end them at the same byte.
TEST(BlockBlobLayout, TheHeaderReadsAsTheArchiveReadsIt) {
  const std::vector<std::uint8_t> pruned = bytes_of("02 01 ff"), prunable = bytes_of("0a");
  const std::vector<std::string> versions = {"00", "0e", "7f", "80 01", "ff 01", "80 02", "8e 00", "80"};
  const std::vector<std::string> timestamps = {"00", "05", "85 00", "ff ff ff ff ff ff ff ff ff 01",
                                               "80 80 80 80 80 80 80 80 80 02",
                                               "80 80 80 80 80 80 80 80 80 80 00"};
  for (const std::string& major : versions)
    for (const std::string& minor : {std::string("0e"), std::string("80 02")})
      for (const std::string& timestamp : timestamps)
        for (std::size_t cut : {std::size_t{0}, std::size_t{20}}) {
          const std::string header_hex = major + " " + minor + " " + timestamp + " ";
          SCOPED_TRACE(header_hex + " cut " + std::to_string(cut));
          std::vector<std::uint8_t> header = bytes_of(header_hex + zeros(36));
          header.resize(header.size() - cut);
          binary_archive<false> archive({header.data(), header.size()});
          nodara::block_header parsed;
          const bool archive_takes = nodara::read_binary(parsed, archive) && archive.bytes_left() == 0;
          std::vector<std::uint8_t> blob = header;
          if (cut == 0) {
            const std::vector<std::uint8_t> rest = bytes_of("02 01 ff 0a 00");
            blob.insert(blob.end(), rest.begin(), rest.end());
          }
          const auto layout = nodara::read_block_blob_layout({blob.data(), blob.size()}, {pruned.data(), pruned.size()},
                                                             {prunable.data(), prunable.size()});
          EXPECT_EQ(layout.has_value(), archive_takes);
          if (layout) {
            EXPECT_EQ(layout->header_bytes, header.size());
          }
        }
}

}  // namespace
