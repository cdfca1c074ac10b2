// Whole documents from and to a structure with a key map: the request bodies
// a server reads and the answers it writes, in the JSON and the binary form
// of the portable storage.
#pragma once

#include <cstddef>
#include <string>

#include "byte_slice.h"
#include "storages/portable_storage.h"
#include "span.h"

namespace lattis {
namespace serialization {

// False when the text is no JSON document or the structure refuses it.
template <typename T>
bool load_struct_from_json(T& out, const std::string& text) {
  portable_storage storage;
  if (!storage.load_from_json(text)) return false;
  return out.load(storage);
}

template <typename T>
bool store_struct_to_json(const T& in, std::string& text, std::size_t indent = 0, bool line_ends = true) {
  portable_storage storage;
  in.store(storage);
  storage.dump_as_json(text, indent, line_ends);
  return true;
}

// `limits` null: no budget beyond the reader's own checks.
template <typename T>
bool load_struct_from_binary(T& out, span<const std::uint8_t> bytes,
                             const portable_storage::limits_t* limits = nullptr) {
  portable_storage storage;
  if (!storage.load_from_binary(bytes, limits)) return false;
  return out.load(storage);
}

template <typename T>
bool store_struct_to_binary(const T& in, byte_slice& out, std::size_t initial_buffer_size = 8192) {
  portable_storage storage;
  in.store(storage);
  return storage.store_to_binary(out, initial_buffer_size);
}

}  // namespace serialization
}  // namespace lattis
