// Decides how the node runs: detached into the background, in the
// foreground without console, or in the foreground with the console.
#pragma once

#include <string>

#include <boost/program_options/variables_map.hpp>

#include "daemon/executor.h"

namespace daemonizer {

// True after an orderly stop; main exits 0 then, 1 otherwise. Throws
// std::runtime_error when another node holds `data_dir` (the node's data
// folder, absolute) or a part of the node cannot be built.
bool daemonize(int argc, const char* argv[], daemonize::t_executor&& executor,
               const boost::program_options::variables_map& vm, const std::string& data_dir);

}  // namespace daemonizer
