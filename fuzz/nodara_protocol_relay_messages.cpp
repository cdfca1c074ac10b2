// The relay notifications as a peer sends them: arbitrary bytes read as a
// document and loaded into every notification. A notification that loads
// must store, write, read and load back to a structure that stores to the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "byte_stream.h"
#include "check.h"
#include "nodara_protocol/defs/nodara_protocol_defs.h"
#include "storages/portable_storage.h"

namespace {
using lattis::serialization::portable_storage;

using fuzz_support::check;

template <typename Message>
lattis::byte_stream written_message(const Message& message) {
  portable_storage storage;
  check(message.store(storage));
  lattis::byte_stream stream;
  check(storage.store_to_binary(stream));
  return stream;
}

template <typename Message>
void try_message(portable_storage& received) {
  Message message{};
  if (!message.load(received)) return;
  const lattis::byte_stream first = written_message(message);
  portable_storage read;
  check(read.load_from_binary({first.data(), first.size()}));
  Message again{};
  check(again.load(read));
  const lattis::byte_stream second = written_message(again);
  check(second.size() == first.size() && std::memcmp(second.data(), first.data(), first.size()) == 0);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  portable_storage received;
  if (!received.load_from_binary({data, size})) return 0;
  try_message<nodara::NOTIFY_NEW_BLOCK::request_t>(received);
  try_message<nodara::NOTIFY_NEW_TRANSACTIONS::request_t>(received);
  try_message<nodara::NOTIFY_REQUEST_GET_OBJECTS::request_t>(received);
  try_message<nodara::NOTIFY_RESPONSE_GET_OBJECTS::request_t>(received);
  try_message<nodara::NOTIFY_REQUEST_CHAIN::request_t>(received);
  try_message<nodara::NOTIFY_RESPONSE_CHAIN_ENTRY::request_t>(received);
  try_message<nodara::NOTIFY_REQUEST_WISPEN_MISSING_TX::request_t>(received);
  try_message<nodara::NOTIFY_GET_TXPOOL_COMPLEMENT::request_t>(received);
  return 0;
}
