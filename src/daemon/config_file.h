// The configuration file: lines of "name=value" naming options of the
// "Settings" group only; the command line's values, stored first, win.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>

#include <boost/program_options/variables_map.hpp>

#include "daemon/option_groups.h"

namespace daemonize {

// The most a configuration file may hold. The largest files in use list
// priority nodes by the hundred thousand (half a million of them take 19 MB);
// a file of several times that is no list of settings, and reading it whole
// would only grow the process (a device such as /dev/zero without end).
constexpr std::size_t MAX_CONFIG_FILE_SIZE = 64 << 20;

// The whole text of the file at `path`; nullopt when there is none (no such
// file, or a part of the path that is no folder). Throws std::runtime_error
// naming the path for anything but a regular file (a folder, a FIFO, a
// device: the text says which) and for one of more than
// MAX_CONFIG_FILE_SIZE bytes (the text gives its size), and with the
// system's reason when it cannot be opened or read. What is judged is what
// was opened, without blocking: a FIFO with no writer cannot hold the start,
// and nothing can take the file's place between the check and the read.
// At the default path (`given` false) a file the user may not reach (the
// default data folder of another user, root's for a service user that kept
// HOME) is taken as none, with a line on `notes` saying so.
std::optional<std::string> read_config_text(const std::string& path, bool given, std::ostream& notes);

// Stores the settings of the file's text into vm. A UTF-8 byte-order mark
// before the first line is skipped, as editors write one. Returns false
// after writing to `errors` the refusal of an option the file may not set
// (one of the command line only, or one nobody knows). Text that does not
// parse, or a value its option refuses, throws the option parser's
// exception. Every name, line or value a refusal quotes is escaped and
// bounded as the log bounds outside bytes.
bool read_config(const std::string& text, const option_groups& groups, boost::program_options::variables_map& vm,
                 std::ostream& errors);

}  // namespace daemonize
