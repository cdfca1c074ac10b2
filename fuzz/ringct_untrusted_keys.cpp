// Keys from peers reach the RingCT arithmetic unchecked: commitments, output keys and
// encrypted amount records of every transaction. Whatever the bytes, the operations
// either throw the documented runtime_error or give results that agree with one
// another: (A + B) - B = A, the vector sum equals the pairwise sum, a point in the
// prime-order subgroup stays there after a multiplication, and decoding an amount
// record then encoding it again gives the record back (modulo l in the old form).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "ringct/rctOps.h"

namespace {

rct::key key_at(const std::uint8_t* data) {
  rct::key k;
  std::memcpy(k.bytes, data, 32);
  return k;
}

void check_points(const rct::key& A, const rct::key& B, const rct::key& a) {
  rct::key sum, back;
  try {
    rct::addKeys(sum, A, B);
  } catch (const std::runtime_error&) {
    return;  // one of them does not decode
  }
  rct::subKeys(back, sum, B);  // both decode now, so this cannot throw
  if (!rct::equalKeys(back, A)) std::abort();
  if (!rct::equalKeys(rct::addKeys(rct::keyV{A, B}), sum)) std::abort();
  const bool in_subgroup = rct::isInMainSubgroup(A);
  const rct::key aA = rct::scalarmultKey(A, a);
  if (in_subgroup && !rct::isInMainSubgroup(aA)) std::abort();
  if (!rct::isInMainSubgroup(rct::scalarmult8(A))) std::abort();
}

void check_amount_record(const rct::key& mask, const rct::key& amount, const rct::key& k) {
  for (bool compact : {false, true}) {
    rct::ecdhTuple record{mask, amount};
    rct::ecdhDecode(record, k, compact);
    rct::ecdhEncode(record, k, compact);
    rct::key expected_mask = rct::zeroKey, expected_amount = amount;
    if (!compact) {
      sc_reduce32copy(expected_mask.bytes, mask.bytes);
      sc_reduce32copy(expected_amount.bytes, amount.bytes);
    }
    if (!rct::equalKeys(record.mask, expected_mask) || !rct::equalKeys(record.amount, expected_amount))
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 96) return 0;
  const rct::key A = key_at(data), B = key_at(data + 32), third = key_at(data + 64);
  rct::key scalar = third;
  scalar.bytes[31] &= 0x7f;  // the constant-time ladders take scalars below 2^255
  check_points(A, B, scalar);
  check_amount_record(A, B, third);
  return 0;
}
