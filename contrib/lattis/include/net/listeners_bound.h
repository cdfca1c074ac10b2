// Whether a server listens on every address a setting asked it to insist on.
//
// A server asked for an IPv4 address (unless told to do without it) and, when
// IPv6 is on, for an IPv6 address, that could not bind one of them would run
// on without it, the setting ignored. Each address it could not bind is said
// with the option that named it, the address, the port and the system's
// reason, in a category the default log rules show, and the start ends.
#pragma once

#include <string>

#include "log/escape_for_log.h"
#include "log/misc_log_ex.h"

namespace lattis {
namespace net_utils {

// An address a setting named, and whether the server must listen there.
struct asked_listener {
  const char* option;  // the option's name, without its dashes
  std::string address;
  bool required;
};

// `server` is a boosted_tcp_server after its init_server.
template <typename t_server>
bool asked_listeners_bound(const t_server& server, const char* category, const asked_listener& ipv4,
                           const asked_listener& ipv6) {
  const auto& failures = server.last_bind_failures();
  bool bound = true;
  const auto say = [&](const asked_listener& asked, const auto& failure) {
    if (!asked.required || failure.reason.empty()) return;
    MCERROR(category, "Failed to bind --" << asked.option << " " << escape_for_log(asked.address) << " (port "
                                          << failure.port << "): " << failure.reason);
    bound = false;
  };
  say(ipv4, failures.ipv4);
  say(ipv6, failures.ipv6);
  return bound;
}

}  // namespace net_utils
}  // namespace lattis
