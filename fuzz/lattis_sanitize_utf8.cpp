// Log messages carry bytes from peers and RPC clients; the console copy of each
// line goes through the sanitizer, which must take any bytes and either throw
// or leave text that a terminal cannot misread.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "utf8_sanitize.h"

namespace {

// Strict UTF-8 check of the output: shortest forms only, nothing above
// U+10FFFF, and no control characters but TAB, LF and CR.
bool terminal_safe(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t n;
    uint32_t cp;
    if (lead < 0x80) {
      n = 0;
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      n = 1;
      cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      n = 2;
      cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      n = 3;
      cp = lead & 0x07;
    } else {
      return false;
    }
    if (i + n >= text.size()) return false;  // cut off
    for (std::size_t k = 1; k <= n; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (cp < smallest[n] || cp > 0x10FFFF) return false;
    if ((cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F))
      return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string text = input;
  try {
    el::base::utils::sanitizeUtf8(text);
  } catch (const std::runtime_error&) {
    return 0;
  }
  if (text.size() > input.size() || !terminal_safe(text)) __builtin_trap();
  std::string again = text;
  el::base::utils::sanitizeUtf8(again);  // sanitized text is a fixed point
  if (again != text) __builtin_trap();
  return 0;
}
