// Options parsed from a command line as the daemon parses its own: the words
// after the program name, stored and notified against a description.
#pragma once

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/variables_map.hpp>
#include <string>
#include <vector>

namespace test_support {

inline boost::program_options::variables_map parse_options(
    const boost::program_options::options_description& desc, const std::vector<std::string>& args) {
  std::vector<const char*> argv{"kavreld"};
  for (const auto& a : args) argv.push_back(a.c_str());
  boost::program_options::variables_map vm;
  boost::program_options::store(
      boost::program_options::parse_command_line(static_cast<int>(argv.size()), argv.data(), desc), vm);
  boost::program_options::notify(vm);
  return vm;
}

}  // namespace test_support
