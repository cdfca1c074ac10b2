// Amounts and their texts. An amount is an unsigned 64-bit count of the
// smallest unit, the picokav; DISPLAY_DECIMAL_POINT decimal places make one
// kavrel. Amounts are printed and parsed with a decimal point (the number of
// places after the point) that names a display unit; the process-wide default
// starts at DISPLAY_DECIMAL_POINT and may be changed by any thread.
//
// Failures that throw log the same text first, at error level in category
// "nd"; parse_amount fails quietly with false.
#pragma once

#include <cstdint>
#include <string>

#include <boost/multiprecision/cpp_int.hpp>

namespace nodara {

// Places after the point in one kavrel: 1 kavrel = 10^12 picokav.
constexpr unsigned int DISPLAY_DECIMAL_POINT = 12;

// Passed as a decimal point, stands for the process-wide default.
constexpr unsigned int DEFAULT_DECIMAL_POINT = static_cast<unsigned int>(-1);

// Stores 0, 3, 6, 9 or 12 as the default; anything else throws
// std::runtime_error("Invalid decimal point specification: N").
void set_default_decimal_point(unsigned int decimal_point);
unsigned int get_default_decimal_point();

// "kavrel" (12), "millikav" (9), "microkav" (6), "nanokav" (3) or "picokav"
// (0); other decimal points throw as the setter does.
std::string get_unit(unsigned int decimal_point = DEFAULT_DECIMAL_POINT);

// The amount in decimal with exactly `decimal_point` digits after a "." (no
// point for 0 places), zero-padded in front: 1 at 12 places is
// "0.000000000001". The decimal point is not checked against the units.
std::string print_money(std::uint64_t amount, unsigned int decimal_point = DEFAULT_DECIMAL_POINT);
std::string print_money(const boost::multiprecision::uint128_t& amount,
                        unsigned int decimal_point = DEFAULT_DECIMAL_POINT);

// Reads a decimal text in the default unit: white space around it is
// ignored, at most default-decimal-point places may follow the point once
// trailing zeros are dropped, and the amount must fit in 64 bits. No sign,
// exponent, inner space or second point. `amount` is written only on success.
bool parse_amount(std::uint64_t& amount, const std::string& text);

// Rounds up to `significant_digits` (> 0) leading decimal digits: 123456 to 2
// gives 130000. Throws std::runtime_error when significant_digits is 0 and
// when the rounded value does not fit in 64 bits.
std::uint64_t round_money_up(std::uint64_t amount, unsigned int significant_digits);
// The same on an amount text (read by parse_amount, or std::runtime_error);
// the result is printed in the default unit.
std::string round_money_up(const std::string& amount, unsigned int significant_digits);

// True when the amount is a single non-zero decimal digit followed by zeros
// (1, 2, ..., 9, 10, 20, ..., 9 x 10^18, 10^19): the denominations that early
// outputs had to use.
bool is_valid_decomposed_amount(std::uint64_t amount);

// base^exponent modulo 2^64 (0^0 is 1).
std::uint64_t integer_power(std::uint64_t base, std::uint64_t exponent);

}  // namespace nodara
