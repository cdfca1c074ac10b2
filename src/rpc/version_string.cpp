#include "rpc/version_string.h"

#include <regex>

namespace nodara {
namespace rpc {

bool is_valid_version_string(const std::string& text) {
  // [0-9] rather than \d: the shape is ASCII digits whatever the locale.
  static const std::regex pattern("^[0-9]{1,2}(\\.[0-9]{1,2}){3}(-(release|[0-9a-f]{9}))?$",
                                  std::regex::ECMAScript | std::regex::nosubs);
  return std::regex_match(text, pattern);
}

}  // namespace rpc
}  // namespace nodara
