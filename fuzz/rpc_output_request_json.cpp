// The JSON request body of "/get_outs" through the request map's direct
// reader, held against the general reader: for any text both refuse, or both
// fill the request alike. The direct reader reserves for the outputs it
// reads, so every reservation must stay bounded by the characters there are.
#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "log/misc_log_ex.h"
#include "support/output_requests_agreement.h"

using fuzz_support::check;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mlog_set_log("*:FATAL");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  check(test_support::get_outs_json_agrees(body));
  return 0;
}
