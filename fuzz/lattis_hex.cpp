// Every hexadecimal decoder on arbitrary text; whatever decodes must encode
// back to the same text (lower-cased), and every byte string must survive
// encode then decode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "check.h"
#include "hex.h"
#include "wipeable_string.h"

namespace {
using fuzz_support::check;

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return text;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::string bytes;
  if (lattis::hex::decode_to_string(bytes, text.data(), text.size()))
    check(lattis::hex::encode_string(bytes.data(), bytes.size()) == lower(text));

  std::vector<std::uint8_t> buffer(size / 2 + 1);
  const bool fixed = lattis::hex::decode_to_buffer(buffer.data(), size / 2, text.data(), text.size());
  check(fixed == (size % 2 == 0 && lattis::hex::decode_to_string(bytes, text.data(), text.size())));
  (void)lattis::hex::decode_to_buffer_unchecked(buffer.data(), text.data(), text.size());

  try {
    const std::vector<std::uint8_t> v = lattis::hex::decode_to_vector(text.data(), text.size());
    check(v.size() <= size / 2);
  } catch (const std::length_error&) {
  } catch (const std::range_error&) {
  }

  const auto wiped = lattis::wipeable_string(text.data(), text.size()).decode_hex();
  if (wiped) check(lattis::hex::encode_string(wiped->data(), wiped->size()) == lower(text));

  // The input as bytes: encode then decode gives them back.
  const std::string encoded = lattis::hex::encode_string(data, size);
  std::string decoded;
  check(lattis::hex::decode_to_string(decoded, encoded.data(), encoded.size()));
  check(decoded == text);
  return 0;
}
