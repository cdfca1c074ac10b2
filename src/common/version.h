// The node's own release, as it names itself to operators, peers' users and
// the update check (which compares it with the newest release announced).
#pragma once

namespace tools {

constexpr const char KAVREL_VERSION[] = "0.1.0";

}  // namespace tools
