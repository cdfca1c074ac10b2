// The worker pool on which the node spreads short, independent jobs (signature
// and proof checks, DNS queries, block hashes) over the processor cores and waits
// for a batch of them to finish.
//
// It is not a general task system: no futures, no results, no cancellation. A
// caller puts a waiter on its own stack, submits each job of its batch with a
// pointer to that waiter, and calls wait(): the calling thread then runs queued
// jobs itself until the queue is empty, and sleeps until every job of its batch
// has ended. The waiting caller is thus the last worker, so a pool of size N
// starts N - 1 threads.
//
// Ordinary jobs go to the back of the queue. A job that submits further ordinary
// jobs runs them inline, one after the other, so nested use can never wait on a
// queue that only busy threads could empty. Leaf jobs go to the front of the
// queue and may not submit anything.
//
// Lock order: a pool's mutex before a waiter's mutex. No lock is held while a
// job runs.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/thread/thread.hpp>

#include "checked_mutex.h"

namespace tools
{
  class threadpool
  {
  public:
    // The pool for computation (input checks, block preparation, RingCT
    // verification), sized to the process-wide concurrency limit at first use.
    static threadpool &compute_instance();
    // The pool for the parallel DNS look-ups: exactly 8 threads, 7 workers and
    // the waiting caller.
    static threadpool &io_instance();

    // Test-only seam: a private pool of the given size (0 means the concurrency
    // limit), so tests can drive sizes and destruction the process-wide
    // instances do not allow.
    static std::unique_ptr<threadpool> create_for_test(unsigned max_threads);

    class waiter
    {
    public:
      explicit waiter(threadpool &pool);
      ~waiter();
      waiter(const waiter &) = delete;
      waiter &operator=(const waiter &) = delete;

      // Used by the pool: one more queued job, one queued job ended.
      void inc();
      void dec();

      // Helps run the queue, then sleeps until every queued job of this waiter
      // has ended. True when none of them failed.
      bool wait();

      void set_error();
      bool error();

    private:
      lattis::checked_mutex mt;
      std::condition_variable_any cv; // broadcast when num reaches 0
      threadpool &pool;
      int num LATTIS_GUARDED_BY(mt) = 0;
      bool error_flag LATTIS_GUARDED_BY(mt) = false;
    };

    // Hands the job to the pool. An ordinary job submitted from inside a pool
    // job, or while every thread is busy and work is already queued, runs at
    // once in the calling thread (its exception reaches the caller). Throws
    // std::runtime_error when called from a leaf job.
    void submit(waiter *wo, std::function<void()> f, bool leaf = false);

    // The configured size: worker threads plus the waiting caller.
    unsigned int get_max_concurrency() const;

    // Stops and joins the workers, then starts fresh ones; queued jobs stay.
    void recycle();

    // Stops and joins the workers; jobs still queued are discarded unrun.
    ~threadpool();

    threadpool(const threadpool &) = delete;
    threadpool &operator=(const threadpool &) = delete;

  private:
    threadpool(unsigned int max_threads, std::string thread_name);
    void create(unsigned int max_threads);
    void destroy();
    void run(bool flush);

    struct entry
    {
      waiter *wo;
      std::function<void()> f;
      bool leaf;
    };

    mutable lattis::checked_mutex mutex;
    std::deque<entry> queue LATTIS_GUARDED_BY(mutex);
    std::condition_variable_any has_work; // idle workers sleep here
    std::vector<boost::thread> threads; // guarded by mutex while threads start
    unsigned int active LATTIS_GUARDED_BY(mutex) = 0; // jobs running now
    unsigned int max LATTIS_GUARDED_BY(mutex) = 0;
    // Guarded by mutex, but for the stop of a destroy whose lock failed,
    // which the analysis cannot be told.
    bool running = true;
    const std::string thread_name;    // shown by top -H for every worker
  };
}
