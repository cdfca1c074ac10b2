// The reply keys of the direct answer writers' cases: empty, a plain answer,
// a paid and forwarded one, the refusals a call answers without its lists
// (an unpaid call, a node not ready), and texts that need escapes in JSON.
#pragma once

#include <cstdint>

namespace rpc_test {

struct reply_keys {
  const char* status;
  std::uint64_t credits;
  const char* top_hash;
  bool untrusted;
};

inline constexpr reply_keys REPLIES[] = {
    {"", 0, "", false},
    {"OK", 0, "", false},
    {"Failed", 123456789012ull, "00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff", true},
    {"PAYMENT REQUIRED", 7, "00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff", false},
    {"BUSY", 0, "", true},
    {"a \"quoted\"\\ text\r\n\x01", 1, "/", false},
};

template <typename Response>
void set_reply(Response& res, const reply_keys& reply) {
  res.status = reply.status;
  res.credits = reply.credits;
  res.top_hash = reply.top_hash;
  res.untrusted = reply.untrusted;
}

}  // namespace rpc_test
