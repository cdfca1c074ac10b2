#include "nodara_basic/money_format.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "common/log_escape.h"
#include "log/misc_log_ex.h"
#include "string_tools.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "nd"

namespace nodara {
namespace {

std::atomic<unsigned int> default_decimal_point{DISPLAY_DECIMAL_POINT};

[[noreturn]] void fail(const std::string& message) {
  MERROR(message);
  throw std::runtime_error(message);
}

[[noreturn]] void fail_decimal_point(unsigned int decimal_point) {
  fail("Invalid decimal point specification: " + std::to_string(decimal_point));
}

const char* unit_name(unsigned int decimal_point) {
  switch (decimal_point) {
    case 12: return "kavrel";
    case 9: return "millikav";
    case 6: return "microkav";
    case 3: return "nanokav";
    case 0: return "picokav";
    default: return nullptr;
  }
}

unsigned int resolve(unsigned int decimal_point) {
  return decimal_point == DEFAULT_DECIMAL_POINT ? default_decimal_point.load() : decimal_point;
}

std::string place_point(std::string digits, unsigned int decimal_point) {
  const std::size_t places = resolve(decimal_point);
  if (digits.size() < places + 1) digits.insert(0, places + 1 - digits.size(), '0');
  if (places != 0) digits.insert(digits.size() - places, 1, '.');
  return digits;
}

// Every d x 10^k for d in 1..9 and k in 0..18, then 10^19, ascending.
constexpr std::size_t DENOMINATION_COUNT = 9 * 19 + 1;
constexpr std::array<std::uint64_t, DENOMINATION_COUNT> make_denominations() {
  std::array<std::uint64_t, DENOMINATION_COUNT> table{};
  std::uint64_t power = 1;
  std::size_t i = 0;
  for (int k = 0; k <= 18; ++k, power *= 10)
    for (std::uint64_t d = 1; d <= 9; ++d) table[i++] = d * power;
  table[i] = power;
  return table;
}
constexpr std::array<std::uint64_t, DENOMINATION_COUNT> DENOMINATIONS = make_denominations();
static_assert(DENOMINATIONS.size() == 172, "1..9 times 10^0..10^18, and 10^19");
static_assert(DENOMINATIONS.back() == 10000000000000000000ull, "the last denomination is 10^19");

}  // namespace

void set_default_decimal_point(unsigned int decimal_point) {
  if (!unit_name(decimal_point)) fail_decimal_point(decimal_point);
  default_decimal_point.store(decimal_point);
}

unsigned int get_default_decimal_point() { return default_decimal_point.load(); }

std::string get_unit(unsigned int decimal_point) {
  decimal_point = resolve(decimal_point);
  const char* name = unit_name(decimal_point);
  if (!name) fail_decimal_point(decimal_point);
  return name;
}

std::string print_money(std::uint64_t amount, unsigned int decimal_point) {
  return place_point(std::to_string(amount), decimal_point);
}

std::string print_money(const boost::multiprecision::uint128_t& amount, unsigned int decimal_point) {
  std::ostringstream digits;
  digits << amount;
  return place_point(digits.str(), decimal_point);
}

bool parse_amount(std::uint64_t& amount, const std::string& text) {
  const std::size_t places = default_decimal_point.load();
  const std::locale locale;
  const auto is_space = [&locale](char c) { return std::isspace(c, locale); };
  const auto first = std::find_if_not(text.begin(), text.end(), is_space);
  const auto last = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(first), is_space).base();
  std::string digits(first, last);

  std::size_t fraction = 0;
  const std::size_t point = digits.find('.');
  if (point != std::string::npos) {
    fraction = digits.size() - point - 1;
    // Zeros beyond the unit's places add nothing and are accepted.
    while (fraction > places && digits.back() == '0') {
      digits.pop_back();
      --fraction;
    }
    if (fraction > places) return false;
    digits.erase(point, 1);
  }
  if (digits.empty()) return false;
  digits.append(places - fraction, '0');
  return lattis::string_tools::parse_u64_digits(amount, digits);
}

std::uint64_t round_money_up(std::uint64_t amount, unsigned int significant_digits) {
  if (significant_digits == 0) fail("significant_digits must not be 0");
  std::string digits = std::to_string(amount);
  if (significant_digits < digits.size()) {
    bool dropped = false;
    for (std::size_t i = significant_digits; i < digits.size(); ++i) {
      dropped |= digits[i] != '0';
      digits[i] = '0';
    }
    if (dropped) {
      std::size_t i = significant_digits;
      bool carry = true;
      while (carry && i > 0) {
        --i;
        carry = digits[i] == '9';
        digits[i] = carry ? '0' : static_cast<char>(digits[i] + 1);
      }
      if (carry) digits.insert(0, 1, '1');
    }
  }
  std::uint64_t rounded = 0;
  if (!lattis::string_tools::parse_u64_digits(rounded, digits)) fail("Failed to parse rounded amount: " + digits);
  return rounded;
}

std::string round_money_up(const std::string& amount, unsigned int significant_digits) {
  std::uint64_t value = 0;
  if (!parse_amount(value, amount)) {
    // The text may come from a client: the log gets it escaped and bounded.
    const std::string message = "Failed to parse amount: ";
    MERROR(message << tools::escape_for_log(amount));
    throw std::runtime_error(message + amount);
  }
  return print_money(round_money_up(value, significant_digits));
}

bool is_valid_decomposed_amount(std::uint64_t amount) {
  return std::binary_search(DENOMINATIONS.begin(), DENOMINATIONS.end(), amount);
}

std::uint64_t integer_power(std::uint64_t base, std::uint64_t exponent) {
  // Square and multiply: the same value modulo 2^64 as `exponent` repeated
  // products, without taking time proportional to the exponent.
  std::uint64_t result = 1;
  while (exponent != 0) {
    if (exponent & 1) result *= base;
    base *= base;
    exponent >>= 1;
  }
  return result;
}

}  // namespace nodara
