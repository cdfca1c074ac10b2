// The binary layout of the RingCT parts of a transaction. Neither part carries
// its own list lengths: the numbers of inputs and outputs, the type and the
// ring width (mixin) come from the transaction around it, so both routines
// take them as parameters. The message, the rings, the key images, the
// proofs' V and the outputs' dest are not encoded; they are filled in from the
// rest of the transaction after parsing.
//
// Base (n_in, n_out): type (raw 1; 0 ends it, 7 and above are refused), fee
// (varint), type 2 only n_in pseudo-outputs, n_out amount records (8 bytes in
// the compact encoding of types 4 to 6, mask and amount for types 1 to 3),
// n_out commitments.
//
// Prunable part (type, n_in, n_out, mixin m): the range proofs (Bulletproof+
// for 6, Bulletproofs for 3 to 5 with the count as u32 for 3 and as varint
// for 4 and 5, one Borromean proof per output for 1 and 2), then the ring
// signatures (one CLSAG of m + 1 responses per input for 5 and 6; MLSAGs of
// m + 1 rows, one over all inputs for 1, one per input for 2 to 4), then for
// types 3 to 6 the n_in pseudo-outputs.
//
// Every list without a count is sized only after the bytes left were found
// to hold it, with the smallest encoded size of its elements.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ringct/rctTypes.h"
#include "serialization/containers.h"

namespace serialization {
template <>
struct is_blob_type<rct::key> : std::true_type {};
}  // namespace serialization

namespace rct {

// Smallest encoded sizes of the elements of lists without a count.
constexpr std::size_t KEY_BYTES = 32;
constexpr std::size_t COMPACT_ECDH_BYTES = 8;
constexpr std::size_t FULL_ECDH_BYTES = 64;
constexpr std::size_t RANGE_SIG_BYTES = 6176;  // s0, s1, ee and Ci: 64 + 64 + 1 + 64 keys
constexpr std::size_t BULLETPROOF_MIN_BYTES = 288;
constexpr std::size_t BULLETPROOF_PLUS_MIN_BYTES = 192;
constexpr std::size_t CLSAG_MIN_BYTES = 96;
constexpr std::size_t MLSAG_MIN_BYTES = 64;
// Input, output and mixin counts above this cannot be written or read.
constexpr std::uint64_t MAX_PART_COUNT = 4294967294u;

namespace detail {

template <bool S>
bool key_field(binary_archive<S>& ar, key& k) {
  ar.serialize_blob(k.bytes, sizeof(k.bytes));
  return ar.good();
}

template <bool S>
bool key64_field(binary_archive<S>& ar, key64& keys) {
  ar.serialize_blob(keys.data(), sizeof(key) * keys.size());
  return ar.good();
}

// Counted key lists of a proof (L and R): bounded by the bytes left only.
template <bool S>
bool key_list(binary_archive<S>& ar, keyV& keys) {
  return serialization::serialize_counted(ar, keys);
}

template <bool S>
bool proof_rounds(binary_archive<S>& ar, keyV& L, keyV& R) {
  if (!key_list(ar, L) || !key_list(ar, R)) return false;
  if (L.empty() || L.size() != R.size()) {
    ar.set_fail();
    return false;
  }
  return true;
}

template <bool S>
bool bulletproof(binary_archive<S>& ar, Bulletproof& p) {
  return key_field(ar, p.A) && key_field(ar, p.S) && key_field(ar, p.T1) && key_field(ar, p.T2) &&
         key_field(ar, p.taux) && key_field(ar, p.mu) && proof_rounds(ar, p.L, p.R) && key_field(ar, p.a) &&
         key_field(ar, p.b) && key_field(ar, p.t);
}

template <bool S>
bool bulletproof_plus(binary_archive<S>& ar, BulletproofPlus& p) {
  return key_field(ar, p.A) && key_field(ar, p.A1) && key_field(ar, p.B) && key_field(ar, p.r1) &&
         key_field(ar, p.s1) && key_field(ar, p.d1) && proof_rounds(ar, p.L, p.R);
}

// The proof list: its count (u32 or varint32), at most n_out proofs, and a
// padded amount total that covers every output.
template <bool S, typename Proof, typename Element, typename Padded>
bool proof_list(binary_archive<S>& ar, std::vector<Proof>& proofs, bool count_is_fixed, std::uint64_t n_out,
                std::size_t min_bytes, Element&& element, Padded&& padded_total) {
  std::uint32_t count = 0;
  if constexpr (S) {
    if (proofs.size() > 0xffffffffu) {
      ar.set_fail();
      return false;
    }
    count = static_cast<std::uint32_t>(proofs.size());
  }
  if (count_is_fixed) ar.serialize_fixed_int(count);
  else ar.serialize_varint(count);
  if (!ar.good()) return false;
  if (count > n_out) {
    ar.set_fail();
    return false;
  }
  if constexpr (!S) {
    if (!serialization::prepare_length(ar, proofs, count, min_bytes)) return false;
  }
  for (Proof& proof : proofs) {
    if (!element(ar, proof)) return false;
  }
  if (padded_total(proofs) < n_out) {
    ar.set_fail();
    return false;
  }
  return ar.good();
}

}  // namespace detail

template <bool S>
bool serialize_object(binary_archive<S>& ar, rctSigBase& rv, std::uint64_t n_in, std::uint64_t n_out) {
  std::uint8_t type = rv.type;
  ar.serialize_variant_tag(type);
  if (!ar.good()) return false;
  rv.type = type;
  if (type == RctNone) return true;
  if (type > RctBulletproofPlus) {
    ar.set_fail();
    return false;
  }
  ar.serialize_varint(rv.txnFee);
  if (!ar.good()) return false;
  if (type == RctSimple &&
      !serialization::serialize_exact(ar, rv.pseudoOuts, n_in, KEY_BYTES, detail::key_field<S>))
    return false;

  const bool compact = type == RctBulletproofCompact || type == RctClsag || type == RctBulletproofPlus;
  auto ecdh = [compact](binary_archive<S>& a, ecdhTuple& e) {
    if (compact) {
      // Only the first 8 bytes of the amount travel; the mask is not encoded.
      if constexpr (!S) std::memset(e.amount.bytes, 0, sizeof(e.amount.bytes));
      a.serialize_blob(e.amount.bytes, 8);
      return a.good();
    }
    return detail::key_field(a, e.mask) && detail::key_field(a, e.amount);
  };
  if (!serialization::serialize_exact(ar, rv.ecdhInfo, n_out, compact ? COMPACT_ECDH_BYTES : FULL_ECDH_BYTES, ecdh))
    return false;
  auto commitment = [](binary_archive<S>& a, ctkey& k) { return detail::key_field(a, k.mask); };
  return serialization::serialize_exact(ar, rv.outPk, n_out, KEY_BYTES, commitment);
}

template <bool S>
bool serialize_object(binary_archive<S>& ar, rctSigPrunable& p, std::uint8_t type, std::uint64_t n_in,
                      std::uint64_t n_out, std::uint64_t mixin) {
  if (n_in > MAX_PART_COUNT || n_out > MAX_PART_COUNT || mixin > MAX_PART_COUNT) {
    ar.set_fail();
    return false;
  }
  if (type == RctNone) return true;
  if (type > RctBulletproofPlus) {
    ar.set_fail();
    return false;
  }

  // Range proofs.
  if (type == RctBulletproofPlus) {
    auto padded = [](const std::vector<BulletproofPlus>& v) { return n_bulletproof_plus_max_amounts(v); };
    if (!detail::proof_list(ar, p.bulletproofs_plus, false, n_out, BULLETPROOF_PLUS_MIN_BYTES,
                            detail::bulletproof_plus<S>, padded))
      return false;
  } else if (type >= RctBulletproof) {
    auto padded = [](const std::vector<Bulletproof>& v) { return n_bulletproof_max_amounts(v); };
    if (!detail::proof_list(ar, p.bulletproofs, type == RctBulletproof, n_out, BULLETPROOF_MIN_BYTES,
                            detail::bulletproof<S>, padded))
      return false;
  } else {
    auto range_sig = [](binary_archive<S>& a, rangeSig& r) {
      return detail::key64_field(a, r.asig.s0) && detail::key64_field(a, r.asig.s1) &&
             detail::key_field(a, r.asig.ee) && detail::key64_field(a, r.Ci);
    };
    if (!serialization::serialize_exact(ar, p.rangeSigs, n_out, RANGE_SIG_BYTES, range_sig)) return false;
  }

  // Ring signatures: every one matches the ring width of the first input.
  const std::uint64_t ring = mixin + 1;
  if (is_rct_clsag(type)) {
    auto one = [ring](binary_archive<S>& a, clsag& sig) {
      return serialization::serialize_exact(a, sig.s, ring, KEY_BYTES, detail::key_field<S>) &&
             detail::key_field(a, sig.c1) && detail::key_field(a, sig.D);
    };
    if (!serialization::serialize_exact(ar, p.CLSAGs, n_in, CLSAG_MIN_BYTES, one)) return false;
  } else {
    const bool full = type == RctFull;
    const std::uint64_t row_width = full ? n_in + 1 : 2;
    auto row = [row_width](binary_archive<S>& a, keyV& keys) {
      return serialization::serialize_exact(a, keys, row_width, KEY_BYTES, detail::key_field<S>);
    };
    auto one = [ring, row](binary_archive<S>& a, mgSig& sig) {
      return serialization::serialize_exact(a, sig.ss, ring, KEY_BYTES, row) && detail::key_field(a, sig.cc);
    };
    if (!serialization::serialize_exact(ar, p.MGs, full ? 1 : n_in, MLSAG_MIN_BYTES, one)) return false;
  }

  if (type >= RctBulletproof &&
      !serialization::serialize_exact(ar, p.pseudoOuts, n_in, KEY_BYTES, detail::key_field<S>))
    return false;
  return ar.good();
}

}  // namespace rct
