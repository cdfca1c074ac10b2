// The reader of a compressed integer array (an output distribution in its
// compressed form, from a bootstrap daemon): untrusted bytes give values or
// the one documented exception, and never more values than bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "rpc/compressed_integers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto values = nodara::decompress_integer_array({reinterpret_cast<const char*>(data), size});
    if (values.size() > size) std::abort();
  } catch (const std::runtime_error&) {
  }
  return 0;
}
