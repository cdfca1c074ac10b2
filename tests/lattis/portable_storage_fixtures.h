// Shared steps of the portable-storage tests: binary fixtures written as hex
// with blanks between the fields, and documents in and out of that form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "byte_stream.h"
#include "hex.h"
#include "storages/portable_storage.h"

namespace ps_test {

using lattis::serialization::portable_storage;

// The header every document starts with.
constexpr const char* header_hex = "01 11 01 01 01 01 02 01 01";

inline std::vector<std::uint8_t> bytes_of(const std::string& spaced_hex) {
  return lattis::hex::decode_to_vector(spaced_hex);
}

// The lower-case hex of a spaced fixture, as the codec writes it.
inline std::string canonical_hex(const std::string& spaced_hex) {
  const std::vector<std::uint8_t> bytes = bytes_of(spaced_hex);
  return lattis::hex::encode_string(bytes.data(), bytes.size());
}

// A document body after the header.
inline std::vector<std::uint8_t> document(const std::string& body_hex) {
  return bytes_of(std::string(header_hex) + " " + body_hex);
}

inline bool load(portable_storage& storage, const std::vector<std::uint8_t>& bytes,
                 const portable_storage::limits_t* limits = nullptr) {
  return storage.load_from_binary({bytes.data(), bytes.size()}, limits);
}

inline std::string stored_hex(const portable_storage& storage) {
  lattis::byte_stream stream;
  if (!storage.store_to_binary(stream)) return "store failed";
  return lattis::hex::encode_string(stream.data(), stream.size());
}

inline std::string stored_bytes(const portable_storage& storage) {
  lattis::byte_stream stream;
  if (!storage.store_to_binary(stream)) return {};
  return std::string(reinterpret_cast<const char*>(stream.data()), stream.size());
}

inline std::string json_of(const portable_storage& storage, bool line_ends = true) {
  std::string text;
  storage.dump_as_json(text, 0, line_ends);
  return text;
}

}  // namespace ps_test
