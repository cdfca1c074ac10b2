// Scalar arithmetic modulo l on rct::key values, as expressions: the range proofs chain
// dozens of products and sums, which read better as values than as output arguments.
// Thin wrappers over the sc_* operations (constant time, outputs reduced, inputs not
// checked).
#pragma once

#include "crypto/crypto_ops.h"
#include "ringct/rctTypes.h"

namespace rct {
namespace sc {

inline key mul(const key& a, const key& b) {
  key out;
  sc_mul(out.bytes, a.bytes, b.bytes);
  return out;
}

inline key add(const key& a, const key& b) {
  key out;
  sc_add(out.bytes, a.bytes, b.bytes);
  return out;
}

inline key sub(const key& a, const key& b) {
  key out;
  sc_sub(out.bytes, a.bytes, b.bytes);
  return out;
}

// a*b + c
inline key muladd(const key& a, const key& b, const key& c) {
  key out;
  sc_muladd(out.bytes, a.bytes, b.bytes, c.bytes);
  return out;
}

inline key neg(const key& a) {
  static const key zero{};
  return sub(zero, a);
}

}  // namespace sc
}  // namespace rct
