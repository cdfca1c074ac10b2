/*
 * Runs the caller's start function and translates a refused thread, whether reported by boost or
 * by the standard library, into thread_start_error. The one shared state is the name set for
 * tests, guarded by its own lock and checked before anything is started.
 */
#include "common/thread_start.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <boost/thread/exceptions.hpp>

#include "checked_mutex.h"
#include "log/misc_log_ex.h"

namespace tools {

namespace {

// The name fail_thread_starts_for_test set.
lattis::checked_mutex g_failing_lock;
std::string g_failing LATTIS_GUARDED_BY(g_failing_lock);

// The lock is released on return, so it is not held while `start` runs, and a `start` may itself
// call start_threads.
bool failing_for_test(const std::string& threads) {
  lattis::scoped_lock lock(g_failing_lock);
  return !g_failing.empty() && g_failing == threads;
}

// What pthread_create answers when the process may not have one more thread
// (EAGAIN) or no memory for its stack (ENOMEM); std::thread passes it on.
bool refused_thread(const std::error_code& error) {
  return error == std::errc::resource_unavailable_try_again || error == std::errc::not_enough_memory;
}

}  // namespace

thread_start_error::thread_start_error(const std::string& threads, const std::string& reason)
    : std::runtime_error("Couldn't start " + threads + ": " + reason +
                         "; the process's thread or memory limit was likely reached") {}

void start_threads(const std::string& threads, const std::function<void()>& start) {
  if (failing_for_test(threads)) throw thread_start_error(threads, std::strerror(EAGAIN));
  try {
    // Boost's error is not a std::system_error, so it needs a handler of its own.
    start();
  } catch (const boost::thread_resource_error& e) {
    throw thread_start_error(threads, e.code().message());
  } catch (const std::system_error& e) {
    // Other system errors are rethrown unchanged, since blaming a thread limit for them would
    // mislead the operator.
    if (!refused_thread(e.code())) throw;
    throw thread_start_error(threads, e.code().message());
  }
}

void log_thread_start_error(const thread_start_error& error) { MCERROR("threads", error.what()); }

void fail_thread_starts_for_test(const std::string& threads) {
  lattis::scoped_lock lock(g_failing_lock);
  // One name is held at a time: a second call replaces the first.
  g_failing = threads;
}

}  // namespace tools
