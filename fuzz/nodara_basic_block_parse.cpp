// The block parser on arbitrary bytes, with the block hash computed from the
// blob. An accepted block must write back out, read again and write the same
// bytes (see nodara_basic_tx_parse.cpp for why the input itself is not the
// reference), and its id is that of the written form: several spellings of
// one block have one id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "nodara_basic/nodara_binary_format.h"
#include "nodara_basic/nodara_format_utils.h"

namespace {
void check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nodara::block b;
  crypto::hash id;
  if (!nodara::parse_and_validate_block_from_blob(nodara::blobdata_ref(data, size), b, id)) return 0;
  check(b.is_hash_valid());
  nodara::blobdata first;
  check(nodara::block_to_blob(b, first));

  nodara::block again;
  check(nodara::parse_and_validate_block_from_blob(nodara::to_blobdata_ref(first), again));
  check(nodara::block_to_blob(again) == first);
  crypto::hash recomputed;
  check(first.size() <= size);
  check(nodara::get_block_hash(again, recomputed) && recomputed == id);
  return 0;
}
