// What the ZeroMQ server asks of whoever answers its requests: one reply text
// for one request text. The server calls it on its own thread, one request at
// a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "byte_slice.h"
#include "crypto/hash.h"
#include "rpc/message_data_structs.h"

namespace nodara {
namespace rpc {

class RpcHandler {
 public:
  RpcHandler() = default;
  RpcHandler(const RpcHandler&) = delete;
  RpcHandler& operator=(const RpcHandler&) = delete;
  virtual ~RpcHandler() = default;

  // The whole reply to `request`, which the handler may consume.
  virtual lattis::byte_slice handle(std::string&& request) = 0;

  // The chain's query: (amount, from height, to height, start height out,
  // running totals out, base out).
  using distribution_query = std::function<bool(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t&,
                                                std::vector<std::uint64_t>&, std::uint64_t&)>;
  using block_hash_at = std::function<crypto::hash(std::uint64_t)>;

  // The output distribution of `amount` over [from_height, to_height], as
  // running totals when `cumulative`, else per-block counts; empty when the
  // query fails or the cache is found inconsistent. Exceptions of either
  // function pass through. Shared by the node's RPC servers under one
  // process-wide lock; the distribution of amount 0 (the one wallets ask
  // for all the time) is kept, extended as the chain grows and rolled back
  // over short reorganisations.
  static std::optional<output_distribution_data> get_output_distribution(
      const distribution_query& query, std::uint64_t amount, std::uint64_t from_height, std::uint64_t to_height,
      const block_hash_at& hash_at, bool cumulative, std::uint64_t chain_height);

  // Test seam: empties the process-wide cache.
  static void reset_output_distribution_cache_for_test();
};

}  // namespace rpc
}  // namespace nodara
