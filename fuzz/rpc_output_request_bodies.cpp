// The binary request bodies of the output calls through the request map's
// direct readers, held against the general reader: for any bytes both
// refuse, or both fill the request alike. The first byte picks the call, the
// rest is the body. The bodies are read without reader limits, so every
// reservation must stay bounded by the bytes there are.
#include <cstddef>
#include <cstdint>

#include "check.h"
#include "log/misc_log_ex.h"
#include "support/output_requests_agreement.h"

using fuzz_support::check;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mlog_set_log("*:FATAL");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const lattis::span<const std::uint8_t> body(data + 1, size - 1);
  check(data[0] % 2 == 0 ? test_support::get_outs_agrees(body) : test_support::o_indexes_agrees(body));
  return 0;
}
