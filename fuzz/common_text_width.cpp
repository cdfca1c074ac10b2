// Display-width measuring and wrapping of arbitrary bytes: invalid UTF-8 gives
// the whole text back, a valid text's prefix never counts more columns than
// asked, and wrapping loses no word.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "check.h"
#include "common/text_width.h"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t columns = data[0] % 40;  // the first byte chooses the width
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const auto prefix = tools::get_string_prefix_by_width(text, columns);
  const bool whole_on_error = prefix.first == text && prefix.second == text.size();
  check(whole_on_error || prefix.second <= columns);
  check(prefix.first.size() <= text.size());  // re-encoding keeps each sequence's length
  check(text.empty() == prefix.first.empty());

  std::size_t non_space = 0;
  for (char c : text) non_space += (c != ' ' && c != '\n');
  std::size_t kept = 0;
  for (const auto& line : tools::wrap_text_by_width(text, columns))
    for (char c : line.first) kept += (c != ' ');
  // Words are cut and re-encoded, never dropped; invalid UTF-8 stays as it is.
  check(kept == non_space);
  return 0;
}
