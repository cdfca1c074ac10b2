// Typed values of the document: writing keeps the value's kind, reading
// converts the stored kind by the table, refusing what does not fit with the
// texts clients see in the log.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "lattis/portable_storage_fixtures.h"
#include "support/log_capture.h"

namespace {

using lattis::serialization::array_entry;
using lattis::serialization::array_entry_t;
using lattis::serialization::harray;
using lattis::serialization::hsection;
using lattis::serialization::portable_storage;
using lattis::serialization::section;
using lattis::serialization::storage_entry;

// What reading the stored value as a field gives: the value in decimal, or
// the refusal's text.
template <typename Field, typename Stored>
std::string read_as(Stored stored) {
  // Each call starts from an empty storage, so no row can pick up a value that another row left
  // behind.
  portable_storage storage;
  // The kind stored follows the argument's static type, which is why callers write
  // std::uint8_t{200} or std::int64_t{0} and not a bare literal. The null section stands for the
  // document's root.
  storage.set_value("v", std::move(stored), nullptr);
  Field field{};
  try {
    // The result is dropped because "v" was stored just above, so a refusal can only show itself
    // by throwing. An exception that is not a std::runtime_error passes through and fails the
    // test.
    storage.get_value("v", field, nullptr);
  } catch (const std::runtime_error& e) {
    // The prefix keeps a refusal apart from a value: text fields come back in quotes, so not even
    // a stored string could read like one.
    return std::string("refused: ") + e.what();
  }
  // if constexpr is needed since std::to_string has no overload for std::string, and that branch
  // must not be compiled for text fields. Bool has its own branch because std::to_string would
  // print 1 or 0.
  if constexpr (std::is_same<Field, std::string>::value)
    return "\"" + field + "\"";
  else if constexpr (std::is_same<Field, bool>::value)
    return field ? "true" : "false";
  else
    return std::to_string(+field);
}

// Builds the text expected when a stored kind has no conversion to the field's kind. The arguments
// are typeid names as GCC and Clang give them on 64-bit Linux: h and a are the unsigned and signed
// 8-bit integers, t, j and m the unsigned 16, 32 and 64-bit ones, i and l the signed 32 and 64-bit
// ones, b is bool and d is double. So wrong("d", "m") describes a double read into a
// std::uint64_t.
std::string wrong(const char* from, const char* to) {
  return std::string("refused: WRONG DATA CONVERSION: from type=") + from + " to type " + to;
}

// This text carries neither the value nor the types, so one constant serves stored i64 and i16
// values and unsigned fields of 8, 32 and 64 bits.
const std::string negative = "refused: unexpected int value with signed storage value less than 0, and unsigned receiver value";
// The mangled name of std::string differs between standard libraries, so it is asked of the
// compiler and not spelt out like the one-letter names.
const char* string_type = typeid(std::string).name();

// Runs each row's read and compares one string, which holds either the converted value or the
// whole refusal, so a change in the wording of a message fails here just as a change in a limit
// does.
TEST(PortableStorageValues, ConversionTable) {
  struct Case {
    const char* name;
    // Every row may instantiate read_as with another pair of types; std::function hides that, so
    // all of them fit in one array.
    std::function<std::string()> read;
    // A std::string and not a C string, because the expected text of the "text into text" row has
    // a zero byte in the middle.
    std::string expected;
  };
  // Limits come in pairs, the last value that fits and the first that does not: 4294967295 goes
  // into a 32-bit unsigned field and 4294967296 is refused, -128 goes into an 8-bit signed field
  // and -129 is refused. It is the value that decides and not the width of the stored kind, so a
  // u64 holding 7 fits an i32. The message follows the signedness of the stored kind: 256 stored
  // as u16 is reported as a "uint value", 300 stored as i16 as an "int value".
  const Case cases[] = {
      // Unsigned fields.
      {"u8 200 into u64", [] { return read_as<std::uint64_t>(std::uint8_t{200}); }, "200"},
      {"u32 into u32", [] { return read_as<std::uint32_t>(std::uint32_t{4000000000u}); }, "4000000000"},
      {"u64 max32 into u32", [] { return read_as<std::uint32_t>(std::uint64_t{4294967295u}); }, "4294967295"},
      {"u64 above into u32", [] { return read_as<std::uint32_t>(std::uint64_t{4294967296u}); },
       "refused: uint value overhead: try to set value 4294967296 to type j with max possible value = 4294967295"},
      {"u16 above into u8", [] { return read_as<std::uint8_t>(std::uint16_t{256}); },
       "refused: uint value overhead: try to set value 256 to type h with max possible value = 255"},
      {"i64 -1 into u64", [] { return read_as<std::uint64_t>(std::int64_t{-1}); }, negative},
      {"i64 0 into u64", [] { return read_as<std::uint64_t>(std::int64_t{0}); }, "0"},
      {"i64 above into u32", [] { return read_as<std::uint32_t>(std::int64_t{4294967296}); },
       "refused: int value overhead: try to set value 4294967296 to type j with max possible value = 4294967295"},
      {"i64 -1 into u32", [] { return read_as<std::uint32_t>(std::int64_t{-1}); }, negative},
      {"i16 -5 into u8", [] { return read_as<std::uint8_t>(std::int16_t{-5}); }, negative},
      {"i16 300 into u8", [] { return read_as<std::uint8_t>(std::int16_t{300}); },
       "refused: int value overhead: try to set value 300 to type h with max possible value = 255"},
      {"i16 255 into u8", [] { return read_as<std::uint8_t>(std::int16_t{255}); }, "255"},
      {"i8 127 into u8", [] { return read_as<std::uint8_t>(std::int8_t{127}); }, "127"},
      {"i32 max into u32", [] { return read_as<std::uint32_t>(std::int32_t{2147483647}); }, "2147483647"},
      {"double into u64", [] { return read_as<std::uint64_t>(5.0); }, wrong("d", "m")},
      {"bool into u32", [] { return read_as<std::uint32_t>(true); }, wrong("b", "j")},
      {"bool into u16", [] { return read_as<std::uint16_t>(false); }, wrong("b", "t")},
      {"double into u8", [] { return read_as<std::uint8_t>(5.0); }, wrong("d", "h")},
      // Decimal text into an unsigned 64-bit field only.
      {"max text", [] { return read_as<std::uint64_t>(std::string("18446744073709551615")); }, "18446744073709551615"},
      {"leading zeros", [] { return read_as<std::uint64_t>(std::string("007")); }, "7"},
      {"one above max", [] { return read_as<std::uint64_t>(std::string("18446744073709551616")); },
       wrong(string_type, "m")},
      {"far above max", [] { return read_as<std::uint64_t>(std::string("99999999999999999999")); },
       wrong(string_type, "m")},
      {"empty text", [] { return read_as<std::uint64_t>(std::string()); }, wrong(string_type, "m")},
      {"plus sign", [] { return read_as<std::uint64_t>(std::string("+1")); }, wrong(string_type, "m")},
      {"minus sign", [] { return read_as<std::uint64_t>(std::string("-1")); }, wrong(string_type, "m")},
      {"leading blank", [] { return read_as<std::uint64_t>(std::string(" 1")); }, wrong(string_type, "m")},
      {"trailing blank", [] { return read_as<std::uint64_t>(std::string("1 ")); }, wrong(string_type, "m")},
      {"hex prefix", [] { return read_as<std::uint64_t>(std::string("0x1")); }, wrong(string_type, "m")},
      {"exponent", [] { return read_as<std::uint64_t>(std::string("1e3")); }, wrong(string_type, "m")},
      {"high byte", [] { return read_as<std::uint64_t>(std::string("1\xb9")); }, wrong(string_type, "m")},
      {"digits into u32", [] { return read_as<std::uint32_t>(std::string("1")); }, wrong(string_type, "j")},
      {"digits into u8", [] { return read_as<std::uint8_t>(std::string("1")); }, wrong(string_type, "h")},
      {"digits into i64", [] { return read_as<std::int64_t>(std::string("1")); }, wrong(string_type, "l")},
      // Signed fields.
      {"u64 max63 into i64", [] { return read_as<std::int64_t>(std::uint64_t{9223372036854775807u}); },
       "9223372036854775807"},
      {"u64 above into i64", [] { return read_as<std::int64_t>(std::uint64_t{9223372036854775808u}); },
       "refused: uint value overhead: try to set value 9223372036854775808 to type l with max possible value = "
       "9223372036854775807"},
      {"u32 into i64", [] { return read_as<std::int64_t>(std::uint32_t{4294967295u}); }, "4294967295"},
      {"i8 into i64", [] { return read_as<std::int64_t>(std::int8_t{-128}); }, "-128"},
      {"i64 below into i32", [] { return read_as<std::int32_t>(std::int64_t{-2147483649}); },
       "refused: int value overhead: try to set value -2147483649 to type i with lowest possible value = -2147483648"},
      {"i64 above into i32", [] { return read_as<std::int32_t>(std::int64_t{2147483648}); },
       "refused: int value overhead: try to set value 2147483648 to type i with max possible value = 2147483647"},
      {"i64 -128 into i8", [] { return read_as<std::int8_t>(std::int64_t{-128}); }, "-128"},
      {"i64 -129 into i8", [] { return read_as<std::int8_t>(std::int64_t{-129}); },
       "refused: int value overhead: try to set value -129 to type a with lowest possible value = -128"},
      {"u8 200 into i8", [] { return read_as<std::int8_t>(std::uint8_t{200}); },
       "refused: uint value overhead: try to set value 200 to type a with max possible value = 127"},
      {"u64 into i32", [] { return read_as<std::int32_t>(std::uint64_t{7}); }, "7"},
      {"double into i64", [] { return read_as<std::int64_t>(1.0); }, wrong("d", "l")},
      // Bools and strings take only their own kind.
      {"bool into bool", [] { return read_as<bool>(true); }, "true"},
      {"integer into bool", [] { return read_as<bool>(std::uint64_t{1}); }, wrong("m", "b")},
      {"text into bool", [] { return read_as<bool>(std::string("true")); }, wrong(string_type, "b")},
      {"text into text", [] { return read_as<std::string>(std::string("a\0b", 3)); }, std::string("\"a\0b\"", 5)},
      {"integer into text", [] { return read_as<std::string>(std::int64_t{1}); }, wrong("l", string_type)},
      {"double into text", [] { return read_as<std::string>(1.5); }, wrong("d", string_type)},
      // Sections and arrays convert to nothing.
      {"section into u64", [] { return read_as<std::uint64_t>(section{}); },
       wrong(typeid(section).name(), "m")},
      {"array into text", [] { return read_as<std::string>(array_entry{}); },
       wrong(typeid(array_entry).name(), string_type)},
      // Doubles are read from doubles and integers.
      {"double into double", [] { return read_as<double>(2.5); }, std::to_string(2.5)},
      {"integer into double", [] { return read_as<double>(std::uint64_t{100}); }, std::to_string(100.0)},
      {"text into double", [] { return read_as<double>(std::string("1")); }, wrong(string_type, "d")},
  };
  // EXPECT and not ASSERT, so one wrong row does not hide those after it; the row's name is
  // printed with the failure.
  for (const Case& c : cases) EXPECT_EQ(c.read(), c.expected) << c.name;
}

// Covers what a refusal does besides throwing: it writes to the log under a given category, and
// the caller's field keeps its old value.
TEST(PortableStorageValues, RefusalsLogAndLeaveTheField) {
  struct Case {
    const char* name;
    // The lambda owns the field it reads into, since each row needs another field type. Whether
    // the field survives is checked separately, after the loop.
    std::function<void(portable_storage&)> read;
    // The log category the refusal is expected under: "net.http" for the signed field, "net" for
    // the unsigned and the text field.
    const char* category;
  };
  // Each row is refused for another reason: -1 is below zero for an unsigned field, 1000 is above
  // the 127 an 8-bit signed field can hold, and an integer has no conversion to text.
  const Case cases[] = {
      {"unsigned field", [](portable_storage& s) { std::uint32_t f = 9; s.get_value("neg", f, nullptr); }, "net"},
      {"signed field", [](portable_storage& s) { std::int8_t f = 9; s.get_value("big", f, nullptr); }, "net.http"},
      {"text field", [](portable_storage& s) { std::string f; s.get_value("neg", f, nullptr); }, "net"},
  };
  for (const Case& c : cases) {
    // The line is written when its category admits errors, and only then.
    for (const bool admitted : {true, false}) {
      // A new capture for each round, so a line from the round before cannot count for this one.
      test_support::log_capture log;
      // For "net" the two rule sets are "*:FATAL,net:ERROR" and "*:ERROR,net:FATAL". The second
      // one admits errors everywhere else, so a line logged under a wrong category would show up
      // there and fail the round.
      const std::string rules = admitted ? std::string("*:FATAL,") + c.category + ":ERROR"
                                         : std::string("*:ERROR,") + c.category + ":FATAL";
      mlog_set_log(rules.c_str());
      portable_storage storage;
      // Both values are stored in every round, so that whichever row runs finds its own entry.
      storage.set_value("neg", std::int64_t{-1}, nullptr);
      storage.set_value("big", std::int64_t{1000}, nullptr);
      // The exception is required in both rounds: muting the category takes away the log line and
      // not the refusal.
      EXPECT_THROW(c.read(storage), std::runtime_error) << c.name;
      // The capture also spans the two set_value calls, so a muted round passes only if storing
      // the values logs nothing either.
      EXPECT_EQ(!log.text().empty(), admitted) << c.name << "\n" << log.text();
    }
  }
  portable_storage storage;
  storage.set_value("neg", std::int64_t{-1}, nullptr);
  // 42 could not come from the stored -1, so finding it afterwards shows that nothing was written
  // to the field.
  std::uint64_t field = 42;
  EXPECT_THROW(storage.get_value("neg", field, nullptr), std::runtime_error);
  EXPECT_EQ(field, 42u);
  // Names are matched with their case: "Neg" is not "neg". A missing entry is reported by
  // returning false, without an exception, and it leaves the field alone as well.
  EXPECT_FALSE(storage.get_value("Neg", field, nullptr));
  EXPECT_EQ(field, 42u);
}

// Storing under a name that is already taken replaces the entry together with its kind, be it a
// scalar or a whole section.
TEST(PortableStorageValues, SetValueReplacesWhateverKind) {
  portable_storage storage;
  ASSERT_TRUE(storage.set_value("a", std::string("x"), nullptr));
  ASSERT_TRUE(storage.set_value("a", true, nullptr));
  EXPECT_TRUE(std::holds_alternative<bool>(storage.root().m_entries_by_name.at("a")));
  // The last argument asks for the section to be created, as "s" does not exist yet.
  hsection child = storage.open_section("s", nullptr, true);
  storage.set_value("inner", true, child);
  // The section and its "inner" value go away with this call, so child must not be used from here
  // on.
  ASSERT_TRUE(storage.set_value("s", std::uint64_t{3}, nullptr));
  EXPECT_TRUE(std::holds_alternative<std::uint64_t>(storage.root().m_entries_by_name.at("s")));
  // The kind follows the value's type, not its size.
  ASSERT_TRUE(storage.set_value("w", std::uint64_t{5}, nullptr));
  // The value 5 would fit in one byte, but it must stay a 64-bit entry.
  EXPECT_TRUE(std::holds_alternative<std::uint64_t>(storage.root().m_entries_by_name.at("w")));
  // A whole entry is stored as it is.
  ASSERT_TRUE(storage.set_value("e", storage_entry(std::in_place_type<std::int8_t>, -1), nullptr));
  // The entry passed in is not wrapped or converted again: it was built in place as an 8-bit
  // integer from the int literal -1, and comes back as that kind.
  EXPECT_TRUE(std::holds_alternative<std::int8_t>(storage.root().m_entries_by_name.at("e")));
}

// Follows arrays of values through their handles: insert_first_value starts an array and returns
// the handle, insert_next_value appends through it, and get_first_value and get_next_value walk
// the elements in order.
TEST(PortableStorageValues, ValueArrays) {
  test_support::log_capture log;
  portable_storage storage;
  harray array = storage.insert_first_value("a", std::uint64_t{1}, nullptr);
  ASSERT_NE(array, nullptr);
  EXPECT_TRUE(storage.insert_next_value(array, std::uint64_t{2}));
  // Another element type is refused and changes nothing.
  EXPECT_FALSE(storage.insert_next_value(array, std::int64_t{3}));
  // The refusal above is logged as well as returned; the call does not throw.
  EXPECT_TRUE(log.contains("unexpected type in insert_next_value: "));
  // A null handle, such as a failed insert_first_value would give, is refused by returning false.
  EXPECT_FALSE(storage.insert_next_value(nullptr, std::uint64_t{3}));
  // Two elements, 1 and 2: neither of the refused inserts added anything.
  EXPECT_EQ(std::get<array_entry_t<std::uint64_t>>(*array).m_values.size(), 2u);

  // Reading converts each element; a second pass starts over.
  for (int pass = 0; pass < 2; ++pass) {
    // The field is narrower than the stored 64-bit elements, so each read goes through a
    // conversion.
    std::uint32_t value = 0;
    // On the second pass this has to give 1 again although the first pass ran to the end, so
    // asking for the first value must rewind the array. The handle is the same one that the insert
    // returned.
    harray reading = storage.get_first_value("a", value, nullptr);
    ASSERT_EQ(reading, array);
    EXPECT_EQ(value, 1u);
    ASSERT_TRUE(storage.get_next_value(reading, value));
    EXPECT_EQ(value, 2u);
    // A value that is not in the array, to show that a read past the last element returns false
    // and leaves the field as it was.
    value = 77;
    EXPECT_FALSE(storage.get_next_value(reading, value));
    EXPECT_EQ(value, 77u);
  }

  // A new first value drops the old elements.
  EXPECT_EQ(storage.insert_first_value("a", std::uint64_t{9}, nullptr), array);
  // Only the 9 is left. The handle from the first insert still refers to the array, because the
  // element type did not change.
  EXPECT_EQ(std::get<array_entry_t<std::uint64_t>>(*array).m_values.size(), 1u);
  // Over another element type, or a scalar: replaced by the new type.
  harray strings = storage.insert_first_value("a", std::string("s"), nullptr);
  ASSERT_NE(strings, nullptr);
  // The entry now holds an array of strings; the integers are gone.
  EXPECT_TRUE(std::holds_alternative<array_entry_t<std::string>>(*strings));
  // A bool entry that is not an array: inserting a first value under its name must turn it into
  // one.
  storage.set_value("scalar", true, nullptr);
  ASSERT_NE(storage.insert_first_value("scalar", true, nullptr), nullptr);

  // Absent, scalar and empty arrays all give null; elements of another kind throw.
  std::string text;
  EXPECT_EQ(storage.get_first_value("absent", text, nullptr), nullptr);
  storage.set_value("plain", std::string("p"), nullptr);
  // Even with a matching kind, a plain string is not treated as an array of one element.
  EXPECT_EQ(storage.get_first_value("plain", text, nullptr), nullptr);
  harray ints = storage.insert_first_value("ints", std::int64_t{1}, nullptr);
  EXPECT_THROW(storage.get_first_value("ints", text, nullptr), std::runtime_error);
  // Emptied directly through the variant. The same read that threw a moment ago now gives null,
  // because there is no element left to convert.
  std::get<array_entry_t<std::int64_t>>(*ints).m_values.clear();
  EXPECT_EQ(storage.get_first_value("ints", text, nullptr), nullptr);
  // Bool arrays.
  harray bools = storage.insert_first_value("b", true, nullptr);
  storage.insert_next_value(bools, false);
  // Starting from false, the flag can only become true through the first read, and only fall back
  // to false through the second.
  bool flag = false;
  ASSERT_NE(storage.get_first_value("b", flag, nullptr), nullptr);
  EXPECT_TRUE(flag);
  // The handle used here is the one from the insert, not the one get_first_value returned: both
  // refer to the same array, and the reading goes on from its first element.
  ASSERT_TRUE(storage.get_next_value(bools, flag));
  EXPECT_FALSE(flag);
}

// Unlike set_value, this insertion does not overwrite: an entry already under the name wins over
// the one passed in.
TEST(PortableStorageValues, InsertNewEntryKeepsWhatIsThere) {
  portable_storage storage;
  hsection child = storage.open_section("c", nullptr, true);
  storage.set_value("a", std::uint64_t{1}, child);
  storage_entry* entry = storage.insert_new_entry_get_storage_entry("a", child, storage_entry(true));
  ASSERT_NE(entry, nullptr);
  // The returned pointer leads to the integer stored before, not to the bool that was offered.
  EXPECT_TRUE(std::holds_alternative<std::uint64_t>(*entry));
  // A null section is refused here, whereas set_value takes it as the root.
  EXPECT_EQ(storage.insert_new_entry_get_storage_entry("b", nullptr, storage_entry(true)), nullptr);
  EXPECT_EQ(storage.insert_new_entry_get_storage_entry("", child, storage_entry(true)), nullptr);
  // Only "a" is there, so the refused calls, including the one with the empty name, added nothing
  // to the section.
  EXPECT_EQ(child->m_entries_by_name.size(), 1u);
}

}  // namespace
