// Serialized objects: an owned byte string, and the non-owning view of
// constant bytes that every parser takes (the caller keeps the bytes alive).
#pragma once

#include <cstdint>
#include <string>

#include "span.h"

namespace nodara {

using blobdata = std::string;
using blobdata_ref = lattis::span<const std::uint8_t>;

inline blobdata_ref to_blobdata_ref(const blobdata& blob) { return lattis::strspan(blob); }

}  // namespace nodara
