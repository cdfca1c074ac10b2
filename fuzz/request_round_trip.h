// Round trips of RPC request bodies through the loaders and writers the
// request map uses. Whatever loads must write a body that loads again and
// writes the same bytes; anything else aborts, which the fuzzer reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "check.h"
#include "serialization/keyvalue_struct_io.h"

namespace fuzz_support {

template <typename Body>
void json_round_trip(const std::string& text) {
  typename Body::request_t first{};
  if (!lattis::serialization::load_struct_from_json(first, text)) return;
  std::string written;
  lattis::serialization::store_struct_to_json(first, written);
  typename Body::request_t second{};
  check(lattis::serialization::load_struct_from_json(second, written));
  std::string again;
  lattis::serialization::store_struct_to_json(second, again);
  check(again == written);
}

template <typename Body>
std::string written_binary(const typename Body::request_t& request) {
  lattis::byte_slice out;
  lattis::serialization::store_struct_to_binary(request, out);
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

// The binary bodies are read without reader limits, so every reservation must
// stay bounded by the bytes there are.
template <typename Body>
void binary_round_trip(const std::uint8_t* data, std::size_t size) {
  typename Body::request_t first{};
  if (!lattis::serialization::load_struct_from_binary(first, lattis::span<const std::uint8_t>(data, size))) return;
  const std::string written = written_binary<Body>(first);
  typename Body::request_t second{};
  check(lattis::serialization::load_struct_from_binary(
      second, lattis::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(written.data()), written.size())));
  check(written_binary<Body>(second) == written);
}

}  // namespace fuzz_support
