#include "daemon/stop_signals.h"

#include <atomic>
#include <csignal>

namespace daemonize::stop_signals {

namespace {

std::atomic<bool> g_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only use lock-free atomics");

extern "C" void on_stop_signal(int) { g_requested.store(true); }

}  // namespace

void install() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool requested() { return g_requested.load(); }

void request_for_test() { g_requested.store(true); }

void reset_for_test() { g_requested.store(false); }

}  // namespace daemonize::stop_signals
