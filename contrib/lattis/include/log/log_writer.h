// Output of log statements that passed the gate (log_gate.h).
//
// Each category is a logger of the back end; all share one configuration and
// hence one log file. A statement's text is written line by line: to the log
// file in the configured format, and to the console as "time TAB letter SPACE
// text", coloured by level and made safe for a terminal. The back end's global
// lock is held for the whole statement, so lines of different threads never
// interleave; a statement made while the same thread is already writing one
// (for instance from the roll-over hook) is discarded.
#pragma once

#include <iosfwd>
#include <mutex>
#include <string>

#include <easylogging++.h>

namespace el {
// The colour a log site may give its message text.
enum class Color : int { Default = 0, Red = 1, Green = 2, Yellow = 3, Blue = 4, Magenta = 5, Cyan = 6 };

namespace base {
namespace utils {
// True for "xterm", "linux", "screen", "cygwin" and names ending in "-color"
// or "-256color".
bool terminalSupportsColor(const std::string& term);
// Writes the colour's escape sequence to the console, only when the terminal
// supports colour (TERM read when the back end was made), NO_COLOR is unset or
// empty (read at the first call) and the coloured-output flag is set.
void setConsoleColor(el::Color color, bool bright);
}  // namespace utils
}  // namespace base
}  // namespace el

namespace lattis {
namespace log {
// Where a statement goes: 2 log file and console, 8 log file only, 1 nowhere.
enum dispatch_action : int { dispatch_none = 1, dispatch_normal = 2, dispatch_file_only = 8 };

// Writes one statement that passed the gate. Never throws.
void write(el::Level level, const char* category, el::Color color, int action, const char* file,
           int line, const char* function, const std::string& message) noexcept;

// Keeps log statements off the console while it lives: it holds the lock that
// every statement holds while it is written. Whoever redirects standard output
// (the console line editor) holds it while the stream's buffer changes, so that
// no line is split between the old buffer and the new one. Taken before any
// lock of the redirecting component.
std::unique_lock<el::base::threading::Mutex> hold_console_output();

// The system's reason (an errno value; EIO where it gave none) why the last
// line given to the log file did not reach it, or 0 when it did or no line
// was given to a file yet. A start reads it after its first line: a log it
// cannot write (a disk without room) is no log.
int file_write_error();

// Level letter of the console prefix ("E", "W", "I", ...; "?" for others).
char level_letter(el::Level level) noexcept;

// Test-only seam: console lines go to this stream instead of standard output
// (null restores standard output).
void test_only_set_console_stream(std::ostream* stream);
// Test-only seam: decide the colour policy again as if the back end had just
// been made with this TERM and NO_COLOR (null meaning unset).
void test_only_reset_colour_policy(const char* term, const char* no_color);
}  // namespace log
}  // namespace lattis
