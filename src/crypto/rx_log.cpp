// What the RandomX glue logs (also to the tests' observer), the marks of the
// messages it logs once per process, and the failures that stop the node.
#include "crypto/rx_slow_hash_internal.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

struct rx_log_state {
  // Marks of the messages logged at most once per process, one per rx_once.
  std::atomic<bool> logged[static_cast<int>(rx_once::count)]{};
  std::atomic<void (*)(void)> failure_stop{nullptr};
  std::atomic<rx_log_observer_for_tests> log_observer{nullptr};
};

rx_log_state g_rx_log;

}  // namespace

__attribute__((format(printf, 2, 3))) void rx_notify_log_observer(rx_log_level_for_tests level,
                                                                  const char* format, ...) {
  const rx_log_observer_for_tests observer = g_rx_log.log_observer.load(std::memory_order_acquire);
  if (!observer) return;
  char message[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  observer(level, message);
}

bool rx_first_time(rx_once message) { return !g_rx_log.logged[static_cast<int>(message)].exchange(true); }

void rx_forget_once_marks_for_tests() {
  for (std::atomic<bool>& logged : g_rx_log.logged) logged.store(false);
}

[[noreturn]] void rx_fatal(const char* message) {
  RX_ERROR("%s", message);
  std::fprintf(stderr, "%s\n", message);
  _exit(1);
}

void rx_allocation_failed(const char* message) {
  void (*const request_stop)(void) = g_rx_log.failure_stop.load();
  if (!request_stop) rx_fatal(message);
  if (rx_first_time(rx_once::allocation_failure)) RX_ERROR("%s; the node stops", message);
  request_stop();
}

void rx_set_failure_stop(void (*request_stop)(void)) { g_rx_log.failure_stop.store(request_stop); }

void rx_set_log_observer_for_tests(rx_log_observer_for_tests observer) {
  g_rx_log.log_observer.store(observer, std::memory_order_release);
}
