#include "support/lmdb_write_faults.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define KAVREL_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAVREL_LEAK_CHECKED 1
#endif
#endif
#ifdef KAVREL_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace test_support {

namespace {

struct armed_write {
  bool armed = false;
  lmdb_write write = lmdb_write::put;
  MDB_env* env = nullptr;
  MDB_dbi table = 0;
};

std::mutex g_lock;
armed_write g_armed;              // guarded by g_lock
std::atomic<bool> g_any{false};  // whether a write is armed: the way past the lock for every other one

// Takes the armed write when `mc` is the cursor of the write it waits for.
bool take_armed(lmdb_write write, MDB_cursor* mc) {
  if (!g_any.load()) return false;
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_armed.armed || g_armed.write != write || mdb_cursor_dbi(mc) != g_armed.table ||
      mdb_txn_env(mdb_cursor_txn(mc)) != g_armed.env)
    return false;
  g_armed.armed = false;
  g_any = false;
  return true;
}

// Asks LMDB, in the cursor's transaction, for more room than any map holds:
// it refuses with MDB_MAP_FULL and marks the transaction as it does for any
// write that finds the map full. LMDB keeps a page list it allocates for so
// large a request when it refuses it (a mebibyte, once per refusal): that is
// the seam's cost, not the store's, and the leak checker is told so.
int fill_the_map(MDB_cursor* mc) {
  MDB_txn* txn = mdb_cursor_txn(mc);
  MDB_dbi filler;
  const int rc = mdb_dbi_open(txn, "test_map_filler", MDB_CREATE, &filler);
  if (rc) return rc;
  char name[] = "filler";
  MDB_val key{sizeof(name), name};
  MDB_val value{0xfffffff0u, nullptr};
#ifdef KAVREL_LEAK_CHECKED
  __lsan_disable();
#endif
  const int refused = mdb_put(txn, filler, &key, &value, MDB_RESERVE);
#ifdef KAVREL_LEAK_CHECKED
  __lsan_enable();
#endif
  return refused;
}

template <typename F>
F lmdb_own(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void fill_map_at_next(lmdb_write write, MDB_env* env, MDB_dbi table) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_armed = armed_write{true, write, env, table};
  g_any = true;
}

bool map_fill_pending() { return g_any.load(); }

namespace {

// The sync armed to fail: of the data file behind descriptor `fd`, or mapped
// at [map_begin, map_end).
struct armed_sync {
  int fd = -1;
  std::uintptr_t map_begin = 0;
  std::uintptr_t map_end = 0;
  int rc = 0;
};

std::mutex g_sync_lock;
armed_sync g_sync;                      // guarded by g_sync_lock
std::atomic<bool> g_sync_armed{false};  // the way past the lock for every sync while none is armed
std::atomic<void (*)(const sync_call&)> g_sync_observer{nullptr};

// Where the data file of `env` is mapped, read from the process's list of its
// maps (LMDB does not say where its map lies); empty when it is not found.
std::pair<std::uintptr_t, std::uintptr_t> data_file_map(MDB_env* env) {
  const char* folder = nullptr;
  char resolved[PATH_MAX];
  if (mdb_env_get_path(env, &folder) || !::realpath(folder, resolved)) return {0, 0};
  const std::string file = std::string(resolved) + "/data.mdb";
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    // "begin-end perms offset device inode   path"
    if (line.size() < file.size() || line.compare(line.size() - file.size(), file.size(), file) != 0) continue;
    std::istringstream range(line.substr(0, line.find(' ')));
    std::uintptr_t begin = 0, end = 0;
    char dash = 0;
    range >> std::hex >> begin >> dash >> end;
    return {begin, end};
  }
  return {0, 0};
}

// The failure of the armed sync when `call` is it, taking it; 0 otherwise.
int take_armed_sync(const sync_call& call) {
  if (!g_sync_armed.load()) return 0;
  std::lock_guard<std::mutex> guard(g_sync_lock);
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(call.address);
  const bool armed_one = call.fd >= 0 ? call.fd == g_sync.fd : at >= g_sync.map_begin && at < g_sync.map_end;
  if (!g_sync_armed.load() || !armed_one) return 0;
  g_sync_armed = false;
  return g_sync.rc;
}

// Shows `call` to the observer, then fails it when it is the armed one:
// -1 with errno set, or 0 to let it be made.
int before_sync(const sync_call& call) {
  if (void (*observer)(const sync_call&) = g_sync_observer.load()) observer(call);
  const int rc = take_armed_sync(call);
  if (rc == 0) return 0;
  errno = rc;
  return -1;
}

}  // namespace

void fail_next_sync(MDB_env* env, int rc) {
  int fd = -1;
  mdb_env_get_fd(env, &fd);
  const std::pair<std::uintptr_t, std::uintptr_t> map = data_file_map(env);
  std::lock_guard<std::mutex> guard(g_sync_lock);
  g_sync = armed_sync{fd, map.first, map.second, rc};
  g_sync_armed = true;
}

void observe_syncs(void (*observer)(const sync_call&)) { g_sync_observer = observer; }

}  // namespace test_support

extern "C" int mdb_cursor_put(MDB_cursor* mc, MDB_val* key, MDB_val* data, unsigned int flags) {
  using put_fn = int (*)(MDB_cursor*, MDB_val*, MDB_val*, unsigned int);
  static const put_fn lmdb_put = test_support::lmdb_own<put_fn>("mdb_cursor_put");
  if (test_support::take_armed(test_support::lmdb_write::put, mc)) return test_support::fill_the_map(mc);
  return lmdb_put(mc, key, data, flags);
}

extern "C" int mdb_cursor_del(MDB_cursor* mc, unsigned int flags) {
  using del_fn = int (*)(MDB_cursor*, unsigned int);
  static const del_fn lmdb_del = test_support::lmdb_own<del_fn>("mdb_cursor_del");
  if (test_support::take_armed(test_support::lmdb_write::del, mc)) return test_support::fill_the_map(mc);
  return lmdb_del(mc, flags);
}

// The system's calls, made directly: the seam stands in front of the C
// library's functions of the same names.
extern "C" int fdatasync(int fd) {
  if (test_support::before_sync({fd, nullptr, 0, 0}) != 0) return -1;
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

extern "C" int msync(void* address, std::size_t length, int flags) {
  if (test_support::before_sync({-1, address, length, flags}) != 0) return -1;
  return static_cast<int>(::syscall(SYS_msync, address, length, flags));
}
