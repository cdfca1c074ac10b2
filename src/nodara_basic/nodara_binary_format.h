// The binary form of transactions and blocks: how they travel between peers,
// are stored, hashed and weighed. Every node must accept and refuse exactly
// the same blobs, so besides the layout this fixes the reader's refusals:
//
//   - version 1 or 2 only;
//   - at most 31250 inputs; a miner input (txin_gen) only as the one input,
//     otherwise key inputs only; ring sizes summed over the inputs stay below
//     31250; at most 31250 key offsets per input;
//   - at most 31250 outputs, or 3125000 for a transaction without inputs or
//     with exactly one miner input;
//   - unknown input or output tags;
//   - lists whose length follows from context are sized only when the bytes
//     left can hold them;
//   - at most 2^28 transaction hashes in a block.
//
// One routine per type serves both directions (serialize_object, found by
// argument-dependent lookup). The writer and reader of a transaction record
// where its prefix and its unprunable part end (prefix_size,
// unprunable_size), which the hashes rely on.
#pragma once

#include <cstdint>
#include <sstream>
#include <type_traits>
#include <variant>

#include "nodara_basic/blobdatatype.h"
#include "nodara_basic/nodara_basic.h"
#include "ringct/rctTypes_serialization.h"
#include "serialization/binary_archive.h"
#include "serialization/containers.h"
#include "serialization/crypto_blobs.h"

namespace nodara {

// Bounds of the reader (and, for key offsets, of the writer too).
constexpr std::uint64_t MAX_TX_INPUTS = 31250;
constexpr std::uint64_t MAX_TX_RING_MEMBERS = 31250;  // the sum reaching this is refused
constexpr std::uint64_t MAX_KEY_OFFSETS = 31250;
constexpr std::uint64_t MAX_TX_OUTPUTS = 31250;
constexpr std::uint64_t MAX_MINER_TX_OUTPUTS = 3125000;
constexpr std::uint64_t MAX_BLOCK_TX_HASHES = std::uint64_t(1) << 28;

// Binary tags of the variant alternatives.
constexpr std::uint8_t TXIN_GEN_TAG = 0xff;
constexpr std::uint8_t TXIN_TO_SCRIPT_TAG = 0x00;
constexpr std::uint8_t TXIN_TO_SCRIPTHASH_TAG = 0x01;
constexpr std::uint8_t TXIN_TO_KEY_TAG = 0x02;

// The mixin of a transaction's RingCT part: the first input's key offsets less
// one (2^64 - 1 when it has none, which no prunable part accepts), 0 when the
// first input is of another kind or there is none.
inline std::uint64_t rct_mixin(const transaction_prefix& tx) {
  if (tx.vin.empty()) return 0;
  if (const txin_to_key* in = std::get_if<txin_to_key>(&tx.vin[0]))
    return static_cast<std::uint64_t>(in->key_offsets.size()) - 1;
  return 0;
}

// Inputs and outputs --------------------------------------------------------

template <bool S>
bool serialize_object(binary_archive<S>& ar, txin_gen& in) {
  return serialization::field(ar, in.height);
}

template <bool S>
bool serialize_object(binary_archive<S>& ar, txout_to_script& out) {
  return serialization::field(ar, out.keys) && serialization::field(ar, out.script);
}

template <bool S>
bool serialize_object(binary_archive<S>& ar, txin_to_script& in) {
  return serialization::field(ar, in.prev) && serialization::field(ar, in.prevout) &&
         serialization::field(ar, in.sigset);
}

template <bool S>
bool serialize_object(binary_archive<S>& ar, txin_to_scripthash& in) {
  return serialization::field(ar, in.prev) && serialization::field(ar, in.prevout) &&
         serialize_object(ar, in.script) && serialization::field(ar, in.sigset);
}

template <bool S>
bool serialize_object(binary_archive<S>& ar, txin_to_key& in) {
  return serialization::field(ar, in.amount) &&
         serialization::serialize_counted(ar, in.key_offsets, MAX_KEY_OFFSETS) &&
         serialization::field(ar, in.k_image);
}

template <bool S>
bool serialize_object(binary_archive<S>& ar, txout_to_scripthash& out) {
  return serialization::field(ar, out.hash);
}

template <bool S>
bool serialize_object(binary_archive<S>& ar, txout_to_key& out) {
  return serialization::field(ar, out.key);
}

template <bool S>
bool serialize_object(binary_archive<S>& ar, txout_to_tagged_key& out) {
  return serialization::field(ar, out.key) && serialization::field(ar, out.view_tag);
}

namespace detail {

// A variant value: its tag byte, then the alternative's own encoding.
// `tag_of(index)` names the tag of each alternative.
template <bool S, typename Variant, typename TagOf, std::size_t I = 0>
bool read_alternative(binary_archive<S>& ar, Variant& value, std::uint8_t tag, TagOf tag_of) {
  if constexpr (I == std::variant_size<Variant>::value) {
    (void)value;
    (void)tag;
    (void)tag_of;
    ar.set_fail();  // a tag no alternative has
    return false;
  } else {
    if (tag == tag_of(I)) return serialize_object(ar, value.template emplace<I>());
    return read_alternative<S, Variant, TagOf, I + 1>(ar, value, tag, tag_of);
  }
}

template <bool S, typename Variant, typename TagOf>
bool serialize_variant(binary_archive<S>& ar, Variant& value, TagOf tag_of) {
  if constexpr (S) {
    std::uint8_t tag = tag_of(value.index());
    ar.serialize_variant_tag(tag);
    if (!ar.good()) return false;
    return std::visit([&ar](auto& alternative) { return serialize_object(ar, alternative); }, value);
  } else {
    std::uint8_t tag = 0;
    ar.serialize_variant_tag(tag);
    if (!ar.good()) return false;
    return read_alternative(ar, value, tag, tag_of);
  }
}

constexpr std::uint8_t txin_tag(std::size_t index) {
  constexpr std::uint8_t tags[] = {TXIN_GEN_TAG, TXIN_TO_SCRIPT_TAG, TXIN_TO_SCRIPTHASH_TAG, TXIN_TO_KEY_TAG};
  return tags[index];
}
constexpr std::uint8_t txout_tag(std::size_t index) { return static_cast<std::uint8_t>(index); }

}  // namespace detail

template <bool S>
bool serialize_object(binary_archive<S>& ar, txin_variant& in) {
  return detail::serialize_variant(ar, in, detail::txin_tag);
}

template <bool S>
bool serialize_object(binary_archive<S>& ar, txout_target_variant& target) {
  return detail::serialize_variant(ar, target, detail::txout_tag);
}

template <bool S>
bool serialize_object(binary_archive<S>& ar, tx_out& out) {
  return serialization::field(ar, out.amount) && serialize_object(ar, out.target);
}

}  // namespace nodara

namespace serialization {
template <>
struct reserve_bound<nodara::txin_variant> {
  static constexpr std::size_t d = 120, k = 4;
};
template <>
struct reserve_bound<nodara::tx_out> {
  static constexpr std::size_t d = 64, k = 4;
};
}  // namespace serialization

namespace nodara {

// Transaction prefix ----------------------------------------------------------

template <bool S>
bool serialize_object(binary_archive<S>& ar, transaction_prefix& tx) {
  ar.serialize_varint(tx.version);
  if (!ar.good()) return false;
  if (tx.version != 1 && tx.version != 2) {
    ar.set_fail();
    return false;
  }
  ar.serialize_varint(tx.unlock_time);
  if (!ar.good()) return false;

  if constexpr (S) {
    if (!serialization::serialize_counted(ar, tx.vin)) return false;
    if (!serialization::serialize_counted(ar, tx.vout)) return false;
  } else {
    // A miner input stands alone; every other input is a key input. Script
    // inputs are parsed and then refused.
    std::uint64_t ring_members = 0;
    auto input = [&tx, &ring_members](binary_archive<false>& a, txin_variant& in) {
      if (!serialize_object(a, in)) return false;
      const bool first = &in == &tx.vin.front();
      bool allowed = false;
      if (std::holds_alternative<txin_gen>(in)) allowed = first;
      else if (std::holds_alternative<txin_to_key>(in)) allowed = !std::holds_alternative<txin_gen>(tx.vin.front());
      const std::uint64_t sum = ring_members + ring_size(in);
      if (!allowed || sum < ring_members || sum >= MAX_TX_RING_MEMBERS) {
        a.set_fail();
        return false;
      }
      ring_members = sum;
      return true;
    };
    if (!serialization::serialize_counted(ar, tx.vin, MAX_TX_INPUTS, input)) return false;
    const bool miner_like = tx.vin.empty() || (tx.vin.size() == 1 && std::holds_alternative<txin_gen>(tx.vin[0]));
    if (!serialization::serialize_counted(ar, tx.vout, miner_like ? MAX_MINER_TX_OUTPUTS : MAX_TX_OUTPUTS))
      return false;
  }
  return serialization::field(ar, tx.extra);
}

// Transaction -------------------------------------------------------------------

namespace detail {

template <bool S>
bool serialize_v1_signatures(binary_archive<S>& ar, transaction& tx) {
  const std::size_t n_in = tx.vin.size();
  if constexpr (S) {
    if (!tx.signatures.empty() && tx.signatures.size() != n_in) {
      ar.set_fail();
      return false;
    }
    if (tx.pruned) return true;
    if (tx.signatures.empty()) {
      for (const txin_variant& in : tx.vin) {
        if (ring_size(in) != 0) {
          ar.set_fail();
          return false;
        }
      }
      return true;
    }
    for (std::size_t i = 0; i < n_in; ++i) {
      if (tx.signatures[i].size() != ring_size(tx.vin[i])) {
        ar.set_fail();
        return false;
      }
      if (!tx.signatures[i].empty())
        ar.serialize_blob(tx.signatures[i].data(), tx.signatures[i].size() * sizeof(crypto::signature));
      if (!ar.good()) return false;
    }
    return true;
  } else {
    tx.signatures.resize(n_in);
    if (tx.pruned) return true;
    for (std::size_t i = 0; i < n_in; ++i) {
      const std::size_t ring = ring_size(tx.vin[i]);
      std::vector<crypto::signature>& sigs = tx.signatures[i];
      if (ring == 0) {
        sigs.clear();
        continue;
      }
      if (!serialization::prepare_length(ar, sigs, ring, sizeof(crypto::signature))) return false;
      ar.serialize_blob(sigs.data(), ring * sizeof(crypto::signature));
      if (!ar.good()) return false;
    }
    return true;
  }
}

inline std::uint32_t recorded_size(std::int64_t end, std::int64_t start) {
  return static_cast<std::uint32_t>(end - start);
}

}  // namespace detail

template <bool S>
bool serialize_object(binary_archive<S>& ar, transaction& tx) {
  if constexpr (!S) tx.invalidate_caches();
  const std::int64_t start = ar.position();
  if (!serialize_object(ar, static_cast<transaction_prefix&>(tx))) return false;
  tx.prefix_size.store(detail::recorded_size(ar.position(), start));

  if (tx.version == 1) {
    tx.unprunable_size.store(detail::recorded_size(ar.position(), start));
    if (!detail::serialize_v1_signatures(ar, tx)) return false;
  } else if (!tx.vin.empty()) {
    const std::uint64_t n_in = tx.vin.size(), n_out = tx.vout.size();
    rct::rctSig& rv = tx.rct_signatures;
    if (!serialize_object(ar, static_cast<rct::rctSigBase&>(rv), n_in, n_out)) return false;
    tx.unprunable_size.store(detail::recorded_size(ar.position(), start));
    if (!tx.pruned && rv.type != rct::RctNone) {
      if (!serialize_object(ar, rv.p, rv.type, n_in, n_out, rct_mixin(tx))) return false;
    }
  }
  if constexpr (!S) tx.pruned = false;
  return ar.good();
}

// Blocks ------------------------------------------------------------------------

template <bool S>
bool serialize_object(binary_archive<S>& ar, block_header& header) {
  ar.serialize_varint(header.major_version);
  ar.serialize_varint(header.minor_version);
  ar.serialize_varint(header.timestamp);
  ar.serialize_blob(header.prev_id.data, sizeof(header.prev_id.data));
  ar.serialize_fixed_int(header.nonce);
  return ar.good();
}

// The writer writes every hash of an oversized list and then fails; the reader
// refuses the count.
template <bool S>
bool serialize_object(binary_archive<S>& ar, block& b) {
  if constexpr (!S) b.hash_valid = false;
  if (!serialize_object(ar, static_cast<block_header&>(b))) return false;
  if (!serialize_object(ar, b.miner_tx)) return false;
  if constexpr (S) {
    if (!serialization::serialize_counted(ar, b.tx_hashes)) return false;
    if (b.tx_hashes.size() > MAX_BLOCK_TX_HASHES) {
      ar.set_fail();
      return false;
    }
    return true;
  } else {
    return serialization::serialize_counted(ar, b.tx_hashes, MAX_BLOCK_TX_HASHES);
  }
}

// Entry points ----------------------------------------------------------------

// The routine of `T` run by the writer; parameters are those of the routine
// (the input and output counts of the RingCT parts, and so on). The writer
// also records sizes on transactions it is given read-only.
template <typename T, typename... Params>
bool write_binary(const T& value, binary_archive<true>& ar, Params... params) {
  return serialize_object(ar, const_cast<T&>(value), params...) && ar.good();
}

template <typename T, typename... Params>
bool read_binary(T& value, binary_archive<false>& ar, Params... params) {
  return serialize_object(ar, value, params...) && ar.good();
}

// Writes into a fresh stream; `blob` receives whatever was written, also when
// the writer failed part-way.
template <typename T>
bool write_binary_to_blob(const T& value, blobdata& blob) {
  std::ostringstream stream;
  binary_archive<true> ar(stream);
  const bool ok = write_binary(value, ar);
  blob = stream.str();
  return ok && stream.good();
}

// A byte string written as a serialized string object: its varint length,
// then the bytes.
template <>
inline bool write_binary_to_blob<blobdata>(const blobdata& value, blobdata& blob) {
  std::ostringstream stream;
  binary_archive<true> ar(stream);
  serialization::field(ar, const_cast<blobdata&>(value));
  blob = stream.str();
  return stream.good();
}

// Reads one object that must take the whole blob.
template <typename T>
bool read_binary_from_blob(T& value, blobdata_ref blob) {
  binary_archive<false> ar(blob);
  return read_binary(value, ar) && ar.bytes_left() == 0;
}

inline blobdata make_block_blob(const block& b) {
  blobdata blob;
  write_binary_to_blob(b, blob);
  return blob;
}

}  // namespace nodara
