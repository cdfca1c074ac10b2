// The PID file's number on arbitrary bytes: a number is taken only from text
// that starts, after white space, with an optional sign and a decimal digit,
// and it is the number those digits spell (within the bytes a PID file may
// hold).
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "check.h"
#include "daemon/pid_file.h"

namespace {
using fuzz_support::check;

// The bytes a PID file is read to.
constexpr std::size_t READ_LIMIT = 64;

// The number spelled from `i` on, digit by digit; false when it leaves the
// range of long long.
bool spelled_number(std::string_view text, std::size_t i, long long& value) {
  const bool negative = text[i] == '-';
  if (text[i] == '-' || text[i] == '+') ++i;
  long long sum = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    const int digit = text[i] - '0';
    if (negative ? __builtin_mul_overflow(sum, 10, &sum) || __builtin_sub_overflow(sum, digit, &sum)
                 : __builtin_mul_overflow(sum, 10, &sum) || __builtin_add_overflow(sum, digit, &sum))
      return false;
  }
  value = sum;
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  long long pid = 0;
  const bool parsed = posix::parse_pid_text(text, pid);
  // What strtoll reads: white space, a sign, digits, up to the first NUL.
  const std::string_view read = text.substr(0, std::min(text.find('\0'), READ_LIMIT));
  std::size_t i = 0;
  while (i < read.size() && std::isspace(static_cast<unsigned char>(read[i]))) ++i;
  const std::size_t digit = i < read.size() && (read[i] == '-' || read[i] == '+') ? i + 1 : i;
  const bool has_digit = digit < read.size() && std::isdigit(static_cast<unsigned char>(read[digit]));
  long long expected = 0;
  const bool in_range = has_digit && spelled_number(read, i, expected);
  check(parsed == in_range);
  if (parsed) check(pid == expected);
  return 0;
}
