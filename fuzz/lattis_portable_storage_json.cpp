// The JSON reader on arbitrary text. What it loads the writer must write; the
// reader changes some values by design on the way back (integral doubles
// become integers, -0 becomes 0) and refuses arrays whose elements print in
// different number classes, but once the writer's text has loaded, what it
// writes loads again to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "check.h"
#include "storages/portable_storage.h"

namespace {
using lattis::serialization::portable_storage;

using fuzz_support::check;

std::string written_json(const portable_storage& storage) {
  std::string text;
  check(storage.dump_as_json(text, 0, true));
  return text;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  portable_storage first;
  if (!first.load_from_json(text)) return 0;
  const std::string first_text = written_json(first);

  portable_storage second;
  if (!second.load_from_json(first_text)) return 0;
  const std::string second_text = written_json(second);

  portable_storage third;
  check(third.load_from_json(second_text));
  check(written_json(third) == second_text);
  return 0;
}
