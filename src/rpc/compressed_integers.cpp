#include "rpc/compressed_integers.h"

#include <stdexcept>

#include "log/misc_log_ex.h"

namespace nodara {

namespace {

constexpr const char* COMPRESSED_LOG_CATEGORY = "net.http";
constexpr const char* DECOMPRESS_ERROR = "Error decompressing data";
constexpr unsigned LEB128_VALUE_BITS = 7;
constexpr std::uint8_t LEB128_CONTINUES = 0x80;
constexpr std::uint8_t LEB128_VALUE_MASK = 0x7f;
// The tenth byte of a value starts at bit 63: only its lowest bit fits.
constexpr unsigned LEB128_LAST_BYTE_SHIFT = 63;

[[noreturn]] void fail_decompress() {
  MCERROR(COMPRESSED_LOG_CATEGORY, DECOMPRESS_ERROR);
  throw std::runtime_error(DECOMPRESS_ERROR);
}

// One value from `pos`; `pos` ends after its last byte (or at the end of
// the input, for a value cut off there).
std::uint64_t read_compressed_value(std::string_view in, std::size_t& pos) {
  std::uint64_t value = 0;
  for (unsigned shift = 0; pos < in.size(); shift += LEB128_VALUE_BITS) {
    const auto byte = static_cast<std::uint8_t>(in[pos]);
    if (shift == LEB128_LAST_BYTE_SHIFT && byte >= 2) fail_decompress();
    if (byte == 0 && shift != 0) fail_decompress();
    value |= static_cast<std::uint64_t>(byte & LEB128_VALUE_MASK) << shift;
    ++pos;
    if ((byte & LEB128_CONTINUES) == 0) break;
  }
  return value;
}

}  // namespace

std::string compress_integer_array(const std::vector<std::uint64_t>& values) {
  std::string out;
  out.reserve(values.size() * 10);  // at most ten 7-bit groups to a 64-bit value
  for (std::uint64_t v : values) {
    while (v >= LEB128_CONTINUES) {
      out.push_back(static_cast<char>((v & LEB128_VALUE_MASK) | LEB128_CONTINUES));
      v >>= LEB128_VALUE_BITS;
    }
    out.push_back(static_cast<char>(v));
  }
  return out;
}

std::vector<std::uint64_t> decompress_integer_array(std::string_view compressed) {
  std::vector<std::uint64_t> values;
  // Every value takes at least one byte.
  values.reserve(compressed.size());
  std::size_t pos = 0;
  while (pos < compressed.size()) values.push_back(read_compressed_value(compressed, pos));
  return values;
}

}  // namespace nodara
