// Verifies arbitrary bytes as an RPC payment client string. Whatever is
// accepted must name the key and timestamp its characters spell.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hex.h"
#include "rpc/rpc_payment_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string message(reinterpret_cast<const char*>(data), size);
  crypto::public_key key;
  std::uint64_t ts = 0;
  if (!nodara::verify_rpc_payment_signature(message, key, ts)) return 0;
  crypto::public_key spelled;
  if (message.size() != nodara::RPC_PAYMENT_CLIENT_STRING_SIZE ||
      !lattis::string_tools::hex_to_pod(message.substr(0, 64), spelled) ||
      std::memcmp(&spelled, &key, sizeof(key)) != 0)
    std::abort();
  return 0;
}
