// The writer of the binary form (layout in portable_storage_from_bin.h).
// Entries go out in the section's name order; every number little-endian.
// A failure (a name of 255 bytes or more, an empty name, a count past the
// varint's range) is logged under "serialization" and thrown as
// std::runtime_error; store_to_binary catches it and reports false.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_stream.h"
#include "storages/portable_storage_base.h"

namespace lattis {
namespace serialization {

// Writes `value` as a varint of the narrowest width; returns its byte count.
std::size_t pack_varint(byte_stream& stream, std::size_t value);
// A section body: the entry count, then name, type byte and value of each.
bool pack_entry_to_buff(byte_stream& stream, const section& sec);
// One type byte and the value (an array writes its own flagged type byte).
void pack_value_to_buff(byte_stream& stream, const storage_entry& entry);
// One flagged type byte, the element count and the elements.
void pack_array_to_buff(byte_stream& stream, const array_entry& array);

}  // namespace serialization
}  // namespace lattis
