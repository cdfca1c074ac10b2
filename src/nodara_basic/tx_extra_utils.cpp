/*
 * Turns raw `extra` bytes into typed fields and back. Reading goes one field at a time through a
 * reader that picks the body type from the tag byte; writing goes through a visitor that picks the
 * tag from the body type. Parsing, sorting and removal are loops over these two, while the pub
 * key, nonce and merge-mining appenders lay down their bytes directly. Sorting and removal build
 * their result in a separate stream and assign it as the last step, so a failure leaves the
 * caller's vector as it was. The getters parse `extra` anew at each call.
 */
#include "nodara_basic/tx_extra_utils.h"

#include <algorithm>
#include <sstream>

#include "common/log_escape.h"
#include "hex.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/tx_extra_serialization.h"
#include "span.h"
#include "varint.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "nd"

namespace nodara {

namespace {

// `extra` comes from peers: its hex in a log line is cut after the same
// number of bytes as any other outside value, and the cut is marked.
std::string extra_hex_for_log(const std::vector<std::uint8_t>& tx_extra) {
  // The limit counts input bytes, not hex digits, so the text can reach twice that many characters
  // plus the three dots.
  const std::size_t shown = std::min(tx_extra.size(), tools::LOG_ESCAPE_DEFAULT_LIMIT);
  std::string text = lattis::hex::encode_string(tx_extra.data(), shown);
  if (shown < tx_extra.size()) text += "...";
  return text;
}

// The span only borrows the vector's memory: the vector must not be resized or destroyed while an
// archive still reads from it.
lattis::span<const std::uint8_t> bytes_of(const std::vector<std::uint8_t>& bytes) {
  return lattis::to_byte_span(bytes.data(), bytes.size());
}

// Reads into a local T, so `field` keeps its former value when the body is bad. The explicit
// set_fail makes sure that the archive ends up failed even if the body reader only returned false.
template <typename T>
bool read_body(binary_archive<false>& ar, tx_extra_field& field) {
  T body{};
  if (!serialize_object(ar, body) || !ar.good()) {
    ar.set_fail();
    return false;
  }
  field = std::move(body);
  return true;
}

void append(std::vector<std::uint8_t>& tx_extra, const std::string& bytes) {
  tx_extra.insert(tx_extra.end(), bytes.begin(), bytes.end());
}

}  // namespace

// The cases here must agree with the tx_extra_tag values used by the writer, or a written field
// would not read back. A new field type needs a case here, a tx_extra_tag specialization and its
// own pick in sort_tx_extra, which otherwise would drop it.
bool read_tx_extra_field(binary_archive<false>& ar, tx_extra_field& field) {
  std::uint8_t tag = 0;
  ar.serialize_variant_tag(tag);
  // Stops before the switch because `tag` starts as 0, which is also the padding tag: a tag that
  // could not be read must not pass for a padding.
  if (!ar.good()) return false;
  switch (tag) {
    case TX_EXTRA_TAG_PADDING:
      return read_body<tx_extra_padding>(ar, field);
    case TX_EXTRA_TAG_PUBKEY:
      return read_body<tx_extra_pub_key>(ar, field);
    case TX_EXTRA_NONCE:
      return read_body<tx_extra_nonce>(ar, field);
    case TX_EXTRA_MERGE_MINING_TAG:
      return read_body<tx_extra_merge_mining_tag>(ar, field);
    case TX_EXTRA_TAG_ADDITIONAL_PUBKEYS:
      return read_body<tx_extra_additional_pub_keys>(ar, field);
    case TX_EXTRA_MYSTERIOUS_MINERGATE_TAG:
      return read_body<tx_extra_mysterious_minergate>(ar, field);
    default:
      // An unknown tag says nothing about the length of its body, so there is no way to skip to
      // the next field.
      ar.set_fail();
      return false;
  }
}

// The tag is already in the stream when the body turns out to be unwritable, so after a false
// result the caller has to discard what the stream holds.
bool write_tx_extra_field(binary_archive<true>& ar, const tx_extra_field& field) {
  return std::visit(
      [&ar](const auto& typed) {
        using T = std::decay_t<decltype(typed)>;
        std::uint8_t tag = tx_extra_tag<T>::value;
        ar.serialize_variant_tag(tag);
        if (!ar.good()) return false;
        return serialize_object(ar, typed) && ar.good();
      },
      field);
}

bool parse_tx_extra(const std::vector<std::uint8_t>& tx_extra, std::vector<tx_extra_field>& fields) {
  fields.clear();
  binary_archive<false> ar(bytes_of(tx_extra));
  // Each successful round consumes at least a tag byte, so the loop ends. An empty `extra`
  // succeeds with no fields.
  while (ar.bytes_left() != 0) {
    tx_extra_field field;
    if (!read_tx_extra_field(ar, field)) {
      MCINFO("nd", "failed to deserialize extra field. extra = " << extra_hex_for_log(tx_extra));
      return false;
    }
    fields.push_back(std::move(field));
  }
  return true;
}

// Works in two passes, first writing each T and then erasing them, so a failed write leaves the
// list whole. A `tag` that does not belong to T fails the archive before anything is written; a
// list without any T succeeds and writes nothing.
template <typename T>
bool pick(binary_archive<true>& ar, std::vector<tx_extra_field>& fields, std::uint8_t tag) {
  if (tag != tx_extra_tag<T>::value) {
    ar.set_fail();
    return false;
  }
  auto is_t = [](const tx_extra_field& field) { return std::holds_alternative<T>(field); };
  for (const tx_extra_field& field : fields) {
    if (!is_t(field)) continue;
    if (!write_tx_extra_field(ar, field)) {
      MCINFO("nd", "failed to serialize tx extra field");
      return false;
    }
  }
  fields.erase(std::remove_if(fields.begin(), fields.end(), is_t), fields.end());
  return true;
}

// The header only declares pick and its body is here, so other source files can link only to the
// types instantiated in this list.
template bool pick<tx_extra_padding>(binary_archive<true>&, std::vector<tx_extra_field>&, std::uint8_t);
template bool pick<tx_extra_pub_key>(binary_archive<true>&, std::vector<tx_extra_field>&, std::uint8_t);
template bool pick<tx_extra_nonce>(binary_archive<true>&, std::vector<tx_extra_field>&, std::uint8_t);
template bool pick<tx_extra_merge_mining_tag>(binary_archive<true>&, std::vector<tx_extra_field>&, std::uint8_t);
template bool pick<tx_extra_additional_pub_keys>(binary_archive<true>&, std::vector<tx_extra_field>&, std::uint8_t);
template bool pick<tx_extra_mysterious_minergate>(binary_archive<true>&, std::vector<tx_extra_field>&,
                                                  std::uint8_t);

bool sort_tx_extra(const std::vector<std::uint8_t>& tx_extra, std::vector<std::uint8_t>& sorted, bool allow_partial) {
  if (tx_extra.empty()) {
    sorted.clear();
    return true;
  }

  std::vector<tx_extra_field> fields;
  std::size_t consumed = 0;
  binary_archive<false> ar(bytes_of(tx_extra));
  while (ar.bytes_left() != 0) {
    tx_extra_field field;
    if (!read_tx_extra_field(ar, field)) {
      MCWARNING("nd", "failed to deserialize extra field. extra = " << extra_hex_for_log(tx_extra));
      if (!allow_partial) return false;
      break;
    }
    fields.push_back(std::move(field));
    // Moves only after a whole field was read, so it marks where the bad field starts, not where
    // the reader stopped inside it. With a 33-byte pub key field followed by the unknown tag 0x05,
    // it stays at 33.
    consumed = static_cast<std::size_t>(ar.position());
  }
  MCTRACE("nd", "Sorted " << consumed << "/" << tx_extra.size());

  std::ostringstream stream;
  binary_archive<true> out(stream);
  if (!pick<tx_extra_pub_key>(out, fields, TX_EXTRA_TAG_PUBKEY)) return false;
  if (!pick<tx_extra_additional_pub_keys>(out, fields, TX_EXTRA_TAG_ADDITIONAL_PUBKEYS)) return false;
  if (!pick<tx_extra_nonce>(out, fields, TX_EXTRA_NONCE)) return false;
  if (!pick<tx_extra_merge_mining_tag>(out, fields, TX_EXTRA_MERGE_MINING_TAG)) return false;
  if (!pick<tx_extra_mysterious_minergate>(out, fields, TX_EXTRA_MYSTERIOUS_MINERGATE_TAG)) return false;
  // Padding has to come last: its reader takes every byte to the end and refuses a nonzero one, so
  // a field behind it would make the result unreadable. A padding that was parsed has used up the
  // input, so no unparsed tail can follow it either.
  if (!pick<tx_extra_padding>(out, fields, TX_EXTRA_TAG_PADDING)) return false;

  std::string bytes = stream.str();
  // With 33 of 40 bytes consumed, the last 7 are copied as they stand.
  if (allow_partial && consumed < tx_extra.size()) {
    MCDEBUG("nd", "Appending unparsed data");
    bytes.append(tx_extra.begin() + static_cast<std::ptrdiff_t>(consumed), tx_extra.end());
  }
  // `tx_extra` is no longer read from here on, so `sorted` may be the same vector.
  sorted.assign(bytes.begin(), bytes.end());
  return true;
}

bool remove_field_from_tx_extra(std::vector<std::uint8_t>& tx_extra, const std::type_info& type) {
  if (tx_extra.empty()) return true;

  std::ostringstream stream;
  binary_archive<true> out(stream);
  binary_archive<false> ar(bytes_of(tx_extra));
  while (ar.bytes_left() != 0) {
    tx_extra_field field;
    if (!read_tx_extra_field(ar, field)) {
      MCINFO("nd", "failed to deserialize extra field. extra = " << extra_hex_for_log(tx_extra));
      return false;
    }
    // typeid ignores the reference and the const of `typed`, so the comparison matches a plain
    // typeid(tx_extra_nonce) from the caller.
    const bool removed = std::visit([&type](const auto& typed) { return typeid(typed) == type; }, field);
    if (removed) continue;
    if (!write_tx_extra_field(out, field)) {
      MCINFO("nd", "failed to serialize tx extra field");
      return false;
    }
  }
  const std::string bytes = stream.str();
  // Must wait until the loop is over, because `ar` reads straight from this vector's memory.
  tx_extra.assign(bytes.begin(), bytes.end());
  return true;
}

// Adds 1 + 32 = 33 bytes; the key has a fixed size, so no length is stored. A key already present
// is not replaced: the new one comes after it and is found with a higher pk_index.
bool add_tx_pub_key_to_extra(std::vector<std::uint8_t>& tx_extra, const crypto::public_key& tx_pub_key) {
  tx_extra.reserve(tx_extra.size() + 1 + sizeof(tx_pub_key.data));
  tx_extra.push_back(TX_EXTRA_TAG_PUBKEY);
  tx_extra.insert(tx_extra.end(), std::begin(tx_pub_key.data), std::end(tx_pub_key.data));
  return true;
}

bool add_tx_pub_key_to_extra(transaction_prefix& tx, const crypto::public_key& tx_pub_key) {
  return add_tx_pub_key_to_extra(tx.extra, tx_pub_key);
}

bool add_additional_tx_pub_keys_to_extra(std::vector<std::uint8_t>& tx_extra,
                                         const std::vector<crypto::public_key>& additional_pub_keys) {
  // The field is built in its own stream first, so a failed write cannot leave half a field in
  // `extra`. An empty key list still adds a field, with a count of 0.
  std::ostringstream stream;
  binary_archive<true> out(stream);
  if (!write_tx_extra_field(out, tx_extra_field(tx_extra_additional_pub_keys{additional_pub_keys}))) {
    MCINFO("nd", "failed to serialize tx extra additional tx pub keys");
    return false;
  }
  append(tx_extra, stream.str());
  return true;
}

bool add_extra_nonce_to_tx_extra(std::vector<std::uint8_t>& tx_extra, const blobdata& extra_nonce) {
  // Checked before the tag is pushed, so a refusal changes nothing. An empty nonce is accepted and
  // stored as the tag and a length of 0.
  if (extra_nonce.size() > TX_EXTRA_NONCE_MAX_COUNT) {
    MCERROR("nd", "extra nonce could be 255 bytes max");
    return false;
  }
  tx_extra.push_back(TX_EXTRA_NONCE);
  append(tx_extra, lattis::varint::to_string(extra_nonce.size()));
  append(tx_extra, extra_nonce);
  return true;
}

bool add_mm_merkle_root_to_tx_extra(std::vector<std::uint8_t>& tx_extra, const crypto::hash& mm_merkle_root,
                                    std::uint64_t mm_merkle_tree_depth) {
  // Below 32 the depth is a one-byte varint, so the body is always 33 bytes.
  if (mm_merkle_tree_depth >= 32) {
    MCERROR("nd", "merge mining merkle tree depth should be less than 32");
    return false;
  }
  tx_extra.push_back(TX_EXTRA_MERGE_MINING_TAG);
  // The length covers the depth byte and the root, 1 + 32 = 33, but neither the tag nor itself, so
  // the whole field takes 35 bytes.
  tx_extra.push_back(static_cast<std::uint8_t>(1 + sizeof(mm_merkle_root.data)));
  tx_extra.push_back(static_cast<std::uint8_t>(mm_merkle_tree_depth));
  tx_extra.insert(tx_extra.end(), std::begin(mm_merkle_root.data), std::end(mm_merkle_root.data));
  return true;
}

crypto::public_key get_tx_pub_key_from_extra(const std::vector<std::uint8_t>& tx_extra, std::size_t pk_index) {
  std::vector<tx_extra_field> fields;
  parse_tx_extra(tx_extra, fields);  // a bad field still leaves the keys before it
  tx_extra_pub_key pub_key_field;
  // The index counts pub key fields only: in a nonce, key A, key B, an index of 1 gives key B.
  if (!find_tx_extra_field_by_type(fields, pub_key_field, pk_index)) return crypto::public_key{};
  return pub_key_field.pub_key;
}

crypto::public_key get_tx_pub_key_from_extra(const transaction_prefix& tx, std::size_t pk_index) {
  return get_tx_pub_key_from_extra(tx.extra, pk_index);
}

std::vector<crypto::public_key> get_additional_tx_pub_keys_from_extra(const std::vector<std::uint8_t>& tx_extra) {
  std::vector<tx_extra_field> fields;
  parse_tx_extra(tx_extra, fields);  // a bad field still leaves the keys before it
  tx_extra_additional_pub_keys additional_pub_keys;
  // A missing field and a field with no keys both give an empty vector, so the caller cannot tell
  // them apart.
  if (!find_tx_extra_field_by_type(fields, additional_pub_keys)) return {};
  return additional_pub_keys.data;
}

std::vector<crypto::public_key> get_additional_tx_pub_keys_from_extra(const transaction_prefix& tx) {
  return get_additional_tx_pub_keys_from_extra(tx.extra);
}

}  // namespace nodara
