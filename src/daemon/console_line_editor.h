// The console's terminal line editor behind the console machinery's
// interface: editing, history and command-word completion.
#pragma once

#include <memory>

#include "console_handler.h"

namespace daemonize {

std::unique_ptr<lattis::line_editor> make_terminal_line_editor();

}  // namespace daemonize
