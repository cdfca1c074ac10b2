// Starting a thread can fail: the kernel refuses a new task once the process
// reaches its limit of threads (a pids control group, RLIMIT_NPROC), and
// cannot map a new thread's stack under an address-space limit. The node
// cannot then run as configured, and its operator needs to know which thread
// it was and what to raise, not the bare error text. Every place that starts
// a long-lived thread or a pool of them does it through start_threads, which
// turns the refusal into a thread_start_error naming the threads and the
// likely cause; the node's start and stop roads catch that one type.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace tools {

class thread_start_error final : public std::runtime_error {
 public:
  // `threads` names what could not start ("the core RPC server's threads"),
  // `reason` is the system's error text.
  thread_start_error(const std::string& threads, const std::string& reason);
};

// Runs `start`, which starts `threads` (and may then run on them). A thread
// the system refused to start (std::thread's std::system_error, boost's
// thread_resource_error) leaves as thread_start_error; any other exception
// leaves as it is.
void start_threads(const std::string& threads, const std::function<void()>& start);

// Logs the refusal as the node's own trouble, where the operator sees it
// with the default log rules, whatever area it arose in. For the places
// that go on without the thread (a look-up not made this time).
void log_thread_start_error(const thread_start_error& error);

// Test-only seam: every later start_threads of `threads` fails as under a
// thread limit, without running its `start`; an empty name ends that.
void fail_thread_starts_for_test(const std::string& threads);

}  // namespace tools
