// Blocks with their transactions as a peer sends them, made into pool
// supplements: arbitrary bytes read as a document holding one block entry
// (a new block) or a list of them (a response to an object request). Every
// entry goes through the downloaded-block path and through the new-block
// path against the ids its block lists; what a successful call adds must be
// transactions the block lists, at most one per blob.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>

#include "check.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_protocol/block_entry_supplement.h"
#include "nodara_protocol/defs/nodara_protocol_defs.h"
#include "storages/portable_storage.h"

namespace {
using lattis::serialization::portable_storage;

using fuzz_support::check;

void check_added(const nodara::pool_supplement& supplement, const std::unordered_map<crypto::hash, std::size_t>& ids,
                 std::size_t blobs) {
  check(supplement.txs_by_txid.size() <= blobs);
  for (const auto& added : supplement.txs_by_txid) check(ids.count(added.first) == 1);
}

void try_entry(const nodara::block_complete_entry& entry) {
  nodara::pool_supplement full;
  const bool full_ok = nodara::make_full_pool_supplement_from_block_entry(entry, full);

  nodara::block b;
  if (!nodara::parse_and_validate_block_from_blob(nodara::to_blobdata_ref(entry.block), b)) {
    check(!full_ok);
    return;
  }
  std::unordered_map<crypto::hash, std::size_t> ids;
  for (std::size_t i = 0; i < b.tx_hashes.size(); ++i) ids.emplace(b.tx_hashes[i], i);
  if (full_ok) check_added(full, ids, entry.txs.size());

  nodara::pool_supplement compact;
  if (nodara::make_pool_supplement_from_block_entry(entry.txs, ids, false, compact))
    check_added(compact, ids, entry.txs.size());
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mlog_set_log("*:FATAL");  // every refusal logs a line
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  portable_storage received;
  if (!received.load_from_binary({data, size})) return 0;
  nodara::NOTIFY_NEW_BLOCK::request_t new_block{};
  if (new_block.load(received)) try_entry(new_block.b);
  nodara::NOTIFY_RESPONSE_GET_OBJECTS::request_t response{};
  if (response.load(received))
    for (const nodara::block_complete_entry& entry : response.blocks) try_entry(entry);
  return 0;
}
