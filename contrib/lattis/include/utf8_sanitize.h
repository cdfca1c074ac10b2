#pragma once

#include <string>

namespace el {
namespace base {
namespace utils {
// Makes a log line safe for a terminal, in place: control characters other than
// TAB, LF and CR, DEL and the C1 controls (U+0080..U+009F) become "?", and
// over-long encodings are written back in their shortest form. Throws
// std::runtime_error for a byte that starts no code point, a sequence cut off by
// the end of the text, or a value above U+10FFFF. Continuation bytes are not
// checked for their 10xxxxxx form (their low six bits are taken as they are).
void sanitizeUtf8(std::string& text);
}  // namespace utils
}  // namespace base
}  // namespace el
