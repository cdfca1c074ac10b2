// The chain, pool and reply records: member order, the members that do not
// travel, blobs as raw string bytes, and what a failing member leaves.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "nodara_core/tx_pool.h"
#include "rpc/json_object.h"
#include "rpc/zmq_message.h"
// After every reader it uses: its templates find them by name.
#include "rpc/json_test_text.h"

namespace {

using namespace nodara::json;
using namespace json_test;

// The hex form of a zeroed 32-byte hash, as crypto::hash{} is written.
const std::string H0 = std::string(64, '0');

TEST(JsonRecords, BlobsTravelAsRawStringBytesNulIncluded) {
  // The length 5 is given because the literal holds a NUL: newline, quote, 0xff, NUL and z.
  // Without it the string would end before the NUL.
  nodara::tx_blob_entry entry(std::string("\x0a\x22\xff\x00z", 5), crypto::hash{});
  const std::string text = write(entry);
  // Newline, quote and NUL are escaped, while 0xff goes out as it is, although it is not valid
  // UTF-8 alone.
  EXPECT_EQ("{\"blob\":\"\\n\\\"\xff\\u0000z\",\"prunable_hash\":\"" + H0 + "\"}", text);
  nodara::tx_blob_entry back;
  // read_error gives an empty string when the read succeeds, and otherwise the text of the error.
  EXPECT_EQ("", read_error(text, back));
  EXPECT_EQ(entry.blob, back.blob);  // the NUL and what follows it are kept
}

TEST(JsonRecords, BlockEntryCarriesNeitherPrunedFlagNorWeight) {
  nodara::block_complete_entry entry;
  entry.pruned = true;
  entry.block = "b";
  entry.block_weight = 5;
  const std::string text = write(entry);
  EXPECT_EQ(R"({"block":"b","transactions":[]})", text);
  nodara::block_complete_entry back;
  // A value the JSON does not hold: if the reader reset or filled the weight, the 9 would be gone.
  back.block_weight = 9;
  EXPECT_EQ("", read_error(text, back));
  EXPECT_FALSE(back.pruned);
  EXPECT_EQ(9u, back.block_weight);
  EXPECT_EQ(wrong("json array"), read_error(R"({"block":"b","transactions":{}})", back));
}

TEST(JsonRecords, TransactionInfoWritesHeightFirst) {
  nodara::rpc::transaction_info info;
  info.height = 7;
  info.in_pool = true;
  const std::string text = write(info);
  // Position 0 means the text begins this way; the rest of the transaction's form is left open
  // here.
  EXPECT_EQ(0u, text.find(R"({"height":7,"in_pool":true,"transaction":{"version":1,)"));
}

TEST(JsonRecords, PoolRecordNeverReadsItsHash) {
  nodara::rpc::tx_in_pool record;
  // The largest 64-bit value, which a double cannot hold exactly, so a detour through floating
  // point would show.
  record.fee = 18446744073709551615ull;
  record.relayed = true;
  record.tx_hash.data[0] = 1;
  const std::string text = write(record);
  EXPECT_NE(std::string::npos, text.find("\"fee\":18446744073709551615"));
  nodara::rpc::tx_in_pool back;
  // The written hash starts with 1 and this one with 9, so a kept field can be told from one read
  // (1) and from one cleared (0).
  back.tx_hash.data[0] = 9;
  EXPECT_EQ("", read_error(text, back));
  EXPECT_EQ(9, back.tx_hash.data[0]);
  EXPECT_EQ(record.fee, back.fee);
  EXPECT_TRUE(back.relayed);
  std::string bad_hash = text;
  // The 11 characters of the key, colon and opening quote are skipped, then the 64 hex digits are
  // replaced by ten. No hash could be read from that, yet the read succeeds, so the member is not
  // converted.
  bad_hash.replace(bad_hash.find("\"tx_hash\":\"") + 11, 64, "0123456789");
  EXPECT_EQ("", read_error(bad_hash, back));
}

TEST(JsonRecords, BlockHeaderCarriesTheLowDifficultyOnly) {
  nodara::rpc::block_header_record header;
  header.major_version = 16;
  header.nonce = 4294967295u;
  // 2^64 + 5 has 5 as its low half and 1 as its high half. Only the 5 appears in the text, and
  // nothing in it tells of the high half.
  header.wide_difficulty = (nodara::difficulty_type(1) << 64) + 5;
  header.difficulty = 5;
  const std::string text = write(header);
  EXPECT_EQ("{\"major_version\":16,\"minor_version\":0,\"timestamp\":0,\"prev_id\":\"" + H0 +
                "\",\"nonce\":4294967295,\"height\":0,\"depth\":0,\"hash\":\"" + H0 +
                "\",\"difficulty\":5,\"reward\":0}",
            text);
  nodara::rpc::block_header_record back;
  // Stays 3 through the read, since the reader does not rebuild the wide value from the low one.
  back.wide_difficulty = 3;
  EXPECT_EQ("", read_error(text, back));
  EXPECT_EQ(text, write(back));
  EXPECT_EQ(nodara::difficulty_type(3), back.wide_difficulty);
  // One past the 32-bit maximum, a negative number and a fraction: each is refused with the same
  // message.
  for (const char* nonce : {"4294967296", "-1", "1.0"}) {
    std::string bad = text;
    bad.replace(bad.find("4294967295"), 10, nonce);
    EXPECT_EQ(wrong("unsigned integer"), read_error(bad, back)) << nonce;
  }
}

TEST(JsonRecords, DaemonInfoCarriesWideDifficultiesAsTwoHalves) {
  nodara::rpc::daemon_info_record info;
  info.wide_difficulty = (nodara::difficulty_type(1) << 64) + 5;
  info.difficulty = 5;
  info.nettype = "fakechain";
  info.block_weight_median = 8;
  info.adjusted_time = 9;
  const std::string text = write(info);
  // The value 2^64 + 5 travels as low half 5 and top half 1, and the reader joins them again.
  EXPECT_NE(std::string::npos, text.find(R"("difficulty":5,"difficulty_top64":1,"target":0,)"));
  EXPECT_NE(std::string::npos, text.find(R"("block_weight_median":8,"adjusted_time":9,"start_time":0,"version":""})"));
  nodara::rpc::daemon_info_record back;
  EXPECT_EQ("", read_error(text, back));
  EXPECT_EQ(info.wide_difficulty, back.wide_difficulty);
  EXPECT_EQ(text, write(back));

  // Without "version" everything else is read, but the wide values stay.
  std::string no_version = text;
  // The member is the last one, so cutting it together with its leading comma leaves valid JSON.
  no_version.replace(no_version.find(",\"version\""), std::string(",\"version\":\"\"").size(), "");
  nodara::rpc::daemon_info_record partial;
  partial.wide_difficulty = 3;
  EXPECT_EQ("Key \"version\" missing from object.", read_error(no_version, partial));
  // Members are stored as they are read, so a failed read leaves a partly filled record. The wide
  // values are set only after "version" has been read, hence the 3 that remains.
  EXPECT_EQ(5u, partial.difficulty);
  EXPECT_EQ("fakechain", partial.nettype);
  EXPECT_EQ(nodara::difficulty_type(3), partial.wide_difficulty);
  std::string bad_mainnet = text;
  // The 15 characters replaced are the whole member with its value. A number is not taken for a
  // boolean, not even 1.
  bad_mainnet.replace(bad_mainnet.find("\"mainnet\":false"), 15, "\"mainnet\":1");
  EXPECT_EQ(wrong("boolean"), read_error(bad_mainnet, partial));
}

TEST(JsonRecords, OutputDistributionAndBacklog) {
  nodara::rpc::output_distribution_record record;
  record.cumulative = true;
  record.data.distribution = {1, 2};
  record.amount = 3;
  EXPECT_EQ(R"({"distribution":[1,2],"amount":3,"start_height":0,"base":0})", write(record));
  nodara::rpc::output_distribution_record back;
  EXPECT_EQ("", read_error(write(record), back));
  EXPECT_FALSE(back.cumulative);  // never carried
  EXPECT_EQ(record.data.distribution, back.data.distribution);
  EXPECT_EQ(wrong("json array"), read_error(R"({"distribution":null})", back));
  // The empty list is stored before the missing "amount" is noticed. That replaces the {1, 2} read
  // earlier, and the last check on this record relies on it.
  EXPECT_EQ("Key \"amount\" missing from object.", read_error(R"({"distribution":[]})", back));
  EXPECT_EQ(wrong("unsigned integer"), read_error(R"({"distribution":[1,-1]})", back));
  EXPECT_EQ((std::vector<std::uint64_t>{}), back.data.distribution);  // replaced only by a whole read

  nodara::tx_block_template_backlog_entry entry{crypto::hash{}, 7, 8};
  EXPECT_EQ("{\"id\":\"" + H0 + "\",\"weight\":7,\"fee\":8}", write(entry));
}

TEST(JsonRecords, PeerCarriesItsAddressAsNumbers) {
  // The ip is written as a plain number: 0x0100007f is 16777216 + 127 = 16777343.
  nodara::rpc::peer peer{1, 0x0100007f, 18080, 18081, 5, 1600000000, 384};
  const std::string text = write(peer);
  EXPECT_EQ(R"({"id":1,"ip":16777343,"port":18080,"rpc_port":18081,"rpc_credits_per_hash":5,"last_seen":1600000000,"pruning_seed":384})",
            text);
  nodara::rpc::peer back;
  EXPECT_EQ("", read_error(text, back));
  EXPECT_EQ(write(peer), write(back));
  std::string over = text;
  // The first match is the port. 65536 fits 32 bits but not the port's 16, which is reported as an
  // overflow; a number too large for 32 bits, as in the ip below, is refused as no unsigned
  // integer.
  over.replace(over.find("18080"), 5, "65536");
  EXPECT_EQ(wrong("numeric overflow"), read_error(over, back));
  EXPECT_EQ("Key \"pruning_seed\" missing from object.",
            read_error(R"({"id":1,"ip":2,"port":3,"rpc_port":4,"rpc_credits_per_hash":5,"last_seen":6})", back));
  // The read stops at the ip, so the members missing after it are not reported.
  EXPECT_EQ(wrong("unsigned integer"), read_error(R"({"id":1,"ip":4294967296})", back));
}

TEST(JsonRecords, ReplyRecordRefusals) {
  nodara::rpc::hard_fork_info info;
  info.state = 2;
  EXPECT_EQ(R"({"version":0,"enabled":false,"window":0,"votes":0,"threshold":0,"voting":0,"state":2,"earliest_height":0})",
            write(info));
  // Everything but the version, which each check puts in front: 255 is the largest that fits its
  // eight bits, and 256 overflows.
  const std::string base = R"("enabled":true,"window":1,"votes":2,"threshold":3,"voting":4,"state":5,"earliest_height":6)";
  EXPECT_EQ("", read_error("{\"version\":255," + base + "}", info));
  EXPECT_EQ(255, info.version);
  EXPECT_EQ(wrong("numeric overflow"), read_error("{\"version\":256," + base + "}", info));
  EXPECT_EQ(wrong("unsigned integer"),
            read_error(R"({"version":1,"enabled":true,"window":4294967296})", info));

  nodara::rpc::error_object error;
  error.code = -1;
  EXPECT_EQ(R"({"code":-1,"error_str":"","message":""})", write(error));
  nodara::rpc::error_object back;
  EXPECT_EQ("", read_error(R"({"code":-1,"error_str":"a","message":"b"})", back));
  EXPECT_EQ(-1, back.code);
  EXPECT_FALSE(back.use);  // the flag is the message layer's, not the JSON's
  // The code is a signed 32-bit number, so -1 is read while 2147483648, one past the maximum, is
  // refused.
  EXPECT_EQ(wrong("integer"), read_error(R"({"code":2147483648})", back));
  EXPECT_EQ(wrong("integer"), read_error(R"({"code":1.5})", back));

  // A hash that fails leaves its field as it was; the members before it stay read.
  nodara::rpc::output_key_mask_unlocked key;
  // A marker the JSON would overwrite with 0x22. The mask below has 62 digits, one byte short, so
  // it fails after the key of 0x11 bytes has been stored.
  key.mask.bytes[0] = 0x55;
  EXPECT_EQ("An item failed to convert from json object to native object",
            read_error("{\"key\":\"" + std::string(64, '1') + "\",\"mask\":\"" + std::string(62, '2') + "\"}", key));
  EXPECT_EQ(0x11, key.key.data[0]);
  EXPECT_EQ(0x55, key.mask.bytes[0]);
}

}  // namespace
