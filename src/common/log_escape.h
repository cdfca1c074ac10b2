// The log escape of the utility library, under the name the node's own code uses.
#pragma once

#include "log/escape_for_log.h"

namespace tools {

using lattis::LOG_ESCAPE_DEFAULT_LIMIT;
using lattis::escape_for_log;

}  // namespace tools
