#include "rpc/compressed_integers.h"

#include <iterator>
#include <stdexcept>

#include "log/misc_log_ex.h"
#include "varint.h"

namespace nodara {

namespace {

constexpr const char* COMPRESSED_LOG_CATEGORY = "net.http";
constexpr const char* DECOMPRESS_ERROR = "Error decompressing data";

[[noreturn]] void fail_decompress() {
  MCERROR(COMPRESSED_LOG_CATEGORY, DECOMPRESS_ERROR);
  throw std::runtime_error(DECOMPRESS_ERROR);
}

// One value from `pos`, by varint.h's rules for a 64-bit value; `pos` ends
// after its last byte (or at the end of the input, for a value cut off
// there, which keeps the bits gathered).
std::uint64_t read_compressed_value(std::string_view in, std::size_t& pos) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(in.data());
  std::uint64_t value = 0;
  const lattis::varint::read_result read = lattis::varint::read<64>(bytes + pos, bytes + in.size(), value);
  if (!read.ok()) fail_decompress();
  pos += read.consumed;
  return value;
}

}  // namespace

std::string compress_integer_array(const std::vector<std::uint64_t>& values) {
  std::string out;
  out.reserve(values.size() * lattis::varint::max_bytes);
  for (std::uint64_t v : values) lattis::varint::write(std::back_inserter(out), v);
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
