// The point and scalar steps the multi-exponentiation methods share: additions in
// extended and cached form and runs of doublings (for Bos-Coster and the tables; the
// long loops run on ge_sum), scalar comparisons and the failure path.
// Private to the multiexp files.
#pragma once

#include <sodium/crypto_verify_32.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "crypto/crypto_ops.h"
#include "log/misc_log_ex.h"
#include "ringct/rctOps.h"

namespace rct {
namespace multiexp_detail {

[[noreturn]] inline void fail(const char* what) {
  MCERROR("multiexp", what);
  throw std::runtime_error(what);
}

// p += q, q already in cached form.
inline void add_to(ge_p3& p, const ge_cached& q) {
  ge_p1p1 sum;
  ge_add(&sum, &p, &q);
  ge_p1p1_to_p3(&p, &sum);
}

inline void add_to(ge_p3& p, const ge_p3& q) {
  ge_cached cached;
  ge_p3_to_cached(&cached, &q);
  add_to(p, cached);
}

// p = 2^steps * p for steps >= 1, in projective form between the doublings.
inline void double_run(ge_p3& p, std::size_t steps) {
  ge_p2 projective;
  ge_p1p1 doubled;
  ge_p3_to_p2(&projective, &p);
  for (std::size_t i = 0; i < steps; ++i) {
    ge_p2_dbl(&doubled, &projective);
    if (i + 1 < steps) ge_p1p1_to_p2(&projective, &doubled);
  }
  ge_p1p1_to_p3(&p, &doubled);
}

inline key encoded(const ge_p3& p) {
  key out;
  ge_p3_tobytes(out.bytes, &p);
  return out;
}

inline key encoded(const ge_sum& p) {
  key out;
  ge_sum_tobytes(out.bytes, &p);
  return out;
}

// a < b as unsigned 256-bit little-endian integers.
inline bool scalar_less(const key& a, const key& b) {
  for (int i = 31; i >= 0; --i) {
    if (a.bytes[i] != b.bytes[i]) return a.bytes[i] < b.bytes[i];
  }
  return false;
}

inline bool scalar_is_zero(const key& s) { return crypto_verify_32(s.bytes, zeroKey.bytes) == 0; }

// Window bits pos .. pos+width-1 of a scalar (width at most 9); positions from 256 on
// read as 0.
inline unsigned window_value(const key& scalar, std::size_t pos, std::size_t width) {
  if (pos >= 256) return 0;
  const std::size_t byte = pos / 8;
  std::uint32_t bits = 0;
  for (std::size_t k = 0; k < 3 && byte + k < 32; ++k) bits |= std::uint32_t(scalar.bytes[byte + k]) << (8 * k);
  return (bits >> (pos % 8)) & ((1u << width) - 1);
}

// The number of significant bits of the largest scalar: 0 when every scalar is zero.
template <class Terms>
std::size_t largest_bit_length(const Terms& data) {
  const key* largest = &zeroKey;
  for (const auto& term : data)
    if (scalar_less(*largest, term.scalar)) largest = &term.scalar;
  for (int i = 31; i >= 0; --i) {
    const unsigned byte = largest->bytes[i];
    if (byte == 0) continue;
    std::size_t bits = 8 * static_cast<std::size_t>(i);
    for (unsigned b = byte; b != 0; b >>= 1) ++bits;
    return bits;
  }
  return 0;
}

}  // namespace multiexp_detail
}  // namespace rct
