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
//
// The routines run on every archive: the binary writer and reader, and the
// text writer, for which they name each field ("type", "txnFee", ...) and
// mark objects and arrays (steps the binary archives skip).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ringct/rctTypes.h"
#include "serialization/containers.h"
#include "serialization/json_containers.h"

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

template <class Archive>
bool key_field(Archive& ar, serialization::value_of<Archive, key>& k) {
  ar.serialize_blob(k.bytes, sizeof(k.bytes));
  return ar.good();
}

template <class Archive>
bool key64_field(Archive& ar, serialization::value_of<Archive, key64>& keys) {
  ar.serialize_blob(keys.data(), sizeof(key) * keys.size());
  return ar.good();
}

// Counted key lists of a proof (L and R): bounded by the bytes left only.
template <class Archive>
bool key_list(Archive& ar, serialization::value_of<Archive, keyV>& keys) {
  return serialization::serialize_counted(ar, keys);
}

template <class Archive>
bool proof_rounds(Archive& ar, serialization::value_of<Archive, keyV>& L, serialization::value_of<Archive, keyV>& R) {
  ar.tag("L");
  if (!key_list(ar, L)) return false;
  ar.tag("R");
  if (!key_list(ar, R)) return false;
  if (L.empty() || L.size() != R.size()) {
    ar.set_fail();
    return false;
  }
  return true;
}

template <class Archive>
bool named_key(Archive& ar, const char* name, serialization::value_of<Archive, key>& k) {
  ar.tag(name);
  return key_field(ar, k);
}

template <class Archive>
bool bulletproof(Archive& ar, serialization::value_of<Archive, Bulletproof>& p) {
  ar.begin_object();
  if (!(named_key(ar, "A", p.A) && named_key(ar, "S", p.S) && named_key(ar, "T1", p.T1) &&
        named_key(ar, "T2", p.T2) && named_key(ar, "taux", p.taux) && named_key(ar, "mu", p.mu) &&
        proof_rounds(ar, p.L, p.R) && named_key(ar, "a", p.a) && named_key(ar, "b", p.b) &&
        named_key(ar, "t", p.t)))
    return false;
  ar.end_object();
  return ar.good();
}

template <class Archive>
bool bulletproof_plus(Archive& ar, serialization::value_of<Archive, BulletproofPlus>& p) {
  ar.begin_object();
  if (!(named_key(ar, "A", p.A) && named_key(ar, "A1", p.A1) && named_key(ar, "B", p.B) &&
        named_key(ar, "r1", p.r1) && named_key(ar, "s1", p.s1) && named_key(ar, "d1", p.d1) &&
        proof_rounds(ar, p.L, p.R)))
    return false;
  ar.end_object();
  return ar.good();
}

// The proof list: its count (u32 or varint32), at most n_out proofs, and a
// padded amount total that covers every output. In text the count is "nbp"
// and the proofs follow under `name`.
template <class Archive, typename Proofs, typename Element, typename Padded>
bool proof_list(Archive& ar, const char* name, Proofs& proofs, bool count_is_fixed, std::uint64_t n_out,
                std::size_t min_bytes, Element&& element, Padded&& padded_total) {
  std::uint32_t count = 0;
  if constexpr (Archive::is_saving) {
    if (proofs.size() > 0xffffffffu) {
      ar.set_fail();
      return false;
    }
    count = static_cast<std::uint32_t>(proofs.size());
  }
  ar.tag("nbp");
  if (count_is_fixed) ar.serialize_fixed_int(count);
  else ar.serialize_varint(count);
  if (!ar.good()) return false;
  if (count > n_out) {
    ar.set_fail();
    return false;
  }
  ar.tag(name);
  if (!serialization::serialize_exact(ar, proofs, count, min_bytes, element)) return false;
  if (padded_total(proofs) < n_out) {
    ar.set_fail();
    return false;
  }
  return ar.good();
}

}  // namespace detail

static_assert(sizeof(boroSig) == 2 * 64 * sizeof(key) + sizeof(key), "a Borromean signature is one run of bytes");

template <class Archive>
bool serialize_object(Archive& ar, serialization::value_of<Archive, rctSigBase>& rv, std::uint64_t n_in, std::uint64_t n_out) {
  std::uint8_t type = rv.type;
  ar.tag("type");
  ar.serialize_fixed_int(type);
  if (!ar.good()) return false;
  if constexpr (!Archive::is_saving) rv.type = type;
  if (type == RctNone) return true;
  if (type > RctBulletproofPlus) {
    ar.set_fail();
    return false;
  }
  ar.tag("txnFee");
  ar.serialize_varint(rv.txnFee);
  if (!ar.good()) return false;
  if (type == RctSimple) {
    ar.tag("pseudoOuts");
    if (!serialization::serialize_exact(ar, rv.pseudoOuts, n_in, KEY_BYTES, detail::key_field<Archive>))
      return false;
  }

  const bool compact = type == RctBulletproofCompact || type == RctClsag || type == RctBulletproofPlus;
  auto ecdh = [compact](Archive& a, serialization::value_of<Archive, ecdhTuple>& e) {
    a.begin_object();
    if (compact) {
      // Only the first 8 bytes of the amount travel; the mask is not encoded.
      if constexpr (!Archive::is_saving) std::memset(e.amount.bytes, 0, sizeof(e.amount.bytes));
      a.tag("amount");
      a.serialize_blob(e.amount.bytes, 8);
    } else if (!(detail::named_key(a, "mask", e.mask) && detail::named_key(a, "amount", e.amount))) {
      return false;
    }
    a.end_object();
    return a.good();
  };
  ar.tag("ecdhInfo");
  if (!serialization::serialize_exact(ar, rv.ecdhInfo, n_out, compact ? COMPACT_ECDH_BYTES : FULL_ECDH_BYTES, ecdh))
    return false;
  auto commitment = [](Archive& a, serialization::value_of<Archive, ctkey>& k) { return detail::key_field(a, k.mask); };
  ar.tag("outPk");
  return serialization::serialize_exact(ar, rv.outPk, n_out, KEY_BYTES, commitment);
}

template <class Archive>
bool serialize_object(Archive& ar, serialization::value_of<Archive, rctSigPrunable>& p, std::uint8_t type, std::uint64_t n_in, std::uint64_t n_out,
                      std::uint64_t mixin) {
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
    if (!detail::proof_list(ar, "bpp", p.bulletproofs_plus, false, n_out, BULLETPROOF_PLUS_MIN_BYTES,
                            detail::bulletproof_plus<Archive>, padded))
      return false;
  } else if (type >= RctBulletproof) {
    auto padded = [](const std::vector<Bulletproof>& v) { return n_bulletproof_max_amounts(v); };
    if (!detail::proof_list(ar, "bp", p.bulletproofs, type == RctBulletproof, n_out, BULLETPROOF_MIN_BYTES,
                            detail::bulletproof<Archive>, padded))
      return false;
  } else {
    // The Borromean signature's s0, s1 and ee are one run of bytes, one
    // string in text.
    auto range_sig = [](Archive& a, serialization::value_of<Archive, rangeSig>& r) {
      a.begin_object();
      a.tag("asig");
      a.serialize_blob(&r.asig, sizeof(r.asig));
      a.tag("Ci");
      if (!a.good() || !detail::key64_field(a, r.Ci)) return false;
      a.end_object();
      return a.good();
    };
    ar.tag("rangeSigs");
    if (!serialization::serialize_exact(ar, p.rangeSigs, n_out, RANGE_SIG_BYTES, range_sig)) return false;
  }

  // Ring signatures: every one matches the ring width of the first input.
  const std::uint64_t ring = mixin + 1;
  if (is_rct_clsag(type)) {
    auto one = [ring](Archive& a, serialization::value_of<Archive, clsag>& sig) {
      a.begin_object();
      a.tag("s");
      if (!(serialization::serialize_exact(a, sig.s, ring, KEY_BYTES, detail::key_field<Archive>) &&
            detail::named_key(a, "c1", sig.c1) && detail::named_key(a, "D", sig.D)))
        return false;
      a.end_object();
      return a.good();
    };
    ar.tag("CLSAGs");
    if (!serialization::serialize_exact(ar, p.CLSAGs, n_in, CLSAG_MIN_BYTES, one)) return false;
  } else {
    const bool full = type == RctFull;
    const std::uint64_t row_width = full ? n_in + 1 : 2;
    auto row = [row_width](Archive& a, serialization::value_of<Archive, keyV>& keys) {
      return serialization::serialize_exact(a, keys, row_width, KEY_BYTES, detail::key_field<Archive>);
    };
    auto one = [ring, row](Archive& a, serialization::value_of<Archive, mgSig>& sig) {
      a.begin_object();
      a.tag("ss");
      if (!(serialization::serialize_exact(a, sig.ss, ring, KEY_BYTES, row) && detail::named_key(a, "cc", sig.cc)))
        return false;
      a.end_object();
      return a.good();
    };
    ar.tag("MGs");
    if (!serialization::serialize_exact(ar, p.MGs, full ? 1 : n_in, MLSAG_MIN_BYTES, one)) return false;
  }

  if (type >= RctBulletproof) {
    ar.tag("pseudoOuts");
    if (!serialization::serialize_exact(ar, p.pseudoOuts, n_in, KEY_BYTES, detail::key_field<Archive>)) return false;
  }
  return ar.good();
}

}  // namespace rct
