// The judgement of records against the map of the store's data file
// (lmdb_page_layout.h), and the reads that apply it.
#include "blockchain_db/lmdb/lmdb_record_bounds.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "blockchain_db/lmdb/lmdb_internal.h"
#include "blockchain_db/lmdb/lmdb_page_layout.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY KAVREL_LMDB_CATEGORY

namespace nodara {
namespace {

using lmdb_page::P_OVERFLOW;
// LMDB's own table of table names.
constexpr MDB_dbi CATALOGUE_DBI = 1;
// The most bytes of a key a report of damage shows.
constexpr std::size_t MAX_KEY_BYTES_SHOWN = 64;

// One mapping of the process, as /proc/self/maps lists it.
struct mapping {
  std::uintptr_t begin;
  std::uintptr_t end;
  std::uint64_t offset;
};

// The mappings of the file `st` names, in address order.
std::vector<mapping> mappings_of(const struct stat& st) {
  std::vector<mapping> found;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long begin, end, offset, inode;
    unsigned int dev_major, dev_minor;
    char perms[8];
    if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %x:%x %llu", &begin, &end, perms, &offset, &dev_major,
                    &dev_minor, &inode) != 7)
      continue;
    if (inode != st.st_ino || dev_major != major(st.st_dev) || dev_minor != minor(st.st_dev)) continue;
    found.push_back({static_cast<std::uintptr_t>(begin), static_cast<std::uintptr_t>(end), offset});
  }
  return found;
}

// The map of the whole file from its first byte: the mapping of offset 0 and
// those that continue it (the kernel may list one map in several parts). Of
// several, the one of the environment's map size.
mapping map_from_file_start(const std::vector<mapping>& parts, std::uint64_t map_size) {
  mapping best{0, 0, 0};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].offset != 0) continue;
    mapping whole = parts[i];
    for (std::size_t j = i + 1; j < parts.size() && parts[j].begin == whole.end &&
                                parts[j].offset == whole.end - whole.begin;
         ++j)
      whole.end = parts[j].end;
    if (whole.end - whole.begin == map_size) return whole;
    if (whole.end - whole.begin > best.end - best.begin) best = whole;
  }
  return best;
}

std::string describe_bytes(const MDB_val& v) {
  const auto* bytes = static_cast<const unsigned char*>(v.mv_data);
  if (v.mv_size == sizeof(std::uint64_t)) {
    std::uint64_t n;
    std::memcpy(&n, bytes, sizeof(n));
    return std::to_string(n);
  }
  bool text = v.mv_size > 1 && bytes[v.mv_size - 1] == 0;
  for (std::size_t i = 0; text && i + 1 < v.mv_size; ++i) text = bytes[i] >= 0x20 && bytes[i] < 0x7f;
  if (text) return "\"" + std::string(reinterpret_cast<const char*>(bytes), v.mv_size - 1) + "\"";
  const std::size_t shown = std::min(v.mv_size, MAX_KEY_BYTES_SHOWN);
  return lmdb_detail::hex_of(bytes, shown) + (shown < v.mv_size ? "..." : "");
}

// Which key the refused read was at, in words: the key where it can be read
// (the caller's, or the stored one it stepped to). The duplicate tables keep
// their records under one key, found by a record's leading field: that too.
std::string key_in_words(const lmdb_record_bounds& bounds, const MDB_val* key, const MDB_val& searched) {
  std::string words = key && bounds.fits(key) ? "key " + describe_bytes(*key) : "a key that does not fit";
  if (searched.mv_data && searched.mv_size) words += ", record " + describe_bytes(searched);
  return words;
}

const char* fault_in_words(lmdb_record_bounds::fit fit) {
  return fit == lmdb_record_bounds::fit::past_file_end ? "runs past the end of the database file"
                                                       : "runs past its page";
}

// `what` names the key or record refused: "a key of table \"blocks\"", "the
// record of table \"blocks\" at key 7".
// Throws DB_DAMAGED, said once per place (`what`) in the store's damage log.
[[noreturn]] void refuse(const lmdb_record_bounds& bounds, const std::string& what, const MDB_val& bad,
                         lmdb_record_bounds::fit fit) {
  const std::string text = "The database is damaged: " + what + " " + fault_in_words(fit) + " (" +
                           bounds.describe(bad.mv_data, bad.mv_size) + ")";
  if (const store_damage_log* log = bounds.damage_log()) log->refuse(what, text);
  throw DB_DAMAGED(text);
}

// The judgement of one key or record; one that seems not to fit is judged
// again against the map confirmed, so that a map changed behind the store's
// back (a test's) never refuses a sound record.
lmdb_record_bounds::fit judge_twice(lmdb_record_bounds& bounds, MDB_env* env, const MDB_val& v) {
  const lmdb_record_bounds::fit fit = bounds.judge(v.mv_data, v.mv_size);
  if (fit == lmdb_record_bounds::fit::inside) return fit;
  bounds.confirm_map(env);
  return bounds.judge(v.mv_data, v.mv_size);
}

}  // namespace

void lmdb_record_bounds::attach(MDB_env* env, const store_damage_log& damage) {
  m_damage = &damage;
  mdb_env_set_userctx(env, this);
}

void lmdb_record_bounds::confirm_map(MDB_env* env) {
  MDB_envinfo info;
  if (m_confirmed.load(std::memory_order_acquire) && mdb_env_info(env, &info) == 0 &&
      info.me_mapsize == m_learnt_env_size.load(std::memory_order_relaxed))
    return;
  learn_map(env);
  m_confirmed.store(true, std::memory_order_release);
}

void lmdb_record_bounds::forget_map() {
  m_map_size.store(0, std::memory_order_relaxed);
  m_fault_guard.clear();
}

void lmdb_record_bounds::learn_map(MDB_env* env) {
  m_maps_learnt.fetch_add(1, std::memory_order_relaxed);
  m_map_size.store(0, std::memory_order_relaxed);
  m_fault_guard.clear();
  MDB_stat env_stat;
  MDB_envinfo info;
  struct stat st;
  int fd = -1;
  if (mdb_env_get_fd(env, &fd) || mdb_env_stat(env, &env_stat) || mdb_env_info(env, &info) || ::fstat(fd, &st) != 0) {
    MWARNING("Cannot learn where the database file is mapped: its records are read unchecked");
    return;
  }
  const mapping map = map_from_file_start(mappings_of(st), info.me_mapsize);
  if (map.begin == 0) {
    MWARNING("Cannot find the database file's map among the process's mappings: its records are read unchecked");
    return;
  }
  m_fd.store(fd, std::memory_order_relaxed);
  m_page_mask.store(env_stat.ms_psize - 1, std::memory_order_relaxed);
  m_file_end.store(static_cast<std::uint64_t>(st.st_size), std::memory_order_relaxed);
  m_map_begin.store(map.begin, std::memory_order_relaxed);
  m_learnt_env_size.store(info.me_mapsize, std::memory_order_relaxed);
  m_confirmed.store(false, std::memory_order_relaxed);
  m_map_size.store(map.end - map.begin, std::memory_order_release);
  const char* folder = nullptr;
  unsigned int flags = 0;
  if (mdb_env_get_path(env, &folder) == 0 && folder && mdb_env_get_flags(env, &flags) == 0)
    m_fault_guard.place(map.begin, map.end - map.begin, std::string(folder) + "/data.mdb", (flags & MDB_WRITEMAP) != 0);
}

void lmdb_record_bounds::name_table(MDB_dbi dbi, const std::string& name) {
  if (dbi < m_table_names.size()) m_table_names[dbi] = name;
}

std::string lmdb_record_bounds::table_name(MDB_dbi dbi) const {
  if (dbi == CATALOGUE_DBI) return "the catalogue of tables";
  if (dbi < m_table_names.size() && !m_table_names[dbi].empty()) return "table \"" + m_table_names[dbi] + "\"";
  return "table #" + std::to_string(dbi);
}

namespace {

// Whether `page` heads a run of overflow pages whose count covers a large
// record of `size` bytes right after its header.
bool covered_by_its_run(const unsigned char* page, std::size_t size, std::uint64_t page_size) {
  std::uint16_t flags;
  std::uint32_t pages;
  std::memcpy(&flags, page + lmdb_page::FLAGS_AT, sizeof(flags));
  std::memcpy(&pages, page + lmdb_page::OVERFLOW_PAGES_AT, sizeof(pages));
  return (flags & P_OVERFLOW) && std::uint64_t{pages} * page_size >= lmdb_page::HEADER_SIZE + size;
}

}  // namespace

lmdb_record_bounds::fit lmdb_record_bounds::judge_slowly(std::uint64_t offset, std::size_t size) const {
  if (offset + size > m_file_end.load(std::memory_order_relaxed)) {
    // The file may have grown since its length was read: read it again.
    struct stat st;
    const int fd = m_fd.load(std::memory_order_relaxed);
    if (fd >= 0 && ::fstat(fd, &st) == 0) {
      std::uint64_t known = m_file_end.load(std::memory_order_relaxed);
      const std::uint64_t now = static_cast<std::uint64_t>(st.st_size);
      while (now > known && !m_file_end.compare_exchange_weak(known, now, std::memory_order_relaxed)) {
      }
    }
    if (offset + size > m_file_end.load(std::memory_order_relaxed)) return fit::past_file_end;
  }
  const std::uint64_t page_size = m_page_mask.load(std::memory_order_relaxed) + 1;
  const std::uint64_t in_page = offset & (page_size - 1);
  if (in_page + size <= page_size) return fit::inside;
  // Only a large record spans pages, from right after its first page's header.
  if (in_page != lmdb_page::HEADER_SIZE) return fit::past_its_page;
  const auto* page =
      reinterpret_cast<const unsigned char*>(m_map_begin.load(std::memory_order_relaxed) + offset - in_page);
  return covered_by_its_run(page, size, page_size) ? fit::inside : fit::past_its_page;
}

lmdb_record_bounds::fit lmdb_record_bounds::judge_unmapped(const void* data, std::size_t size) const {
  // A copy of a page begins with the page's header, and a record kept in a
  // page lies after it (and after its node's header): the header's bytes
  // before the record are the copy's own, whichever the record is.
  const auto* page = static_cast<const unsigned char*>(data) - lmdb_page::HEADER_SIZE;
  return covered_by_its_run(page, size, m_page_mask.load(std::memory_order_relaxed) + 1) ? fit::inside
                                                                                        : fit::past_its_page;
}

std::string lmdb_record_bounds::describe(const void* data, std::size_t size) const {
  const std::uint64_t offset = reinterpret_cast<std::uintptr_t>(data) - m_map_begin.load(std::memory_order_relaxed);
  const std::uint64_t page_size = m_page_mask.load(std::memory_order_relaxed) + 1;
  std::ostringstream out;
  if (offset >= m_map_size.load(std::memory_order_relaxed)) {
    out << size << " bytes in a copy of a page of " << page_size << " bytes the writer changed, on no run of pages";
    return out.str();
  }
  out << size << " bytes at byte " << offset % page_size << " of page " << offset / page_size << " of " << page_size
      << " bytes; the file holds " << m_file_end.load(std::memory_order_relaxed) << " bytes";
  return out.str();
}

namespace lmdb_detail {

void require_fits(MDB_env* env, MDB_dbi dbi, const MDB_val* key, const MDB_val* data, const MDB_val& searched) {
  lmdb_record_bounds* bounds = lmdb_record_bounds::of(env);
  if (!bounds) return;
  if (key) {
    const lmdb_record_bounds::fit fit = judge_twice(*bounds, env, *key);
    if (fit != lmdb_record_bounds::fit::inside)
      refuse(*bounds, "a key of " + bounds->table_name(dbi), *key, fit);
  }
  if (data) {
    const lmdb_record_bounds::fit fit = judge_twice(*bounds, env, *data);
    if (fit != lmdb_record_bounds::fit::inside)
      refuse(*bounds, "the record of " + bounds->table_name(dbi) + " at " + key_in_words(*bounds, key, searched), *data,
             fit);
  }
}

}  // namespace lmdb_detail
}  // namespace nodara
