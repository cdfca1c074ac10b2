#include "support/lmdb_write_faults.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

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

std::atomic<MDB_env*> g_sync_env{nullptr};  // the environment whose next forced sync fails
std::atomic<int> g_sync_rc{0};

// The failure of `env`'s armed sync, taking it; 0 when none is armed for it.
int take_armed_sync(MDB_env* env) {
  MDB_env* armed = env;
  if (env == nullptr || !g_sync_env.compare_exchange_strong(armed, nullptr)) return 0;
  return g_sync_rc.load();
}

}  // namespace

void fail_next_sync(MDB_env* env, int rc) {
  g_sync_rc = rc;
  g_sync_env = env;
}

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

extern "C" int mdb_env_sync(MDB_env* env, int force) {
  using sync_fn = int (*)(MDB_env*, int);
  static const sync_fn lmdb_sync = test_support::lmdb_own<sync_fn>("mdb_env_sync");
  if (force) {
    if (const int rc = test_support::take_armed_sync(env)) return rc;
  }
  return lmdb_sync(env, force);
}
