// Reading a stored value as the type a field wants. A document that came from
// another party may hold a value in another kind than the field reading it
// (the JSON reader stores every integer as 64 bits, a peer may send any width),
// so every read passes through this table: integers are taken when their value
// fits the field, a string of plain decimal digits fills an unsigned 64-bit
// field, and everything else is refused.
//
// A refusal writes nothing, logs its text at error level and throws
// std::runtime_error with the same text. Fields of signed types log under
// "net.http", every other field under "net".
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <variant>

#include "storages/portable_storage_base.h"

namespace lattis {
namespace serialization {

namespace detail {

template <typename To>
constexpr const char* conversion_log_category() noexcept {
  return std::is_signed<To>::value && std::is_integral<To>::value ? "net.http" : "net";
}

// Logs `text` at error level and throws it as std::runtime_error: how every
// refusal of the document's readers, writers and conversions is reported.
[[noreturn]] void throw_logged_error(const char* category, const std::string& text);

template <typename To>
[[noreturn]] void refuse_conversion(const std::string& text) {
  throw_logged_error(conversion_log_category<To>(), text);
}

// Numbers in refusal texts are decimal, also for the 8-bit kinds.
template <typename T>
std::string decimal(T value) {
  return std::to_string(+value);
}

template <typename T>
constexpr bool is_integer_kind = std::is_integral<T>::value && !std::is_same<T, bool>::value;

}  // namespace detail

namespace detail {
template <typename From, typename To>
[[noreturn]] void refuse_kinds() {
  refuse_conversion<To>(std::string("WRONG DATA CONVERSION: from type=") + typeid(From).name() + " to type " +
                        typeid(To).name());
}
}  // namespace detail

// A pair of kinds with no conversion: always refused.
template <typename From, typename To, bool = false>
struct convert_to_integral {
  [[noreturn]] static void convert(const From&, To&) { detail::refuse_kinds<From, To>(); }
};

// Plain decimal digits fill an unsigned 64-bit field; an empty text, any other
// byte (sign, blank, point) or a value past the largest one is refused.
template <>
struct convert_to_integral<std::string, std::uint64_t, false> {
  static void convert(const std::string& from, std::uint64_t& to) {
    if (from.empty()) detail::refuse_kinds<std::string, std::uint64_t>();
    std::uint64_t value = 0;
    for (const char c : from) {
      if (c < '0' || c > '9') detail::refuse_kinds<std::string, std::uint64_t>();
      const unsigned digit = static_cast<unsigned>(c - '0');
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
        detail::refuse_kinds<std::string, std::uint64_t>();
      value = value * 10 + digit;
    }
    to = value;
  }
};

// A signed value into an unsigned field: refused when negative, then when
// above the field's largest value.
template <typename From, typename To>
void convert_int_to_uint(const From& from, To& to) {
  static_assert(std::is_signed<From>::value && std::is_unsigned<To>::value, "signed into unsigned");
  if (from < 0)
    detail::refuse_conversion<To>("unexpected int value with signed storage value less than 0, and unsigned receiver value");
  if (static_cast<std::make_unsigned_t<From>>(from) > std::numeric_limits<To>::max())
    detail::refuse_conversion<To>("int value overhead: try to set value " + detail::decimal(from) + " to type " +
                                  typeid(To).name() + " with max possible value = " +
                                  detail::decimal(std::numeric_limits<To>::max()));
  to = static_cast<To>(from);
}

// An unsigned value into a narrower unsigned field or into a signed field.
template <typename From, typename To>
void convert_uint_to_any_int(const From& from, To& to) {
  static_assert(std::is_unsigned<From>::value && detail::is_integer_kind<To>, "unsigned into an integer");
  using unsigned_to = std::make_unsigned_t<To>;
  if (from > static_cast<unsigned_to>(std::numeric_limits<To>::max()))
    detail::refuse_conversion<To>("uint value overhead: try to set value " + detail::decimal(from) + " to type " +
                                  typeid(To).name() + " with max possible value = " +
                                  detail::decimal(std::numeric_limits<To>::max()));
  to = static_cast<To>(from);
}

// A signed value into a narrower signed field.
template <typename From, typename To>
void convert_int_to_int(const From& from, To& to) {
  static_assert(std::is_signed<From>::value && std::is_signed<To>::value, "signed into signed");
  if (from < std::numeric_limits<To>::lowest())
    detail::refuse_conversion<To>("int value overhead: try to set value " + detail::decimal(from) + " to type " +
                                  typeid(To).name() + " with lowest possible value = " +
                                  detail::decimal(std::numeric_limits<To>::lowest()));
  if (from > std::numeric_limits<To>::max())
    detail::refuse_conversion<To>("int value overhead: try to set value " + detail::decimal(from) + " to type " +
                                  typeid(To).name() + " with max possible value = " +
                                  detail::decimal(std::numeric_limits<To>::max()));
  to = static_cast<To>(from);
}

// One stored value of kind From into a field of type To, by the table above.
template <typename From, typename To>
void convert_value(const From& from, To& to) {
  using detail::is_integer_kind;
  if constexpr (std::is_same<From, To>::value) {
    to = from;
  } else if constexpr (is_integer_kind<From> && is_integer_kind<To>) {
    if constexpr (std::is_unsigned<From>::value) {
      if constexpr (std::numeric_limits<From>::digits <= std::numeric_limits<To>::digits)
        to = static_cast<To>(from);
      else
        convert_uint_to_any_int(from, to);
    } else if constexpr (std::is_unsigned<To>::value) {
      convert_int_to_uint(from, to);
    } else if constexpr (sizeof(From) <= sizeof(To)) {
      to = static_cast<To>(from);
    } else {
      convert_int_to_int(from, to);
    }
  } else if constexpr (std::is_same<To, double>::value && is_integer_kind<From>) {
    // No structure reads a double from an integer today; the JSON writer
    // prints integral doubles without a point, so one written that way reads
    // back as an integer and should still fill a double field.
    to = static_cast<double>(from);
  } else {
    convert_to_integral<From, To>::convert(from, to);
  }
}

// The stored entry of any kind into a field of type To.
template <typename To>
void convert_storage_entry(const storage_entry& entry, To& to) {
  std::visit([&to](const auto& stored) { convert_value(stored, to); }, entry);
}

}  // namespace serialization
}  // namespace lattis
