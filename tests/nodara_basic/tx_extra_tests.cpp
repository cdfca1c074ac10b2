/*
 * Exercises reading, writing, sorting, searching and editing of the tagged fields in a
 * transaction's extra bytes. Cases are given as hex; show() turns what the reader found into one
 * line of text that is compared as a string, and accepted extras are written back and compared
 * byte for byte. A Python model prints its answers in the same notation, so
 * expect_agrees_with_model() can hold them against the C++ code, for fixed and for random input.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "hex.h"
#include "nodara_basic/tx_extra.h"
#include "nodara_basic/tx_extra_utils.h"
#include "support/hex_text.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"

namespace {

using bytes_t = std::vector<std::uint8_t>;
using namespace nodara;

using test_support::from_hex;
using test_support::hex_or_dash;

// Counts bytes, not characters: repeat("aa", 32) is 64 characters long and stands for one 32-byte
// key.
std::string repeat(const std::string& hex_byte, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += hex_byte;
  return out;
}

const std::string KEY_A = repeat("aa", 32);
const std::string KEY_B = repeat("bb", 32);
const std::string ROOT = repeat("cc", 32);

crypto::public_key key_of(const std::string& text) { return test_support::from_hex<crypto::public_key>(text); }

// The fields as one line, in the notation of tests/models/tx_extra_oracle.py.
std::string show(const std::vector<tx_extra_field>& fields) {
  std::string out;
  for (const tx_extra_field& field : fields) {
    if (!out.empty()) out += ",";
    if (const auto* f = std::get_if<tx_extra_padding>(&field)) {
      out += "pad." + std::to_string(f->size);
    } else if (const auto* f = std::get_if<tx_extra_pub_key>(&field)) {
      out += "pk." + lattis::hex::encode_string(f->pub_key.data, 32);
    } else if (const auto* f = std::get_if<tx_extra_nonce>(&field)) {
      out += "nonce." + hex_or_dash(f->nonce);
    } else if (const auto* f = std::get_if<tx_extra_merge_mining_tag>(&field)) {
      out += "mm." + std::to_string(f->depth) + "." + lattis::hex::encode_string(f->merkle_root.data, 32);
    } else if (const auto* f = std::get_if<tx_extra_additional_pub_keys>(&field)) {
      out += "apk.";
      // Keys are joined with "+". An empty list leaves "apk." with nothing after it, unlike an
      // empty nonce, which is shown as "nonce.-".
      for (std::size_t i = 0; i < f->data.size(); ++i)
        out += (i ? "+" : "") + lattis::hex::encode_string(f->data[i].data, 32);
    } else if (const auto* f = std::get_if<tx_extra_mysterious_minergate>(&field)) {
      out += "mg." + hex_or_dash(f->data);
    }
  }
  return out;
}

std::string parsed(const bytes_t& extra) {
  std::vector<tx_extra_field> fields;
  const bool ok = parse_tx_extra(extra, fields);
  // The fields are shown after a failure too, so a case can state what was read before the damage:
  // "fail:pk.aa..." means one good key and then a refusal.
  return (ok ? "ok:" : "fail:") + show(fields);
}

bytes_t written(const std::vector<tx_extra_field>& fields) {
  std::ostringstream stream;
  binary_archive<true> ar(stream);
  // EXPECT is used because ASSERT returns without a value and so does not compile in a function
  // that returns one.
  for (const tx_extra_field& field : fields) EXPECT_TRUE(write_tx_extra_field(ar, field));
  const std::string text = stream.str();
  return bytes_t(text.begin(), text.end());
}

// Hand-built extras: every field kind, every refusal of the reader.
struct parse_case {
  const char* what;
  // Hex of the whole extra, tags included. 01 is followed by a bare 32-byte key, 02 and de by a
  // byte length, 03 by the length of depth and root together, and 04 by a count of keys. 00 starts
  // padding that must run to the end.
  std::string extra;
  std::string expected;  // parse result in the notation of show()
};

// Built once, on the first call, and shared by the parsing test and the round-trip test, so a new
// case is checked both ways.
const std::vector<parse_case>& parse_cases() {
  // Lengths, counts and depths are varints, seven bits a byte, lowest group first: ff01 is 127 +
  // 128 = 255 and 8002 is 2 * 128 = 256. A merge-mining body of 0x21 = 33 bytes is a one-byte
  // depth and a 32-byte root; 0x22 leaves room for a two-byte depth. Nine ff bytes and 01 make
  // 2^64 - 1, and 02 in the last place goes past 64 bits. A count of 2^60 keys times 32 bytes is
  // 2^65, which would wrap to 0 in a 64-bit size check. Padding sizes include the tag byte.
  static const std::vector<parse_case> cases = {
      {"empty", "", "ok:"},
      {"pub key", "01" + KEY_A, "ok:pk." + KEY_A},
      {"pub key with 31 bytes", "01" + repeat("aa", 31), "fail:"},
      {"tag alone", "01", "fail:"},
      {"two pub keys", "01" + KEY_A + "01" + KEY_B, "ok:pk." + KEY_A + ",pk." + KEY_B},
      {"padding tag alone", "00", "ok:pad.1"},
      {"padding of 255", "00" + repeat("00", 254), "ok:pad.255"},
      {"padding of 256", "00" + repeat("00", 255), "fail:"},
      {"nonzero byte in padding", "000001", "fail:"},
      {"padding before a field", "00" + std::string("01") + KEY_A, "fail:"},
      {"pub key then padding", "01" + KEY_A + "0000", "ok:pk." + KEY_A + ",pad.2"},
      {"pub key then unknown tag", "01" + KEY_A + "05", "fail:pk." + KEY_A},
      {"empty nonce", "0200", "ok:nonce.-"},
      {"nonce", "0203616263", "ok:nonce.616263"},
      {"nonce of 255", "02ff01" + repeat("11", 255), "ok:nonce." + repeat("11", 255)},
      {"nonce of 256", "028002" + repeat("11", 256), "fail:"},
      {"nonce shorter than its length", "020561", "fail:"},
      {"nonce length with an empty last group", "028000", "fail:"},
      {"nonce length cut after a continuation byte", "0285", "fail:"},
      {"merge-mining tag", "032105" + ROOT, "ok:mm.5." + ROOT},
      {"merge-mining tag with a two-byte depth", "03228001" + ROOT, "ok:mm.128." + ROOT},
      {"merge-mining tag, root of 31", "032005" + repeat("cc", 31), "fail:"},
      {"merge-mining tag, root of 33", "032205" + ROOT + "cc", "fail:"},
      {"merge-mining tag, body longer than extra", "034005" + ROOT, "fail:"},
      {"merge-mining tag, depth over 64 bits", "032aFFFFFFFFFFFFFFFFFF02" + ROOT, "fail:"},
      {"merge-mining tag, largest depth", "032aFFFFFFFFFFFFFFFFFF01" + ROOT, "ok:mm.18446744073709551615." + ROOT},
      {"merge-mining tag, empty body", "0300", "fail:"},
      {"merge-mining tag, depth with an empty last group", "03228000" + ROOT, "fail:"},
      {"no additional keys", "0400", "ok:apk."},
      {"two additional keys", "0402" + KEY_A + KEY_B, "ok:apk." + KEY_A + "+" + KEY_B},
      {"additional keys cut short", "0402" + KEY_A + repeat("bb", 31), "fail:"},
      {"additional key count of 2^60", "048080808080808080" + std::string("10") + KEY_A, "fail:"},
      {"minergate", "de0461626364", "ok:mg.61626364"},
      {"empty minergate", "de00", "ok:mg.-"},
      {"long minergate", "de8003" + repeat("01", 384), "ok:mg." + repeat("01", 384)},
      {"minergate cut short", "de0461", "fail:"},
      {"unknown tag 05", "05", "fail:"},
      {"unknown tag dd", "dd00", "fail:"},
      {"unknown tag ff", "ff", "fail:"},
      {"every kind, then padding",
       "01" + KEY_A + "0400" + "0201ab" + "032101" + ROOT + "de0100" + "000000",
       "ok:pk." + KEY_A + ",apk.,nonce.ab,mm.1." + ROOT + ",mg.00,pad.3"},
      {"good fields, then a bad nonce", "0201ab" + std::string("01") + KEY_A + "0209",
       "fail:nonce.ab,pk." + KEY_A},
  };
  return cases;
}

TEST(TxExtra, ParsesHandBuiltExtras) {
  for (const parse_case& c : parse_cases()) EXPECT_EQ(parsed(from_hex(c.extra)), c.expected) << c.what;
}

// Every extra the reader accepts is written back byte for byte: each field has
// one layout and the varints underneath have one encoding.
TEST(TxExtra, WritingWhatWasReadGivesTheSameBytes) {
  for (const parse_case& c : parse_cases()) {
    const bytes_t extra = from_hex(c.extra);
    std::vector<tx_extra_field> fields;
    // A refused extra cannot be rebuilt from the fields read before the damage. Accepted extras
    // whose last varint is cut off do not round-trip either; they have their own test below and
    // must stay out of this table.
    if (!parse_tx_extra(extra, fields)) continue;
    EXPECT_EQ(test_support::hex(written(fields)), test_support::hex(extra)) << c.what;
  }
}

// Compares one line of tests/models/tx_extra_oracle.py with what our code
// makes of the same extra; answers whether the model read it completely.
bool expect_agrees_with_model(const std::string& line) {
  std::istringstream columns(line);
  std::string extra_hex, parse, strict, partial, without_nonce, pub_key;
  // Columns are split at white space, so an empty value has to be printed as "-"; a blank one
  // would shift the columns after it.
  columns >> extra_hex >> parse >> strict >> partial >> without_nonce >> pub_key;
  const bytes_t extra = extra_hex == "-" ? bytes_t{} : from_hex(extra_hex);

  EXPECT_EQ(parsed(extra), parse) << extra_hex;
  bytes_t sorted;
  EXPECT_EQ(sort_tx_extra(extra, sorted, false) ? hex_or_dash(sorted) : "fail", strict) << extra_hex;
  EXPECT_EQ(sort_tx_extra(extra, sorted, true) ? hex_or_dash(sorted) : "fail", partial) << extra_hex;
  // Removal edits its argument in place, so it works on a copy and the key lookup below still sees
  // the whole extra.
  bytes_t removed = extra;
  EXPECT_EQ(remove_field_from_tx_extra(removed, typeid(tx_extra_nonce)) ? hex_or_dash(removed) : "fail",
            without_nonce)
      << extra_hex;
  const crypto::public_key key = get_tx_pub_key_from_extra(extra);
  EXPECT_EQ(lattis::hex::encode_string(key.data, 32), pub_key) << extra_hex;
  // True when the model's parse column starts with "ok:". This is the model's verdict, not ours,
  // and lets the random test count complete extras.
  return parse.rfind("ok:", 0) == 0;
}

// A varint cut off by the end of the input reads as the groups before the
// cut, and every node accepts it: at the very end of extra that makes a
// field whose rewrite is the canonical form, here one byte 00 in place of 80.
TEST(TxExtra, VarintCutAtTheEndReadsAsTheGroupsBeforeIt) {
  // In 0480 the byte 80 holds the value 0 and announces another group that never comes, so the
  // count is 0 and the rewrite is 0400. This differs from 028000 in the table above, where the
  // empty last group is present and refused.
  const struct {
    std::string extra, fields, rewritten;
  } cases[] = {
      {"0480", "ok:apk.", "0400"},
      {"0280", "ok:nonce.-", "0200"},
      {"de80", "ok:mg.-", "de00"},
      {"0281", "fail:", ""},  // length 1 with no byte left for it
      {"0380", "fail:", ""},  // an empty body holds no depth
  };
  std::string given;
  for (const auto& c : cases) {
    const bytes_t extra = from_hex(c.extra);
    EXPECT_EQ(parsed(extra), c.fields) << c.extra;
    std::vector<tx_extra_field> fields;
    if (parse_tx_extra(extra, fields)) {
      EXPECT_EQ(test_support::hex(written(fields)), c.rewritten) << c.extra;
    }
    given += " " + c.extra;
  }
  // Every node reads these the same way: the model, written from the field
  // layouts, must agree on the parse, the sorts, the removal and the key.
  const auto lines = test_support::run_python_script("tx_extra_oracle.py", test_support::words("--given" + given));
  // Stops here if a line is missing, since the loop below would otherwise pass over the absent
  // cases without a word.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (const std::string& line : lines) expect_agrees_with_model(line);
}

TEST(TxExtra, WriterRefusesOversizedFields) {
  struct write_case {
    const char* what;
    tx_extra_field field;
    bool ok;
    std::string bytes;  // what the stream holds afterwards when ok
  };
  // The tag byte counts as the first byte of padding, so sizes 0 and 1 both write a single 00, and
  // size 255 writes 255 bytes in all. The merge-mining body is 10 depth bytes and 32 root bytes,
  // 42 or 2a.
  const write_case cases[] = {
      {"padding of size 0", tx_extra_padding{0}, true, "00"},
      {"padding of size 1", tx_extra_padding{1}, true, "00"},
      {"padding of size 2", tx_extra_padding{2}, true, "0000"},
      {"padding of size 255", tx_extra_padding{255}, true, "00" + repeat("00", 254)},
      {"padding of size 256", tx_extra_padding{256}, false, ""},
      {"nonce of 255", tx_extra_nonce{std::string(255, 'x')}, true, "02ff01" + repeat("78", 255)},
      {"nonce of 256", tx_extra_nonce{std::string(256, 'x')}, false, ""},
      {"merge-mining tag of depth 2^64-1",
       tx_extra_merge_mining_tag{~std::uint64_t{0}, crypto::hash{}}, true,
       "032a" + repeat("ff", 9) + "01" + repeat("00", 32)},
  };
  for (const write_case& c : cases) {
    std::ostringstream stream;
    binary_archive<true> ar(stream);
    EXPECT_EQ(write_tx_extra_field(ar, c.field), c.ok) << c.what;
    // A refusal must also leave the archive bad, so that code which looks only at the stream
    // notices it. This is why each case gets a stream of its own.
    EXPECT_EQ(ar.good(), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(test_support::hex(stream.str()), c.bytes) << c.what;
    }
  }
}

TEST(TxExtra, PartialParseKeepsTheKeysBeforeTheBadField) {
  const bytes_t extra = from_hex("01" + KEY_A + "05");
  EXPECT_EQ(parsed(extra), "fail:pk." + KEY_A);
  EXPECT_EQ(get_tx_pub_key_from_extra(extra), key_of(KEY_A));

  // Two key lists and then an unknown tag. Only the first list is returned, and the bad end does
  // not hide it.
  const bytes_t with_keys = from_hex("0402" + KEY_A + KEY_B + "0401" + KEY_A + "ff");
  const std::vector<crypto::public_key> expected = {key_of(KEY_A), key_of(KEY_B)};
  EXPECT_EQ(get_additional_tx_pub_keys_from_extra(with_keys), expected);
}

TEST(TxExtra, GettersCountFieldsOfOneType) {
  const bytes_t extra = from_hex("01" + KEY_A + "0200" + "01" + KEY_B);
  EXPECT_EQ(get_tx_pub_key_from_extra(extra, 0), key_of(KEY_A));
  // The index counts public key fields only: KEY_B is the third field of the extra but has index
  // 1. Past the last one the getter returns a zeroed key, the same as for an empty extra.
  EXPECT_EQ(get_tx_pub_key_from_extra(extra, 1), key_of(KEY_B));
  EXPECT_EQ(get_tx_pub_key_from_extra(extra, 2), crypto::public_key{});
  EXPECT_EQ(get_tx_pub_key_from_extra(bytes_t{}), crypto::public_key{});
  EXPECT_TRUE(get_additional_tx_pub_keys_from_extra(extra).empty());

  std::vector<tx_extra_field> fields;
  ASSERT_TRUE(parse_tx_extra(from_hex("0201aa" + std::string("01") + KEY_A + "0201bb"), fields));
  tx_extra_nonce nonce;
  ASSERT_TRUE(find_tx_extra_field_by_type(fields, nonce, 1));
  EXPECT_EQ(test_support::hex(nonce.nonce), "bb");
  EXPECT_FALSE(find_tx_extra_field_by_type(fields, nonce, 2));
  tx_extra_merge_mining_tag tag;
  EXPECT_FALSE(find_tx_extra_field_by_type(fields, tag));
}

TEST(TxExtra, AppendersWriteOneFieldAfterWhatIsThere) {
  // Starts with a field that sorting would move towards the end, which shows that the appenders
  // add at the end and do not sort.
  bytes_t extra = from_hex("de00");
  ASSERT_TRUE(add_tx_pub_key_to_extra(extra, key_of(KEY_A)));
  ASSERT_TRUE(add_additional_tx_pub_keys_to_extra(extra, {key_of(KEY_B)}));
  ASSERT_TRUE(add_extra_nonce_to_tx_extra(extra, "ab"));
  crypto::hash root;
  ASSERT_TRUE(lattis::hex::decode_to_buffer(root.data, 32, ROOT.data(), ROOT.size()));
  ASSERT_TRUE(add_mm_merkle_root_to_tx_extra(extra, root, 31));
  EXPECT_EQ(test_support::hex(extra), "de00" + std::string("01") + KEY_A + "0401" + KEY_B + "02026162" + "03211f" + ROOT);
  EXPECT_EQ(parsed(extra), "ok:mg.-,pk." + KEY_A + ",apk." + KEY_B + ",nonce.6162,mm.31." + ROOT);
}

// The transaction forms work on the transaction's own extra.
TEST(TxExtra, TransactionFormsUseTheirExtra) {
  transaction tx;
  tx.extra = from_hex("0201ab");
  ASSERT_TRUE(add_tx_pub_key_to_extra(tx, key_of(KEY_A)));
  ASSERT_TRUE(add_additional_tx_pub_keys_to_extra(tx.extra, {key_of(KEY_B), key_of(KEY_A)}));
  EXPECT_EQ(test_support::hex(tx.extra), "0201ab01" + KEY_A + "0402" + KEY_B + KEY_A);

  const transaction& read_only = tx;
  const transaction_prefix& prefix = tx;
  EXPECT_EQ(get_tx_pub_key_from_extra(read_only), key_of(KEY_A));
  // Index 1 finds nothing although KEY_A also stands in the additional keys: those are a field of
  // another type and are not counted.
  EXPECT_EQ(get_tx_pub_key_from_extra(prefix, 1), crypto::public_key{});
  const std::vector<crypto::public_key> expected = {key_of(KEY_B), key_of(KEY_A)};
  EXPECT_EQ(get_additional_tx_pub_keys_from_extra(prefix), expected);
}

TEST(TxExtra, AppendersRefuseOversizedInputAndChangeNothing) {
  test_support::log_capture log;
  const bytes_t start = from_hex("0200");

  bytes_t extra = start;
  EXPECT_FALSE(add_extra_nonce_to_tx_extra(extra, std::string(256, 'n')));
  EXPECT_EQ(extra, start);
  EXPECT_TRUE(log.contains("extra nonce could be 255 bytes max"));

  ASSERT_TRUE(add_extra_nonce_to_tx_extra(extra, std::string(255, 'n')));
  // One tag byte, two length bytes (255 needs two varint groups) and 255 bytes of nonce make 258.
  EXPECT_EQ(extra.size(), start.size() + 258);
  EXPECT_EQ(test_support::hex(bytes_t(extra.begin() + 2, extra.begin() + 5)), "02ff01");
  // 127 is the largest length that fits in one varint byte, so this field takes 1 + 1 + 127 = 129
  // bytes.
  ASSERT_TRUE(add_extra_nonce_to_tx_extra(extra, std::string(127, 'n')));
  EXPECT_EQ(extra.size(), start.size() + 258 + 129);

  extra = start;
  EXPECT_FALSE(add_mm_merkle_root_to_tx_extra(extra, crypto::hash{}, 32));
  // The largest 64-bit depth must be refused as well; adding to it before the comparison would
  // wrap it to a small number.
  EXPECT_FALSE(add_mm_merkle_root_to_tx_extra(extra, crypto::hash{}, ~std::uint64_t{0}));
  EXPECT_EQ(extra, start);
  EXPECT_TRUE(log.contains("merge mining merkle tree depth should be less than 32"));
  ASSERT_TRUE(add_mm_merkle_root_to_tx_extra(extra, crypto::hash{}, 0));
  // Tag, body length and depth take one byte each and the root 32, which makes 35.
  EXPECT_EQ(extra.size(), start.size() + 35);
}

struct sort_case {
  const char* what;
  std::string extra;
  bool allow_partial;
  bool ok;
  std::string sorted;
};

TEST(TxExtra, SortPutsFieldsInTheFixedOrder) {
  // The fixed order is public keys, additional keys, nonces, merge-mining tag, minergate, padding.
  // Padding has to stay last, because the reader takes everything after its tag as padding and
  // refuses a nonzero byte there.
  const std::string pk_a = "01" + KEY_A, pk_b = "01" + KEY_B, nonce = "0201ab", nonce2 = "0201cd";
  const std::string apk = "0401" + KEY_B, mm = "032102" + ROOT, mg = "de0101", pad = "0000";
  // With allow_partial, the fields before the damage are sorted and the rest is kept as raw bytes
  // behind them: 0209ab promises nine bytes but has one, so it stays at the end. If the first
  // field is damaged, nothing is moved. Without the flag the same damage makes the sort fail.
  const sort_case cases[] = {
      {"empty", "", false, true, ""},
      {"nonce, pub key, padding", nonce + pk_a + pad, false, true, pk_a + nonce + pad},
      {"every kind reversed", mg + mm + nonce + apk + pk_a + pad, false, true, pk_a + apk + nonce + mm + mg + pad},
      {"fields of one type keep their order", nonce2 + pk_b + nonce + pk_a, false, true, pk_b + pk_a + nonce2 + nonce},
      {"already sorted", pk_a + apk + nonce, false, true, pk_a + apk + nonce},
      {"damaged last field", nonce + pk_a + "0209ab", false, false, ""},
      {"damaged last field, partial", nonce + pk_a + "0209ab", true, true, pk_a + nonce + "0209ab"},
      {"damaged first field, partial", "05" + nonce, true, true, "05" + nonce},
      {"nonce of 256, partial", pk_a + "028002" + repeat("00", 256), true, true, pk_a + "028002" + repeat("00", 256)},
  };
  for (const sort_case& c : cases) {
    bytes_t sorted = from_hex("ee");  // a failed sort leaves it as it was
    EXPECT_EQ(sort_tx_extra(from_hex(c.extra), sorted, c.allow_partial), c.ok) << c.what;
    EXPECT_EQ(hex_or_dash(sorted), c.ok ? hex_or_dash(from_hex(c.sorted)) : "ee") << c.what;
  }
}

TEST(TxExtra, RemovalRewritesTheOtherFields) {
  struct remove_case {
    const char* what;
    std::string extra;
    // A reference, because std::type_info cannot be copied; the objects typeid names live until
    // the program ends.
    const std::type_info& type;
    bool ok;
    std::string after;
  };
  const std::string pk = "01" + KEY_A, nonce = "0201ab", apk = "0401" + KEY_B;
  // Removal takes out all fields of the type, not just the first, and an absent type still counts
  // as success. It needs a complete parse: on damaged extra it returns false and leaves the bytes
  // as they were.
  const remove_case cases[] = {
      {"nonce from pub key, nonce, additional keys", pk + nonce + apk, typeid(tx_extra_nonce), true, pk + apk},
      {"every pub key", pk + nonce + pk, typeid(tx_extra_pub_key), true, nonce},
      {"absent type", pk + nonce + apk, typeid(tx_extra_merge_mining_tag), true, pk + nonce + apk},
      {"padding", pk + "000000", typeid(tx_extra_padding), true, pk},
      {"everything", nonce + nonce, typeid(tx_extra_nonce), true, ""},
      {"empty extra", "", typeid(tx_extra_nonce), true, ""},
      {"damaged extra", pk + nonce + "02", typeid(tx_extra_nonce), false, pk + nonce + "02"},
  };
  for (const remove_case& c : cases) {
    bytes_t extra = from_hex(c.extra);
    EXPECT_EQ(remove_field_from_tx_extra(extra, c.type), c.ok) << c.what;
    EXPECT_EQ(hex_or_dash(extra), hex_or_dash(from_hex(c.after))) << c.what;
  }
}

TEST(TxExtra, PickWritesOneTypeAndTakesItOut) {
  std::vector<tx_extra_field> fields;
  ASSERT_TRUE(parse_tx_extra(from_hex("0201ab" + std::string("01") + KEY_A + "0201cd"), fields));
  std::ostringstream stream;
  binary_archive<true> ar(stream);
  // Both nonces are written in their old order and leave the vector, though a key stood between
  // them. What remains in the vector is what later picks can write.
  ASSERT_TRUE(pick<tx_extra_nonce>(ar, fields, TX_EXTRA_NONCE));
  EXPECT_EQ(test_support::hex(stream.str()), "0201ab0201cd");
  EXPECT_EQ(show(fields), "pk." + KEY_A);
  EXPECT_FALSE(pick<tx_extra_pub_key>(ar, fields, TX_EXTRA_NONCE));  // a tag of another type
}

TEST(TxExtra, FailuresAreLoggedWithBoundedHex) {
  test_support::log_capture log;
  std::vector<tx_extra_field> fields;
  EXPECT_FALSE(parse_tx_extra(from_hex("01" + KEY_A + "05"), fields));
  EXPECT_TRUE(log.contains("failed to deserialize extra field. extra = 01" + KEY_A + "05"));

  // Extras come from peers: a long one shows only its first 256 bytes.
  log.clear();
  // 8140 is 1 + 64 * 128 = 8193, but only 8191 + 1 = 8192 bytes follow, so the field is one byte
  // short and the reader refuses it.
  const bytes_t long_extra = from_hex("de8140" + repeat("61", 8191) + "77");
  EXPECT_FALSE(parse_tx_extra(long_extra, fields));
  // The tag and the two length bytes use 3 of the 256 bytes shown, which leaves 253 bytes of 61.
  EXPECT_TRUE(log.contains("failed to deserialize extra field. extra = de8140" + repeat("61", 253) + "..."));
  EXPECT_FALSE(log.contains(repeat("61", 254)));

  log.clear();
  bytes_t sorted;
  // With the last argument left out the sort is strict: damage at the first field makes it fail,
  // where a partial sort would keep the bytes.
  EXPECT_FALSE(sort_tx_extra(from_hex("05"), sorted));
  EXPECT_TRUE(log.contains("failed to deserialize extra field. extra = 05"));
}

// A model written separately from the field layouts, on random extras of
// every kind, well-formed and damaged.
TEST(TxExtra, AgreesWithTheIndependentModel) {
  const std::uint64_t seed = test_support::test_seed("TxExtra.AgreesWithTheIndependentModel");
  // The seed is reduced to keep the script's argument small. A failing extra is printed in hex by
  // the comparison, so it can be added to the fixed cases.
  const auto lines = test_support::run_python_script("tx_extra_oracle.py", {std::to_string(seed % 1000000007), "3000"});
  ASSERT_EQ(lines.size(), 3000u);
  std::size_t complete = 0;
  for (const std::string& line : lines)
    if (expect_agrees_with_model(line)) ++complete;
  // The generator must exercise both sides of the reader.
  EXPECT_GT(complete, lines.size() / 5);
  // With 3000 lines, more than 600 and fewer than 2400 must be complete. Multiplying before
  // dividing keeps the upper bound exact; 4 / 5 on its own would be 0 in integers.
  EXPECT_LT(complete, lines.size() * 4 / 5);
}

}  // namespace
