// The binary reader on arbitrary bytes, with and without budgets. What loads
// must store to a form that loads again and stores to the same bytes (the
// reader accepts names of 255 bytes, which the writer refuses, and a second
// spelling of arrays, so the first store may differ from the input). Every
// loaded entry is also read as every field type and written as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "byte_stream.h"
#include "check.h"
#include "storages/portable_storage.h"

namespace {
using lattis::serialization::portable_storage;

using fuzz_support::check;

template <typename T>
void read_as(portable_storage& storage, const std::string& name) {
  T value{};
  try {
    storage.get_value(name, value, nullptr);
    storage.get_first_value(name, value, nullptr);
  } catch (const std::runtime_error&) {
  }
}

void read_every_way(portable_storage& storage) {
  for (const auto& entry : storage.root().m_entries_by_name) {
    const std::string& name = entry.first;
    read_as<std::uint64_t>(storage, name);
    read_as<std::uint32_t>(storage, name);
    read_as<std::uint8_t>(storage, name);
    read_as<std::int64_t>(storage, name);
    read_as<std::int8_t>(storage, name);
    read_as<double>(storage, name);
    read_as<bool>(storage, name);
    read_as<std::string>(storage, name);
    lattis::serialization::hsection child = nullptr;
    storage.get_first_section(name, child, nullptr);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const portable_storage::limits_t limits{64, 512, 512};
  portable_storage budgeted;
  budgeted.load_from_binary({data, size}, &limits);

  portable_storage storage;
  if (!storage.load_from_binary({data, size})) return 0;
  std::string json;
  check(storage.dump_as_json(json, 0, true));

  lattis::byte_stream first;
  if (!storage.store_to_binary(first)) return 0;
  portable_storage again;
  check(again.load_from_binary({first.data(), first.size()}));
  lattis::byte_stream second;
  check(again.store_to_binary(second));
  check(second.size() == first.size() && std::memcmp(second.data(), first.data(), first.size()) == 0);

  read_every_way(storage);
  return 0;
}
