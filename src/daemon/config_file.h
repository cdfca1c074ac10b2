// The configuration file: lines of "name=value" naming options of the
// "Settings" group only; the command line's values, stored first, win.
#pragma once

#include <istream>
#include <ostream>

#include <boost/program_options/variables_map.hpp>

#include "daemon/option_groups.h"

namespace daemonize {

// Stores the file's settings into vm. Returns false after writing to `errors`
// the refusal of an option the file may not set (one of the command line
// only, or one nobody knows). Text that does not parse, or a value its
// option refuses, throws the option parser's exception.
bool read_config(std::istream& in, const option_groups& groups, boost::program_options::variables_map& vm,
                 std::ostream& errors);

}  // namespace daemonize
