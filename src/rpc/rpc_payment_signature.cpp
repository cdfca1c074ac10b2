#include "rpc/rpc_payment_signature.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "clock_seam.h"
#include "crypto/hash.h"
#include "hex.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "daemon.rpc.payment"

namespace nodara {

namespace {

constexpr std::size_t KEY_CHARS = 64;
constexpr std::size_t TIMESTAMP_CHARS = 16;
constexpr std::size_t SIGNATURE_OFFSET = KEY_CHARS + TIMESTAMP_CHARS;
constexpr std::size_t SIGNATURE_CHARS = 128;
static_assert(SIGNATURE_OFFSET + SIGNATURE_CHARS == RPC_PAYMENT_CLIENT_STRING_SIZE, "the parts fill the string");

std::uint64_t now_us() { return static_cast<std::uint64_t>(lattis::wall_us()); }

}  // namespace

std::string make_rpc_payment_signature(const crypto::secret_key& secret) {
  crypto::public_key client;
  if (!crypto::secret_key_to_public_key(secret, client)) {
    MERROR("Invalid secret key");
    return {};
  }
  char ts[TIMESTAMP_CHARS + 1];
  const int written = std::snprintf(ts, sizeof(ts), "%016" PRIx64, now_us());
  if (written != static_cast<int>(TIMESTAMP_CHARS)) {
    MERROR("snprintf failed");
    return {};
  }
  const crypto::hash h = crypto::fast_hash(ts, TIMESTAMP_CHARS);
  crypto::signature sig;
  crypto::generate_signature(h, client, secret, sig);
  return lattis::string_tools::pod_to_hex(client) + std::string(ts, TIMESTAMP_CHARS) +
         lattis::string_tools::pod_to_hex(sig);
}

bool verify_rpc_payment_signature(const std::string& message, crypto::public_key& client, std::uint64_t& ts) {
  if (message.size() != RPC_PAYMENT_CLIENT_STRING_SIZE) {
    MDEBUG("Bad message size: " << message.size());
    return false;
  }
  if (!lattis::hex::decode_to_buffer(&client, sizeof(client), message.data(), KEY_CHARS)) {
    MDEBUG("Bad client id");
    return false;
  }
  crypto::signature sig;
  if (!lattis::hex::decode_to_buffer(&sig, sizeof(sig), message.data() + SIGNATURE_OFFSET, SIGNATURE_CHARS)) {
    MDEBUG("Bad signature");
    return false;
  }
  const crypto::hash h = crypto::fast_hash(message.data() + KEY_CHARS, TIMESTAMP_CHARS);
  if (!crypto::check_signature(h, client, sig)) {
    MDEBUG("signature does not verify");
    return false;
  }
  // The digits are read as strtoull reads them (leading blanks, a sign or a
  // "0x" allowed, stopping at the first other character): the signature
  // covers the characters, so any spelling the client signed is its own.
  const std::string digits = message.substr(KEY_CHARS, TIMESTAMP_CHARS);
  errno = 0;
  const unsigned long long value = std::strtoull(digits.c_str(), nullptr, 16);
  if (value == std::numeric_limits<unsigned long long>::max() && errno == ERANGE) {
    MDEBUG("bad timestamp");
    return false;
  }
  ts = value;
  const std::uint64_t now = now_us();
  if (ts > now + RPC_PAYMENT_CLOCK_TOLERANCE_US) {
    MDEBUG("Timestamp is in the future");
    return false;
  }
  if (ts + RPC_PAYMENT_CLOCK_TOLERANCE_US < now) {
    MDEBUG("Timestamp is too old");
    return false;
  }
  return true;
}

}  // namespace nodara
