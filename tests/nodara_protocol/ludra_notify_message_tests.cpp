// The relay's transaction message against an independent model of the
// padding rule (tests/models/tx_message_model.py): the first padding guess
// and the whole body, byte for byte, across the sizes where the varints
// change width and the boundary is hit or passed.
#include "nodara_protocol/ludra_notify_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hex_text.h"
#include "support/python_oracle.h"

namespace {

std::vector<nodara::blobdata> blobs_of(const std::vector<std::size_t>& sizes) {
  std::vector<nodara::blobdata> blobs;
  for (std::size_t i = 0; i < sizes.size(); ++i)
    blobs.emplace_back(sizes[i], static_cast<char>((i * 37 + 11) % 256));
  return blobs;
}

std::string body_hex(lattis::ludra::message_writer writer) {
  const lattis::byte_slice framed = writer.finalize_notify(2002);
  constexpr std::size_t HEADER = 33;
  return test_support::hex(framed.data() + HEADER, framed.size() - HEADER);
}

TEST(RelayTxMessage, MatchesThePaddingModel) {
  const std::vector<std::vector<std::size_t>> cases = {
      {},          {100},          {0},        {1},        {127},       {128},       {880},      {895},
      {900},       {1000},         {1010},     {1024},     {2030},      {16383},     {16384},    {100, 200, 300},
      {500, 500},  {6100},         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
  for (const auto& sizes : cases) {
    for (const bool pad : {false, true}) {
      for (const bool fluff : {false, true}) {
        std::string words = std::string(pad ? "1" : "0") + (fluff ? " 1" : " 0");
        for (const std::size_t s : sizes) words += " " + std::to_string(s);
        SCOPED_TRACE(words);
        const auto model = test_support::run_python_script("tx_message_model.py", test_support::words(words));
        ASSERT_EQ(model.size(), 2u);
        if (pad) {
          EXPECT_EQ(std::to_string(nodara::ludra::estimated_tx_padding(blobs_of(sizes))), model[0]);
        }
        EXPECT_EQ(body_hex(nodara::ludra::build_tx_message(blobs_of(sizes), pad, fluff)), model[1]);
      }
    }
  }
}

TEST(RelayTxMessage, AHundredByteBlobStartsWith905Spaces) {
  EXPECT_EQ(nodara::ludra::estimated_tx_padding(blobs_of({100})), 905u);
}

}  // namespace
