#include "p2p/dns_seed_lookup.h"

#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <thread>

#include "checked_mutex.h"
#include "clock_seam.h"
#include "common/dns_utils.h"
#include "common/thread_start.h"
#include "log/escape_for_log.h"
#include "log/misc_log_ex.h"

namespace nodetool {

namespace {

// What the look-up threads hand back. The caller owns it; each thread holds
// a weak reference, so a thread that ends after the caller has returned
// finds it gone and drops its answer.
struct dns_seed_results {
  explicit dns_seed_results(std::size_t names) : addresses(names), done(names, false) {}

  lattis::checked_mutex lock;
  std::vector<std::vector<std::string>> addresses LATTIS_GUARDED_BY(lock);
  std::vector<bool> done LATTIS_GUARDED_BY(lock);
  std::condition_variable_any changed;
};

// The slice a waiting caller sleeps before it reads the clock again; the
// node's test clock only moves when told, so the deadline is polled.
constexpr std::chrono::milliseconds WAIT_SLICE{100};

void look_up(std::weak_ptr<dns_seed_results> store, std::string name, std::size_t index) {
  MCDEBUG("net.p2p", "dns_threads[" << index << "] created for: " << name);
  bool dnssec_available = false;
  bool dnssec_valid = false;
  std::vector<std::string> found = tools::DNSResolver::instance().get_ipv4(name, dnssec_available, dnssec_valid);
  MCINFO("net.p2p", "dns_threads[" << index << "] addr_str: " << name << "  number of results: " << found.size());
  const std::shared_ptr<dns_seed_results> results = store.lock();
  if (!results) return;
  {
    lattis::scoped_lock lock(results->lock);
    results->addresses.at(index) = std::move(found);
    results->done.at(index) = true;
  }
  results->changed.notify_all();
}

}  // namespace

std::set<std::string> resolve_dns_seeds(const std::vector<std::string>& names, std::uint16_t port,
                                        std::chrono::milliseconds deadline) {
  // The deadline counts from the call, before any look-up starts: read after
  // the threads were started, a look-up that had already answered could come
  // before the clock was read, and the wait would run past the deadline.
  const auto end = lattis::steady_now() + deadline;
  auto results = std::make_shared<dns_seed_results>(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    try {
      tools::start_threads("a DNS seed look-up thread", [&] {
        std::thread([store = std::weak_ptr<dns_seed_results>(results), name = names[i], i] {
          ::pthread_setname_np(::pthread_self(), "dns-seed");
          look_up(store, name, i);
        }).detach();
      });
    } catch (const tools::thread_start_error& e) {
      // That seed gives nothing this time; the others still answer.
      tools::log_thread_start_error(e);
      lattis::scoped_lock lock(results->lock);
      results->done[i] = true;
    }
  }
  MCDEBUG("net.p2p", "dns_threads created, now waiting for completion or timeout of " << deadline.count() << "ms");

  std::set<std::string> out;
  lattis::scoped_lock lock(results->lock);
  for (std::size_t i = 0; i < names.size(); ++i) {
    while (!results->done[i] && lattis::steady_now() < end) results->changed.wait_for(lock, WAIT_SLICE);
    if (!results->done[i]) MCWARNING("net.p2p", "dns_threads[" << i << "] timed out");
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    MCDEBUG("net.p2p", "DNS lookup for " << names[i] << ": " << results->addresses[i].size() << " results");
    if (!results->done[i]) continue;
    for (const std::string& address : results->addresses[i]) out.insert(address + ":" + std::to_string(port));
  }
  return out;
}

}  // namespace nodetool
