#include "mlocker.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <sys/mman.h>
#include <unistd.h>

#include "checked_mutex.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "mlocker"

namespace lattis {
namespace {

int system_mlock(const void* addr, std::size_t len) { return ::mlock(addr, len); }
int system_munlock(const void* addr, std::size_t len) { return ::munlock(addr, len); }

// Process-wide state; created on first use and never destroyed, so that
// secrets in static storage may still unlock during exit.
struct locker_state {
  checked_mutex mutex;
  std::size_t page_size LATTIS_GUARDED_BY(mutex) = 0;  // 0 until learned from the system
  // Page index -> locks held on it.
  std::map<std::size_t, std::uint32_t> pages LATTIS_GUARDED_BY(mutex);
  std::size_t objects LATTIS_GUARDED_BY(mutex) = 0;  // lock calls not yet matched by unlock
  mlocker::page_lock_function lock_fn LATTIS_GUARDED_BY(mutex) = system_mlock;
  mlocker::page_lock_function unlock_fn LATTIS_GUARDED_BY(mutex) = system_munlock;
};

locker_state& state() {
  static locker_state* const instance = new locker_state();
  return *instance;
}

// Set by the first refused mlock; only that one is reported.
std::atomic<bool> silence{false};

const void* page_address(std::size_t page, std::size_t page_size) {
  return reinterpret_cast<const void*>(page * page_size);
}

std::size_t query_page_size() {
  locker_state& s = state();
  scoped_lock guard(s.mutex);
  if (s.page_size == 0) {
    const long size = ::sysconf(_SC_PAGESIZE);
    if (size < 1)
      MERROR("Failed to determine page size");
    else
      s.page_size = static_cast<std::size_t>(size);
  }
  return s.page_size;
}

void log_exception(const char* where) {
  try {
    throw;
  } catch (const std::exception& e) {
    MERROR("Exception at [" << where << "], what=" << e.what());
  } catch (...) {
    MERROR("Exception at [" << where << "], generic exception \"...\"");
  }
}

}  // namespace

mlocker::mlocker(void* ptr, std::size_t len) : ptr_(ptr), len_(len) { lock(ptr_, len_); }

mlocker::~mlocker() {
  try {
    unlock(ptr_, len_);
  } catch (...) {
  }
}

std::size_t mlocker::get_page_size() { return query_page_size(); }

namespace {
// Runs `per_page` on every page that [ptr, ptr + len) touches and then
// `after`, all under the mutex; exceptions are logged and swallowed.
template <typename PerPage, typename After>
void walk_pages(const char* where, void* ptr, std::size_t len, PerPage per_page, After after) {
  try {
    const std::size_t page_size = query_page_size();
    if (page_size == 0) return;
    locker_state& s = state();
    scoped_lock guard(s.mutex);
    const std::size_t first = reinterpret_cast<std::uintptr_t>(ptr) / page_size;
    const std::size_t last = (reinterpret_cast<std::uintptr_t>(ptr) + len - 1) / page_size;
    for (std::size_t page = first; page <= last; ++page) per_page(page);
    after(s);
  } catch (...) {
    log_exception(where);
  }
}
}  // namespace

void mlocker::lock(void* ptr, std::size_t len) {
  walk_pages("mlocker::lock", ptr, len, lock_page, [](locker_state& s) {
    s.mutex.assert_held();  // called by the walk, under the mutex
    ++s.objects;
  });
}

void mlocker::unlock(void* ptr, std::size_t len) {
  walk_pages("mlocker::unlock", ptr, len, unlock_page, [](locker_state& s) {
    s.mutex.assert_held();  // called by the walk, under the mutex
    if (s.objects > 0) --s.objects;  // a repeated unlock must not wrap the count
  });
}

void mlocker::lock_page(std::size_t page) {
  locker_state& s = state();
  s.mutex.assert_held();
  auto found = s.pages.find(page);
  if (found != s.pages.end()) {
    ++found->second;
    return;
  }
  s.pages.emplace(page, 1);
  const void* address = page_address(page, s.page_size);
  if (s.lock_fn(address, s.page_size) != 0) {
    const int error = errno;
    if (!silence.exchange(true))
      MERROR("Error locking page at " << address << ": " << std::strerror(error)
                                      << ", subsequent mlock errors will be silenced");
  }
}

void mlocker::unlock_page(std::size_t page) {
  locker_state& s = state();
  s.mutex.assert_held();
  const void* address = page_address(page, s.page_size);
  auto found = s.pages.find(page);
  if (found == s.pages.end()) {
    MERROR("Attempt to unlock unlocked page at " << address);
    return;
  }
  if (found->second > 1) {
    --found->second;
    return;
  }
  s.pages.erase(found);
  if (s.unlock_fn(address, s.page_size) != 0) {
    const int error = errno;
    if (!silence.load())
      MERROR("Error unlocking page at " << address << ": " << std::strerror(error));
  }
}

std::size_t mlocker::get_num_locked_pages() {
  locker_state& s = state();
  scoped_lock guard(s.mutex);
  return s.pages.size();
}

std::size_t mlocker::get_num_locked_objects() {
  locker_state& s = state();
  scoped_lock guard(s.mutex);
  return s.objects;
}

void mlocker::set_page_lock_functions_for_test(page_lock_function lock_fn, page_lock_function unlock_fn) {
  locker_state& s = state();
  scoped_lock guard(s.mutex);
  s.lock_fn = lock_fn ? lock_fn : system_mlock;
  s.unlock_fn = unlock_fn ? unlock_fn : system_munlock;
}

void mlocker::reset_silence_for_test() { silence.store(false); }

}  // namespace lattis
