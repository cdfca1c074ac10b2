/*
 * Keeps connections off the top of the process's descriptor numbers: a connection whose descriptor
 * reaches the stored cap is refused, and the refusal goes to a rate-limited log line. The cap is
 * one atomic, read afresh at each check, so a change applies from the next connection on.
 */
#include "net/descriptor_reserve.h"

#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "log/log_rate_limit.h"
#include "log/misc_log_ex.h"

namespace lattis {
namespace net_utils {

namespace {

std::atomic<int> g_cap{0};

// While the shortage lasts, a refusal comes with every connection attempt
// (and every accept retry): one line a minute says it without filling the log.
log::rate_limit& reports() {
  static log::rate_limit* instance = new log::rate_limit();  // never destroyed: see log_rate_limit.h
  return *instance;
}

}  // namespace

// Zero stands for "no cap", and a negative value is stored as zero.
void set_connection_descriptor_cap(int cap) { g_cap.store(cap > 0 ? cap : 0); }

int connection_descriptor_cap() { return g_cap.load(); }

bool descriptor_serves_connections(int descriptor, const std::string& refused) {
  const int cap = g_cap.load();
  // The system hands out the lowest free number, so reaching the cap means the lower ones are
  // taken. With a cap of 1000, descriptor 999 serves and 1000 is refused; closing it is left to
  // the caller.
  if (cap <= 0 || descriptor < cap) return true;
  report_descriptors_ran_out(refused);
  return false;
}

void report_descriptors_ran_out(const std::string& refused) {
  std::uint64_t unreported = 0;
  if (!reports().due(unreported)) return;
  rlimit limit{};
  const bool known = ::getrlimit(RLIMIT_NOFILE, &limit) == 0;
  const int cap = g_cap.load();
  std::string kept;
  // With a limit of 1024 and a cap of 1000 the line says "the last 24 kept".
  if (known && cap > 0 && limit.rlim_cur != RLIM_INFINITY && static_cast<rlim_t>(cap) < limit.rlim_cur)
    kept = ", the last " + std::to_string(limit.rlim_cur - static_cast<rlim_t>(cap)) +
           " kept for the store, the log and ZeroMQ";
  MCERROR("net.state", "Out of file descriptors (limit "
                           << (known ? std::to_string(limit.rlim_cur) : std::string("unknown")) << kept << "): "
                           << refused << " refused until some close; raise the limit (ulimit -n, or LimitNOFILE=)"
                           << (unreported
                                   ? " (" + std::to_string(unreported) + " more refused since the last report)"
                                   : std::string()));
}

bool is_descriptor_shortage(int error_number) {
  return error_number == EMFILE || error_number == ENFILE || error_number == ENOBUFS || error_number == ENOMEM;
}

void test_only_reset_descriptor_reports() { reports().reset(); }

}  // namespace net_utils
}  // namespace lattis
