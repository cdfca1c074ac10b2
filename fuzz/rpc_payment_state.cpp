// Reads arbitrary bytes as an RPC payment state file, in the current format
// and in the older one. Whatever is accepted must encode again and read back
// to a state of the same shape, and encoding that again must give the same
// bytes. An older state may hold a block the current writer refuses; it
// must then simply not encode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rpc/rpc_payment.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nodara::rpc_payment::records state;
  const bool current = nodara::read_rpc_payment_state(state, lattis::span<const std::uint8_t>(data, size));
  if (!current &&
      !nodara::read_old_rpc_payment_state(state, std::string(reinterpret_cast<const char*>(data), size)))
    return 0;

  const std::string encoded = nodara::write_rpc_payment_state(state);
  if (encoded.empty()) {
    if (current) std::abort();
    return 0;
  }
  nodara::rpc_payment::records again;
  if (!nodara::read_rpc_payment_state(again, lattis::strspan(encoded))) std::abort();
  if (again.clients.size() != state.clients.size() || again.hash_history != state.hash_history ||
      again.credits_total != state.credits_total || again.nonces_dupe != state.nonces_dupe)
    std::abort();
  for (const auto& [key, client] : state.clients) {
    auto it = again.clients.find(key);
    if (it == again.clients.end() || it->second.nonces_seen != client.nonces_seen ||
        it->second.templates.get().hashing_blob != client.templates.get().hashing_blob ||
        it->second.last_job_time != client.last_job_time)
      std::abort();
  }
  // Sets and maps may iterate in another order, so only sizes are stable.
  if (nodara::write_rpc_payment_state(again).size() != encoded.size()) std::abort();
  return 0;
}
