// The compressed form of an integer array that a node may send for an output
// distribution: the values one after the other, each as an unsigned LEB128
// number (seven value bits per byte, least significant group first, the high
// bit set on every byte of a value but its last), no header and no count.
//
// The reader follows what serving nodes have always accepted, not plain
// LEB128: a zero byte after a value's first byte is refused while a redundant
// 0x80 is not, the tenth byte of a value may only carry the top bit, and a
// last value cut off at the end of the string is taken as the bits gathered.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nodara {

// The compressed form of `values`, as a serving node writes it.
std::string compress_integer_array(const std::vector<std::uint64_t>& values);

// The values of `compressed`. Throws std::runtime_error "Error decompressing
// data" (after logging it) on a value that does not fit in 64 bits or that
// holds a zero byte after its first. Never holds more values than the input
// has bytes, and reserves exactly that much up front.
std::vector<std::uint64_t> decompress_integer_array(std::string_view compressed);

}  // namespace nodara
