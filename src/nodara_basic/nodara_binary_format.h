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
// argument-dependent lookup), and the text writer as well (json_archive.h):
// for it the routines name each field and mark objects, arrays and variant
// alternatives, steps the binary archives skip. Writers get the object const
// (serialization::value_of), so only the reading side of a routine can store
// into it. The writer and reader of a transaction record where its prefix and
// its unprunable part end (prefix_size, unprunable_size, mutable caches),
// which the hashes rely on.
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
#include "serialization/json_containers.h"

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

namespace detail {

// One named field: its key (text only), then its value.
template <class Archive, typename T>
bool named(Archive& ar, const char* name, T& value) {
  ar.tag(name);
  return serialization::field(ar, value);
}

// A structure written as its own object (text only) around its fields.
template <class Archive, typename Fields>
bool object(Archive& ar, Fields&& fields) {
  ar.begin_object();
  if (!fields()) return false;
  ar.end_object();
  return ar.good();
}

}  // namespace detail

template <class Archive>
bool serialize_object(Archive& ar, serialization::value_of<Archive, txin_gen>& in) {
  return detail::object(ar, [&] { return detail::named(ar, "height", in.height); });
}

template <class Archive>
bool serialize_object(Archive& ar, serialization::value_of<Archive, txout_to_script>& out) {
  return detail::object(ar, [&] { return detail::named(ar, "keys", out.keys) && detail::named(ar, "script", out.script); });
}

template <class Archive>
bool serialize_object(Archive& ar, serialization::value_of<Archive, txin_to_script>& in) {
  return detail::object(ar, [&] {
    return detail::named(ar, "prev", in.prev) && detail::named(ar, "prevout", in.prevout) &&
           detail::named(ar, "sigset", in.sigset);
  });
}

template <class Archive>
bool serialize_object(Archive& ar, serialization::value_of<Archive, txin_to_scripthash>& in) {
  return detail::object(ar, [&] {
    if (!detail::named(ar, "prev", in.prev) || !detail::named(ar, "prevout", in.prevout)) return false;
    ar.tag("script");
    return serialize_object(ar, in.script) && detail::named(ar, "sigset", in.sigset);
  });
}

template <class Archive>
bool serialize_object(Archive& ar, serialization::value_of<Archive, txin_to_key>& in) {
  return detail::object(ar, [&] {
    if (!detail::named(ar, "amount", in.amount)) return false;
    ar.tag("key_offsets");
    return serialization::serialize_counted(ar, in.key_offsets, MAX_KEY_OFFSETS) &&
           detail::named(ar, "k_image", in.k_image);
  });
}

// The two targets that are a single value are written as that value.
template <class Archive>
bool serialize_object(Archive& ar, serialization::value_of<Archive, txout_to_scripthash>& out) {
  return serialization::field(ar, out.hash);
}

template <class Archive>
bool serialize_object(Archive& ar, serialization::value_of<Archive, txout_to_key>& out) {
  return serialization::field(ar, out.key);
}

template <class Archive>
bool serialize_object(Archive& ar, serialization::value_of<Archive, txout_to_tagged_key>& out) {
  return detail::object(ar, [&] { return detail::named(ar, "key", out.key) && detail::named(ar, "view_tag", out.view_tag); });
}

namespace detail {

// A variant value: its tag byte, then the alternative's own encoding; in
// text, an object holding the alternative under its name.
// `tag_of(index)` and `name_of(index)` give each alternative's tag and name.
template <class Archive, typename Variant, typename TagOf, std::size_t I = 0>
bool read_alternative(Archive& ar, Variant& value, std::uint8_t tag, TagOf tag_of) {
  if constexpr (I == std::variant_size<Variant>::value) {
    (void)value;
    (void)tag;
    (void)tag_of;
    ar.set_fail();  // a tag no alternative has
    return false;
  } else {
    if (tag == tag_of(I)) return serialize_object(ar, value.template emplace<I>());
    return read_alternative<Archive, Variant, TagOf, I + 1>(ar, value, tag, tag_of);
  }
}

template <class Archive, typename Variant, typename TagOf, typename NameOf>
bool serialize_variant(Archive& ar, Variant& value, TagOf tag_of, NameOf name_of) {
  if constexpr (Archive::is_saving) {
    ar.begin_variant();
    ar.write_variant_tag(tag_of(value.index()), name_of(value.index()));
    if (!ar.good()) return false;
    if (!std::visit([&ar](auto& alternative) { return serialize_object(ar, alternative); }, value)) return false;
    ar.end_variant();
    return ar.good();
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
constexpr const char* txin_name(std::size_t index) {
  constexpr const char* names[] = {"gen", "script", "scripthash", "key"};
  return names[index];
}
constexpr const char* txout_name(std::size_t index) {
  constexpr const char* names[] = {"script", "scripthash", "key", "tagged_key"};
  return names[index];
}

}  // namespace detail

template <class Archive>
bool serialize_object(Archive& ar, serialization::value_of<Archive, txin_variant>& in) {
  return detail::serialize_variant(ar, in, detail::txin_tag, detail::txin_name);
}

template <class Archive>
bool serialize_object(Archive& ar, serialization::value_of<Archive, txout_target_variant>& target) {
  return detail::serialize_variant(ar, target, detail::txout_tag, detail::txout_name);
}

template <class Archive>
bool serialize_object(Archive& ar, serialization::value_of<Archive, tx_out>& out) {
  return detail::object(ar, [&] {
    if (!detail::named(ar, "amount", out.amount)) return false;
    ar.tag("target");
    return serialize_object(ar, out.target);
  });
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

template <class Archive>
bool serialize_object(Archive& ar, serialization::value_of<Archive, transaction_prefix>& tx) {
  ar.tag("version");
  ar.serialize_varint(tx.version);
  if (!ar.good()) return false;
  if (tx.version != 1 && tx.version != 2) {
    ar.set_fail();
    return false;
  }
  ar.tag("unlock_time");
  ar.serialize_varint(tx.unlock_time);
  if (!ar.good()) return false;

  if constexpr (Archive::is_saving) {
    ar.tag("vin");
    if (!serialization::serialize_counted(ar, tx.vin)) return false;
    ar.tag("vout");
    if (!serialization::serialize_counted(ar, tx.vout)) return false;
  } else {
    // A miner input stands alone; every other input is a key input. Script
    // inputs are parsed and then refused.
    std::uint64_t ring_members = 0;
    auto input = [&tx, &ring_members](Archive& a, txin_variant& in) {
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
  return detail::named(ar, "extra", tx.extra);
}

// Transaction -------------------------------------------------------------------

namespace detail {

// The writers' checks of a version-1 transaction's signatures, in the order
// the bytes are written: one list per input or none at all, and (unless the
// transaction is pruned, when none are written) as many signatures in each
// list as its input has ring members, none for an input without a ring.
// `write(i, list)` writes input i's list once it has been checked (never when
// there are no lists); false on the first refusal or failed write.
template <typename Write>
bool check_v1_signature_lists(const transaction& tx, Write&& write) {
  const std::size_t n_in = tx.vin.size();
  if (!tx.signatures.empty() && tx.signatures.size() != n_in) return false;
  if (tx.pruned) return true;
  for (std::size_t i = 0; i < n_in; ++i) {
    const std::size_t count = tx.signatures.empty() ? 0 : tx.signatures[i].size();
    if (count != ring_size(tx.vin[i])) return false;
    if (!tx.signatures.empty() && !write(i, tx.signatures[i])) return false;
  }
  return true;
}

}  // namespace detail

// Each input's ring signatures, run together, without a count: the ring
// sizes of the inputs give their number. The text writer has its own form of
// this field (json_format.h).
template <bool S>
bool serialize_v1_signatures(binary_archive<S>& ar, serialization::value_of<binary_archive<S>, transaction>& tx) {
  if constexpr (S) {
    const bool written = detail::check_v1_signature_lists(tx, [&ar](std::size_t, const auto& list) {
      ar.serialize_blob(list.data(), list.size() * sizeof(crypto::signature));
      return ar.good();
    });
    if (!written) ar.set_fail();
  } else {
    const std::size_t n_in = tx.vin.size();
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
  }
  return ar.good();
}

namespace detail {

inline std::uint32_t recorded_size(std::int64_t end, std::int64_t start) {
  return static_cast<std::uint32_t>(end - start);
}

// Only the binary archives record sizes: text positions are not byte counts.
template <class Archive>
std::int64_t start_position(Archive& ar) {
  if constexpr (Archive::counts_bytes) return ar.position();
  else return 0;
}
template <class Archive>
void record_size(Archive& ar, std::int64_t start, std::atomic<std::uint32_t>& size) {
  if constexpr (Archive::counts_bytes) size.store(recorded_size(ar.position(), start));
}

// The RingCT part of a version-2 transaction with inputs: in text, the base as
// the object "rct_signatures" and the prunable part, when written, as the
// object "rctsig_prunable" beside it.
template <class Archive>
bool serialize_rct_base(Archive& ar, serialization::value_of<Archive, transaction>& tx) {
  ar.tag("rct_signatures");
  return object(ar, [&] {
    return serialize_object(ar, static_cast<serialization::value_of<Archive, rct::rctSigBase>&>(tx.rct_signatures),
                            std::uint64_t(tx.vin.size()), std::uint64_t(tx.vout.size()));
  });
}

}  // namespace detail

// The text writer opens and closes the transaction's object around this
// routine. A version-2 transaction without inputs has no RingCT part, in text
// no "rct_signatures" key.
template <class Archive>
bool serialize_object(Archive& ar, serialization::value_of<Archive, transaction>& tx) {
  if constexpr (!Archive::is_saving) tx.invalidate_caches();
  const std::int64_t start = detail::start_position(ar);
  if (!serialize_object(ar, static_cast<serialization::value_of<Archive, transaction_prefix>&>(tx))) return false;
  detail::record_size(ar, start, tx.prefix_size);

  if (tx.version == 1) {
    detail::record_size(ar, start, tx.unprunable_size);
    if (!serialize_v1_signatures(ar, tx)) return false;
  } else if (!tx.vin.empty()) {
    const std::uint64_t n_in = tx.vin.size(), n_out = tx.vout.size();
    auto& rv = tx.rct_signatures;
    if (!detail::serialize_rct_base(ar, tx)) return false;
    detail::record_size(ar, start, tx.unprunable_size);
    if (!tx.pruned && rv.type != rct::RctNone) {
      ar.tag("rctsig_prunable");
      if (!detail::object(ar, [&] { return serialize_object(ar, rv.p, rv.type, n_in, n_out, rct_mixin(tx)); }))
        return false;
    }
  }
  if constexpr (!Archive::is_saving) tx.pruned = false;
  return ar.good();
}

// Blocks ------------------------------------------------------------------------

template <class Archive>
bool serialize_object(Archive& ar, serialization::value_of<Archive, block_header>& header) {
  ar.tag("major_version");
  ar.serialize_varint(header.major_version);
  ar.tag("minor_version");
  ar.serialize_varint(header.minor_version);
  ar.tag("timestamp");
  ar.serialize_varint(header.timestamp);
  ar.tag("prev_id");
  ar.serialize_blob(header.prev_id.data, sizeof(header.prev_id.data));
  ar.tag("nonce");
  ar.serialize_fixed_int(header.nonce);
  return ar.good();
}

// The writer writes every hash of an oversized list and then fails; the reader
// refuses the count. The text writer opens and closes the block's object
// around this routine; the miner transaction is an object of its own.
template <class Archive>
bool serialize_object(Archive& ar, serialization::value_of<Archive, block>& b) {
  if constexpr (!Archive::is_saving) b.hash_valid = false;
  if (!serialize_object(ar, static_cast<serialization::value_of<Archive, block_header>&>(b))) return false;
  ar.tag("miner_tx");
  if (!detail::object(ar, [&] { return serialize_object(ar, b.miner_tx); })) return false;
  ar.tag("tx_hashes");
  if constexpr (Archive::is_saving) {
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
// changes nothing in `value` but the sizes a transaction caches (mutable).
template <typename T, typename... Params>
bool write_binary(const T& value, binary_archive<true>& ar, Params... params) {
  return serialize_object(ar, value, params...) && ar.good();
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
  serialization::field(ar, value);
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
