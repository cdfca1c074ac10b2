// Python's own json module reads what the writer makes, for random documents
// of every kind that JSON can represent (valid UTF-8 without control bytes,
// finite doubles), to the values they were written from; doubles at the
// writer's six significant digits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/scratch_files.h"
#include "hex.h"
#include "lattis/portable_storage_fixtures.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"

namespace {

using lattis::serialization::array_entry;
using lattis::serialization::array_entry_t;
using lattis::serialization::portable_storage;
using lattis::serialization::section;
using lattis::serialization::storage_entry;

// Builds random documents and, beside each, the Python expression of its values.
class representable_documents {
 public:
  // Keeps a reference to the caller's generator, so every draw advances that one, and the
  // generator must outlive this object.
  explicit representable_documents(std::mt19937_64& rng) : m_rng(rng) {}

  section make_section(int depth) {
    section sec;
    const int entries = pick(0, 6);
    // Names are random and may repeat; the later entry then overwrites the earlier one, so a
    // section can hold fewer entries than drawn. Names have at least one character, so the empty
    // name does not occur.
    for (int i = 0; i < entries; ++i) sec.m_entries_by_name[make_text(1, 12)] = make_entry(depth);
    return sec;
  }

 private:
  // Both ends are included, which the case numbers and the table index below rely on.
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }

  // UTF-8 text of ASCII, two-, three- and four-byte characters, with the
  // bytes the writer escapes; no control bytes.
  std::string make_text(int low, int high) {
    // Each piece is one complete character, so any sequence of them is valid UTF-8. Lengths count
    // pieces, not bytes.
    static const char* const pieces[] = {"a", "Z", "0", " ", "\"", "\\", "/", "~", "\x7f", "\xc3\xa9",
                                         "\xe2\x82\xac", "\xf0\x9f\x98\x80", "{", "]", ":", ","};
    std::string text;
    const int length = pick(low, high);
    // The upper bound is the last index of the table of 16 pieces and has to move with it.
    for (int i = 0; i < length; ++i) text += pieces[pick(0, 15)];
    return text;
  }

  double make_double() {
    switch (pick(0, 5)) {
      case 0: return 0.0;
      case 1: return -0.0;
      case 2: return static_cast<double>(pick(-1000000, 1000000));
      // The shift leaves 53 bits, which a double holds exactly. The scaling keeps the result below
      // 2^950 and so finite, while the lowest exponents give subnormal values or zero.
      case 3: return std::ldexp(static_cast<double>(m_rng() >> 11), pick(-1100, 950) - 53);
      default: return std::uniform_real_distribution<double>(-1e7, 1e7)(m_rng);
    }
  }

  template <typename T>
  T make_integer() {
    // Half of the draws are the lowest or highest value of the type, where a wrong width or sign
    // would show; the rest keep the low bits of a random number.
    switch (pick(0, 3)) {
      case 0: return std::numeric_limits<T>::min();
      case 1: return std::numeric_limits<T>::max();
      default: return static_cast<T>(m_rng());
    }
  }

  template <typename T>
  T make_scalar() {
    if constexpr (std::is_same<T, bool>::value) return pick(0, 1) == 1;
    else if constexpr (std::is_same<T, double>::value) return make_double();
    else if constexpr (std::is_same<T, std::string>::value) return make_text(0, 20);
    else return make_integer<T>();
  }

  // Builds arrays of nought to five elements, so empty ones of every element type occur too. An
  // array of arrays holds only arrays of 32-bit integers, which nest no further, so this recursion
  // ends by itself.
  template <typename T>
  array_entry make_array(int depth) {
    array_entry array(std::in_place_type<array_entry_t<T>>);
    const int count = pick(0, 5);
    for (int i = 0; i < count; ++i) {
      if constexpr (std::is_same<T, section>::value)
        std::get<array_entry_t<T>>(array).append(make_section(depth + 1));
      else if constexpr (std::is_same<T, array_entry>::value)
        std::get<array_entry_t<T>>(array).append(make_array<std::int32_t>(depth + 1));
      else
        std::get<array_entry_t<T>>(array).append(make_scalar<T>());
    }
    return array;
  }

  storage_entry make_entry(int depth) {
    // Kinds 22 to 24 are the ones that nest, and from depth 3 on they are not drawn. Starting at
    // 0, sections thus go down to depth 3 and the recursion ends. A new scalar kind has to go
    // below 22, with both bounds moved.
    const int kind = pick(0, depth < 3 ? 24 : 21);
    switch (kind) {
      // Naming the type in place fixes the stored kind, where a plain integer would leave the
      // choice to conversion rules.
      case 0: return storage_entry(std::in_place_type<std::uint64_t>, make_integer<std::uint64_t>());
      case 1: return storage_entry(std::in_place_type<std::uint32_t>, make_integer<std::uint32_t>());
      case 2: return storage_entry(std::in_place_type<std::uint16_t>, make_integer<std::uint16_t>());
      case 3: return storage_entry(std::in_place_type<std::uint8_t>, make_integer<std::uint8_t>());
      case 4: return storage_entry(std::in_place_type<std::int64_t>, make_integer<std::int64_t>());
      case 5: return storage_entry(std::in_place_type<std::int32_t>, make_integer<std::int32_t>());
      case 6: return storage_entry(std::in_place_type<std::int16_t>, make_integer<std::int16_t>());
      case 7: return storage_entry(std::in_place_type<std::int8_t>, make_integer<std::int8_t>());
      case 8: return storage_entry(std::in_place_type<double>, make_double());
      case 9: return storage_entry(std::in_place_type<bool>, pick(0, 1) == 1);
      case 10: return storage_entry(std::in_place_type<std::string>, make_text(0, 30));
      case 11: return storage_entry(make_array<std::uint64_t>(depth));
      case 12: return storage_entry(make_array<std::uint32_t>(depth));
      case 13: return storage_entry(make_array<std::uint16_t>(depth));
      case 14: return storage_entry(make_array<std::uint8_t>(depth));
      case 15: return storage_entry(make_array<std::int64_t>(depth));
      case 16: return storage_entry(make_array<std::int32_t>(depth));
      case 17: return storage_entry(make_array<std::int16_t>(depth));
      case 18: return storage_entry(make_array<std::int8_t>(depth));
      case 19: return storage_entry(make_array<double>(depth));
      case 20: return storage_entry(make_array<bool>(depth));
      case 21: return storage_entry(make_array<std::string>(depth));
      case 22: return storage_entry(make_section(depth + 1));
      case 23: return storage_entry(make_array<section>(depth));
      default: return storage_entry(make_array<array_entry>(depth));
    }
  }

  std::mt19937_64& m_rng;
};

// The Python expression of the values (see portable_storage_json_check.py).
std::string python_values(const section& sec);

// Hex needs no escaping inside a Python string literal, so quotes, backslashes and non-ASCII text
// cannot break the expression.
std::string python_text(const std::string& text) {
  return "S(\"" + lattis::hex::encode_string(text.data(), text.size()) + "\")";
}

// Turns a value into Python source without going through the JSON writer's own formatting or
// escaping, so a mistake there cannot hide in the expected side as well.
template <typename T>
std::string python_value(const T& value) {
  if constexpr (std::is_same<T, bool>::value) {
    return value ? "True" : "False";
  } else if constexpr (std::is_same<T, double>::value) {
    char text[64];
    // %a writes the double exactly, in hexadecimal, for example 0x1.8p+0 for 1.5, and keeps the
    // sign of -0.0. The expected value is therefore not rounded; only the JSON side has six
    // digits.
    std::snprintf(text, sizeof(text), "F(\"%a\")", value);
    return text;
  } else if constexpr (std::is_same<T, std::string>::value) {
    return python_text(value);
  } else if constexpr (std::is_same<T, section>::value) {
    return python_values(value);
  } else if constexpr (std::is_same<T, array_entry>::value) {
    return std::visit(
        [](const auto& typed) {
          using E = typename std::decay_t<decltype(typed)>::value_type;
          std::string out = "[";
          // Python allows a comma after the last element, as in [1,2,], so no separator logic is
          // needed. The dictionaries below use the same.
          for (const auto& element : typed.m_values) out += python_value(static_cast<const E&>(element)) + ",";
          return out + "]";
        },
        static_cast<const lattis::serialization::array_entry_variant&>(value));
  } else {
    // The plus promotes 8- and 16-bit integers to int, so they print as numbers.
    return std::to_string(+value);
  }
}

// Recurses through python_value for nested sections, which is why it is declared ahead of that
// template.
std::string python_values(const section& sec) {
  std::string out = "{";
  for (const auto& [name, entry] : sec.m_entries_by_name)
    out += python_text(name) + ":" +
           std::visit([](const auto& value) { return python_value(value); },
                      static_cast<const lattis::serialization::storage_entry_variant&>(entry)) +
           ",";
  return out + "}";
}

TEST(PortableStorageJsonPython, PythonReadsTheWritersText) {
  std::mt19937_64 rng = test_support::seeded_rng("PortableStorageJsonPython.PythonReadsTheWritersText");
  // Uses the generator above for all documents in turn, so each one depends on the draws made
  // before it.
  representable_documents documents(rng);
  test_support::temp_dir folder;
  for (int i = 0; i < 1000; ++i) {
    section made = documents.make_section(0);
    portable_storage document;
    // Moves the entries out of the generated section, which must not be read for its values
    // afterwards. The expected values are therefore taken from document.root().
    for (auto& [name, entry] : made.m_entries_by_name) document.set_value(name, std::move(entry), nullptr);
    // The two files of a document share a stem, such as doc0.json and doc0.values, which pairs the
    // text with its values.
    const std::string name = folder / ("doc" + std::to_string(i));
    test_support::write_file(name + ".json", ps_test::json_of(document));
    test_support::write_file(name + ".values", python_values(document.root()));
  }
  // One run of the script covers the whole folder, which saves starting Python a thousand times.
  // The folder object has to stay alive until the run is over.
  const test_support::python_result result =
      test_support::run_python_script_status("portable_storage_json_check.py", {folder.path()});
  // Printed before the check, so the script's own account of a mismatch is in the output when the
  // status is not zero.
  for (const std::string& line : result.lines) std::cout << line << "\n";
  EXPECT_EQ(result.status, 0);
}

}  // namespace
