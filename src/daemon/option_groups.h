// The option groups of kavreld: "Options" (command line only, carrying
// "Settings"), "Settings" (also allowed in the configuration file), "Hidden"
// (the positional words) and "All" (what the command line is parsed against).
#pragma once

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/positional_options.hpp>

namespace daemonize {

struct option_groups {
  boost::program_options::options_description options{"Options"};
  boost::program_options::options_description settings{"Settings"};
  boost::program_options::options_description hidden{"Hidden"};
  boost::program_options::options_description all{"All"};
  boost::program_options::positional_options_description positional;

  // Registers every option in the order --help lists them.
  option_groups();
};

}  // namespace daemonize
