// `kavreld <command> [words...]`: one console command sent to the node that
// listens where this command line's own RPC server would, and the exit
// status of its outcome.
#pragma once

#include <string>
#include <vector>

#include <boost/program_options/variables_map.hpp>

namespace daemonize {

// 0 when the command ran (also when the node answered with a failure the
// command printed), 1 otherwise, with the reason on standard error.
int run_one_shot_command(const boost::program_options::variables_map& vm, const std::vector<std::string>& words);

}  // namespace daemonize
