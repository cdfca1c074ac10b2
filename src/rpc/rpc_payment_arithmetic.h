// Credit arithmetic of the payment ledger. Balances and totals are unsigned
// 64-bit counts that must never wrap: an addition stops at 2^64 - 1 and a
// subtraction at 0, whatever a client sends.
#pragma once

#include <cstdint>
#include <limits>

namespace nodara {

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

constexpr std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) noexcept { return a > b ? a - b : 0; }

constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
  return a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a ? std::numeric_limits<std::uint64_t>::max()
                                                                     : a * b;
}

// A balance moved by a signed adjustment; |INT64_MIN| is taken without
// overflowing.
constexpr std::uint64_t adjust_credits(std::uint64_t credits, std::int64_t delta) noexcept {
  if (delta >= 0) return saturating_add(credits, static_cast<std::uint64_t>(delta));
  return saturating_sub(credits, static_cast<std::uint64_t>(-(delta + 1)) + 1);
}

}  // namespace nodara
