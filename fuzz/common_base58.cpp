// The base58 and address decoders on arbitrary text; whatever decodes must
// encode back to the same text, and every byte string and address must
// survive encode then decode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "check.h"
#include "common/base58.h"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::string bytes;
  if (tools::base58::decode(text, bytes)) check(tools::base58::encode(bytes) == text);

  std::uint64_t tag = 0;
  std::string payload;
  if (tools::base58::decode_addr(text, tag, payload)) {
    // A tag left open at the end of the bytes decodes but re-encodes closed.
    const std::string again = tools::base58::encode_addr(tag, payload);
    std::uint64_t tag2 = 0;
    std::string payload2;
    check(tools::base58::decode_addr(again, tag2, payload2) && tag2 == tag && payload2 == payload);
  }

  // The input as bytes: encode then decode gives them back.
  std::string back;
  check(tools::base58::decode(tools::base58::encode(text), back) && back == text);
  std::uint64_t given_tag = 0;
  std::memcpy(&given_tag, data, size < 8 ? size : 8);
  std::uint64_t back_tag = 0;
  check(tools::base58::decode_addr(tools::base58::encode_addr(given_tag, text), back_tag, back));
  check(back_tag == given_tag && back == text);
  return 0;
}
