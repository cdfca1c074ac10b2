/*
 * Text helpers for IPv4 addresses and ports, strict decimal numbers, padding and path pieces, with
 * a process-wide record of the program's name and folder. The parsers report bad input by
 * returning false. The record is written without a lock, so it must be set before other threads
 * read it.
 */
#include "string_tools.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <locale>

#include <boost/filesystem/path.hpp>

namespace lattis {
namespace string_tools {
namespace {
// Allocated once and not freed, so the text can still be read while static objects are destroyed
// at exit.
std::string& module_name() {
  static std::string* name = new std::string();
  return *name;
}
std::string& module_folder() {
  static std::string* folder = new std::string();
  return *folder;
}
}  // namespace

// `ip` is in network byte order: its first byte in memory is the first number of the address.
std::string ipv4_int_to_string(uint32_t ip) {
  in_addr address{};
  address.s_addr = ip;
  char text[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, &address, text, sizeof(text)) == nullptr) return "[failed]";
  return text;
}

bool ipv4_string_to_int(const std::string& text, uint32_t& ip) {
  const in_addr_t address = inet_addr(text.c_str());
  if (address == INADDR_NONE) return false;
  ip = address;
  return true;
}

// A text without a colon gives port 0, but a colon with nothing after it is refused. `ip` is set
// before the port is read, so the outputs count only when the result is true.
bool parse_ipv4_and_port(uint32_t& ip, uint16_t& port, const std::string& text) {
  const std::size_t colon = text.find(':');
  if (!ipv4_string_to_int(text.substr(0, colon), ip)) return false;
  if (colon == std::string::npos) {
    port = 0;
    return true;
  }
  const std::string digits = text.substr(colon + 1);
  if (digits.empty()) return false;
  uint32_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checked at each digit, so `value` stays below 655360 and cannot overflow however long the
    // text is.
    if (value > 65535) return false;
  }
  port = static_cast<uint16_t>(value);
  return true;
}

bool is_hex_of_length(std::size_t length, const std::string& text) {
  if (text.size() != length) return false;
  for (const char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string to_string_u64(int64_t value) { return std::to_string(value); }

bool parse_u64_digits(uint64_t& value, const std::string& text) {
  if (text.empty()) return false;
  uint64_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, as the product could wrap. After 1844674407370955161 a final 5 is
    // accepted and gives UINT64_MAX, while a 6 lowers the limit to 1844674407370955160 and is
    // refused.
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

// True means the texts differ, false that they match apart from case.
bool compare_no_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return true;
  const std::locale locale;
  const auto& ctype = std::use_facet<std::ctype<char>>(locale);
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ctype.toupper(a[i]) != ctype.toupper(b[i])) return true;
  return false;
}

std::string pad_string(std::string text, std::size_t width, char fill, bool left) {
  if (text.size() >= width) return text;
  const std::size_t missing = width - text.size();
  if (left) text.insert(0, missing, fill);
  else text.append(missing, fill);
  return text;
}

void set_module_name_and_folder(const std::string& path) {
  const boost::filesystem::path program(path);
  module_name() = program.filename().string();
  module_folder() = program.parent_path().string();
}

std::string get_current_module_name() { return module_name(); }
std::string get_current_module_folder() { return module_folder(); }

std::string file_extension(const std::string& path) {
  const std::string extension = boost::filesystem::path(path).extension().string();
  // Drops the leading dot, so "a.tar.gz" gives "gz". The empty case is split off because substr(1)
  // throws on an empty string.
  return extension.empty() ? extension : extension.substr(1);
}

std::string strip_extension(const std::string& path) {
  return boost::filesystem::path(path).replace_extension().string();
}

}  // namespace string_tools
}  // namespace lattis
