/*
 * Makes arbitrary bytes printable on one log line: a backslash is doubled, so an escape can't be
 * confused with literal text, and a newline becomes \x0a.
 */
#include "log/escape_for_log.h"

#include "hex.h"

namespace lattis {

std::string escape_for_log(std::string_view bytes, std::size_t limit) {
  const bool cut = bytes.size() > limit;
  // The limit counts input bytes, so the escaped text may be longer.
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
      out += hex::lower_digit(u >> 4);
      out += hex::lower_digit(u);
    }
  }
  if (cut)
    out += "...";
  return out;
}

}  // namespace lattis
