#include "daemon/command_parser_text.h"

#include <boost/lexical_cast.hpp>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <limits>

namespace daemonize {
namespace console_words {

namespace {
constexpr const char* HELP_SUFFIX = " For more details, use the help command.";
}  // namespace

void say(const std::string& text) { std::cout << text << std::endl; }

void syntax(const std::string& what) { say("Invalid syntax: " + what + HELP_SUFFIX); }

void no_parameters() { syntax("No parameters expected."); }
void too_many() { syntax("Too many parameters."); }
void at_least_one() { syntax("At least one parameter expected."); }
void one_parameter() { syntax("One parameter expected."); }
void unexpected(const std::string& word) { say("Invalid syntax: Unexpected parameter: " + word + "." + HELP_SUFFIX); }

bool read_strict(const std::string& word, std::uint64_t max, std::uint64_t& value) {
  if (word.empty()) return false;
  std::uint64_t result = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (result > (max - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

bool read_strict64(const std::string& word, std::uint64_t& value) {
  return read_strict(word, std::numeric_limits<std::uint64_t>::max(), value);
}

bool read_signed64(const std::string& word, std::int64_t& value) {
  if (word.empty()) return false;
  const bool negative = word[0] == '-';
  const std::string digits = (word[0] == '-' || word[0] == '+') ? word.substr(1) : word;
  std::uint64_t magnitude = 0;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (!read_strict(digits, limit, magnitude)) return false;
  value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

namespace {
template <typename T>
bool read_leading(const std::string& word, T& value) {
  const char* begin = word.c_str();
  char* end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE) return false;
  if (parsed < std::numeric_limits<T>::min() || parsed > std::numeric_limits<T>::max()) return false;
  value = static_cast<T>(parsed);
  return true;
}
}  // namespace

bool read_leading32(const std::string& word, std::int32_t& value) { return read_leading(word, value); }
bool read_leading64(const std::string& word, std::int64_t& value) { return read_leading(word, value); }

std::uint64_t read_lexical(const std::string& word) { return boost::lexical_cast<std::uint64_t>(word); }

}  // namespace console_words
}  // namespace daemonize
