// The 32-byte values of the crypto area, the 64-byte signature and the
// one-byte view tag are encoded as their own raw bytes.
#pragma once

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "serialization/containers.h"

namespace serialization {

template <>
struct is_blob_type<crypto::hash> : std::true_type {};
template <>
struct is_blob_type<crypto::public_key> : std::true_type {};
template <>
struct is_blob_type<crypto::key_image> : std::true_type {};
template <>
struct is_blob_type<crypto::key_derivation> : std::true_type {};
template <>
struct is_blob_type<crypto::signature> : std::true_type {};
template <>
struct is_blob_type<crypto::view_tag> : std::true_type {};

static_assert(sizeof(crypto::signature) == 64 && sizeof(crypto::view_tag) == 1, "raw sizes of the format");

}  // namespace serialization
