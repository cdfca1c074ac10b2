/*
 * Runs queued jobs one at a time on a single thread. Posting and stopping change the shared state
 * under the mutex and then wake the loop, which holds that lock except while it waits or runs a
 * job.
 */
#include "nodara_core/chain_worker.h"

#include <pthread.h>

#include <exception>

#include "common/thread_start.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"

namespace nodara {

chain_worker::~chain_worker() { stop(); }

void chain_worker::start() {
  stop();
  {
    lattis::scoped_lock guard(m_mutex);
    // An earlier stop leaves the flag set, and the new thread would quit as soon as its queue ran
    // empty.
    m_stopping = false;
  }
  tools::start_threads("the chain worker thread", [this] { m_thread = std::thread([this] { run(); }); });
}

void chain_worker::stop() {
  if (!m_thread.joinable()) return;
  {
    lattis::scoped_lock guard(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  m_thread.join();
}

void chain_worker::post(std::function<void()> job) {
  {
    lattis::scoped_lock guard(m_mutex);
    m_jobs.push_back(std::move(job));
  }
  m_wake.notify_all();
}

void chain_worker::run() {
  pthread_setname_np(pthread_self(), "chain-worker");
  lattis::scoped_lock lock(m_mutex);
  while (true) {
    m_wake.wait(lock, [this] {
      m_mutex.assert_held();  // the wait tests its condition with the lock taken again
      return m_stopping || !m_jobs.empty();
    });
    if (m_jobs.empty()) return;  // stopping, and everything posted before has run
    std::function<void()> job = std::move(m_jobs.front());
    m_jobs.pop_front();
    // Released while the job runs, so that post() need not wait for a long job and a job can
    // itself post another.
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      MERROR("Background chain job failed: " << e.what());
    } catch (...) {
      MERROR("Background chain job failed with an unknown exception");
    }
    lock.lock();
  }
}

}  // namespace nodara
