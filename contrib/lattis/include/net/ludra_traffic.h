// One log line per ludra message, in category "net.p2p.traffic" at info
// level: who started the exchange, which way the bytes went, whether they
// failed to parse, and the message's category ("command-N" or
// "invalid-command"). Nothing is formatted unless that level is on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "log/misc_log_ex.h"

namespace lattis {
namespace ludra {

// "command-" followed by the command as an unsigned decimal number.
inline std::string command_category(int command) {
  char text[32];
  std::snprintf(text, sizeof text, "command-%u", static_cast<unsigned>(command));
  return text;
}

template <typename t_connection_context>
void on_ludra_traffic(const t_connection_context& context, bool initiated_by_us, bool sent, bool corrupt,
                      std::size_t bytes, const std::string& category) {
  MCINFO("net.p2p.traffic", context << bytes << " bytes " << (sent ? "sent" : "received")
                                    << (corrupt ? "/corrupt" : "") << " for category " << category
                                    << " initiated by " << (initiated_by_us ? "us" : "peer"));
}

}  // namespace ludra
}  // namespace lattis
