/*
 * Turns signals and the node's own failures into two process-wide flags that other code polls.
 * install() routes both sources here; after that a request stays set until reset_for_test clears
 * it.
 */
#include "daemon/stop_signals.h"

#include <atomic>
#include <csignal>

#include "crypto/rx_slow_hash.h"

namespace daemonize::stop_signals {

namespace {

std::atomic<bool> g_requested{false};
std::atomic<bool> g_failing{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only use lock-free atomics");

extern "C" void on_stop_signal(int) { g_requested.store(true); }

// A node started with SIGHUP ignored (under nohup) was asked to outlive its
// terminal: it keeps ignoring it.
bool ignored_at_start(int number) {
  struct sigaction current {};
  return sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void install() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Asked before the handler is replaced. A second install() decides the same: it finds either
  // SIG_IGN again or the handler set here.
  if (!ignored_at_start(SIGHUP)) sigaction(SIGHUP, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  rx_set_failure_stop(request_failing_stop);
}

bool requested() { return g_requested.load(); }

void request_failing_stop() {
  // Stored before g_requested, so a thread that sees the stop requested by this call also sees
  // that it is a failing one.
  g_failing.store(true);
  g_requested.store(true);
}

bool failing_stop_requested() { return g_failing.load(); }

void request_for_test() { g_requested.store(true); }

void reset_for_test() {
  g_requested.store(false);
  g_failing.store(false);
}

}  // namespace daemonize::stop_signals
