#include "common/threadpool.h"

#include <pthread.h>
#include <unistd.h>

#include <exception>
#include <stdexcept>

#include "common/max_concurrency.h"
#include "common/thread_start.h"
#include "log/misc_log_ex.h"

namespace tools
{
  namespace
  {
    // How many pool jobs run nested on this thread, and whether the innermost is
    // a leaf. Shared by every pool: a job on one pool that submits to another
    // runs that job inline.
    thread_local int depth = 0;
    thread_local bool is_leaf = false;

    // Workers run signature checks and DNS queries whose stack use is well
    // above the system default for secondary threads.
    constexpr std::size_t WORKER_STACK_SIZE = 5 * 1024 * 1024;

    std::size_t worker_stack_size()
    {
      const long page = ::sysconf(_SC_PAGESIZE);
      const std::size_t p = page > 0 ? static_cast<std::size_t>(page) : 4096;
      return (WORKER_STACK_SIZE + p - 1) / p * p;
    }

    constexpr const char *LEAF_SUBMIT_MESSAGE = "A leaf routine is using a thread pool";
  }

  threadpool &threadpool::compute_instance()
  {
    static threadpool instance(0, "compute-pool");
    return instance;
  }

  threadpool &threadpool::io_instance()
  {
    // The DNS TXT look-ups query a handful of hosts at once; 8 covers every
    // host list the node queries.
    static threadpool instance(8, "lookup-pool");
    return instance;
  }

  std::unique_ptr<threadpool> threadpool::create_for_test(unsigned max_threads)
  {
    return std::unique_ptr<threadpool>(new threadpool(max_threads, "test-pool"));
  }

  threadpool::threadpool(unsigned int max_threads, std::string name) : thread_name(std::move(name))
  {
    try
    {
      create(max_threads);
    }
    catch (...)
    {
      // Workers already started refer to this object: stop and join them before
      // the failed construction releases it.
      destroy();
      throw;
    }
  }

  threadpool::~threadpool()
  {
    destroy();
  }

  void threadpool::create(unsigned int max_threads)
  {
    lattis::scoped_lock lock(mutex);
    boost::thread::attributes attrs;
    attrs.set_stack_size(worker_stack_size());
    max = max_threads ? max_threads : tools::get_max_concurrency();
    running = true;
    const unsigned int count = max;
    start_threads("the " + thread_name + " threads", [&] {
      for (unsigned int i = 1; i < count; ++i)
        threads.push_back(boost::thread(attrs, [this] { run(false); }));
    });
  }

  void threadpool::destroy()
  {
    try
    {
      lattis::scoped_lock lock(mutex);
      running = false;
      has_work.notify_all();
    }
    catch (...)
    {
      running = false;
      has_work.notify_all();
    }
    for (boost::thread &t : threads)
    {
      try
      {
        if (t.get_id() != boost::this_thread::get_id())
          t.join();
      }
      catch (...)
      {
      }
    }
    threads.clear();
  }

  void threadpool::recycle()
  {
    destroy();
    unsigned int size;
    {
      lattis::scoped_lock lock(mutex);
      size = max;
    }
    create(size);
  }

  unsigned int threadpool::get_max_concurrency() const
  {
    lattis::scoped_lock lock(mutex);
    return max;
  }

  void threadpool::submit(waiter *wo, std::function<void()> f, bool leaf)
  {
    if (is_leaf)
    {
      MCERROR("default", LEAF_SUBMIT_MESSAGE);
      throw std::runtime_error(LEAF_SUBMIT_MESSAGE);
    }

    lattis::scoped_lock lock(mutex);
    if (!leaf && ((active == max && !queue.empty()) || depth > 0))
    {
      // Every thread is busy and work is waiting, or this is a job submitting
      // from inside a job: queueing could only make the caller wait on threads
      // that may be waiting on it, so the job runs here and now.
      lock.unlock();
      ++depth;
      is_leaf = false;
      struct restore
      {
        ~restore()
        {
          --depth;
          is_leaf = false;
        }
      } restore_on_exit;
      f();
      return;
    }

    if (wo)
      wo->inc();
    if (leaf)
      queue.push_front({wo, std::move(f), leaf});
    else
      queue.push_back({wo, std::move(f), leaf});
    has_work.notify_one();
  }

  void threadpool::run(bool flush)
  {
    if (!flush)
      ::pthread_setname_np(::pthread_self(), thread_name.c_str());

    lattis::scoped_lock lock(mutex);
    while (running)
    {
      while (queue.empty() && running)
      {
        if (flush)
          return;
        has_work.wait(lock);
      }
      if (!running)
        break;

      ++active;
      entry e = std::move(queue.front());
      queue.pop_front();
      lock.unlock();

      ++depth;
      is_leaf = e.leaf;
      try
      {
        e.f();
      }
      catch (const std::exception &ex)
      {
        if (e.wo)
          e.wo->set_error();
        MCERROR("default", "Exception in threadpool job: " << ex.what());
      }
      catch (...)
      {
        // An exception of another kind would end the worker thread (and the
        // process) or, in a waiting caller, leave the pool's count of running
        // jobs and the waiter's count raised for ever; it fails the batch like
        // any other.
        if (e.wo)
          e.wo->set_error();
        MCERROR("default", "Exception in threadpool job: unknown exception");
      }
      --depth;
      is_leaf = false;
      if (e.wo)
        e.wo->dec();

      lock.lock();
      --active;
    }
  }

  threadpool::waiter::waiter(threadpool &p) : pool(p)
  {
  }

  threadpool::waiter::~waiter()
  {
    try
    {
      lattis::scoped_lock lock(mt);
      if (num != 0)
        MCERROR("default", "wait should have been called before waiter dtor - waiting now");
    }
    catch (...)
    {
    }
    try
    {
      wait();
    }
    catch (const std::exception &)
    {
    }
  }

  void threadpool::waiter::inc()
  {
    lattis::scoped_lock lock(mt);
    ++num;
  }

  void threadpool::waiter::dec()
  {
    lattis::scoped_lock lock(mt);
    --num;
    // Notified under the lock: the moment num reads 0 the owner may return from
    // wait() and release this waiter, so cv must not be touched after unlocking.
    if (num == 0)
      cv.notify_all();
  }

  bool threadpool::waiter::wait()
  {
    pool.run(true);
    lattis::scoped_lock lock(mt);
    cv.wait(lock, [this] {
      mt.assert_held(); // the wait tests its condition with the lock taken again
      return num == 0;
    });
    return !error_flag;
  }

  void threadpool::waiter::set_error()
  {
    lattis::scoped_lock lock(mt);
    error_flag = true;
  }

  bool threadpool::waiter::error()
  {
    lattis::scoped_lock lock(mt);
    return error_flag;
  }
}
