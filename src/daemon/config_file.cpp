#include "daemon/config_file.h"

#include <string>

#include <boost/program_options/errors.hpp>
#include <boost/program_options/parsers.hpp>

namespace daemonize {

bool read_config(std::istream& in, const option_groups& groups, boost::program_options::variables_map& vm,
                 std::ostream& errors) {
  namespace po = boost::program_options;
  try {
    po::store(po::parse_config_file(in, groups.settings, false), vm);
    return true;
  } catch (const po::unknown_option& e) {
    const std::string name = e.get_option_name();
    if (groups.all.find_nothrow(name, false))
      errors << "Option '" << name << "' is not allowed in the config file, please use it as a command line flag."
             << std::endl;
    else
      errors << "Unrecognized option '" << name << "' in config file." << std::endl;
    return false;
  }
}

}  // namespace daemonize
