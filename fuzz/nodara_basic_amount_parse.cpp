// The amount parser on arbitrary text in every display unit (the first byte
// picks the unit). An accepted text must print back to a text that reads as
// the same amount, and every amount must survive print then parse. Rounding
// an accepted text may refuse, but only with its documented exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "check.h"
#include "nodara_basic/money_format.h"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const unsigned int points[] = {0, 3, 6, 9, 12};
  nodara::set_default_decimal_point(points[data[0] % 5]);
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::uint64_t amount = 0;
  if (nodara::parse_amount(amount, text)) {
    const std::string printed = nodara::print_money(amount);
    std::uint64_t back = ~amount;
    check(nodara::parse_amount(back, printed) && back == amount);
    try {
      const std::string rounded = nodara::round_money_up(text, 1 + data[0] % 21);
      check(nodara::parse_amount(back, rounded) && back >= amount);
    } catch (const std::runtime_error&) {
      // Rounding up past 2^64 - 1 is refused.
    }
  } else {
    check(amount == 0);  // untouched
  }

  std::uint64_t given = 0;
  std::memcpy(&given, data + 1, size - 1 < 8 ? size - 1 : 8);
  std::uint64_t back = ~given;
  check(nodara::parse_amount(back, nodara::print_money(given)) && back == given);
  return 0;
}
