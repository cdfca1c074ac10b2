#include "escape_for_log.h"

namespace lattis {

std::string escape_for_log(std::string_view bytes, std::size_t limit) {
  static const char digits[] = "0123456789abcdef";
  const bool cut = bytes.size() > limit;
  if (cut)
    bytes = bytes.substr(0, limit);
  std::string out;
  out.reserve(bytes.size() + 3);
  for (const char c : bytes) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u == '\\') {
      out += "\\\\";
    } else if (u >= 0x20 && u < 0x7f) {
      out += c;
    } else {
      out += "\\x";
      out += digits[u >> 4];
      out += digits[u & 0xf];
    }
  }
  if (cut)
    out += "...";
  return out;
}

}  // namespace lattis
