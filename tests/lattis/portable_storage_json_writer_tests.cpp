// The JSON writer, byte for byte: layout, escapes, numbers, and doubles
// against the C library's own %g.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "hex.h"
#include "lattis/portable_storage_fixtures.h"
#include "storages/portable_storage_to_json.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"

namespace {

using lattis::serialization::array_entry;
using lattis::serialization::array_entry_t;
using lattis::serialization::harray;
using lattis::serialization::hsection;
using lattis::serialization::portable_storage;
using lattis::serialization::section;
using lattis::serialization::storage_entry;
using ps_test::json_of;

// Passing nullptr as the parent puts an entry in the root; the handles returned by the open and
// insert calls serve as parents for what goes deeper. The expected text shows the layout rules
// together: CRLF line ends, two blanks for each level, scalar arrays on one line, and sections in
// an array opened directly after the bracket or comma.
TEST(PortableStorageJsonWriter, WorkedExample) {
  portable_storage storage;
  storage.set_value("a", std::uint64_t{1}, nullptr);
  hsection b = storage.open_section("b", nullptr, true);
  storage.set_value("c", std::string("x"), b);
  harray d = storage.insert_first_value("d", std::int64_t{1}, nullptr);
  storage.insert_next_value(d, std::int64_t{2});
  hsection element = nullptr;
  harray e = storage.insert_first_section("e", element, nullptr);
  storage.set_value("f", true, element);
  storage.insert_next_section(e, element);

  EXPECT_EQ(json_of(storage),
            "{\r\n"
            "  \"a\": 1,\r\n"
            "  \"b\": {\r\n"
            "    \"c\": \"x\"\r\n"
            "  },\r\n"
            "  \"d\": [1,2],\r\n"
            "  \"e\": [{\r\n"
            "    \"f\": true\r\n"
            "  },{\r\n"
            "  }]\r\n"
            "}");
  // Turning line ends off drops only the CRLF pairs. The indentation stays, which is why runs of
  // blanks remain inside the single line.
  EXPECT_EQ(json_of(storage, false),
            "{  \"a\": 1,  \"b\": {    \"c\": \"x\"  },  \"d\": [1,2],  \"e\": [{    \"f\": true  },{  }]}");
}

// Covers the layout cases that the worked example leaves out: empty documents, a starting indent,
// key order, and empty or nested arrays.
TEST(PortableStorageJsonWriter, Layout) {
  portable_storage empty;
  EXPECT_EQ(json_of(empty), "{\r\n}");
  EXPECT_EQ(json_of(empty, false), "{}");

  portable_storage one;
  one.set_value("a", std::uint64_t{1}, nullptr);
  EXPECT_EQ(json_of(one, false), "{  \"a\": 1}");
  std::string indented;
  // The indent counts levels, not blanks: at 2 the entry gets (2 + 1) * 2 = 6 blanks and the
  // closing brace 4. The opening brace gets none, so the text can follow a key on the same line.
  ASSERT_TRUE(one.dump_as_json(indented, 2, true));
  EXPECT_EQ(indented, "{\r\n      \"a\": 1\r\n    }");

  // Keys in byte order whatever order they were set in, escaped like values.
  portable_storage keys;
  keys.set_value("b", true, nullptr);
  // This key starts with byte 0xc3 and must come last. Compared as signed characters it would be
  // negative and come before "A".
  keys.set_value("\xc3\xa9", true, nullptr);
  keys.set_value("A\"\\", true, nullptr);
  EXPECT_EQ(json_of(keys, false), "{  \"A\\\"\\\\\": true,  \"b\": true,  \"\xc3\xa9\": true}");

  // Two empty sections in an array at level 1.
  portable_storage sections;
  hsection element = nullptr;
  harray list = sections.insert_first_section("l", element, nullptr);
  // The handle now refers to the second section. Neither gets an entry, so each closing brace
  // follows its opening one on the next line, indented like the key of the array.
  sections.insert_next_section(list, element);
  EXPECT_EQ(json_of(sections), "{\r\n  \"l\": [{\r\n  },{\r\n  }]\r\n}");

  // Empty arrays of every kind, arrays of arrays, bool arrays.
  portable_storage arrays;
  // Built in place because insert_first_value starts an array with an element and so cannot give
  // an empty one. The first tag picks the array kind of the entry, the second the type of its
  // elements.
  arrays.set_value("e", storage_entry(std::in_place_type<array_entry>, std::in_place_type<array_entry_t<std::string>>),
                   nullptr);
  // The inner arrays have different element types, unsigned and signed 8-bit, under one outer
  // array. Their values must print as numbers and not as characters.
  array_entry inner_one(std::in_place_type<array_entry_t<std::uint8_t>>);
  std::get<array_entry_t<std::uint8_t>>(inner_one).append(1);
  std::get<array_entry_t<std::uint8_t>>(inner_one).append(2);
  array_entry inner_two(std::in_place_type<array_entry_t<std::int8_t>>);
  std::get<array_entry_t<std::int8_t>>(inner_two).append(-3);
  array_entry outer(std::in_place_type<array_entry_t<array_entry>>);
  std::get<array_entry_t<array_entry>>(outer).append(inner_one);
  std::get<array_entry_t<array_entry>>(outer).append(inner_two);
  arrays.set_value("n", storage_entry(outer), nullptr);
  harray bools = arrays.insert_first_value("t", true, nullptr);
  arrays.insert_next_value(bools, false);
  EXPECT_EQ(json_of(arrays, false), "{  \"e\": [],  \"n\": [[1,2],[-3]],  \"t\": [true,false]}");
}

TEST(PortableStorageJsonWriter, Strings) {
  // The values are std::string so that they can hold a zero byte; the row with one gives its
  // length of 4, or the text would end before the zero.
  struct Case {
    std::string value;
    std::string written;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"a/b", "\"a\\/b\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\b\t\n\v\f\r", "\"\\b\\t\\n\\u000b\\f\\r\""},
      {std::string("\x01\x00\x1f\x7f", 4), "\"\\u0001\\u0000\\u001f\x7f\""},
      {"a\x1b[31mb", "\"a\\u001b[31mb\""},
      {"\xc3\xa9\xff", "\"\xc3\xa9\xff\""},
  };
  for (const Case& c : cases) {
    portable_storage storage;
    storage.set_value("s", std::string(c.value), nullptr);
    EXPECT_EQ(json_of(storage, false), "{  \"s\": " + c.written + "}");
  }
  // The function returns the escaped text without the surrounding quotes, which the writer adds.
  EXPECT_EQ(lattis::serialization::escape_json_string("plain"), "plain");
  EXPECT_EQ(lattis::serialization::escape_json_string("a\nb"), "a\\nb");
}

// Plain bytes are passed over several at a time: a byte to escape is found
// wherever it falls in a long run of plain ones, its neighbours included.
TEST(PortableStorageJsonWriter, EscapesAtEveryPlaceInALongString) {
  struct Case {
    char byte;
    const char* written;
  };
  // 0x1f is the highest control byte to escape. 0x7f and 0x80 are there to pass through unchanged:
  // 0x80 has the top bit set, so a signed comparison with 0x20 would wrongly take it for a control
  // byte.
  const Case cases[] = {{'"', "\\\""}, {'/', "\\/"}, {'\\', "\\\\"}, {'\n', "\\n"},
                        {'\x1f', "\\u001f"}, {'\0', "\\u0000"}, {'\x7f', "\x7f"}, {'\x80', "\x80"}};
  // Holds the direct neighbours of the bytes to escape, such as ! and # around the quote, [ and ]
  // around the backslash, and the blank after 0x1f, so a test that is off by one shows up. The
  // three escaped characters themselves must stay out of it.
  const std::string plain = "0123456789abcdef ~!#$%&'()*+,-.:;<=>?@[]^_`{|}";
  for (const Case& c : cases) {
    // The last round, with at equal to the size, puts the byte at the very end, after all the
    // plain ones.
    for (std::size_t at = 0; at <= plain.size(); ++at) {
      SCOPED_TRACE(testing::Message() << "byte " << int(static_cast<unsigned char>(c.byte)) << " at " << at);
      const std::string text = plain.substr(0, at) + c.byte + plain.substr(at);
      const std::string written = plain.substr(0, at) + c.written + plain.substr(at);
      EXPECT_EQ(lattis::serialization::escape_json_string(text), written);
      // Doubling the text gives two hits in one string. It is 47 bytes long, an odd number, so the
      // second hit falls at a different place within any even-sized block, and the run between
      // them must be copied whole.
      EXPECT_EQ(lattis::serialization::escape_json_string(text + text), written + written);
    }
  }
}

// Stock JSON parsers read every string back byte for byte: Python's json
// (strict, so a raw control character fails it) with any bytes, and
// jsonrpclib's answer loader, which wants UTF-8, with every byte below 0x80.
TEST(PortableStorageJsonWriter, StockParsersReadStringsBack) {
  std::string every_byte;
  // The counter is an int because a char could not reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  struct Case {
    const char* parser;
    std::string value;
  };
  // The lengths are given where a value starts with a zero byte, which would otherwise cut it to
  // nothing.
  const Case cases[] = {
      {"json", every_byte},
      {"json", std::string("\x00\x01\x00\x00\x00\x00\x00\x00\x0b", 9)},
      {"jsonrpclib", every_byte.substr(0, 0x80)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parser);
    portable_storage storage;
    // The blob is wrapped as the result of a JSON-RPC answer, so the same document suits both
    // parsers.
    storage.set_value("jsonrpc", std::string("2.0"), nullptr);
    storage.set_value("id", std::string("0"), nullptr);
    hsection result = storage.open_section("result", nullptr, true);
    storage.set_value("blob", std::string(c.value), result);
    const std::vector<std::string> read =
        test_support::run_python_script_on_lines("json_strings_oracle.py", {json_of(storage)}, {c.parser});
    // The strings are compared as hex, so control bytes and invalid UTF-8 survive the trip through
    // the script's output lines.
    const std::string hex = lattis::hex::encode_string(c.value.data(), c.value.size());
    // Keys in byte order: "id", "jsonrpc", then the result.
    EXPECT_EQ(read, (std::vector<std::string>{lattis::hex::encode_string("0", 1), lattis::hex::encode_string("2.0", 3),
                                              hex}));
  }
}

TEST(PortableStorageJsonWriter, Numbers) {
  struct Case {
    // The value is a whole storage_entry, so each row fixes the exact stored kind; a plain number
    // would not say which width is meant.
    storage_entry value;
    const char* written;
  };
  // The integer rows stand at the ends of their ranges. The lowest 32- and 64-bit values are
  // written as a subtraction because their digits without the sign do not fit the signed type.
  // Doubles keep six significant digits, so 123456789.0 becomes 1.23457e+08. Negative zero and
  // negative infinity keep their sign, a negative not-a-number loses it.
  const Case cases[] = {
      {storage_entry(std::in_place_type<std::uint8_t>, 255), "255"},
      {storage_entry(std::in_place_type<std::int8_t>, -1), "-1"},
      {storage_entry(std::in_place_type<std::int8_t>, -128), "-128"},
      {storage_entry(std::in_place_type<std::uint16_t>, 65535), "65535"},
      {storage_entry(std::in_place_type<std::int16_t>, -32768), "-32768"},
      {storage_entry(std::in_place_type<std::uint32_t>, 4294967295u), "4294967295"},
      {storage_entry(std::in_place_type<std::int32_t>, -2147483647 - 1), "-2147483648"},
      {storage_entry(std::in_place_type<std::uint64_t>, 18446744073709551615u), "18446744073709551615"},
      {storage_entry(std::in_place_type<std::int64_t>, -9223372036854775807 - 1), "-9223372036854775808"},
      {storage_entry(std::in_place_type<double>, 100.0), "100"},
      {storage_entry(std::in_place_type<double>, 123456789.0), "1.23457e+08"},
      {storage_entry(std::in_place_type<double>, 3.14159265), "3.14159"},
      {storage_entry(std::in_place_type<double>, 0.1), "0.1"},
      {storage_entry(std::in_place_type<double>, 1234567.0), "1.23457e+06"},
      {storage_entry(std::in_place_type<double>, 0.00001), "1e-05"},
      {storage_entry(std::in_place_type<double>, -0.0), "-0"},
      {storage_entry(std::in_place_type<double>, std::numeric_limits<double>::quiet_NaN()), "nan"},
      {storage_entry(std::in_place_type<double>, -std::numeric_limits<double>::quiet_NaN()), "nan"},
      {storage_entry(std::in_place_type<double>, std::numeric_limits<double>::infinity()), "inf"},
      {storage_entry(std::in_place_type<double>, -std::numeric_limits<double>::infinity()), "-inf"},
      {storage_entry(std::in_place_type<bool>, false), "false"},
  };
  for (const Case& c : cases) {
    portable_storage storage;
    storage.set_value("v", storage_entry(c.value), nullptr);
    EXPECT_EQ(json_of(storage, false), std::string("{  \"v\": ") + c.written + "}");
  }
}

// Doubles of every magnitude, in the C library's %g with precision 6; every
// not-a-number as "nan".
TEST(PortableStorageJsonWriter, DoublesAsPrintfWritesThem) {
  std::mt19937_64 rng = test_support::seeded_rng("PortableStorageJsonWriter.DoublesAsPrintfWritesThem");
  // Reaches past both ends of the double range, roughly 1e-324 to 1e308, so some products become
  // zero or infinity and others lose precision near zero.
  std::uniform_int_distribution<int> exponent(-330, 330);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  for (int i = 0; i < 20000; ++i) {
    double value;
    if (i % 3 == 0) {
      // Every third value is made from 64 random bits, which also reaches infinities and
      // not-a-numbers that the product of the other branch rarely or never gives. The memcpy turns
      // the bits into a double without breaking the aliasing rules.
      const std::uint64_t bits = rng();
      std::memcpy(&value, &bits, sizeof(value));
    } else {
      value = mantissa(rng) * std::pow(10.0, exponent(rng));
    }
    // Whole numbers test where %g drops the point and where it changes to an exponent: 999999
    // stays as it is, 1000000 becomes 1e+06.
    if (i % 7 == 0) value = std::round(value);
    char expected[64];
    std::snprintf(expected, sizeof(expected), "%g", value);
    if (std::isnan(value)) std::strcpy(expected, "nan");  // glibc alone writes "-nan" for a negative one
    portable_storage storage;
    storage.set_value("v", value, nullptr);
    // ASSERT stops at the first mismatch, so a broken formatter does not report thousands of
    // values.
    ASSERT_EQ(json_of(storage, false), std::string("{  \"v\": ") + expected + "}") << value;
  }
}

}  // namespace
