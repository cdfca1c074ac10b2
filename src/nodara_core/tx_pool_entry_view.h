// One pool entry's stored record as every view of the pool shows it.
//
// The receive time and the time of the last relay tell when this node first
// saw and sent a transaction, which helps to find where it came from: they go
// only to a caller who may see private data. A stem entry's last relay time
// is the end of its embargo and is shown to nobody.
#pragma once

#include <cstddef>

#include "blockchain_db/txpool_tx_meta.h"
#include "crypto/hash.h"
#include "nodara_basic/blobdatatype.h"
#include "nodara_core/tx_pool.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc/message_data_structs.h"

namespace nodara {

// Every field of `td` but the transaction and its blob.
void fill_tx_details(const txpool_tx_meta_t& meta, std::size_t blob_size, bool include_sensitive, tx_details& td);

// The entry in the records of the HTTP RPC (ids as hex text, the transaction
// as JSON text) and of ZeroMQ (the parsed transaction itself).
tx_info to_tx_info(const crypto::hash& id, const tx_details& td, const blobdata_ref& blob);
rpc::tx_in_pool to_tx_in_pool(const crypto::hash& id, tx_details&& td);

}  // namespace nodara
