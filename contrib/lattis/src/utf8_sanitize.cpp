// Console copy of a log line: what reaches a terminal must not be able to move
// the cursor, change colours or forge other lines, so control characters are
// replaced and every code point is written back in its shortest form. The work
// is done in place: the write position never passes the read position, because
// no output form is longer than the input it replaces.
#include "utf8_sanitize.h"

#include <stdexcept>

namespace el {
namespace base {
namespace utils {

void sanitizeUtf8(std::string& text) {
  std::size_t read = 0;
  std::size_t written = 0;
  const std::size_t size = text.size();
  while (read < size) {
    const unsigned char lead = static_cast<unsigned char>(text[read]);
    uint32_t code_point;
    std::size_t following;
    if (lead < 0x80) {
      code_point = lead;
      following = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      code_point = lead & 0x1F;
      following = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      code_point = lead & 0x0F;
      following = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      code_point = lead & 0x07;
      following = 3;
    } else {
      throw std::runtime_error("Invalid UTF-8");
    }
    if (size - read - 1 < following) throw std::runtime_error("Invalid UTF-8");
    for (std::size_t k = 1; k <= following; ++k)
      code_point = (code_point << 6) | (static_cast<unsigned char>(text[read + k]) & 0x3F);
    const std::size_t consumed = following + 1;
    read += consumed;

    const bool kept_control = code_point == '\t' || code_point == '\n' || code_point == '\r';
    if (!kept_control && (code_point < 0x20 || code_point == 0x7F || (code_point >= 0x80 && code_point <= 0x9F)))
      code_point = '?';
    if (code_point > 0x10FFFF) throw std::runtime_error("Invalid code point UTF-8 transformation");

    const std::size_t length = code_point < 0x80 ? 1 : code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
    if (length > consumed)
      throw std::runtime_error(
          "In place sanitization requires replacements to not take more space than the original code points");
    char* out = &text[written];
    switch (length) {
      case 1:
        out[0] = static_cast<char>(code_point);
        break;
      case 2:
        out[0] = static_cast<char>(0xC0 | (code_point >> 6));
        out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
        break;
      case 3:
        out[0] = static_cast<char>(0xE0 | (code_point >> 12));
        out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
        break;
      default:
        out[0] = static_cast<char>(0xF0 | (code_point >> 18));
        out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
        break;
    }
    written += length;
  }
  text.resize(written);
}

}  // namespace utils
}  // namespace base
}  // namespace el
