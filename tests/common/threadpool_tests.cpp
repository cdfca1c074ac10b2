// The suite name ends in "Concurrency" so CI also runs it under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/max_concurrency.h"
#include "common/threadpool.h"

namespace
{
  using tools::threadpool;
  using namespace std::chrono_literals;

  // A meeting point for n threads that gives up after a timeout instead of
  // hanging, so a pool with too few threads fails the test rather than blocking.
  class timed_barrier
  {
  public:
    explicit timed_barrier(unsigned n) : m_needed(n) {}
    bool arrive_and_wait(std::chrono::milliseconds timeout = 10s)
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      // The count never goes down, so the barrier serves one meeting: a thread that arrives after
      // it is complete finds the condition already true and returns at once.
      if (++m_arrived == m_needed)
        m_cv.notify_all();
      return m_cv.wait_for(lock, timeout, [this] { return m_arrived >= m_needed; });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    unsigned m_arrived = 0;
    const unsigned m_needed;
  };

  // A gate jobs block on until the test opens it, announcing that they arrived.
  // Waiting for arrivals gives up after a timeout and opens the gate, so that a
  // pool with too few threads fails the test rather than blocking.
  class gate
  {
  public:
    // Arrivals are counted and never taken back, so await_waiting(2) after await_waiting(1) means
    // two arrivals in total, not two more. Once open, the gate stays open and later callers go
    // straight through.
    void pass()
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      ++m_waiting;
      m_cv.notify_all();
      m_cv.wait(lock, [this] { return m_open; });
    }
    bool await_waiting(unsigned n, std::chrono::milliseconds timeout = 10s)
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (m_cv.wait_for(lock, timeout, [&] { return m_waiting >= n; }))
        return true;
      // Opening here, under the same lock, releases the jobs already blocked; otherwise the test
      // would go on to wait for jobs that can no longer finish.
      m_open = true;
      m_cv.notify_all();
      return false;
    }
    void open()
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_open = true;
      m_cv.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    unsigned m_waiting = 0;
    bool m_open = false;
  };

  // Records the order in which jobs ran and on which thread.
  struct journal
  {
    std::mutex mutex;
    std::vector<std::string> order;
    std::set<std::thread::id> threads;
    void note(const std::string &what)
    {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(what);
      threads.insert(std::this_thread::get_id());
    }
  };
}

TEST(ThreadPoolConcurrency, ProcessWideInstanceSizes)
{
  EXPECT_EQ(threadpool::io_instance().get_max_concurrency(), 8u);
  EXPECT_EQ(threadpool::compute_instance().get_max_concurrency(), tools::get_max_concurrency());
  EXPECT_EQ(&threadpool::io_instance(), &threadpool::io_instance());
}

// No job leaves the barrier until eight have arrived or time runs out, and a blocked job keeps its
// thread, so success needs eight different threads. The test thread must be one of them, which
// leaves seven workers.
TEST(ThreadPoolConcurrency, LookupPoolRunsEightJobsAtOnceCountingTheCaller)
{
  threadpool &pool = threadpool::io_instance();
  timed_barrier all_eight(8);
  journal seen;
  std::atomic<int> missed{0};
  threadpool::waiter w(pool);
  for (int i = 0; i < 8; ++i)
    pool.submit(&w, [&] {
      seen.note("job");
      if (!all_eight.arrive_and_wait())
        ++missed;
    });
  EXPECT_TRUE(w.wait());
  EXPECT_EQ(missed.load(), 0) << "fewer than 8 threads ran the batch";
  EXPECT_EQ(seen.threads.size(), 8u);
  EXPECT_EQ(seen.threads.count(std::this_thread::get_id()), 1u) << "the waiting caller must help";

  // Never more than 8 threads, however large the batch.
  journal many;
  threadpool::waiter w2(pool);
  for (int i = 0; i < 200; ++i)
    pool.submit(&w2, [&] { many.note("job"); std::this_thread::sleep_for(100us); });
  EXPECT_TRUE(w2.wait());
  EXPECT_EQ(many.order.size(), 200u);
  EXPECT_LE(many.threads.size(), 8u);
}

TEST(ThreadPoolConcurrency, SizeOnePoolRunsQueuedJobsOnlyInTheWaitingThread)
{
  auto pool = threadpool::create_for_test(1);
  journal seen;
  threadpool::waiter w(*pool);
  for (int i = 0; i < 3; ++i)
    pool->submit(&w, [&, i] { seen.note(std::to_string(i)); });
  // Gives a worker, if there were one, time to take a job. The size counts the caller, so a pool
  // of one has nobody to run jobs until wait() is called.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(seen.order.empty()) << "no worker thread may exist";
  EXPECT_TRUE(w.wait());
  EXPECT_EQ(seen.order, (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(seen.threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

// With one thread nothing runs before wait(), so the order seen is purely the queue's: "a" and "b"
// go to the back, and the leaf job, marked by the last argument, goes to the front.
TEST(ThreadPoolConcurrency, LeafJobIsQueuedAheadOfEarlierOrdinaryJobs)
{
  auto pool = threadpool::create_for_test(1);
  journal seen;
  threadpool::waiter w(*pool);
  pool->submit(&w, [&] { seen.note("a"); });
  pool->submit(&w, [&] { seen.note("b"); });
  pool->submit(&w, [&] { seen.note("leaf"); }, true);
  EXPECT_TRUE(w.wait());
  EXPECT_EQ(seen.order, (std::vector<std::string>{"leaf", "a", "b"}));
}

TEST(ThreadPoolConcurrency, LeafJobThatSubmitsIsRefused)
{
  auto pool = threadpool::create_for_test(2);
  std::string refusal;
  std::atomic<bool> inner_ran{false};
  threadpool::waiter w(*pool);
  // The job catches the refusal itself, since an exception that escaped it would make w.wait()
  // return false. The string needs no lock because it is read only after wait() has returned.
  pool->submit(&w, [&] {
    try
    {
      pool->submit(nullptr, [&] { inner_ran = true; });
    }
    catch (const std::runtime_error &e)
    {
      refusal = e.what();
    }
  }, true);
  EXPECT_TRUE(w.wait());
  EXPECT_EQ(refusal, "A leaf routine is using a thread pool");
  EXPECT_FALSE(inner_ran.load());

  // The thread that ran the leaf job is an ordinary thread again afterwards.
  threadpool::waiter w2(*pool);
  // The inner jobs have no waiter, yet the count is complete when w2.wait() returns, because a
  // submit from inside a job runs inline. If a thread still counted as a leaf, its submit would
  // throw and the wait would return false.
  std::atomic<int> ran{0};
  for (int i = 0; i < 4; ++i)
    pool->submit(&w2, [&] { pool->submit(nullptr, [&] { ++ran; }); });
  EXPECT_TRUE(w2.wait());
  EXPECT_EQ(ran.load(), 4);
}

TEST(ThreadPoolConcurrency, JobSubmittedFromAJobRunsInlineWithoutTouchingItsWaiter)
{
  auto pool = threadpool::create_for_test(4);
  threadpool::waiter outer(*pool);
  threadpool::waiter inner(*pool);
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i)
    pool->submit(&outer, [&] {
      const auto me = std::this_thread::get_id();
      std::thread::id ran_on;
      pool->submit(&inner, [&] { ran_on = std::this_thread::get_id(); });
      if (ran_on != me)  // finished, on this thread, when submit returned
        ++failures;
      try
      {
        pool->submit(&inner, [] { throw std::runtime_error("inner"); });
        ++failures;
      }
      catch (const std::runtime_error &)
      {
        // An inline job's exception reaches the submitter.
      }
    });
  EXPECT_TRUE(outer.wait());
  EXPECT_EQ(failures.load(), 0);
  // Inline jobs never raised the inner waiter's count: it has nothing to wait
  // for, and the thrown inline job did not mark it failed.
  EXPECT_TRUE(inner.wait());
}

TEST(ThreadPoolConcurrency, CallerRunsItsOwnJobWhenEveryThreadIsBusyAndWorkIsQueued)
{
  auto pool = threadpool::create_for_test(2);
  gate hold;
  threadpool::waiter w(*pool);
  pool->submit(&w, [&] { hold.pass(); });  // occupies the one worker
  EXPECT_TRUE(hold.await_waiting(1)) << "the worker did not take the job";
  std::thread helper([&] {
    threadpool::waiter wh(*pool);
    pool->submit(&wh, [&] { hold.pass(); });
    wh.wait();  // this waiting caller runs the job: both threads are now busy
  });
  EXPECT_TRUE(hold.await_waiting(2)) << "the helper's job did not start";
  std::atomic<bool> queued_ran{false};
  // Both threads are busy for this job and for the next; the difference is the queue. It is empty
  // here, so this job is queued. The next submit finds one job ahead of it and runs its own on the
  // calling thread.
  pool->submit(&w, [&] { queued_ran = true; });  // queued
  std::thread::id ran_on;
  pool->submit(&w, [&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id()) << "expected to run inline";
  EXPECT_FALSE(queued_ran.load());
  // Must come before both w.wait() and the join: w counts the first gate job, and the helper
  // cannot finish while its own job is blocked.
  hold.open();
  EXPECT_TRUE(w.wait());
  EXPECT_TRUE(queued_ran.load());
  helper.join();
}

TEST(ThreadPoolConcurrency, FailingJobsFailTheBatchWhileTheRestRun)
{
  auto pool = threadpool::create_for_test(4);
  std::atomic<int> ran{0};
  threadpool::waiter w(*pool);
  for (int i = 0; i < 40; ++i)
    pool->submit(&w, [&, i] {
      if (i == 7)
        throw std::runtime_error("bad proof");
      if (i == 23)
        throw 42;  // not a standard exception: still only fails the batch
      ++ran;
    });
  EXPECT_FALSE(w.wait());
  EXPECT_TRUE(w.error());
  // Two of the 40 jobs throw, so 38 reach the increment. The second batch adds its 40 to the same
  // counter, which gives the 78 below.
  EXPECT_EQ(ran.load(), 38);

  threadpool::waiter again(*pool);
  for (int i = 0; i < 40; ++i)
    pool->submit(&again, [&] { ++ran; });
  EXPECT_TRUE(again.wait()) << "the workers carry on after a failed job";
  EXPECT_EQ(ran.load(), 78);
}

TEST(ThreadPoolConcurrency, WaitWithoutJobsReturnsTrue)
{
  auto pool = threadpool::create_for_test(3);
  threadpool::waiter w(*pool);
  EXPECT_TRUE(w.wait());
  EXPECT_FALSE(w.error());
}

TEST(ThreadPoolConcurrency, WaiterLeftWithoutWaitWaitsForItsJobs)
{
  auto pool = threadpool::create_for_test(3);
  std::atomic<int> ran{0};
  {
    // The waiter's destructor blocks until its jobs are done, so all 20 have run when the block
    // ends. The counter lives outside the block because the jobs refer to it and it is read
    // afterwards.
    threadpool::waiter w(*pool);
    for (int i = 0; i < 20; ++i)
      pool->submit(&w, [&] { std::this_thread::sleep_for(1ms); ++ran; });
  }
  EXPECT_EQ(ran.load(), 20);
}

TEST(ThreadPoolConcurrency, QueuedJobsAreDiscardedWhenThePoolEnds)
{
  std::atomic<int> ran{0};
  {
    // A pool of one has no worker and nobody waits here, so the five jobs are still queued when
    // the pool is destroyed. A destructor that ran the queue would make the count 5.
    auto pool = threadpool::create_for_test(1);
    for (int i = 0; i < 5; ++i)
      pool->submit(nullptr, [&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 0);
}

TEST(ThreadPoolConcurrency, RecycleKeepsQueuedJobs)
{
  auto pool = threadpool::create_for_test(1);
  std::atomic<int> ran{0};
  threadpool::waiter w(*pool);
  pool->submit(&w, [&] { ++ran; });
  pool->recycle();
  EXPECT_EQ(pool->get_max_concurrency(), 1u);
  EXPECT_TRUE(w.wait());
  EXPECT_EQ(ran.load(), 1);
}

TEST(ThreadPoolConcurrency, ManyCallersWithNestedJobsLoseNothing)
{
  auto pool = threadpool::create_for_test(4);
  constexpr int CALLERS = 4, BATCHES = 30, JOBS = 16;
  std::atomic<long> total{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < CALLERS; ++c)
    callers.emplace_back([&] {
      for (int b = 0; b < BATCHES; ++b)
      {
        threadpool::waiter w(*pool);
        long local[JOBS] = {};
        for (int j = 0; j < JOBS; ++j)
        {
          const bool leaf = j % 4 == 0;  // leaf jobs may not submit
          pool->submit(&w, [&, j, leaf] {
            local[j] = j;
            if (leaf)
            {
              ++total;
              return;
            }
            pool->submit(nullptr, [&] { ++total; });
            // Reached only by ordinary jobs, so j is 5, 10 or 15; job 0 is a leaf and has already
            // returned. The nested job runs inline and is counted before its outer job ends.
            if (j % 5 == 0)
              pool->submit(&w, [&] { ++total; });
          }, leaf);
        }
        EXPECT_TRUE(w.wait());
        // A slot that does not hold its index adds a million, far above the expected total, so a
        // lost write cannot be hidden by the other counts. Slot 0 cannot show a loss, as it starts
        // at 0.
        for (int j = 0; j < JOBS; ++j)
          total += local[j] == j ? 0 : 1000000;
      }
    });
  for (std::thread &t : callers)
    t.join();
  // Each batch counts its 16 jobs once, the four leaf jobs directly and the other 12 through a
  // nested job, plus three more for j = 5, 10 and 15, which makes 19. With 4 callers and 30
  // batches that is 120 * 19 = 2280.
  EXPECT_EQ(total.load(), CALLERS * BATCHES * (JOBS + 3));
}
