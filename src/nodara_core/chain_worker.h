// The chain's one worker thread: work posted to it runs on that thread, one
// job after the other in posting order. The chain posts its asynchronous
// database syncs here.
//
// A job that throws is logged and dropped; the thread goes on (a failed
// background sync must not end the process). stop() lets every job posted
// before it run, then joins the thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

#include "checked_mutex.h"

namespace nodara {

class chain_worker {
 public:
  chain_worker() = default;
  ~chain_worker();
  chain_worker(const chain_worker&) = delete;
  chain_worker& operator=(const chain_worker&) = delete;

  // Starts the thread; a running one is stopped first.
  void start();
  // Runs the jobs already posted, then ends the thread. Nothing when not running.
  void stop();
  // Queues a job. Jobs posted while no thread runs wait for the next start.
  void post(std::function<void()> job);

 private:
  void run();

  lattis::checked_mutex m_mutex;
  std::condition_variable_any m_wake;
  std::deque<std::function<void()>> m_jobs LATTIS_GUARDED_BY(m_mutex);
  bool m_stopping LATTIS_GUARDED_BY(m_mutex) = false;
  std::thread m_thread;  // joined only by the thread that calls start or stop
};

}  // namespace nodara
