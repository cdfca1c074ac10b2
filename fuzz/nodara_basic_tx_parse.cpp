// The transaction reader on arbitrary bytes. An accepted blob must write back
// out, and what it writes must read again and write the same bytes. (The one
// encoding of each value holds except for a last varint cut short at the very
// end of the input, which the reader accepts with the bits it has read, so
// the first write is compared with the second, not with the input.) The
// hashes of an accepted transaction must compute without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "check.h"
#include "nodara_basic/nodara_binary_format.h"
#include "nodara_basic/nodara_format_utils.h"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nodara::transaction tx;
  if (!nodara::read_binary_from_blob(tx, nodara::blobdata_ref(data, size))) return 0;
  nodara::blobdata first;
  check(nodara::write_binary_to_blob(tx, first));
  check(first.size() <= size);

  nodara::transaction again;
  check(nodara::read_binary_from_blob(again, nodara::to_blobdata_ref(first)));
  nodara::blobdata second;
  check(nodara::write_binary_to_blob(again, second));
  check(first == second);

  crypto::hash h;
  std::size_t blob_size = 0;
  if (nodara::get_transaction_hash(tx, h, &blob_size)) check(blob_size == first.size());
  nodara::get_transaction_prefix_hash(tx);
  return 0;
}
