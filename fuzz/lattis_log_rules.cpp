// Rule texts come from the operator, the RPC "/set_log_categories" call and the
// console: the parser and the wildcard match must take any text without
// crashing or hanging, keep the text for display unchanged, and never let a
// statement through that the ceiling says no rule allows.
#include <cstddef>
#include <cstdint>
#include <string>

#include "log/misc_log_ex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input is a rule text, then after a NUL byte the categories to ask about
  // (separated by NUL bytes).
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string rules = input.substr(0, split);
  el::base::CategoryRegistry registry;
  registry.setCategories(rules.c_str(), true);
  if (registry.getCategories() != rules) __builtin_trap();

  std::string categories = split == std::string::npos ? "" : input.substr(split + 1);
  categories += '\0';
  for (std::size_t start = 0; start < categories.size();) {
    const std::size_t end = categories.find('\0', start);
    const std::string category = categories.substr(start, end - start);
    for (int priority = 0; priority <= 7; ++priority)
      if (registry.priorityAllowed(priority, category) && priority > el::base::lowestAllowedPriority.load())
        __builtin_trap();
    // The linear match agrees with the back end's recursive one where that one
    // is cheap enough to run (few stars).
    std::size_t stars = 0;
    for (char c : rules) stars += c == '*';
    if (stars <= 3 && rules.size() <= 64 && category.size() <= 64 &&
        el::base::wildcardMatch(category.c_str(), rules.c_str()) !=
            el::base::utils::Str::wildCardMatch(category.c_str(), rules.c_str()))
      __builtin_trap();
    start = end + 1;
  }
  return 0;
}
