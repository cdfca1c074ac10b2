// Bodies of the tx extra fields in the binary archive (the tag byte is read
// and written by the field reader and writer of tx_extra_utils.h).
//
// Every count and length read here is bounded by the bytes left before
// anything is allocated: the nonce and the merge-mining and minergate byte
// strings are refused when longer than what remains, and the additional keys
// reserve at most one key per 32 bytes left.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "nodara_basic/tx_extra.h"
#include "serialization/binary_archive.h"
#include "serialization/containers.h"
#include "serialization/crypto_blobs.h"

namespace nodara {

// The reader takes every byte up to the end of `extra`: each must be zero and
// the padding, tag included, may not reach 256 bytes. The writer puts
// (size - 1) zero bytes after the tag, none for a size of 0 or 1.
template <bool S>
bool serialize_object(binary_archive<S>& ar, serialization::value_of<binary_archive<S>, tx_extra_padding>& padding) {
  if constexpr (S) {
    if (padding.size > TX_EXTRA_PADDING_MAX_COUNT) {
      ar.set_fail();
      return false;
    }
    static const char zeros[TX_EXTRA_PADDING_MAX_COUNT] = {};
    if (padding.size > 1) ar.serialize_blob(zeros, static_cast<std::size_t>(padding.size - 1));
    return ar.good();
  } else {
    padding.size = 1;
    while (ar.bytes_left() != 0) {
      std::uint8_t byte = 0;
      ar.serialize_blob(&byte, 1);
      if (!ar.good()) return false;
      if (byte != 0) {
        ar.set_fail();
        return false;
      }
      ++padding.size;
      if (padding.size > TX_EXTRA_PADDING_MAX_COUNT) {
        ar.set_fail();
        return false;
      }
    }
    return ar.good();
  }
}

template <bool S>
bool serialize_object(binary_archive<S>& ar, serialization::value_of<binary_archive<S>, tx_extra_pub_key>& field) {
  return serialization::field(ar, field.pub_key);
}

template <bool S>
bool serialize_object(binary_archive<S>& ar, serialization::value_of<binary_archive<S>, tx_extra_nonce>& field) {
  return serialization::serialize_bytes(ar, field.nonce, TX_EXTRA_NONCE_MAX_COUNT);
}

// The body is a byte string that holds the varint depth and exactly 32 bytes
// of merkle root.
template <bool S>
bool serialize_object(binary_archive<S>& ar, serialization::value_of<binary_archive<S>, tx_extra_merge_mining_tag>& tag) {
  if constexpr (S) {
    std::ostringstream inner_stream;
    binary_archive<true> inner(inner_stream);
    inner.serialize_varint(tag.depth);
    inner.serialize_blob(tag.merkle_root.data, sizeof(tag.merkle_root.data));
    if (!inner.good()) {
      ar.set_fail();
      return false;
    }
    std::string body = inner_stream.str();
    return serialization::serialize_bytes(ar, body);
  } else {
    std::string body;
    if (!serialization::serialize_bytes(ar, body)) return false;
    binary_archive<false> inner(lattis::strspan(body));
    inner.serialize_varint(tag.depth);
    if (!inner.good() || inner.bytes_left() != sizeof(tag.merkle_root.data)) {
      ar.set_fail();
      return false;
    }
    inner.serialize_blob(tag.merkle_root.data, sizeof(tag.merkle_root.data));
    if (!inner.good()) {
      ar.set_fail();
      return false;
    }
    return true;
  }
}

template <bool S>
bool serialize_object(binary_archive<S>& ar, serialization::value_of<binary_archive<S>, tx_extra_additional_pub_keys>& field) {
  return serialization::serialize_counted(ar, field.data);
}

template <bool S>
bool serialize_object(binary_archive<S>& ar, serialization::value_of<binary_archive<S>, tx_extra_mysterious_minergate>& field) {
  return serialization::serialize_bytes(ar, field.data);
}

}  // namespace nodara
