// The JSON reader's contract: what it stores for each text, what it accepts
// beyond JSON, what it refuses and with which text, and how it merges.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <variant>

#include "log/escape_for_log.h"
#include "lattis/portable_storage_fixtures.h"
#include "support/log_capture.h"

namespace {

using lattis::serialization::array_entry;
using lattis::serialization::array_entry_t;
using lattis::serialization::portable_storage;
using lattis::serialization::section;
using lattis::serialization::storage_entry;

// Declared ahead because the three functions call each other: describe goes through describe_entry
// to describe_value, which comes back here for a nested section. The call sits in a template and
// this function is in an unnamed namespace, so it must be visible before the template is defined.
std::string describe(const section& sec);

// The prefix carries the stored kind, so equal numbers of different kinds stay apart: 1 shows as
// u1, i1 or d1. Integers narrower than 64 bits fall through to "other kind", which
// MergesIntoWhatIsThere uses to see that a 32-bit value was left alone.
template <typename T>
std::string describe_value(const T& value) {
  // The branches are chosen at compile time, so only the one that fits T has to compile; with a
  // plain if, std::to_string would also be compiled for a section.
  if constexpr (std::is_same<T, std::uint64_t>::value) return "u" + std::to_string(value);
  else if constexpr (std::is_same<T, std::int64_t>::value) return "i" + std::to_string(value);
  else if constexpr (std::is_same<T, double>::value) {
    char text[40];
    // Seventeen significant digits tell any two doubles apart, so a match here means the same
    // value and not just a near one. The longest finite result, such as d-1.7976931348623157e+308,
    // takes 25 characters and the final zero, which fits in 40.
    std::snprintf(text, sizeof(text), "d%.17g", value);
    return text;
  } else if constexpr (std::is_same<T, bool>::value) return value ? "true" : "false";
  else if constexpr (std::is_same<T, std::string>::value) return "'" + lattis::escape_for_log(value) + "'";
  else if constexpr (std::is_same<T, section>::value) return describe(value);
  else return "other kind";  // the reader makes no other kind
}

// Visits twice when needed: the outer visit finds the kind of the entry, and for an array an inner
// visit finds the element type. An empty array gives "[]".
std::string describe_entry(const storage_entry& entry) {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same<T, array_entry>::value) {
          return std::visit(
              [](const auto& typed) {
                std::string out = "[";
                for (const auto& element : typed.m_values) {
                  // The opening bracket is one character and no element prints as nothing, so a
                  // size above 1 means that an element already stands there and a comma is due.
                  if (out.size() > 1) out += ",";
                  // The cast to the array's value_type makes describe_value deduce T from the
                  // declared element type, not from whatever the container hands out while
                  // iterating.
                  out += describe_value(static_cast<const typename std::decay_t<decltype(typed)>::value_type&>(element));
                }
                return out + "]";
              },
              static_cast<const lattis::serialization::array_entry_variant&>(value));
        } else {
          return describe_value(value);
        }
      },
      static_cast<const lattis::serialization::storage_entry_variant&>(entry));
}

// A compact account of a document with every kind spelled out:
// {a:u1,b:i-1,c:d1.5,d:'x',e:[u1,u2],f:{...}}.
std::string describe(const section& sec) {
  std::string out = "{";
  for (const auto& [name, entry] : sec.m_entries_by_name) {
    if (out.size() > 1) out += ",";
    // Names are escaped like string values, so control bytes in a key show up in a failure message
    // in readable form.
    out += lattis::escape_for_log(name) + ":" + describe_entry(entry);
  }
  return out + "}";
}

// The document is filled in for failed loads too, since a refused text may leave entries behind.
struct Outcome {
  bool loaded;
  std::string document;
  std::string log;
};

// The capture has to exist before the load to catch its messages. The storage is taken by value,
// so each call without a second argument starts from an empty document.
Outcome read(const std::string& text, portable_storage storage = {}) {
  test_support::log_capture log;
  const bool loaded = storage.load_from_json(text);
  return {loaded, describe(storage.root()), log.text()};
}

// Texts the reader accepts, and the document each one makes.
TEST(PortableStorageJsonReader, Accepted) {
  // How numbers get their kind: no sign gives u, a leading minus gives i (even -0, stored as i0),
  // and a point or an exponent gives d, so 1.0 is d1 while 1 is u1. Digits after a complete number
  // are dropped with it: 1-2 stores 1 and 1.5.5 stores 1.5.
  struct Case {
    std::string text;
    const char* document;
  };
  const Case cases[] = {
      {"", "{}"},
      {" \t\r\n\v\f", "{}"},
      {"{}", "{}"},
      {"{} and then anything [", "{}"},
      {"\v{\f\"a\"\v:\f1\v}", "{a:u1}"},
      {"{\"a\":\"x\"", "{a:'x'}"},
      {"{\"a\":1,}", "{a:u1}"},
      {"{\"a\":null}", "{}"},
      {"{\"a\":NULL,\"b\":True,\"c\":fAlSe}", "{b:true,c:false}"},
      {"{\"a\":[]}", "{}"},
      {"{\"a\":[1,2]}", "{a:[u1,u2]}"},
      {"{\"a\":[-1,-2]}", "{a:[i-1,i-2]}"},
      {"{\"a\":[1.5,2e3]}", "{a:[d1.5,d2000]}"},
      {"{\"a\":[true,FALSE]}", "{a:[true,false]}"},
      {"{\"a\":[\"x\",\"\"]}", "{a:['x','']}"},
      {"{\"a\":[{},{\"b\":1}]}", "{a:[{},{b:u1}]}"},
      {"{\"a\" : [ { } , { \"b\" : 1 } ] , \"c\" : { } }", "{a:[{},{b:u1}],c:{}}"},
      {"{\"a\":18446744073709551615}", "{a:u18446744073709551615}"},
      {"{\"a\":-9223372036854775808}", "{a:i-9223372036854775808}"},
      {"{\"a\":1-2}", "{a:u1}"},
      {"{\"a\":01}", "{a:u1}"},
      {"{\"a\":007}", "{a:u7}"},
      {"{\"a\":-.5}", "{a:d-0.5}"},
      {"{\"a\":1e3}", "{a:d1000}"},
      {"{\"a\":1.0}", "{a:d1}"},
      {"{\"a\":1.5.5}", "{a:d1.5}"},
      {"{\"a\":-0}", "{a:i0}"},
      {"{\"a\":100}", "{a:u100}"},
      {"{\"a\":-e5}", "{a:d0}"},
      {"{\"a\":0e-999}", "{a:d0}"},
      {"{\"a\":1,\"a\":\"x\"}", "{a:'x'}"},
      {"{\"s\":{\"x\":1},\"s\":{\"y\":2}}", "{s:{x:u1,y:u2}}"},
      {"{\"a\":[1,2],\"a\":[3]}", "{a:[u3]}"},
      {"{\"a\":1,\"a\":null}", "{a:u1}"},
      {"{\"a\":1,\"a\":[]}", "{a:u1}"},
      {"{\"a\":{\"x\":1},\"a\":2}", "{a:u2}"},
      {"{\"a\":2,\"a\":{\"x\":1}}", "{a:{x:u1}}"},
      {"{\"a\":[1],\"a\":[\"s\"]}", "{a:['s']}"},
      {"{\"\":1,\"b\":2}", "{b:u2}"},
      {"{\"\":\"x\",\"\":true,\"\":null,\"\":[]}", "{}"},
      {"{\"a\":\"\\'\\v\\\"\\/\\\\\\b\\f\\n\\r\\t\"}", "{a:''\\x0b\"/\\\\\\x08\\x0c\\x0a\\x0d\\x09'}"},
      {"{\"a\":\"\\u00e9\\u00E9\\u20AC\\u0041\"}", "{a:'\\xc3\\xa9\\xc3\\xa9\\xe2\\x82\\xacA'}"},
      {"{\"a\":\"\\ud83d\\ude00\"}", "{a:'\\xed\\xa0\\xbd\\xed\\xb8\\x80'}"},
      {"{\"a\":\"\\u0000\"}", "{a:'\\x00'}"},
      {"{\"a\":\"\x01\x80\xff\"}", "{a:'\\x01\\x80\\xff'}"},
      {"{\"k\\u0041\":1}", "{kA:u1}"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = read(c.text);
    EXPECT_TRUE(outcome.loaded) << c.text << "\n" << outcome.log;
    EXPECT_EQ(outcome.document, c.document) << c.text;
  }
}

// Texts the reader refuses, with the message after "Failed to parse json, what: ".
TEST(PortableStorageJsonReader, Refused) {
  // The message is searched for as the start of what follows the fixed prefix, so a row may give
  // only the beginning. Leading blanks in some messages are part of the text and must stay.
  struct Case {
    std::string text;
    const char* message;
  };
  // The first element fixes the kind of an array: in [1,-1] the array holds u values and the i
  // value cannot join, while a change between number, string, word and object already fails as an
  // unexpected character. Null is refused inside an array though it is accepted as an entry. The
  // integer rows lie one step outside the 64-bit ranges, next to the limits that Accepted stores.
  // A number or word that runs into the end of the text is an error, unlike a string.
  const Case cases[] = {
      {"[1,2]", "Unexpected character in JSON data"},
      {"x", "Unexpected character in JSON data"},
      {"{\"a\" 1}", "Unexpected character in JSON data"},
      {"{\"a\":1 \"b\":2}", "Unexpected character in JSON data"},
      {"{1:2}", "Unexpected character in JSON data"},
      {"{\"a\":1", "Invalid number in JSON entry"},
      {"{\"a\":-", "Invalid number in JSON entry"},
      {"{\"a\":true", "Invalid word in JSON entry"},
      {"{\"a\":[1,]}", "Unexpected character in JSON data"},
      {"{\"a\":[1}", "Unexpected character in JSON data"},
      {"{\"a\":[null]}", "Unknown value keyword null"},
      {"{\"a\":[true,null]}", "Unknown value keyword null"},
      {"{\"a\":nul}", "Unknown value keyword nul"},
      {"{\"a\":[[1]]}", "array of array not suppoerted yet :( sorry"},
      {"{\"a\":[1,-1]}", "Failed to insert next value"},
      {"{\"a\":[-1,0]}", "Failed to insert next value"},
      {"{\"a\":[1,2.5]}", "Failed to insert next value"},
      {"{\"a\":[1.5,2]}", "Failed to insert next value"},
      {"{\"a\":[\"x\",1]}", "Unexpected character in JSON data"},
      {"{\"a\":[1,\"x\"]}", "Unexpected character in JSON data"},
      {"{\"a\":[{},1]}", "Unexpected character in JSON data"},
      {"{\"a\":[true,1]}", "Unexpected character in JSON data"},
      {"{\"a\":18446744073709551616}", "Invalid number: 18446744073709551616"},
      {"{\"a\":-9223372036854775809}", "Invalid number: -9223372036854775809"},
      {"{\"a\":1e999}", "Invalid number: 1e999"},
      {"{\"a\":-1e999}", "Invalid number: -1e999"},
      {"{\"a\":1e-400}", "Invalid number: 1e-400"},
      {"{\"a\":1e-310}", "Invalid number: 1e-310"},
      {"{\"a\":-}", "Invalid number: -"},
      {"{\"a\":-x}", "Invalid number: -"},
      {"{\"a\":--5}", "Invalid number: --5"},
      {"{\"\":{}}", "Failed to insert new section in JSON data"},
      {"{\"\":[\"x\"]}", " failed to insert values entry"},
      {"{\"\":[1]}", " failed to insert values section entry"},
      {"{\"\":[true]}", " failed to insert values section entry"},
      {"{\"\":[{}]}", "failed to create new section"},
      {"{\"a\":\"x", "Unterminated JSON string"},
      {"{\"a\":\"x\\", "Unterminated JSON string"},
      {"{\"a", "Unterminated JSON string"},
      {"{\"a\":\"\\x\"}", "Invalid escape sequence in JSON string"},
      {"{\"a\":\"\\u12", "Invalid Unicode escape sequence"},
      {"{\"a\":\"\\u123", "Invalid Unicode escape sequence"},
      {"{\"a\":\"\\u00g1\"}", "Bad Unicode encoding"},
      {"{\"a\":{\"b\":\"c\"", "Unexpected character in JSON data"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = read(c.text);
    EXPECT_FALSE(outcome.loaded) << c.text;
    EXPECT_NE(outcome.log.find(std::string("Failed to parse json, what: ") + c.message), std::string::npos)
        << c.text << "\n" << outcome.log;
  }
}

// A failed load does not roll back: entries read before the error stay in the storage. A caller
// that needs all or nothing has to load into a storage it can throw away.
TEST(PortableStorageJsonReader, PartialDocumentsStay) {
  portable_storage storage;
  EXPECT_FALSE(storage.load_from_json("{\"a\":{\"b\":\"c\""));
  EXPECT_EQ(describe(storage.root()), "{a:{b:'c'}}");
  // The second load adds to what the first one left. Array elements are inserted one by one, so y
  // keeps 1 and 2 when -3 is refused.
  EXPECT_FALSE(storage.load_from_json("{\"x\":1,\"y\":[1,2,-3]}"));
  EXPECT_EQ(describe(storage.root()), "{a:{b:'c'},x:u1,y:[u1,u2]}");
}

TEST(PortableStorageJsonReader, MergesIntoWhatIsThere) {
  portable_storage storage;
  // A 32-bit value is a kind the reader does not make, so "other kind" in the result proves that
  // null left the old entry untouched.
  storage.set_value("kept", std::uint32_t{7}, nullptr);
  storage.set_value("replaced", true, nullptr);
  storage.open_section("s", nullptr, true);
  // Opens the section made on the line above once more, to get the handle under which "old" is
  // set. The load must then add "new" beside it instead of replacing the section.
  storage.set_value("old", true, storage.open_section("s", nullptr));
  ASSERT_TRUE(storage.load_from_json("{\"replaced\":\"x\",\"s\":{\"new\":1},\"kept\":null}"));
  EXPECT_EQ(describe(storage.root()), "{kept:other kind,replaced:'x',s:{new:u1,old:true}}");
}

// The depth counts the innermost object too, so it wraps depth - 1 times: nested(3, "{}") gives
// {"a":{"a":{}}}. A depth of 1 returns the innermost text unchanged.
std::string nested(int depth, const std::string& innermost) {
  std::string text = innermost;
  for (int i = 1; i < depth; ++i) text = "{\"a\":" + text + "}";
  return text;
}

TEST(PortableStorageJsonReader, NestingLimit) {
  const std::string limit_message = "Wrong JSON data: recursion limitation (100) exceeded";
  struct Case {
    const char* name;
    std::string text;
    bool loads;
  };
  // The row names count depth from 0 at the root, nested counts from 1: the innermost object of
  // nested(100, ...) is at depth 99. Objects in arrays count as a level, the arrays do not. With
  // nested(100, ...) an object inside the list is the 101st and is refused; with nested(99, ...)
  // it is the 100th and loads.
  const Case cases[] = {
      {"100 objects", nested(100, "{}"), true},
      {"101 objects", nested(101, "{}"), false},
      {"array of objects in an object at depth 99", nested(100, "{\"l\":[{}]}"), false},
      {"array of objects in an object at depth 98", nested(99, "{\"l\":[{}]}"), true},
      {"an element's array of objects at depth 99", nested(99, "{\"l\":[{},{\"b\":[{}]}]}"), false},
      {"arrays add no level", nested(100, "{\"l\":[1,2]}"), true},
  };
  for (const Case& c : cases) {
    const Outcome outcome = read(c.text);
    EXPECT_EQ(outcome.loaded, c.loads) << c.name;
    // Checking the message keeps a text that fails for some other reason from passing as a hit on
    // the limit.
    if (!c.loads) {
      EXPECT_NE(outcome.log.find(limit_message), std::string::npos) << c.name;
    }
  }
}

TEST(PortableStorageJsonReader, UntrustedTextInTheLogIsBounded) {
  const std::string long_word(100000, 'q');
  // The blank and brace end the word before the text does. Without them the load would fail with
  // "Invalid word in JSON entry", which does not quote the word, and the bound would not be
  // tested.
  const Outcome word = read("{\"a\":" + long_word + " }");
  EXPECT_FALSE(word.loaded);
  EXPECT_LT(word.log.size(), 2000u);
  const Outcome number = read("{\"a\":" + std::string(100000, '9') + " }");
  EXPECT_FALSE(number.loaded);
  EXPECT_LT(number.log.size(), 2000u);
  // The number is cut short in the log, not left out: its first digits are still there.
  EXPECT_NE(number.log.find("Invalid number: 999"), std::string::npos);
}

// What the writer makes reads back with the differences the two forms allow.
TEST(PortableStorageJsonReader, ReadsTheWritersText) {
  // The text carries no integer widths, so 200 comes back as u200 and the signed 5 as u5; only a
  // minus sign brings back a signed kind.
  portable_storage written;
  written.set_value("u8", std::uint8_t{200}, nullptr);
  written.set_value("i32", std::int32_t{-5}, nullptr);
  written.set_value("i16", std::int16_t{5}, nullptr);
  // With six significant digits 250000.0 prints as 250000 and comes back as an integer, while
  // 2500000.0 prints as 2.5e+06 and stays a double.
  written.set_value("whole", 250000.0, nullptr);
  written.set_value("big", 2500000.0, nullptr);
  written.set_value("frac", 0.25, nullptr);
  written.set_value("s", std::string("a\"\\/\b\t\n\v\f\r\x01"), nullptr);
  // An empty array is written as [], for which the reader makes no entry, so this name is absent
  // from the expected document.
  written.set_value("empty", storage_entry(std::in_place_type<array_entry>, std::in_place_type<array_entry_t<bool>>),
                    nullptr);
  lattis::serialization::hsection element = nullptr;
  lattis::serialization::harray list = written.insert_first_section("list", element, nullptr);
  written.set_value("x", true, element);
  // Moves the handle on to a second section, which stays empty; "x" was set in the first.
  written.insert_next_section(list, element);
  const Outcome outcome = read(ps_test::json_of(written));
  EXPECT_TRUE(outcome.loaded) << outcome.log;
  EXPECT_EQ(outcome.document,
            "{big:d2500000,frac:d0.25,i16:u5,i32:i-5,list:[{x:true},{}],s:'a\"\\\\/\\x08\\x09\\x0a\\x0b\\x0c\\x0d\\x01',"
            "u8:u200,whole:u250000}");

  // Refused on the way back: arrays whose elements print in different classes.
  portable_storage mixed;
  // 1.0 prints as 1, so the text is [1,2.5]: the array starts as integers and the second element
  // does not fit.
  lattis::serialization::harray doubles = mixed.insert_first_value("d", 1.0, nullptr);
  mixed.insert_next_value(doubles, 2.5);
  EXPECT_FALSE(read(ps_test::json_of(mixed)).loaded);
  portable_storage infinite;
  // Infinity prints as inf, which the reader takes for no number or known word.
  infinite.set_value("d", std::numeric_limits<double>::infinity(), nullptr);
  EXPECT_FALSE(read(ps_test::json_of(infinite)).loaded);
}

}  // namespace
