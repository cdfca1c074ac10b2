// The PID file of a detached node: its process ID in decimal and a line feed.
// It is never written through an existing file or a symbolic link; a file
// naming a live process stops a second start; a stale one is replaced.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace posix {

// Logs the message as an error and throws it as std::runtime_error.
[[noreturn]] void quit(const std::string& message);

// Refuses a symbolic link, a non-regular file and a file naming a live
// process (any PID above 1 that a signal-0 probe finds); removes any other
// file. Throws through quit.
void clear_stale_pid_file(const std::string& path);

// Creates the file (mode 0644, exclusive, no-follow); the descriptor.
int create_pid_file(const std::string& path);

// Writes "<pid>\n" in one write.
void write_pid_file(int fd, const std::string& path, pid_t pid);

// The number the text starts with, when it holds one: a decimal integer
// after optional white space; only the first bytes a PID file may hold count.
bool parse_pid_text(std::string_view text, long long& pid);

// The number the file starts with, when it holds one.
bool read_pid_file(const std::string& path, long long& pid);

// Removes the file when it still holds `pid`: a later start must not find
// our number after it has been given to another process. Never throws.
void remove_pid_file_if_ours(const std::string& path, pid_t pid);

}  // namespace posix
