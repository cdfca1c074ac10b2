// The settings made of words, judged as soon as the options are read: a
// mistyped word must stop the start with the option and the value, not leave
// the node on another mode than the operator chose, nor silence its log.
// (Whole numbers are judged while the options are read, against their
// descriptors' ranges; ports in port_options.h.)
#pragma once

#include <boost/program_options/variables_map.hpp>

namespace daemonize {

// Throws command_line::invalid_value for the first of "log-level" (a rule
// text with a pair the rules' parser drops), "db-sync-mode" (a field outside
// its grammar) and "check-updates" (no mode's word) whose value is refused.
void check_setting_words(const boost::program_options::variables_map& vm);

}  // namespace daemonize
