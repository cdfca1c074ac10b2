// The readers of inputs, outputs, RingCT signatures, transactions and blocks:
// their refusals with the exact texts, the variant rules, what a failed read
// leaves, and the pruned-flag rule. The byte-for-byte forms of real
// transactions are checked against the model in json_object_chain_tests.cpp.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "rpc/json_object.h"
#include "rpc/json_test_text.h"

namespace {

using namespace nodara::json;
using namespace json_test;

// Builds the text that MISSING_KEY gives for the key, so the tables below can name just the
// member.
std::string missing(const std::string& key) { return "Key \"" + key + "\" missing from object."; }
// One text serves every hex failure and does not say which member was bad; the tests below meet it
// for sigset, view_tag, extra, signatures and prev_id.
const std::string TX_CONVERSION_FAILED = "An item failed to convert from json object to native object";
// The refusal of a malformed variant goes through the missing-key format, so the phrase stands
// where a member name would. Outputs give the same text as inputs, although it says "input".
const std::string INVALID = missing("Invalid input object");
// K and K7 carry their own JSON quotes, so they are spliced into a text as they are. Having two
// different keys lets a test tell one member's value from another's.
const std::string K = "\"" + std::string(64, '0') + "\"";
const std::string K7 = "\"" + std::string(64, '7') + "\"";

// Gives the text of an array of n copies of K; n = 0 gives "[]". The tables use 64, the length a
// key64 needs, and 63, one short of it.
std::string key_array(std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + K;
  return out + "]";
}

TEST(JsonTxParts, Inputs) {
  nodara::txin_to_key key_input;
  key_input.key_offsets = {5, 1, 1};
  key_input.k_image.data[0] = 0x7f;
  const std::string text = write(nodara::txin_variant(key_input));
  // Bytes are written in memory order, so data[0] gives the leading "7f" and the other 31 bytes
  // the 62 zeros.
  EXPECT_EQ("{\"to_key\":{\"amount\":0,\"key_offsets\":[5,1,1],\"key_image\":\"7f" + std::string(62, '0') + "\"}}", text);
  nodara::txin_variant back;
  EXPECT_EQ("", read_error(text, back));
  // The value read back is compared through its text: write, read and write again must give the
  // same bytes.
  EXPECT_EQ(text, write(back));
  EXPECT_EQ(R"({"gen":{"height":1000}})", write(nodara::txin_variant(nodara::txin_gen{1000})));

  struct row {
    std::string text;
    std::string error;
  };
  // An input object must have exactly one member, so both the empty object and the one with two
  // alternatives give INVALID, even though "gen" alone would be good. Past that check the errors
  // come from the alternative's own members: an odd number of digits in "sigset" fails as hex, and
  // the nested object without "script" fails before the outer "sigset" matters.
  const std::vector<row> rows = {
      {"{}", INVALID},
      {R"({"gen":{"height":1},"to_key":{}})", INVALID},
      {"[]", wrong("json object")},
      {R"({"to_key":{"amount":0,"key_offsets":[]}})", missing("key_image")},
      {R"({"to_key":{"amount":-1,"key_offsets":[],"key_image":)" + K + "}}", wrong("unsigned integer")},
      {R"({"to_key":{"amount":0,"key_offsets":[1.5],"key_image":)" + K + "}}", wrong("unsigned integer")},
      {R"({"to_script":{"prev":)" + K + R"(,"prevout":1,"sigset":"0"}})", TX_CONVERSION_FAILED},
      {R"({"to_scripthash":{"prev":)" + K + R"(,"prevout":1,"script":{"keys":[]},"sigset":""}})", missing("script")},
      {R"({"gen":5})", wrong("json object")},
  };
  for (const row& r : rows) EXPECT_EQ(r.error, read_error<nodara::txin_variant>(r.text)) << r.text;

  // An unknown name raises nothing and leaves the input as it was; a failing
  // alternative leaves it as it was too.
  nodara::txin_variant kept = nodara::txin_gen{42};
  EXPECT_EQ("", read_error(R"({"to_kez":{}})", kept));
  // std::get throws if the variant holds another alternative, so this line checks the kind as well
  // as the height.
  EXPECT_EQ(42u, std::get<nodara::txin_gen>(kept).height);
  EXPECT_EQ(missing("key_image"), read_error(R"({"to_key":{"amount":0,"key_offsets":[]}})", kept));
  EXPECT_EQ(42u, std::get<nodara::txin_gen>(kept).height);

  // Script inputs, which no chain carries, travel all the same.
  nodara::txin_to_scripthash script_input;
  script_input.prevout = 3;
  script_input.script.keys.resize(1);
  script_input.script.script = {0xab};
  script_input.sigset = {0x01, 0x02};
  // Two levels use similar names: the outer "script" is an object with keys and bytes, the inner
  // "script" is the bytes alone as hex.
  const std::string script_text = write(nodara::txin_variant(script_input));
  EXPECT_EQ("{\"to_scripthash\":{\"prev\":" + K + ",\"prevout\":3,\"script\":{\"keys\":[" + K +
                "],\"script\":\"ab\"},\"sigset\":\"0102\"}}",
            script_text);
  nodara::txin_variant script_back;
  EXPECT_EQ("", read_error(script_text, script_back));
  EXPECT_EQ(script_text, write(script_back));
}

TEST(JsonTxParts, Outputs) {
  nodara::tx_out tagged{5, nodara::txout_to_tagged_key{crypto::public_key{}, crypto::view_tag{0x7f}}};
  const std::string text = write(tagged);
  // In an output the alternative's name stands beside "amount", whereas an input object holds
  // nothing but the alternative.
  EXPECT_EQ("{\"amount\":5,\"to_tagged_key\":{\"key\":" + K + ",\"view_tag\":\"7f\"}}", text);
  nodara::tx_out back;
  // The members come in the other order and the tag in upper case; writing again gives the fixed
  // order and lower case.
  EXPECT_EQ("", read_error("{\"to_tagged_key\":{\"key\":" + K + ",\"view_tag\":\"7F\"},\"amount\":5}", back));
  EXPECT_EQ(text, write(back));
  // A default variant holds its first alternative, so an untouched output is written as
  // "to_script" with empty content.
  EXPECT_EQ(R"({"amount":0,"to_script":{"keys":[],"script":""}})", write(nodara::tx_out{}));
  EXPECT_EQ("{\"amount\":1,\"to_scripthash\":{\"hash\":" + K + "}}",
            write(nodara::tx_out{1, nodara::txout_to_scripthash{}}));

  // An output must have exactly two members: one is too few, and the next line shows that a third
  // is refused even when its name is unknown.
  EXPECT_EQ(INVALID, read_error<nodara::tx_out>(R"({"amount":1})"));
  EXPECT_EQ(INVALID, read_error<nodara::tx_out>(R"({"amount":1,"to_key":{"key":)" + K + R"(},"x":1})"));
  EXPECT_EQ(TX_CONVERSION_FAILED, read_error<nodara::tx_out>(R"({"amount":1,"to_tagged_key":{"key":)" + K + R"(,"view_tag":"7f0"}})"));
  EXPECT_EQ(wrong("unsigned integer"), read_error<nodara::tx_out>(R"({"amount":-1,"to_key":{"key":)" + K + "}}"));

  // An unknown second member keeps the target; "amount" twice keeps the later.
  nodara::tx_out kept{0, nodara::txout_to_key{}};
  // The count of two is met, so the amount is taken and the unknown name is passed over without an
  // error.
  EXPECT_EQ("", read_error(R"({"amount":9,"to_kez":{}})", kept));
  EXPECT_EQ(9u, kept.amount);
  EXPECT_TRUE(std::holds_alternative<nodara::txout_to_key>(kept.target));
  // Two amounts also meet the count, so no target is asked for. The later value wins here, unlike
  // the member rule of the other readers, where the first occurrence does.
  EXPECT_EQ("", read_error(R"({"amount":1,"amount":2})", kept));
  EXPECT_EQ(2u, kept.amount);
  // An amount read before a failing target stays; the target does not change.
  EXPECT_EQ(missing("key"), read_error(R"({"amount":3,"to_tagged_key":{}})", kept));
  EXPECT_EQ(3u, kept.amount);
  EXPECT_TRUE(std::holds_alternative<nodara::txout_to_key>(kept.target));
}

// The braces are left out so that a row can put another member after these six.
const std::string PRUNABLE_EMPTY =
    R"("range_proofs":[],"bulletproofs":[],"bulletproofs_plus":[],"mlsags":[],"clsags":[],"pseudo_outs":[])";

TEST(JsonTxParts, RingCtRefusals) {
  struct row {
    std::string text;
    std::string error;
  };
  // Many texts break off early on purpose: the reader stops at its first failure, so a row needs
  // just the members up to the one it tests. "type" comes first and decides whether "encrypted",
  // "commitments" and "fee" are required. Within a range proof, a missing "asig" is reported ahead
  // of the empty "Ci". In the last row "ss" is an array of arrays, so the 5 inside it is refused
  // as not being an array.
  const std::vector<row> rows = {
      {R"({"type":0})", ""},
      {R"({"type":0,"encrypted":5})", ""},  // a type 0 signature does not look at them
      {R"({"type":5})", missing("encrypted")},
      {R"({"type":5,"encrypted":[],"commitments":[]})", missing("fee")},
      {R"({"type":256})", wrong("numeric overflow")},
      {R"({"type":-1})", wrong("unsigned integer")},
      {R"({})", missing("type")},
      {R"({"type":0,"prunable":[]})", wrong("json object")},
      {R"({"type":0,"prunable":{"range_proofs":[],"bulletproofs":[],"bulletproofs_plus":[],"mlsags":[]}})",
       missing("clsags")},
      {R"({"type":1,"encrypted":[{"mask":)" + K + R"(,"amount":"0000000000000000"}],"commitments":[],"fee":0})", TX_CONVERSION_FAILED},
      {R"({"type":1,"encrypted":[],"commitments":[5],"fee":0})", wrong("string")},
      {R"({"type":0,"prunable":{)" + PRUNABLE_EMPTY + R"(,"range_proofs":[{"asig":{}}]}})", ""},  // first wins
      {R"({"type":0,"prunable":{"range_proofs":[{}],"bulletproofs":[]}})", missing("Ci")},
      {R"({"type":0,"prunable":{"range_proofs":[{"Ci":[]}],"bulletproofs":[]}})", missing("asig")},
      {R"({"type":0,"prunable":{"range_proofs":[{"Ci":)" + key_array(64) + R"(,"asig":{"s0":)" + key_array(63) +
           "}}],\"bulletproofs\":[]}}",
       wrong("key64 (rct::key[64])")},
      {R"({"type":0,"prunable":{"range_proofs":[{"Ci":)" + key_array(64) + R"(,"asig":{"s0":"00"}}],"bulletproofs":[]}})",
       wrong("json array")},
      {R"({"type":0,"prunable":{"range_proofs":[{"Ci":[5],"asig":{"s0":)" + key_array(64) + "," +
           R"("s1":)" + key_array(64) + R"(,"ee":)" + K + "}}],\"bulletproofs\":[]}}",
       wrong("string")},
      {R"({"type":0,"prunable":{"range_proofs":[],"bulletproofs":[{"V":[],"A":)" + K + "}]}}", missing("S")},
      {R"({"type":0,"prunable":{"range_proofs":[],"bulletproofs":["x"]}})", wrong("json object")},
      {R"({"type":0,"prunable":{"range_proofs":[],"bulletproofs":[],"bulletproofs_plus":[],"mlsags":[{"ss":[5],"cc":)" +
           K + "}]}}",
       wrong("json array")},
  };
  for (const row& r : rows) EXPECT_EQ(r.error, read_error<rct::rctSig>(r.text)) << r.text;
}

TEST(JsonTxParts, RingCtPseudoOutputsAndCommitments) {
  // Type 6 keeps its pseudo outputs in the prunable part, type 2 in the base.
  for (const int type : {2, 6}) {
    // Both types use the same text apart from the number, so "type" alone decides which of the two
    // vectors receives "pseudo_outs". The JSON place stays the same, and writing must put the
    // outputs back there from either vector.
    const std::string text = "{\"type\":" + std::to_string(type) +
                             R"(,"encrypted":[],"commitments":[)" + K7 + R"(],"fee":7,"prunable":{"range_proofs":[],)" +
                             R"("bulletproofs":[],"bulletproofs_plus":[],"mlsags":[],"clsags":[],"pseudo_outs":[)" + K7 +
                             "]}}";
    rct::rctSig sig;
    EXPECT_EQ("", read_error(text, sig));
    EXPECT_EQ(type == 6 ? 1u : 0u, sig.p.pseudoOuts.size());
    EXPECT_EQ(type == 2 ? 1u : 0u, sig.pseudoOuts.size());
    ASSERT_EQ(1u, sig.outPk.size());
    EXPECT_EQ(rct::key{}, sig.outPk[0].dest);  // only the mask travels
    lattis::byte_stream out;
    json_stream stream(out);
    json_writer writer(stream);
    // This writer takes a third argument, so the stream and the writer are set up by hand instead
    // of through write().
    toJsonValue(writer, sig, false);
    // The stream gives raw bytes and a size, so the length is passed on and no terminating NUL is
    // relied on.
    EXPECT_EQ(text, std::string(reinterpret_cast<const char*>(out.data()), out.size()));
  }
  // CLSAG signatures alone do not make the prunable part written.
  rct::rctSig clsag_only;
  // RctClsag is written as type 5. Not being 0, it brings the base members with it, which is why
  // the expected text has "encrypted", "commitments" and "fee".
  clsag_only.type = rct::RctClsag;
  clsag_only.p.CLSAGs.resize(1);
  lattis::byte_stream out;
  json_stream stream(out);
  json_writer writer(stream);
  toJsonValue(writer, clsag_only, false);
  EXPECT_EQ(R"({"type":5,"encrypted":[],"commitments":[],"fee":0})",
            std::string(reinterpret_cast<const char*>(out.data()), out.size()));
}

// The members a transaction needs before "signatures" and "ringct", without braces so that each
// test can add the rest. The input is a "to_key" and not a "gen", because a miner input would keep
// the pruned flag off in the rows below.
const std::string PREFIX = R"("version":2,"unlock_time":0,"inputs":[{"to_key":{"amount":0,"key_offsets":[1],"key_image":)" +
                           K + R"(}}],"outputs":[],"extra":"")";

TEST(JsonTxParts, TransactionRefusalsAndPrunedFlag) {
  EXPECT_EQ(missing("ringct"), read_error<nodara::transaction>("{" + PREFIX + "}"));
  // Version 1 is not excused: "ringct" is required there too.
  EXPECT_EQ(missing("ringct"), read_error<nodara::transaction>(R"({"version":1,"unlock_time":0,"inputs":[],"outputs":[],"extra":""})"));
  EXPECT_EQ(missing("version"), read_error<nodara::transaction>("{}"));
  EXPECT_EQ(wrong("json object"), read_error<nodara::transaction>("[]"));
  // "ringct" is missing here as well, but the odd digit in "extra" is met first and decides the
  // error.
  EXPECT_EQ(TX_CONVERSION_FAILED, read_error<nodara::transaction>(R"({"version":2,"unlock_time":0,"inputs":[],"outputs":[],"extra":"0"})"));
  EXPECT_EQ(wrong("json array"), read_error<nodara::transaction>("{" + PREFIX + R"(,"ringct":{"type":0},"signatures":[5]})"));
  // K has the 64 digits of a key, half of the 128 that a signature takes.
  EXPECT_EQ(TX_CONVERSION_FAILED, read_error<nodara::transaction>("{" + PREFIX + R"(,"ringct":{"type":0},"signatures":[[)" + K + "]]}"));

  struct row {
    std::string text;
    bool pruned;
  };
  // The flag is derived from what is absent. An empty "signatures" array is enough to keep it off,
  // since its presence counts and not its content. For "prunable" the content counts: six empty
  // arrays still mean pruned, a single pseudo output does not.
  const std::vector<row> rows = {
      {"{" + PREFIX + R"(,"ringct":{"type":0}})", true},                    // no prunable data at all
      {"{" + PREFIX + R"(,"signatures":[],"ringct":{"type":0}})", false},  // "signatures" present
      {"{" + PREFIX + R"(,"ringct":{"type":0,"prunable":{)" + PRUNABLE_EMPTY + "}}}", true},
      {"{" + PREFIX + R"(,"ringct":{"type":0,"prunable":{"range_proofs":[],"bulletproofs":[],"bulletproofs_plus":[],"mlsags":[],"clsags":[],"pseudo_outs":[)" +
           K + "]}}}",
       false},
      // A miner transaction is never marked pruned.
      {R"({"version":2,"unlock_time":60,"inputs":[{"gen":{"height":1}}],"outputs":[],"extra":"","ringct":{"type":0}})",
       false},
  };
  for (const row& r : rows) {
    // A new transaction for each row is necessary: the reader sets the flag but does not clear it,
    // so a reused one would carry true from the first row into the second.
    nodara::transaction tx;
    EXPECT_EQ("", read_error(r.text, tx)) << r.text;
    EXPECT_EQ(r.pruned, tx.pruned) << r.text;
  }
  // The reader never clears the flag.
  nodara::transaction already_pruned;
  already_pruned.pruned = true;
  // rows[1] leaves the flag off in a new transaction, so the true found here can only be the one
  // set beforehand.
  EXPECT_EQ("", read_error(rows[1].text, already_pruned));
  EXPECT_TRUE(already_pruned.pruned);

  // A failed read keeps what came before the failing member and nothing after.
  nodara::transaction partial;
  // The two bytes are there to be replaced: finding "extra" empty afterwards shows it was read
  // before "ringct" failed.
  partial.extra = {1, 2};
  EXPECT_EQ(missing("type"), read_error(R"({"version":2,"unlock_time":9,"inputs":[],"outputs":[],"extra":"","ringct":{}})", partial));
  EXPECT_EQ(2u, partial.version);
  EXPECT_EQ(9u, partial.unlock_time);
  EXPECT_TRUE(partial.extra.empty());
  EXPECT_FALSE(partial.pruned);
}

TEST(JsonTxParts, BlockRefusals) {
  // The miner transaction has its members in the writer's order, "signatures" before "ringct",
  // because the whole block is later compared with its written text byte for byte.
  const std::string miner =
      R"({"version":2,"unlock_time":60,"inputs":[{"gen":{"height":1}}],"outputs":[],"extra":"","signatures":[],"ringct":{"type":0}})";
  // The first two arguments go in as raw text, so numbers too large for their fields can be tried;
  // prev must bring its own quotes.
  auto block_text = [&](const std::string& major, const std::string& nonce, const std::string& prev) {
    return "{\"major_version\":" + major + ",\"minor_version\":16,\"timestamp\":1,\"prev_id\":" + prev +
           ",\"nonce\":" + nonce + ",\"miner_tx\":" + miner + ",\"tx_hashes\":[" + K7 + "]}";
  };
  nodara::block b;
  // 4294967295 is the largest nonce accepted. One more no longer fits 32 bits and is a wrong type,
  // while a major version of 300 fits 32 bits but not its narrower field and is an overflow.
  const std::string good = block_text("16", "4294967295", K);
  EXPECT_EQ("", read_error(good, b));
  EXPECT_EQ(good, write(b));
  EXPECT_EQ(wrong("numeric overflow"), read_error<nodara::block>(block_text("300", "1", K)));
  EXPECT_EQ(wrong("unsigned integer"), read_error<nodara::block>(block_text("16", "4294967296", K)));
  EXPECT_EQ(TX_CONVERSION_FAILED, read_error<nodara::block>(block_text("16", "1", "\"" + std::string(63, '0') + "\"")));
  // "tx_hashes" is left out after a complete miner transaction, so the error shows that everything
  // before it was accepted.
  EXPECT_EQ(missing("tx_hashes"), read_error<nodara::block>(R"({"major_version":1,"minor_version":1,"timestamp":1,"prev_id":)" +
                                                            K + R"(,"nonce":1,"miner_tx":)" + miner + "}"));
  // A failing miner transaction leaves the block's own unchanged.
  nodara::block kept;
  // 77 differs from the 60 in the text. The transaction reader on its own keeps the members it
  // read before failing, as the partial case above shows; within a block, a miner transaction that
  // fails at "ringct" must not leave its 60 behind.
  kept.miner_tx.unlock_time = 77;
  EXPECT_EQ(missing("ringct"),
            read_error(R"({"major_version":1,"minor_version":1,"timestamp":1,"prev_id":)" + K +
                           R"(,"nonce":1,"miner_tx":{"version":2,"unlock_time":60,"inputs":[],"outputs":[],"extra":""}})",
                       kept));
  EXPECT_EQ(77u, kept.miner_tx.unlock_time);
}

}  // namespace
