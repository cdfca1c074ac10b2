// The word readers and syntax messages shared by the console's argument
// parser operations. Every message is one line on standard output.
#pragma once

#include <cstdint>
#include <string>

namespace daemonize {
namespace console_words {

// The password word of set_bootstrap_daemon that asks for the password
// instead of carrying it, so that it never stands in the process arguments,
// the history or the log.
constexpr const char* ASK_PASSWORD_WORD = "-";

void say(const std::string& text);
// "Invalid syntax: " + what + " For more details, use the help command."
void syntax(const std::string& what);
void no_parameters();
void too_many();
void at_least_one();
void one_parameter();
void unexpected(const std::string& word);

// Decimal digits only, no sign or blank, at most `max`.
bool read_strict(const std::string& word, std::uint64_t max, std::uint64_t& value);
bool read_strict64(const std::string& word, std::uint64_t& value);
// An optional sign, then digits and nothing else, in the signed 64-bit range.
bool read_signed64(const std::string& word, std::int64_t& value);
// A leading signed decimal number: blanks skipped, the rest after the digits
// ignored ("12abc" is 12); fails without digits or out of range.
bool read_leading32(const std::string& word, std::int32_t& value);
bool read_leading64(const std::string& word, std::int64_t& value);
// The whole word as an unsigned 64-bit number, a leading "-" negating it
// modulo 2^64; throws boost::bad_lexical_cast otherwise.
std::uint64_t read_lexical(const std::string& word);

}  // namespace console_words
}  // namespace daemonize
