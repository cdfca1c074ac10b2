// Decides how the node runs: detached into the background, in the
// foreground without console, or in the foreground with the console.
#pragma once

#include <boost/program_options/variables_map.hpp>

#include "daemon/executor.h"

namespace daemonizer {

// True after an orderly stop; main exits 0 then, 1 otherwise.
bool daemonize(int argc, const char* argv[], daemonize::t_executor&& executor,
               const boost::program_options::variables_map& vm);

}  // namespace daemonizer
