// A check the RPC server may run on a transaction a client submits, before it
// reaches the pool: coinbase transactions, and transactions whose rings are
// mostly the same outputs or mostly old ones, are refused. It protects the
// client's privacy, not consensus: peers never apply it.
#pragma once

#include <cstdint>
#include <set>

#include "nodara_basic/blobdatatype.h"

namespace nodara {

// `rct_outs_available`: the number of spendable RingCT outputs on the chain.
bool tx_sanity_check(const blobdata& tx_blob, std::uint64_t rct_outs_available);
// The same on the distinct absolute output indices of the RingCT rings and
// the total number of ring members.
bool tx_sanity_check(const std::set<std::uint64_t>& rct_indices, std::size_t n_indices,
                     std::uint64_t rct_outs_available);

}  // namespace nodara
