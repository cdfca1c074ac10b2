// Operations that wrap the operating system for the rest of the node: start-up,
// the default data directory, directory creation, file replacement, descriptor
// and permission operations, and the tests whether an address is local or an
// anonymity-network host.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace tools {

// Run first by every run of the node: console logging, a usable locale, the TLS
// library, and a warning when the DNS library has no thread support. Always true.
bool on_startup();

// When the file-system library cannot handle paths under the current locale,
// sets LC_ALL and LANG to "C".
void reset_locale_if_unusable();

// True when the DNS library was built with thread support.
bool unbound_built_with_threads();

// The system name, kernel version and release, separated by spaces.
std::string os_version_text();

// $HOME/.quessel ("/" standing in for an unset or empty HOME, so //.quessel).
std::string get_default_data_dir();

// True when the path is a directory or was created with its missing parents.
bool create_directories_if_necessary(const std::string& path);

// Atomically replaces the target with the source; the error code holds errno.
std::error_code rename_file(const std::string& source, const std::string& target);

// Why nothing can be found at the path: errno of looking it up (ENOENT when
// nothing is there); empty when an entry is there. Unlike a file-status query
// of a file-system library, a missing entry is always an error here.
std::error_code find_path_error(const std::string& path);

// Whether the disk holding the path rotates; empty when that cannot be told.
std::optional<bool> is_rotating_disk(const char* path);

// Sets the file-creation mask to 077 when strict, to 0 otherwise.
void restrict_new_file_modes(bool strict);

// Closes every open descriptor numbered fd or above.
void close_descriptors_from(int fd);

// True when the URL's host is localhost, *.localhost or a loopback IP literal.
bool is_local_address(const std::string& address);

// True when the host ends in ".onion" or ".i2p".
bool is_onion_or_i2p_host(const std::string& host);

// The process-wide slot in which the daemon front end keeps its signal callback;
// empty until the front end fills it.
std::function<void(int)>& signal_callback();

// Test-only seam: replaces the check that the file-system library can build a
// path (nullptr restores it), so tests can play an unusable locale.
void set_path_probe_for_test(std::function<void()> probe);

// Test-only seam: the folder that stands for /sys when telling rotating disks
// (empty restores /sys).
void set_sysfs_root_for_test(const std::string& root);

}  // namespace tools
