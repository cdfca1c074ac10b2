// Reads arbitrary bytes as an RPC payment state file. Whatever is accepted
// must encode again and read back to a state of the same shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "rpc/rpc_payment.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nodara::rpc_payment state;
  if (!nodara::read_rpc_payment_state(state, lattis::span<const std::uint8_t>(data, size))) return 0;

  std::ostringstream stream;
  binary_archive<true> writer(stream);
  if (!nodara::serialize_object(writer, state) || !writer.good()) std::abort();
  const std::string encoded = stream.str();

  nodara::rpc_payment again;
  if (!nodara::read_rpc_payment_state(again, lattis::strspan(encoded))) std::abort();
  if (again.clients.size() != state.clients.size() || again.hashes_by_time != state.hashes_by_time ||
      again.credits_total != state.credits_total || again.nonces_dupe != state.nonces_dupe)
    std::abort();
  for (const auto& [key, client] : state.clients) {
    auto it = again.clients.find(key);
    if (it == again.clients.end() || it->second.submitted_nonces != client.submitted_nonces ||
        it->second.hashing_blob != client.hashing_blob || it->second.last_info_time != client.last_info_time)
      std::abort();
  }
  return 0;
}
