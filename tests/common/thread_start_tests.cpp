// A thread the system refuses becomes one error that names it and the
// likely cause; any other failure passes unchanged.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <system_error>
#include <thread>

#include <boost/thread/exceptions.hpp>
#include <boost/thread/thread.hpp>

#include "common/thread_start.h"
#include "common/threadpool.h"

namespace {

const std::string REFUSED_TAIL = "; the process's thread or memory limit was likely reached";

// What start_threads let out of `start`: the thread_start_error's text, or
// "passed: " and the other exception's text.
std::string outcome_of(const std::function<void()>& start) {
  try {
    tools::start_threads("the test threads", start);
  } catch (const tools::thread_start_error& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("passed: ") + e.what();
  }
  return "started";
}

TEST(ThreadStart, RefusalsAreNamedAndOtherFailuresPass) {
  const struct {
    const char* name;
    std::function<void()> start;
    std::string outcome;
  } rows[] = {
      {"started", [] {}, "started"},
      {"boost: no more threads", [] { throw boost::thread_resource_error(EAGAIN, "boost::thread_resource_error"); },
       "Couldn't start the test threads: Resource temporarily unavailable" + REFUSED_TAIL},
      {"std: no more threads", [] { throw std::system_error(EAGAIN, std::generic_category()); },
       "Couldn't start the test threads: Resource temporarily unavailable" + REFUSED_TAIL},
      {"std: no memory for the stack", [] { throw std::system_error(ENOMEM, std::generic_category()); },
       "Couldn't start the test threads: Cannot allocate memory" + REFUSED_TAIL},
      {"std: another system error", [] { throw std::system_error(EINVAL, std::generic_category(), "bad"); },
       "passed: bad: Invalid argument"},
      {"another error", [] { throw std::runtime_error("Failed to start core RPC server."); },
       "passed: Failed to start core RPC server."},
  };
  for (const auto& r : rows) EXPECT_EQ(outcome_of(r.start), r.outcome) << r.name;
}

// In a child whose address space has no room for another thread's stack: a
// real std::thread and boost::thread, as the node starts them, are refused
// with the named error. Exit status: 0, or the failed check's number.
int start_real_threads_without_room() {
  struct rlimit current {};
  ::getrlimit(RLIMIT_AS, &current);
  // Room for what is mapped already, none for an 8 MiB stack.
  std::FILE* status = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (!status || std::fscanf(status, "%lu", &pages) != 1) return 10;
  std::fclose(status);
  const rlim_t mapped = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  const rlimit limit{mapped + (1 << 20), current.rlim_max};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) return 11;
  std::thread plain;
  const std::string std_outcome = outcome_of([&] { plain = std::thread([] {}); });
  if (plain.joinable()) plain.join();
  if (std_outcome.rfind("Couldn't start the test threads: ", 0) != 0) return 12;
  boost::thread::attributes attributes;
  attributes.set_stack_size(5 << 20);
  boost::thread pooled;
  const std::string boost_outcome = outcome_of([&] { pooled = boost::thread(attributes, [] {}); });
  if (pooled.joinable()) pooled.join();
  if (boost_outcome.rfind("Couldn't start the test threads: ", 0) != 0) return 13;
  return 0;
}

// In a fresh process (the death test's own run of this program): a process
// that ran other tests first keeps their threads' stacks for new threads,
// which then need no room at all.
TEST(ThreadStart, ThreadsTheSystemRefusesAreNamed) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(::_exit(start_real_threads_without_room()), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

// The seam fails only the starts of its name, without running them, until
// it is cleared; a pool it fails is named by its own name.
TEST(ThreadStart, TheTestSeamFailsTheStartsOfItsName) {
  tools::fail_thread_starts_for_test("the test threads");
  bool ran = false;
  EXPECT_EQ(outcome_of([&] { ran = true; }),
            "Couldn't start the test threads: Resource temporarily unavailable" + REFUSED_TAIL);
  EXPECT_FALSE(ran);
  tools::start_threads("other threads", [&] { ran = true; });
  EXPECT_TRUE(ran);

  tools::fail_thread_starts_for_test("the test-pool threads");
  try {
    tools::threadpool::create_for_test(3);
    ADD_FAILURE() << "the pool started";
  } catch (const tools::thread_start_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Couldn't start the test-pool threads: Resource temporarily unavailable" + REFUSED_TAIL);
  }
  tools::fail_thread_starts_for_test("");
  EXPECT_EQ(tools::threadpool::create_for_test(3)->get_max_concurrency(), 3u);
  EXPECT_EQ(outcome_of([] {}), "started");
}

}  // namespace
