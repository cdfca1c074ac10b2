/*
 * Checks the JSON text that obj_to_json_str produces for transactions, pruned transactions and
 * blocks, in three ways. Hand-built objects are compared with texts spelled out here or stored in
 * the test data, the same objects go as hex blobs to a Python model whose texts must match, and
 * parsed sample objects are flattened to path=value lines that a Python script must reproduce from
 * the JSON. hand_built and miner_tx_fixture supply the fixed objects, and several tests damage or
 * extend copies of them to reach limits and refusals. The flatten functions walk an object in the
 * order its fields appear in the text, because the comparison is made line by line.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hex.h"
#include "nodara_basic/json_format.h"
#include "nodara_basic/nodara_binary_format.h"
#include "nodara_basic/sample_transactions.h"
#include "support/filled_value.h"
#include "support/hex_text.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"
#include "support/test_paths.h"

namespace {

using nodara::block;
using nodara::obj_to_json_str;
using nodara::pruned_transaction;
using nodara::transaction;

using test_support::filled;

// Binary mode keeps the bytes as stored, so line ends take part in the comparisons. A file that
// cannot be opened yields an empty string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// --- Exact texts --------------------------------------------------------------

// The version-2 miner transaction whose text the layout spells out line by line.
transaction miner_tx_fixture() {
  transaction tx;
  tx.version = 2;
  tx.unlock_time = 60;
  tx.vin.push_back(nodara::txin_gen{123});
  crypto::view_tag tag;
  // 0xab is above the range of a signed char, hence the cast. The text must show the tag as the
  // two digits "ab", without sign extension.
  tag.data = static_cast<char>(0xab);
  tx.vout.push_back({600000000000, nodara::txout_to_tagged_key{filled<crypto::public_key>(0x5c), tag}});
  tx.extra = {1, 2, 3};
  tx.rct_signatures.type = rct::RctNone;
  return tx;
}

// Joins with a newline between parts and none after the last, so {"a", "b"} becomes "a\nb". An
// expected text therefore ends right at its closing brace.
std::string lines(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? "\n" : "") + parts[i];
  return text;
}

TEST(JsonFormat, MinerTransactionIsWrittenLineByLine) {
  // The layout puts a space after each separating comma, before the line break, so the trailing
  // blanks inside these strings are significant. An editor or formatter that strips them breaks
  // the test.
  const std::string expected = lines({
      "{",
      "  \"version\": 2, ",
      "  \"unlock_time\": 60, ",
      "  \"vin\": [ {",
      "      \"gen\": {",
      "        \"height\": 123",
      "      }",
      "    }",
      "  ], ",
      "  \"vout\": [ {",
      "      \"amount\": 600000000000, ",
      "      \"target\": {",
      "        \"tagged_key\": {",
      "          \"key\": \"" + test_support::hex(filled<crypto::public_key>(0x5c)) + "\", ",
      "          \"view_tag\": \"ab\"",
      "        }",
      "      }",
      "    }",
      "  ], ",
      "  \"extra\": [ 1, 2, 3",
      "  ], ",
      "  \"rct_signatures\": {",
      "    \"type\": 0",
      "  }",
      "}",
  });
  EXPECT_EQ(obj_to_json_str(miner_tx_fixture()), expected);

  transaction no_extra = miner_tx_fixture();
  no_extra.extra.clear();
  // A list without entries closes on its own line as "[ ]", whereas a filled one puts the closing
  // bracket on the next line.
  EXPECT_NE(obj_to_json_str(no_extra).find("\n  \"extra\": [ ], \n"), std::string::npos);
}

TEST(JsonFormat, BlockNestsItsMinerTransactionAndListsHashes) {
  block b;
  b.major_version = 16;
  b.minor_version = 17;
  b.timestamp = 1700000000;
  b.prev_id = filled<crypto::hash>(0x01);
  b.nonce = 4000000000u;
  b.miner_tx = miner_tx_fixture();
  const std::string text = obj_to_json_str(b);
  EXPECT_EQ(text.substr(0, 2), "{\n");
  // The nested transaction is the standalone text with two more spaces of indentation: "version"
  // stands at two spaces in the previous test and at four here.
  EXPECT_NE(text.find("\n  \"prev_id\": \"" + test_support::hex(b.prev_id) + "\", \n  \"nonce\": 4000000000, \n"
                      "  \"miner_tx\": {\n    \"version\": 2, \n    \"unlock_time\": 60, "),
            std::string::npos);
  EXPECT_NE(text.find("\n      \"type\": 0\n    }\n  }, \n  \"tx_hashes\": [ ]\n}"), std::string::npos) << text;

  b.tx_hashes = {filled<crypto::hash>(0xa1), filled<crypto::hash>(0xa2)};
  const std::string with_hashes = obj_to_json_str(b);
  // Hashes share one line and the closing bracket gets its own. The comparison is anchored at the
  // end of the text, so nothing may follow the final brace.
  const std::string tail = "  \"tx_hashes\": [ \"" + test_support::hex(b.tx_hashes[0]) + "\", \"" + test_support::hex(b.tx_hashes[1]) +
                           "\"\n  ]\n}";
  // Without this guard a text shorter than the tail would make the unsigned subtraction wrap, and
  // substr would throw instead of reporting a plain failure.
  ASSERT_GE(with_hashes.size(), tail.size());
  EXPECT_EQ(with_hashes.substr(with_hashes.size() - tail.size()), tail);
}

// Small hand-built transactions of every kind, against texts kept in the
// test data: version 1 with a ring of 2, and each RingCT type with one
// input of ring 2 and one output.
transaction hand_built(int kind) {
  transaction tx;
  nodara::txin_to_key in;
  in.amount = kind == 0 ? 1000 : 0;
  // Two offsets make a ring of 2. The signatures, the CLSAG responses and the MG rows below are
  // sized to match, and changing one without the others turns the text into a refusal.
  in.key_offsets = {5, 260};
  in.k_image = filled<crypto::key_image>(0x11);
  tx.vin.push_back(in);
  tx.vout.push_back({kind == 0 ? 900u : 0u, nodara::txout_to_key{filled<crypto::public_key>(0x22)}});
  tx.extra = {0x01, 0xff};
  tx.unlock_time = 0;
  if (kind == 0) {
    tx.version = 1;
    crypto::signature sig = filled<crypto::signature>(0x33);
    // The r half gets a different fill from the rest of the signature, so the order of the halves
    // is visible in the hex.
    sig.r = filled<crypto::ec_scalar>(0x44);
    tx.signatures = {{sig, sig}};
    return tx;
  }
  tx.version = 2;
  rct::rctSig& rv = tx.rct_signatures;
  const std::uint8_t type = static_cast<std::uint8_t>(kind);
  rv.type = type;
  rv.txnFee = 30000000;
  // Pseudo-outputs have two homes: the base part for RctSimple, and the prunable part for types
  // from RctBulletproof on, set near the end of this function. RctFull has them in neither.
  if (type == rct::RctSimple) rv.pseudoOuts = {filled<rct::key>(0x55)};
  rct::ecdhTuple e{};
  // Compact types show just the first 8 bytes of the amount, here e0 to e7, and no mask. The
  // rising values would reveal a wrong byte order or length, which a uniform fill would hide.
  if (type >= rct::RctBulletproofCompact) {
    for (int i = 0; i < 8; ++i) e.amount.bytes[i] = static_cast<unsigned char>(0xe0 + i);
  } else {
    e.mask = filled<rct::key>(0x66);
    e.amount = filled<rct::key>(0x67);
  }
  rv.ecdhInfo = {e};
  rct::ctkey out{};
  // The commitment is the one half of the pair that reaches the text, so the other half stays
  // zero.
  out.mask = filled<rct::key>(0x77);
  rv.outPk = {out};
  rct::rctSigPrunable& p = rv.p;
  // The plus type has to be tested first, because it also satisfies the >= RctBulletproof test of
  // the next branch and would then get the wrong kind of proof.
  if (type == rct::RctBulletproofPlus) {
    rct::BulletproofPlus bp{};
    bp.A = filled<rct::key>(0xa0), bp.A1 = filled<rct::key>(0xa1), bp.B = filled<rct::key>(0xa2);
    bp.r1 = filled<rct::key>(0xa3), bp.s1 = filled<rct::key>(0xa4), bp.d1 = filled<rct::key>(0xa5);
    // One 64-bit amount needs log2(64) = 6 rounds, so L and R hold 6 keys each. The refusal cases
    // shorten these lists.
    bp.L = rct::keyV(6, filled<rct::key>(0xa6));
    bp.R = rct::keyV(6, filled<rct::key>(0xa7));
    p.bulletproofs_plus = {bp};
  } else if (type >= rct::RctBulletproof) {
    rct::Bulletproof bp{};
    bp.A = filled<rct::key>(0xb0), bp.S = filled<rct::key>(0xb1), bp.T1 = filled<rct::key>(0xb2);
    bp.T2 = filled<rct::key>(0xb3), bp.taux = filled<rct::key>(0xb4), bp.mu = filled<rct::key>(0xb5);
    bp.L = rct::keyV(6, filled<rct::key>(0xb6));
    bp.R = rct::keyV(6, filled<rct::key>(0xb7));
    bp.a = filled<rct::key>(0xb8), bp.b = filled<rct::key>(0xb9), bp.t = filled<rct::key>(0xba);
    p.bulletproofs = {bp};
  } else {
    rct::rangeSig r{};
    for (auto& k : r.asig.s0) k = filled<rct::key>(0xc0);
    for (auto& k : r.asig.s1) k = filled<rct::key>(0xc1);
    r.asig.ee = filled<rct::key>(0xc2);
    for (auto& k : r.Ci) k = filled<rct::key>(0xc3);
    p.rangeSigs = {r};
  }
  if (rct::is_rct_clsag(type)) {
    rct::clsag c{};
    // One response per ring member: 2 for the two key offsets above.
    c.s = {filled<rct::key>(0xd0), filled<rct::key>(0xd1)};
    c.c1 = filled<rct::key>(0xd2);
    c.D = filled<rct::key>(0xd3);
    p.CLSAGs = {c};
  } else {
    rct::mgSig mg{};
    // One input: rows of n_in + 1 = 2 keys for the full type, and of 2 for the simple ones.
    mg.ss = {rct::keyV(2, filled<rct::key>(0xd4)), rct::keyV(2, filled<rct::key>(0xd5))};
    mg.cc = filled<rct::key>(0xd6);
    p.MGs = {mg};
  }
  if (type >= rct::RctBulletproof) p.pseudoOuts = {filled<rct::key>(0xd7)};
  return tx;
}

// Kind 0 maps to v1.json and kind 3, for example, to rct3.json.
std::string fixture_path(int kind) {
  return test_support::test_data_dir() + "/json_format/" + (kind == 0 ? "v1" : "rct" + std::to_string(kind)) +
         ".json";
}

TEST(JsonFormat, HandBuiltTransactionsOfEveryKindMatchTheirTexts) {
  for (int kind = 0; kind <= 6; ++kind) {
    SCOPED_TRACE(fixture_path(kind));
    const transaction tx = hand_built(kind);
    std::string blob;
    // The blob is not used further here. Writing it shows that the hand-built object is consistent
    // enough for the binary form, so a mismatch below concerns the text.
    ASSERT_TRUE(nodara::write_binary_to_blob(tx, blob));
    // The stored files end with a newline that the produced text does not have.
    EXPECT_EQ(obj_to_json_str(tx) + "\n", read_file(fixture_path(kind)));
  }
}

// The texts of every kind, pruned and full, and of a block, derived from their
// blobs by a model written from the text layout alone
// (tests/models/json_format_model.py), which also reads each text back with
// Python's json module and finds every value of the blob in it. The texts in
// the test data must be the model's too.
TEST(JsonFormat, TextsAgreeWithTheIndependentModel) {
  // Three parallel lists, one entry per case at the same index: the line sent to the model, the
  // text produced here, and the stored text. An empty fixture means there is no stored text to
  // compare.
  std::vector<std::string> input, ours, fixtures;
  auto add = [&](const char* kind, const std::string& blob, const std::string& text, const std::string& fixture) {
    input.push_back(std::string(kind) + " " + test_support::hex(blob));
    ours.push_back(text);
    fixtures.push_back(fixture);
  };
  for (int kind = 0; kind <= 6; ++kind) {
    const transaction tx = hand_built(kind);
    std::string blob;
    ASSERT_TRUE(nodara::write_binary_to_blob(tx, blob));
    add("tx", blob, obj_to_json_str(tx), read_file(fixture_path(kind)));
    // The pruned case sends the full blob too; the word in front tells the model which text to
    // derive from it.
    add("pruned", blob, obj_to_json_str(pruned_transaction{tx}), "");
  }
  block b;
  b.major_version = 16;
  b.timestamp = 1700000000;
  b.prev_id = filled<crypto::hash>(0x01);
  b.nonce = 4000000000u;
  b.miner_tx = miner_tx_fixture();
  b.tx_hashes = {filled<crypto::hash>(0xa1), filled<crypto::hash>(0xa2)};
  add("block", nodara::make_block_blob(b), obj_to_json_str(b), "");
  // A version-1 miner transaction takes the "signatures" path instead of "rct_signatures", which
  // the block above does not exercise.
  transaction v1_miner = miner_tx_fixture();
  v1_miner.version = 1;
  add("tx", sample::to_blob(v1_miner), obj_to_json_str(v1_miner), "");

  // The model's output is a flat run of lines in which "--end--" closes each text. Each marker
  // opens a new empty slot, so two inputs leave three slots, and the last one is dropped after the
  // loop.
  std::vector<std::string> texts(1);
  for (const std::string& line : test_support::run_python_script_on_lines("json_format_model.py", input)) {
    if (line == "--end--") {
      texts.emplace_back();
      continue;
    }
    texts.back() += (texts.back().empty() ? "" : "\n") + line;
  }
  texts.pop_back();
  // The loop below indexes all lists by the input's position, so a script that returned too few
  // texts must stop the test here.
  ASSERT_EQ(texts.size(), input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    EXPECT_EQ(ours[i], texts[i]) << input[i].substr(0, 40);
    if (!fixtures[i].empty()) {
      EXPECT_EQ(fixtures[i], texts[i] + "\n") << "test data of " << input[i].substr(0, 40);
    }
  }
}

// --- Refusals and the forms of the layout's corner cases -------------------------

TEST(JsonFormat, RefusalsGiveEmptyText) {
  transaction v3 = miner_tx_fixture();
  v3.version = 3;
  {
    // What the node holds and cannot show is its own trouble.
    test_support::log_capture log(test_support::DEFAULT_LOG_RULES);
    EXPECT_EQ(obj_to_json_str(v3), "");
    EXPECT_TRUE(log.contains("obj_to_json_str failed: serialization::serialize returned false")) << log.text();
  }

  transaction offsets = hand_built(6);
  auto& in = std::get<nodara::txin_to_key>(offsets.vin[0]);
  // The limit itself is accepted and one more is refused. The responses grow along with the ring
  // in both steps, so the refusal comes from the limit and not from a length mismatch.
  in.key_offsets.assign(nodara::MAX_KEY_OFFSETS, 1);
  offsets.rct_signatures.p.CLSAGs[0].s.assign(nodara::MAX_KEY_OFFSETS, filled<rct::key>(1));
  EXPECT_NE(obj_to_json_str(offsets), "");
  in.key_offsets.push_back(1);
  offsets.rct_signatures.p.CLSAGs[0].s.push_back(filled<rct::key>(1));
  EXPECT_EQ(obj_to_json_str(offsets), "");

  struct Case {
    const char* name;
    // A plain function pointer suffices because the lambdas capture nothing.
    void (*damage)(transaction&);
  };
  const Case cases[] = {
      {"type above 6", [](transaction& t) { t.rct_signatures.type = 7; }},
      {"one pseudo-output too many", [](transaction& t) { t.rct_signatures.p.pseudoOuts.push_back({}); }},
      {"no ecdh record", [](transaction& t) { t.rct_signatures.ecdhInfo.clear(); }},
      {"a second commitment", [](transaction& t) { t.rct_signatures.outPk.push_back({}); }},
      {"proof without rounds", [](transaction& t) { t.rct_signatures.p.bulletproofs_plus[0].L.clear(); }},
      {"rounds of unequal sides", [](transaction& t) { t.rct_signatures.p.bulletproofs_plus[0].R.pop_back(); }},
      {"more proofs than outputs",
       [](transaction& t) { t.rct_signatures.p.bulletproofs_plus.push_back(t.rct_signatures.p.bulletproofs_plus[0]); }},
      {"no proof", [](transaction& t) { t.rct_signatures.p.bulletproofs_plus.clear(); }},
      {"ring response missing", [](transaction& t) { t.rct_signatures.p.CLSAGs[0].s.pop_back(); }},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh valid transaction, so the named damage is the sole reason for
    // the empty text.
    transaction tx = hand_built(6);
    c.damage(tx);
    EXPECT_EQ(obj_to_json_str(tx), "") << c.name;
  }

  transaction v1 = hand_built(0);
  v1.signatures[0].pop_back();
  EXPECT_EQ(obj_to_json_str(v1), "") << "a signature fewer than the ring";
  // A miner transaction may have an empty signature list, but here the input has a ring of 2, so
  // the missing entry is an error.
  v1.signatures.clear();
  EXPECT_EQ(obj_to_json_str(v1), "") << "no signatures for a ring";
}

TEST(JsonFormat, VersionOneSignaturesAndPrunedForms) {
  const transaction v1 = hand_built(0);
  const std::string sigs = obj_to_json_str(v1);
  // All signatures of one input run together in a single string without separators, and the
  // closing bracket follows the quote directly.
  const std::string one_entry =
      "\"signatures\": [ \"" + test_support::hex(v1.signatures[0][0]) + test_support::hex(v1.signatures[0][1]) + "\"]";
  EXPECT_NE(sigs.find(one_entry), std::string::npos) << sigs;

  // A ring of 3: one string of 384 digits.
  transaction ring3 = v1;
  std::get<nodara::txin_to_key>(ring3.vin[0]).key_offsets.push_back(7);
  ring3.signatures[0].push_back(ring3.signatures[0][0]);
  const std::string text3 = obj_to_json_str(ring3);
  const std::size_t at = text3.find("\"signatures\": [ \"");
  ASSERT_NE(at, std::string::npos);
  const std::size_t open = at + std::strlen("\"signatures\": [ \"");
  // A signature is 64 bytes or 128 hex digits, and 3 * 128 = 384. The count runs from just after
  // the opening quote to the next quote.
  EXPECT_EQ(text3.find('"', open) - open, 384u);

  transaction miner = miner_tx_fixture();
  miner.version = 1;
  const std::string miner_text = obj_to_json_str(miner);
  EXPECT_NE(miner_text.find("\"extra\": [ 1, 2, 3\n  ], \n  \"signatures\": [ ]\n}"), std::string::npos) << miner_text;
  miner.signatures = {{}};  // as the parser leaves a miner transaction
  // One empty entry must print the same as no entries at all, so a parsed miner transaction and a
  // hand-made one give equal texts.
  EXPECT_EQ(obj_to_json_str(miner), miner_text);

  // The flag on a full transaction keeps the "signatures" key but empties its list, even though
  // the object still holds signatures. The pruned_transaction form below drops the key altogether.
  transaction flagged = v1;
  flagged.pruned = true;
  EXPECT_NE(obj_to_json_str(flagged).find("\"signatures\": [ ]\n}"), std::string::npos);
  const std::string pruned_v1 = obj_to_json_str(pruned_transaction{v1});
  EXPECT_EQ(pruned_v1.find("signatures"), std::string::npos);
  EXPECT_EQ(pruned_v1.substr(pruned_v1.size() - 2), "\n}");

  const transaction v2 = hand_built(6);
  const std::string pruned_v2 = obj_to_json_str(pruned_transaction{v2});
  EXPECT_NE(pruned_v2.find("\"rct_signatures\": {"), std::string::npos);
  EXPECT_EQ(pruned_v2.find("rctsig_prunable"), std::string::npos);
  const std::string full_v2 = obj_to_json_str(v2);
  // The pruned text is the full one cut before "rctsig_prunable". Removing its last two
  // characters, the newline and brace, and adding the separator must give exactly the full text's
  // beginning.
  EXPECT_EQ(full_v2.substr(0, full_v2.find("\"rctsig_prunable\"")), pruned_v2.substr(0, pruned_v2.size() - 2) + ", \n  ");
}

// Where the layout would leave a key without a value or a separator without
// an entry, the text stays valid: a version-2 transaction without inputs has
// no "rct_signatures", and an empty signature entry among several is "".
TEST(JsonFormat, OpenCasesStayValidJson) {
  transaction no_inputs = miner_tx_fixture();
  no_inputs.vin.clear();
  const std::string text = obj_to_json_str(no_inputs);
  EXPECT_EQ(text.find("rct_signatures"), std::string::npos);
  const std::string tail = "\"extra\": [ 1, 2, 3\n  ]\n}";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

  transaction mixed = hand_built(0);
  // A default input has no key offsets, so its signature entry is empty. Beside a filled entry it
  // must still appear as "", or the list would end in a dangling comma.
  nodara::txin_to_key empty_ring;
  mixed.vin.push_back(empty_ring);
  mixed.signatures.push_back({});
  const std::string mixed_text = obj_to_json_str(mixed);
  EXPECT_NE(mixed_text.find("\", \"\"]"), std::string::npos) << mixed_text;
}

// Numbers are placed right after hex strings, because a number base left over from writing the hex
// would show: 10 would become "a", 255 "ff" and the amount 13 "d".
TEST(JsonFormat, DecimalFollowsHexadecimal) {
  transaction tx = miner_tx_fixture();
  nodara::txin_to_script script_in;
  script_in.prev = filled<crypto::hash>(0xab);
  script_in.prevout = 10;
  script_in.sigset = {0, 255};
  tx.vin = {script_in};
  tx.vout.push_back({12, nodara::txout_to_key{filled<crypto::public_key>(0xcd)}});
  tx.vout.push_back({13, nodara::txout_to_scripthash{filled<crypto::hash>(0xef)}});
  const std::string text = obj_to_json_str(tx);
  EXPECT_NE(text.find("\"prev\": \"" + test_support::hex(script_in.prev) + "\", \n        \"prevout\": 10, \n"
                      "        \"sigset\": [ 0, 255\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"key\": \"" + test_support::hex(filled<crypto::public_key>(0xcd)) + "\"\n      }\n    }, {\n"
                      "      \"amount\": 13, "),
            std::string::npos)
      << text;
}

// --- Structure against the binary form, through Python's json module ---------------

struct flat {
  std::vector<std::string> out;
  void add(const std::string& path, const std::string& value) { out.push_back(path + "=" + value); }
  void add(const std::string& path, std::uint64_t value) { add(path, std::to_string(value)); }
  template <typename List, typename Each>
  void list(const std::string& path, const List& items, Each each) {
    // An empty list still leaves a line, so a missing key and an empty list can be told apart.
    if (items.empty()) add(path, "[]");
    for (std::size_t i = 0; i < items.size(); ++i) each(path + "[" + std::to_string(i) + "]", items[i]);
  }
  void bytes(const std::string& path, const std::vector<std::uint8_t>& b) {
    list(path, b, [this](const std::string& p, std::uint8_t v) { add(p, v); });
  }
  void keys(const std::string& path, const rct::keyV& k) {
    list(path, k, [this](const std::string& p, const rct::key& v) { add(p, test_support::hex(v)); });
  }
};

// The prefix "at" is empty for a standalone transaction and "miner_tx." inside a block. A variant
// holds one alternative at a time, so at most one of the get_if tests matches per input or output.
void flatten_prefix(flat& f, const std::string& at, const nodara::transaction_prefix& tx) {
  f.add(at + "version", tx.version);
  f.add(at + "unlock_time", tx.unlock_time);
  f.list(at + "vin", tx.vin, [&f](const std::string& p, const nodara::txin_variant& v) {
    if (auto* g = std::get_if<nodara::txin_gen>(&v)) f.add(p + ".gen.height", g->height);
    if (auto* k = std::get_if<nodara::txin_to_key>(&v)) {
      f.add(p + ".key.amount", k->amount);
      f.list(p + ".key.key_offsets", k->key_offsets, [&f](const std::string& q, std::uint64_t o) { f.add(q, o); });
      f.add(p + ".key.k_image", test_support::hex(k->k_image));
    }
  });
  f.list(at + "vout", tx.vout, [&f](const std::string& p, const nodara::tx_out& o) {
    f.add(p + ".amount", o.amount);
    if (auto* k = std::get_if<nodara::txout_to_key>(&o.target)) f.add(p + ".target.key", test_support::hex(k->key));
    if (auto* h = std::get_if<nodara::txout_to_scripthash>(&o.target)) f.add(p + ".target.scripthash", test_support::hex(h->hash));
    if (auto* t = std::get_if<nodara::txout_to_tagged_key>(&o.target)) {
      f.add(p + ".target.tagged_key.key", test_support::hex(t->key));
      f.add(p + ".target.tagged_key.view_tag", test_support::hex(t->view_tag));
    }
    if (auto* s = std::get_if<nodara::txout_to_script>(&o.target)) {
      f.list(p + ".target.script.keys", s->keys, [&f](const std::string& q, const crypto::public_key& k) {
        f.add(q, test_support::hex(k));
      });
      f.bytes(p + ".target.script.script", s->script);
    }
  });
  f.bytes(at + "extra", tx.extra);
}

void flatten_base(flat& f, const std::string& at, const rct::rctSigBase& rv) {
  f.add(at + "type", rv.type);
  // For RctNone the type is the whole content of the object, as in the miner transaction's text.
  if (rv.type == rct::RctNone) return;
  f.add(at + "txnFee", rv.txnFee);
  if (rv.type == rct::RctSimple) f.keys(at + "pseudoOuts", rv.pseudoOuts);
  const bool compact = rv.type >= rct::RctBulletproofCompact;
  f.list(at + "ecdhInfo", rv.ecdhInfo, [&f, compact](const std::string& p, const rct::ecdhTuple& e) {
    if (compact) {
      // Compact amounts are 8 bytes, or 16 hex digits, and have no mask line.
      f.add(p + ".amount", lattis::hex::encode_string(e.amount.bytes, 8));
    } else {
      f.add(p + ".mask", test_support::hex(e.mask));
      f.add(p + ".amount", test_support::hex(e.amount));
    }
  });
  f.list(at + "outPk", rv.outPk, [&f](const std::string& p, const rct::ctkey& k) { f.add(p, test_support::hex(k.mask)); });
}

// Callers must skip this for RctNone, as flatten_tx does: type 0 would otherwise fall into the
// range-signature and MG branches.
void flatten_prunable(flat& f, const std::string& at, const rct::rctSig& rv) {
  const rct::rctSigPrunable& p = rv.p;
  if (rv.type == rct::RctBulletproofPlus) {
    f.add(at + "nbp", p.bulletproofs_plus.size());
    f.list(at + "bpp", p.bulletproofs_plus, [&f](const std::string& q, const rct::BulletproofPlus& b) {
      f.add(q + ".A", test_support::hex(b.A)), f.add(q + ".A1", test_support::hex(b.A1)), f.add(q + ".B", test_support::hex(b.B));
      f.add(q + ".r1", test_support::hex(b.r1)), f.add(q + ".s1", test_support::hex(b.s1)), f.add(q + ".d1", test_support::hex(b.d1));
      f.keys(q + ".L", b.L), f.keys(q + ".R", b.R);
    });
  } else if (rv.type >= rct::RctBulletproof) {
    f.add(at + "nbp", p.bulletproofs.size());
    f.list(at + "bp", p.bulletproofs, [&f](const std::string& q, const rct::Bulletproof& b) {
      f.add(q + ".A", test_support::hex(b.A)), f.add(q + ".S", test_support::hex(b.S)), f.add(q + ".T1", test_support::hex(b.T1));
      f.add(q + ".T2", test_support::hex(b.T2)), f.add(q + ".taux", test_support::hex(b.taux)), f.add(q + ".mu", test_support::hex(b.mu));
      // L and R come before a, b and t, following the order of the text rather than grouping the
      // single keys together.
      f.keys(q + ".L", b.L), f.keys(q + ".R", b.R);
      f.add(q + ".a", test_support::hex(b.a)), f.add(q + ".b", test_support::hex(b.b)), f.add(q + ".t", test_support::hex(b.t));
    });
  } else {
    f.list(at + "rangeSigs", p.rangeSigs, [&f](const std::string& q, const rct::rangeSig& r) {
      // The three parts of asig form one unbroken hex string in the text, so they are joined into
      // one leaf.
      f.add(q + ".asig", test_support::hex(r.asig.s0) + test_support::hex(r.asig.s1) + test_support::hex(r.asig.ee));
      f.add(q + ".Ci", test_support::hex(r.Ci));
    });
  }
  if (rct::is_rct_clsag(rv.type)) {
    f.list(at + "CLSAGs", p.CLSAGs, [&f](const std::string& q, const rct::clsag& c) {
      f.keys(q + ".s", c.s);
      f.add(q + ".c1", test_support::hex(c.c1)), f.add(q + ".D", test_support::hex(c.D));
    });
  } else {
    f.list(at + "MGs", p.MGs, [&f](const std::string& q, const rct::mgSig& m) {
      // Rows nest a second index into the path, for example "ss[0][1]" for the second key of the
      // first row.
      f.list(q + ".ss", m.ss, [&f](const std::string& r, const rct::keyV& row) { f.keys(r, row); });
      f.add(q + ".cc", test_support::hex(m.cc));
    });
  }
  if (rv.type >= rct::RctBulletproof) f.keys(at + "pseudoOuts", p.pseudoOuts);
}

void flatten_tx(flat& f, const std::string& at, const transaction& tx) {
  flatten_prefix(f, at, tx);
  if (tx.version == 1) {
    std::vector<std::string> entries;
    for (const auto& sigs : tx.signatures) {
      std::string run;
      for (const auto& s : sigs) run += test_support::hex(s);
      entries.push_back(run);
    }
    // Mirrors the rule that a lone empty entry prints as an empty list. With several entries an
    // empty one stays and gives an empty value.
    if (tx.signatures.size() == 1 && tx.signatures[0].empty()) entries.clear();
    f.list(at + "signatures", entries, [&f](const std::string& p, const std::string& s) { f.add(p, s); });
    return;
  }
  // Without inputs the text has no "rct_signatures" key, so no line may be expected for it.
  if (tx.vin.empty()) return;
  flatten_base(f, at + "rct_signatures.", tx.rct_signatures);
  if (tx.rct_signatures.type != rct::RctNone) flatten_prunable(f, at + "rctsig_prunable.", tx.rct_signatures);
}

TEST(JsonFormat, PythonReadsTheStructureOfTheBinaryForm) {
  auto rng = test_support::seeded_rng("JsonFormat.PythonReadsTheStructureOfTheBinaryForm");
  // Objects as the parser returns them from their blobs.
  std::vector<transaction> txs;
  for (int round = 0; round < 4; ++round)
    for (const transaction& made : sample::one_of_each(rng)) {
      transaction parsed;
      // The blob is a temporary that lives until the end of the full expression, long enough for
      // the span to be read.
      ASSERT_TRUE(nodara::read_binary_from_blob(parsed, lattis::strspan(sample::to_blob(made))));
      txs.push_back(parsed);
    }
  std::vector<block> blocks;
  // No hash, one hash and several cover the empty list, a list without separators and one with
  // them.
  for (std::size_t n : {0, 1, 3}) {
    block parsed;
    ASSERT_TRUE(nodara::read_binary_from_blob(parsed, lattis::strspan(nodara::make_block_blob(sample::random_block(rng, n)))));
    blocks.push_back(parsed);
  }

  // Owns the JSON files and must outlive the script run below.
  const test_support::temp_dir dir;
  std::vector<std::string> files, expected;
  auto emit = [&](const std::string& text, const flat& f) {
    const std::string name = dir / (std::to_string(files.size()) + ".json");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before Python opens it.
    std::ofstream(name) << text;
    files.push_back(name);
    expected.push_back("FILE " + name);
    expected.insert(expected.end(), f.out.begin(), f.out.end());
  };
  for (const transaction& tx : txs) {
    flat full, pruned;
    flatten_tx(full, "", tx);
    emit(obj_to_json_str(tx), full);
    flatten_prefix(pruned, "", tx);
    // The pruned form keeps the base part but never the prunable one, and version 1 ends after the
    // prefix.
    if (tx.version != 1 && !tx.vin.empty()) flatten_base(pruned, "rct_signatures.", tx.rct_signatures);
    emit(obj_to_json_str(pruned_transaction{tx}), pruned);
  }
  for (const block& b : blocks) {
    flat f;
    f.add("major_version", b.major_version), f.add("minor_version", b.minor_version);
    f.add("timestamp", b.timestamp), f.add("prev_id", test_support::hex(b.prev_id)), f.add("nonce", b.nonce);
    flatten_tx(f, "miner_tx.", b.miner_tx);
    f.list("tx_hashes", b.tx_hashes, [&f](const std::string& p, const crypto::hash& h) { f.add(p, test_support::hex(h)); });
    emit(obj_to_json_str(b), f);
  }
  const std::vector<std::string> got = test_support::run_python_script("json_flatten.py", files);
  ASSERT_EQ(got.size(), expected.size());
  // Stops at the first difference, since one extra or missing line would shift those after it and
  // bury the cause.
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "line " << i;
}

}  // namespace
