#include "common/max_concurrency.h"

#include "common/usable_processors.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "checked_mutex.h"

namespace tools
{
  namespace
  {
    unsigned library_hardware_threads()
    {
      return std::thread::hardware_concurrency();
    }

    unsigned real_usable_processors()
    {
      return usable_processor_count();
    }

    std::atomic<unsigned (*)()> g_hardware_thread_source{&library_hardware_threads};
    std::atomic<unsigned (*)()> g_usable_processor_source{&real_usable_processors};

    // Setter and getter hold the lock for one write or read.
    struct concurrency_limit
    {
      lattis::checked_mutex lock;
      unsigned value LATTIS_GUARDED_BY(lock) = default_concurrency();
    };

    // Built on first use, so the limit is valid even for callers that run during
    // static initialisation of other units.
    concurrency_limit &limit()
    {
      static concurrency_limit instance;
      return instance;
    }

    // Taken at static initialisation, as the node has always done.
    const bool g_limit_initialised = (limit(), true);
  }

  unsigned hardware_thread_count()
  {
    // A system that cannot tell its thread count reports 0; a limit of 0 would
    // leave every pool without a thread, so an unknown count means one thread.
    const unsigned reported = g_hardware_thread_source.load()();
    return reported == 0 ? 1 : reported;
  }

  unsigned default_concurrency()
  {
    // What the process may use, where that is known; never above the machine.
    const unsigned hardware = hardware_thread_count();
    const unsigned usable = g_usable_processor_source.load()();
    return usable == 0 ? hardware : std::min(usable, hardware);
  }

  void set_hardware_thread_source_for_test(unsigned (*source)())
  {
    g_hardware_thread_source.store(source ? source : &library_hardware_threads);
  }

  void set_usable_processor_source_for_test(unsigned (*source)())
  {
    g_usable_processor_source.store(source ? source : &real_usable_processors);
  }

  void set_max_concurrency(unsigned n)
  {
    const unsigned hardware = hardware_thread_count();
    if (n == 0)
      n = default_concurrency();
    n = std::min(n, hardware);
    concurrency_limit &l = limit();
    lattis::scoped_lock guard(l.lock);
    l.value = n;
  }

  unsigned get_max_concurrency()
  {
    concurrency_limit &l = limit();
    lattis::scoped_lock guard(l.lock);
    return l.value;
  }
}
