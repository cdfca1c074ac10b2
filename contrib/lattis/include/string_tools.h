// Small text helpers shared by many subsystems. None of them logs or throws for
// bad input: they answer false, an empty text or "[failed]".
#pragma once

#include <cstdint>
#include <string>

namespace lattis {
namespace string_tools {

// Dotted-decimal text of an IPv4 address in network byte order; "[failed]"
// when it cannot be formed.
std::string ipv4_int_to_string(uint32_t ip);
// inet_addr of the text; false for the all-ones result (so 255.255.255.255 and
// every malformed text are refused).
bool ipv4_string_to_int(const std::string& text, uint32_t& ip);
// "address" (port 0) or "address:port", the port being decimal digits only and
// below 65536.
bool parse_ipv4_and_port(uint32_t& ip, uint16_t& port, const std::string& text);
// Exactly `length` characters, each a hexadecimal digit.
bool is_hex_of_length(std::size_t length, const std::string& text);
std::string to_string_u64(int64_t value);
// Unsigned decimal: one or more of the digits 0 to 9 only (leading zeros
// allowed; no sign, space or other character) whose value fits in 64 bits.
// `value` is written only on success.
bool parse_u64_digits(uint64_t& value, const std::string& text);
// Comparison convention: false when equal ignoring case, true when different.
bool compare_no_case(const std::string& a, const std::string& b);
// Pads with `fill` to `width`, in front when `left`, behind otherwise.
std::string pad_string(std::string text, std::size_t width, char fill = ' ', bool left = false);

// The program's own file name and folder, as it was started.
void set_module_name_and_folder(const std::string& path);
std::string get_current_module_name();
std::string get_current_module_folder();

// Extension of the path's file name without its dot (empty when none), and the
// path without that extension.
std::string file_extension(const std::string& path);
std::string strip_extension(const std::string& path);

}  // namespace string_tools
}  // namespace lattis
