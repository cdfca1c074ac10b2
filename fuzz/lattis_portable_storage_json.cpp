// The JSON reader on arbitrary text. What it loads the writer must write; the
// reader changes some values by design on the way back (integral doubles
// become integers, -0 becomes 0) and refuses arrays whose elements print in
// different number classes, but once the writer's text has loaded, what it
// writes loads again to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "portable_storage.h"

namespace {
using lattis::serialization::portable_storage;

void check(bool condition) {
  if (!condition) std::abort();
}

std::string written(const portable_storage& storage) {
  std::string text;
  check(storage.dump_as_json(text, 0, true));
  return text;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  portable_storage first;
  if (!first.load_from_json(text)) return 0;
  const std::string first_text = written(first);

  portable_storage second;
  if (!second.load_from_json(first_text)) return 0;
  const std::string second_text = written(second);

  portable_storage third;
  check(third.load_from_json(second_text));
  check(written(third) == second_text);
  return 0;
}
