// The varint reader on arbitrary bytes for every target width; an accepted,
// complete varint must be the one encoding of its value, and every value
// must survive write then read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "check.h"
#include "varint.h"

namespace {
using fuzz_support::check;

template <unsigned Bits>
void read_and_reencode(const std::uint8_t* data, std::size_t size) {
  std::uint64_t value = 0;
  const lattis::varint::read_result result = lattis::varint::read<Bits>(data, data + size, value);
  check(result.consumed <= size);
  if (!result.ok()) return;
  check(Bits == 64 || value >> Bits == 0);
  if (!result.truncated) {
    const std::string encoded = lattis::varint::to_string(value);
    check(encoded.size() == result.consumed && std::memcmp(encoded.data(), data, result.consumed) == 0);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  read_and_reencode<8>(data, size);
  read_and_reencode<32>(data, size);
  read_and_reencode<64>(data, size);

  std::uint64_t given = 0;
  std::memcpy(&given, data, size < 8 ? size : 8);
  const std::string encoded = lattis::varint::to_string(given);
  const auto* begin = reinterpret_cast<const std::uint8_t*>(encoded.data());
  std::uint64_t back = 0;
  const auto result = lattis::varint::read(begin, begin + encoded.size(), back);
  check(result.ok() && !result.truncated && result.consumed == encoded.size() && back == given);
  return 0;
}
