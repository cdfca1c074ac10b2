#include "blockchain_db/lmdb/lmdb_map_fault.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "checked_mutex.h"
#include "log/misc_log_ex.h"

namespace nodara {
namespace lmdb_map_fault {
namespace {

// More stores than a node opens at once (its chain's, a migration's look, a
// test's few); a store beyond them goes unguarded.
constexpr int GUARDS = 16;
// The line after its time: the log's fields and the words, the file's path
// included; a longer path is cut.
constexpr std::size_t LINE_BYTES = 1536;

// Read by the handler without a lock: a guard publishes its map's size last,
// after the line and the map's start, and withdraws it first.
struct slot {
  std::atomic<bool> taken{false};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uint64_t> size{0};
  std::atomic<std::size_t> length{0};
  char line[LINE_BYTES];
};

slot g_slots[GUARDS];
// The log file, opened for appending when a guard is placed; -1: none.
std::atomic<int> g_log_fd{-1};
// Seconds east of UTC of the log's local time, when a guard was last placed.
std::atomic<long> g_utc_offset{0};
// Held while the handler is put in place. The handler reads g_previous
// without it: a signal handler takes no lock, and sigaction wrote the action
// there before the handler could run.
lattis::checked_mutex g_install_lock;
struct sigaction g_previous LATTIS_GUARDED_BY(g_install_lock);
lattis::checked_mutex g_log_lock;
std::string g_log_path LATTIS_GUARDED_BY(g_log_lock);

// Writes all of `text`, as far as the descriptor takes it.
void write_all(int fd, const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, text, size);
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

char* put_digits(char* out, long long value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

// The time now as the log writes it ("2026-01-31 23:59:59.999"), with
// nothing but arithmetic: the date from the days since 1970.
std::size_t format_time(char* out) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const long long local = static_cast<long long>(now.tv_sec) + g_utc_offset.load(std::memory_order_relaxed);
  long long days = local / 86400;
  long long seconds = local % 86400;
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char* p = out;
  p = put_digits(p, year, 4);
  *p++ = '-';
  p = put_digits(p, month, 2);
  *p++ = '-';
  p = put_digits(p, day, 2);
  *p++ = ' ';
  p = put_digits(p, seconds / 3600, 2);
  *p++ = ':';
  p = put_digits(p, seconds % 3600 / 60, 2);
  *p++ = ':';
  p = put_digits(p, seconds % 60, 2);
  *p++ = '.';
  p = put_digits(p, now.tv_nsec / 1000000, 3);
  return static_cast<std::size_t>(p - out);
}

void say(const slot& s) {
  char time_text[32];
  const std::size_t time_size = format_time(time_text);
  const std::size_t length = s.length.load(std::memory_order_relaxed);
  for (const int fd : {STDERR_FILENO, g_log_fd.load(std::memory_order_relaxed)}) {
    if (fd < 0) continue;
    write_all(fd, time_text, time_size);
    write_all(fd, s.line, length);
  }
}

// Only what a signal handler may do: atomic loads, write, _exit, sigaction
// and raise.
void on_sigbus(int signal_number, siginfo_t* info, void* /*context*/) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  // A fault of the machine (not one sent by kill) inside a guarded map.
  if (info->si_code > 0) {
    for (const slot& s : g_slots) {
      const std::uint64_t size = s.size.load(std::memory_order_acquire);
      if (size != 0 && address - s.begin.load(std::memory_order_relaxed) < size) {
        say(s);
        ::_exit(1);
      }
    }
  }
  // Not the store's: the action before ours, at once for a signal someone
  // sent, and for a fault when the faulting access is made again on return.
  ::sigaction(SIGBUS, &g_previous, nullptr);
  if (info->si_code <= 0) ::raise(signal_number);
}

// Puts the handler in place unless it is: once for the process, and again
// where something set another action for SIGBUS since (a child process that
// took the default back, say), that action then being the one before ours.
void install_handler() {
  lattis::scoped_lock lock(g_install_lock);
  struct sigaction current {};
  if (::sigaction(SIGBUS, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
      current.sa_sigaction == on_sigbus)
    return;
  struct sigaction action {};
  action.sa_sigaction = on_sigbus;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &g_previous);
}

// The log file the back end writes, opened again for the handler when it
// changed since the last guard was placed. A descriptor opened before is
// kept: the handler may be writing to it.
void prepare_log_file() {
  std::string path;
  if (el::Logger* logger = el::Loggers::getLogger("default", false)) {
    if (logger->typedConfigurations()->toFile(el::Level::Fatal))
      path = logger->typedConfigurations()->filename(el::Level::Fatal);
  }
  lattis::scoped_lock lock(g_log_lock);
  if (path == g_log_path) return;
  g_log_path = path;
  g_log_fd.store(path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC), std::memory_order_relaxed);
}

void learn_utc_offset() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  if (::localtime_r(&now, &local)) g_utc_offset.store(local.tm_gmtoff, std::memory_order_relaxed);
}

int take_slot() {
  for (int i = 0; i < GUARDS; ++i) {
    bool free = false;
    if (g_slots[i].taken.compare_exchange_strong(free, true)) return i;
  }
  return -1;
}

}  // namespace

std::string fault_words(const std::string& file, bool writable) {
  return "The store's file " + file + " could not be " + (writable ? "read or written" : "read") +
         " where the node maps it: " +
         (writable ? "an I/O error of its disk, or no space left on it for a page written for the first time"
                   : "an I/O error of its disk") +
         ". The node cannot go on and stops; what the store committed stays as it was, and the disk is to be "
         "checked before the next start";
}

void guard::place(std::uintptr_t begin, std::uint64_t size, const std::string& file, bool writable) {
  install_handler();
  learn_utc_offset();
  prepare_log_file();
  if (m_slot < 0) m_slot = take_slot();
  if (m_slot < 0) return;
  slot& s = g_slots[m_slot];
  s.size.store(0, std::memory_order_release);
  const std::string line =
      "\t[SIGBUS]\tFATAL\tblockchain.db.lmdb\tsrc/blockchain_db/lmdb/lmdb_map_fault.cpp\t" +
      fault_words(file, writable);
  const std::size_t length = std::min(line.size(), LINE_BYTES - 1);
  std::memcpy(s.line, line.data(), length);
  s.line[length] = '\n';
  s.length.store(length + 1, std::memory_order_relaxed);
  s.begin.store(begin, std::memory_order_relaxed);
  s.size.store(size, std::memory_order_release);
}

void guard::clear() {
  if (m_slot < 0) return;
  g_slots[m_slot].size.store(0, std::memory_order_release);
  g_slots[m_slot].taken.store(false);
  m_slot = -1;
}

}  // namespace lmdb_map_fault
}  // namespace nodara
