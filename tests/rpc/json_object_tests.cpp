// The JSON value primitives and the member rule: what each reader accepts, the
// exact error texts of what it refuses, what a failed read leaves behind, and
// the writers' exact text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "rpc/json_object.h"
#include "rpc/json_test_text.h"

namespace {

using namespace nodara::json;
using namespace json_test;

// This is also the text BAD_INPUT carries, as ErrorMessages below checks, so each row that expects
// BAD expects a BAD_INPUT.
const std::string BAD = "An item failed to convert from json object to native object";
const std::string ok = "";

// Despite the name, a row may also hold a text that must be accepted; such rows put ok in error.
// Keeping both sides of a limit in one table, as with 255 and 256, pins the limit exactly.
struct refusal {
  std::string text;
  std::string error;
};

// T cannot be deduced from the rows, so each call names it. EXPECT_EQ lets the later rows run
// after a mismatch, and the streamed text tells which row failed.
template <typename T>
void check_refusals(const std::vector<refusal>& rows) {
  for (const refusal& row : rows) EXPECT_EQ(row.error, read_error<T>(row.text)) << row.text;
}

TEST(JsonPrimitives, ErrorMessages) {
  EXPECT_STREQ("Json value has incorrect type, expected: json array", WRONG_TYPE("json array").what());
  EXPECT_STREQ("Key \"height\" missing from object.", MISSING_KEY("height").what());
  EXPECT_STREQ(BAD.c_str(), BAD_INPUT().what());
  EXPECT_STREQ("Failed to parse the json request", PARSE_FAIL().what());
  // One base catches them all, and that base is a std::exception.
  try {
    // Catching by reference keeps the thrown object whole, so what() still gives the text with the
    // key; a copy into the base would lose it.
    throw MISSING_KEY("ip");
  } catch (const std::exception& e) {
    EXPECT_STREQ("Key \"ip\" missing from object.", e.what());
  }
}

TEST(JsonPrimitives, IntegerReadersRefuseOutOfRangeAndNonIntegral) {
  // Two different refusals meet here. 256 and 4294967295 still fit 32 bits and are refused while
  // narrowing, as an overflow; 4294967296 does not fit and is refused as the wrong type. A
  // negative number is a wrong type for an unsigned target, not an underflow, and 1.0 is refused
  // although its value is whole.
  check_refusals<std::uint8_t>({{"0", ok}, {"255", ok}, {"256", wrong("numeric overflow")},
                                {"4294967295", wrong("numeric overflow")}, {"-1", wrong("unsigned integer")},
                                {"4294967296", wrong("unsigned integer")}, {"1.0", wrong("unsigned integer")},
                                {"\"5\"", wrong("unsigned integer")}, {"null", wrong("unsigned integer")}});
  // The signed readers split the same way: -129 fits an int and underflows, while -2147483649 is
  // no longer an int at all. The exponent makes RapidJSON hold 1e1 as a double, so it is refused
  // although it equals ten.
  check_refusals<std::int8_t>({{"-128", ok}, {"127", ok}, {"-129", wrong("numeric underflow")},
                               {"128", wrong("numeric overflow")}, {"2147483648", wrong("integer")},
                               {"-2147483649", wrong("integer")}, {"1e1", wrong("integer")}});
  // In C++ char is a type distinct from both signed char and unsigned char, so it needs its own
  // check. The limits expected here are the signed ones, -128 to 127.
  check_refusals<char>({{"-128", ok}, {"128", wrong("numeric overflow")}, {"-129", wrong("numeric underflow")}});
  check_refusals<std::uint16_t>({{"65535", ok}, {"65536", wrong("numeric overflow")}, {"-1", wrong("unsigned integer")}});
  check_refusals<std::int16_t>({{"-32768", ok}, {"32767", ok}, {"-32769", wrong("numeric underflow")},
                                {"32768", wrong("numeric overflow")}, {"true", wrong("integer")}});
  check_refusals<unsigned>({{"4294967295", ok}, {"4294967296", wrong("unsigned integer")}, {"-1", wrong("unsigned integer")}});
  check_refusals<int>({{"-2147483648", ok}, {"2147483647", ok}, {"2147483648", wrong("integer")}, {"0.5", wrong("integer")}});
  // At 64 bits there is no wider integer to narrow from, so one past the maximum is a wrong type
  // and not an overflow: RapidJSON keeps 18446744073709551616 as a double.
  check_refusals<std::uint64_t>({{"18446744073709551615", ok}, {"-1", wrong("unsigned integer")},
                                 {"1.5", wrong("unsigned integer")}, {"1e3", wrong("unsigned integer")},
                                 {"18446744073709551616", wrong("unsigned integer")}, {"null", wrong("unsigned integer")}});
  // Where uint64_t is unsigned long, unsigned long long is another type of the same width, so both
  // are read here. The same holds for long long below.
  check_refusals<unsigned long long>({{"18446744073709551615", ok}, {"-1", wrong("unsigned integer")}});
  check_refusals<std::int64_t>({{"-9223372036854775808", ok}, {"9223372036854775807", ok},
                                {"9223372036854775808", wrong("integer")}, {"\"1\"", wrong("integer")}});
  check_refusals<long long>({{"-9223372036854775808", ok}, {"9223372036854775808", wrong("integer")}});
  // There is no conversion from numbers or text: 0, 1 and "true" are all refused.
  check_refusals<bool>({{"true", ok}, {"false", ok}, {"0", wrong("boolean")}, {"1", wrong("boolean")},
                        {"\"true\"", wrong("boolean")}, {"null", wrong("boolean")}});
}

TEST(JsonPrimitives, IntegerReadersStoreTheValue) {
  // Each element is a limit of the type it is read into, so a store that cut bits or mixed up the
  // sign would change the value compared below.
  rapidjson::Document doc = parse("[255,-128,65535,-32768,4294967295,-2147483648,18446744073709551615,-9223372036854775808]");
  std::uint8_t u8 = 0;
  std::int8_t i8 = 0;
  std::uint16_t u16 = 0;
  std::int16_t i16 = 0;
  unsigned u32 = 0;
  int i32 = 0;
  std::uint64_t u64 = 0;
  std::int64_t i64 = 0;
  fromJsonValue(doc[0], u8);
  fromJsonValue(doc[1], i8);
  fromJsonValue(doc[2], u16);
  fromJsonValue(doc[3], i16);
  fromJsonValue(doc[4], u32);
  fromJsonValue(doc[5], i32);
  fromJsonValue(doc[6], u64);
  fromJsonValue(doc[7], i64);
  EXPECT_EQ(255, u8);
  EXPECT_EQ(-128, i8);
  EXPECT_EQ(65535, u16);
  EXPECT_EQ(-32768, i16);
  EXPECT_EQ(4294967295u, u32);
  EXPECT_EQ(INT32_MIN, i32);
  EXPECT_EQ(UINT64_MAX, u64);
  EXPECT_EQ(INT64_MIN, i64);
}

TEST(JsonPrimitives, WritersAreCompactDecimal) {
  EXPECT_EQ("true", write(true));
  EXPECT_EQ("-5", write(-5));
  // On the usual platforms the 8-bit integers are character types, so this and the next line check
  // that they come out as numbers and not as characters.
  EXPECT_EQ("255", write(std::uint8_t{255}));
  EXPECT_EQ("-128", write(std::int8_t{-128}));
  EXPECT_EQ("4294967295", write(4294967295u));
  EXPECT_EQ("18446744073709551615", write(UINT64_MAX));
  EXPECT_EQ("-9223372036854775808", write(INT64_MIN));
  EXPECT_EQ("[1,2,3]", write(std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ("[]", write(std::vector<std::uint64_t>{}));
}

TEST(JsonPrimitives, TextIsWrittenWithTheEscapesOnlyAndReadUpToNul) {
  EXPECT_EQ("\"\\u0001\"", write(std::string("\x01")));
  EXPECT_EQ("\"\\b\\t\\n\\f\\r\\u001F\"", write(std::string("\b\t\n\f\r\x1f")));
  // The quote and the backslash are escaped, the slash is not.
  EXPECT_EQ("\"a\\\"b\\\\c/\"", write(std::string("a\"b\\c/")));
  EXPECT_EQ("\"\xc3\x7f\xff\"", write(std::string("\xc3\x7f\xff")));  // bytes above 0x7F are copied
  // The length 3 is needed because building the string from the literal alone would stop at the
  // NUL and hold just "a".
  EXPECT_EQ(std::string("\"a\\u0000b\""), write(std::string("a\0b", 3)));

  rapidjson::Document doc = parse("[\"ab\\u0000cd\", 5]");
  std::string text = "before";
  fromJsonValue(doc[0], text);
  EXPECT_EQ("ab", text);
  EXPECT_EQ(wrong("string"), read_error<std::string>("5"));
  EXPECT_EQ(wrong("string"), read_error<std::string>("null"));
}

TEST(JsonPrimitives, ByteStrings) {
  // A vector of bytes travels as one hex string, unlike the vector of 64-bit numbers above, which
  // travels as an array. Hence "[]" is a wrong type below and "" is the empty vector.
  EXPECT_EQ("\"01ab\"", write(std::vector<std::uint8_t>{0x01, 0xab}));
  EXPECT_EQ("\"\"", write(std::vector<std::uint8_t>{}));
  check_refusals<std::vector<std::uint8_t>>({{"\"\"", ok}, {"\"01AB\"", ok}, {"\"abc\"", BAD}, {"\"0g\"", BAD},
                                             {"[]", wrong("string")}, {"null", wrong("string")}});
  // A failed read leaves the vector resized to half the text.
  rapidjson::Document doc = parse("[\"abcde\", \"01AB\"]");
  // Ten bytes at the start make the resize visible: "abcde" has five digits, 5 / 2 gives 2, and
  // the vector holds 2 bytes even though the read throws. The next read into the same vector works
  // as usual.
  std::vector<std::uint8_t> bytes(10, 7);
  EXPECT_THROW(fromJsonValue(doc[0], bytes), BAD_INPUT);
  EXPECT_EQ(2u, bytes.size());
  fromJsonValue(doc[1], bytes);
  EXPECT_EQ((std::vector<std::uint8_t>{0x01, 0xab}), bytes);
}

TEST(JsonPrimitives, FixedSizeValues) {
  // 64 digits make the 32 bytes of a hash. Upper case is accepted on reading, and writing gives
  // lower case.
  const std::string upper(64, 'A');
  const std::string lower(64, 'a');
  crypto::hash h{};
  rapidjson::Document doc = parse("[\"" + upper + "\"]");
  fromJsonValue(doc[0], h);
  EXPECT_EQ("\"" + lower + "\"", write(h));
  // Length and digits are refused with the same text: 62 and 66 digits are even but the wrong
  // size, 63 is odd, and 63 zeros with a "g" has the right length but a bad digit.
  check_refusals<crypto::hash>({{"\"" + std::string(62, '0') + "\"", BAD},
                                {"\"" + std::string(66, '0') + "\"", BAD},
                                {"\"" + std::string(63, '0') + "g\"", BAD},
                                {"\"" + std::string(63, '0') + "\"", BAD},
                                {"12", wrong("string")},
                                {"null", wrong("string")}});
  // A signature is 64 bytes, so it takes 128 digits; the 64 digits that suit a hash are refused.
  check_refusals<crypto::signature>({{"\"" + std::string(128, 'f') + "\"", ok}, {"\"" + lower + "\"", BAD}});
  crypto::view_tag tag{10};
  EXPECT_EQ("\"0a\"", write(tag));
  check_refusals<crypto::view_tag>({{"\"7F\"", ok}, {"\"7f0\"", BAD}, {"\"7\"", BAD}, {"\"\"", BAD}});
  // A bad digit ends the decoding: the bytes before it are already stored.
  doc = parse("[\"0102" + std::string(58, '0') + "zz\"]");
  crypto::hash partial;
  // The text has the full 4 + 58 + 2 = 64 digits, so the failure comes from "zz" and not from the
  // length. The 0xee fill shows that the 0x01 and 0x02 found afterwards were stored by the failed
  // read.
  std::memset(&partial, 0xee, sizeof(partial));
  EXPECT_THROW(fromJsonValue(doc[0], partial), BAD_INPUT);
  EXPECT_EQ(0x01, partial.data[0]);
  EXPECT_EQ(0x02, partial.data[1]);
}

// A record reader of two members, as every record reader uses the rule.
struct pair_record {
  std::uint64_t first = 0;
  std::string second;
};

// The kind is checked first, so an array or null is reported as not being an object and not as
// lacking "first". Each member is stored before the next is looked up, so a failure at "second"
// leaves the new "first" in the record.
void read_pair(const rapidjson::Value& value, pair_record& record) {
  require_object(value);
  read_member(value, "first", record.first);
  read_member(value, "second", record.second);
}

// The record belongs to the caller, who can then see what a failed read left in it. Wrapping the
// text in an array lets a row hold any JSON value, including null. An exception that is not a
// JSON_ERROR passes through and fails the test.
std::string read_pair_error(const std::string& text, pair_record& record) {
  rapidjson::Document doc = parse("[" + text + "]");
  try {
    read_pair(doc[0], record);
  } catch (const JSON_ERROR& e) {
    return e.what();
  }
  return "";
}

TEST(JsonPrimitives, MemberRule) {
  struct row {
    std::string text;
    std::string error;
    std::uint64_t first;  // what the record holds afterwards
    std::string second;
  };
  const std::vector<row> rows = {
      {R"({"first":1,"second":"a"})", ok, 1, "a"},
      {R"({"second":"a","x":null,"first":1})", ok, 1, "a"},                       // order and unknown members do not matter
      {R"({"first":1,"first":2,"second":"a","second":"b"})", ok, 1, "a"},         // the first occurrence wins
      {R"({"first":1})", "Key \"second\" missing from object.", 1, "old"},        // members before stay stored
      {R"({})", "Key \"first\" missing from object.", 9, "old"},                  // the first missing in the record's order
      {R"({"First":1,"second":"a"})", "Key \"first\" missing from object.", 9, "old"},  // case matters
      {R"({"first":null,"second":"a"})", wrong("unsigned integer"), 9, "old"},   // null is not missing
      {R"({"first":3,"second":null})", wrong("string"), 3, "old"},
      {R"([1,"a"])", wrong("json object"), 9, "old"},
      {R"(null)", wrong("json object"), 9, "old"},
  };
  for (const row& r : rows) {
    // Each row starts from a new record, and neither 9 nor "old" occurs in the texts, so finding
    // them afterwards proves that the member was not written.
    pair_record record{9, "old"};
    EXPECT_EQ(r.error, read_pair_error(r.text, record)) << r.text;
    EXPECT_EQ(r.first, record.first) << r.text;
    EXPECT_EQ(r.second, record.second) << r.text;
  }
}

TEST(JsonPrimitives, ArrayReader) {
  // An absent list is not an empty one: null and {} are refused, and just [] gives an empty
  // vector.
  check_refusals<std::vector<crypto::hash>>({{"[]", ok}, {"null", wrong("json array")}, {"{}", wrong("json array")},
                                             {"\"a\"", wrong("json array")}, {"5", wrong("json array")}});
  // An element's error comes through unchanged, with no mention of the array or of the position.
  check_refusals<std::vector<std::uint64_t>>({{"[18446744073709551615]", ok},
                                              {"[18446744073709551616]", wrong("unsigned integer")},
                                              {"[-1]", wrong("unsigned integer")}, {"[1.0]", wrong("unsigned integer")},
                                              {"[1e3]", wrong("unsigned integer")}});
  const std::string h1 = "\"" + std::string(64, '1') + "\"";
  // Reading replaces the content; a wrong kind leaves it untouched.
  std::vector<crypto::hash> hashes(10);
  // Four sources read into the same vector in turn: three hashes, null, one hash followed by a
  // number, and an empty array.
  rapidjson::Document doc = parse("[[" + h1 + "," + h1 + "," + h1 + "], null, [" + h1 + ", 12], []]");
  fromJsonValue(doc[0], hashes);
  EXPECT_EQ(3u, hashes.size());
  EXPECT_THROW(fromJsonValue(doc[1], hashes), WRONG_TYPE);
  EXPECT_EQ(3u, hashes.size());
  // A failing element stays, zeroed, after the elements read before it.
  EXPECT_THROW(fromJsonValue(doc[2], hashes), WRONG_TYPE);
  // ASSERT stops the test here, because the lines below would index past the end of a shorter
  // vector.
  ASSERT_EQ(2u, hashes.size());
  EXPECT_EQ(0x11, hashes[0].data[0]);
  EXPECT_EQ(crypto::hash{}, hashes[1]);
  fromJsonValue(doc[3], hashes);
  EXPECT_TRUE(hashes.empty());
}

TEST(JsonPrimitives, ArrayReaderReservesOnlyWhatTheBytesPay) {
  // Many empty objects where large records are expected: the reader may not
  // reserve a record for each before reading them.
  std::string text = "[";
  // Each further object costs three bytes, so the 200000 records asked for come from a text of
  // about 600 kB, far less than the records themselves would take.
  for (int i = 0; i < 200000; ++i) text += i ? ",{}" : "{}";
  text += "]";
  rapidjson::Document doc = parse(text);
  std::vector<nodara::transaction> txs;
  // The first {} already lacks a required member, so the read ends there and the capacity shows
  // what was set aside before any record was complete.
  EXPECT_THROW(fromJsonValue(doc, txs), MISSING_KEY);
  // The bound is on bytes, not on elements, and leaves room for one record beyond the budget.
  EXPECT_LE(txs.capacity() * sizeof(nodara::transaction), MAX_RESERVE_BYTES + sizeof(nodara::transaction));
  std::vector<std::uint64_t> numbers;
  rapidjson::Document small = parse("[1,2,3]");
  fromJsonValue(small, numbers);
  EXPECT_EQ(3u, numbers.capacity());  // a short array is still sized once, exactly
}

TEST(JsonPrimitives, ParsedValuesAreRewrittenUnchanged) {
  // RapidJSON keeps members in the order they were parsed, which is what makes an exact text
  // comparison possible. The escape, the negative number and the fraction must each come back in
  // the same form.
  const std::string text = R"({"a":[1,-2,"x\u0001"],"b":{"c":true,"d":null},"e":1.5})";
  rapidjson::Document doc = parse(text);
  // A Document is itself a Value; the cast passes it as the plain base type.
  EXPECT_EQ(text, write(static_cast<const rapidjson::Value&>(doc)));
}

}  // namespace
