// The block parser on arbitrary bytes, with the block hash computed from the
// blob. An accepted block must write back out, read again and write the same
// bytes (see nodara_basic_tx_parse.cpp for why the input itself is not the
// reference), and its id is that of the written form: several spellings of
// one block have one id, except where the historic block correction hashes
// the blob as given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "check.h"
#include "nodara_basic/chain_constants.h"
#include "nodara_basic/nodara_binary_format.h"
#include "nodara_basic/nodara_format_utils.h"

using fuzz_support::check;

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
  check(first.size() <= size);

  // Where the historic block correction applies, the id depends on the full
  // blob as given, so other spellings of one block may differ there.
  const auto& vin = b.miner_tx.vin;
  const bool plain_id = vin.size() == 1 && std::holds_alternative<nodara::txin_gen>(vin[0]) &&
                        std::get<nodara::txin_gen>(vin[0]).height != nodara::chain_constants::HISTORIC_BLOCK_HEIGHT;
  const bool as_written = first.size() == size && std::memcmp(first.data(), data, size) == 0;
  if (!plain_id && !as_written) return 0;
  // A block whose hashing blob gives the historic block's id without being
  // that block parses, with an all-zero id; hashing it again fails.
  crypto::hash recomputed;
  if (nodara::get_block_hash(again, recomputed)) {
    check(recomputed == id);
  } else {
    check(id == crypto::null_hash);
  }
  return 0;
}
