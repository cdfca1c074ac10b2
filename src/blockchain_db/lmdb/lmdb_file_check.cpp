// Reads an LMDB data file with plain reads to learn whether LMDB can map it
// safely. The layout below is LMDB's file format on a 64-bit host (the only
// kind this node runs on): every page starts with a 16-byte header
// (lmdb_page_layout.h), pages 0 and 1 are the two header (meta) pages, and each tree is described by a
// 48-byte record, in a meta page for the free-page list and the catalogue, in
// the catalogue for each named table.
#include "blockchain_db/lmdb/lmdb_file_check.h"

#include <fcntl.h>
#include <lmdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "blockchain_db/db_exceptions.h"
#include "blockchain_db/lmdb/lmdb_internal.h"
#include "blockchain_db/lmdb/lmdb_page_layout.h"

namespace nodara {
namespace lmdb_file_check {
namespace {

using lmdb_detail::throw0;

// Page header (lmdb_page_layout.h); besides, the bounds of the free gap
// between the node offsets and the nodes, where an overflow page keeps its
// page count.
constexpr std::size_t PAGE_HEADER_SIZE = lmdb_page::HEADER_SIZE;
constexpr std::size_t PAGE_NUMBER_AT = lmdb_page::NUMBER_AT;
constexpr std::size_t PAGE_FLAGS_AT = lmdb_page::FLAGS_AT;
constexpr std::size_t PAGE_LOWER_AT = 12;
constexpr std::size_t PAGE_UPPER_AT = 14;
constexpr std::size_t OVERFLOW_PAGES_AT = lmdb_page::OVERFLOW_PAGES_AT;

using lmdb_page::P_BRANCH;
using lmdb_page::P_LEAF;
using lmdb_page::P_LEAF2;
using lmdb_page::P_META;
using lmdb_page::P_OVERFLOW;
using lmdb_page::P_SUBP;
// The bits that say what a page is; the others are LMDB's in-memory marks.
constexpr std::uint16_t PAGE_KIND = P_BRANCH | P_LEAF | P_OVERFLOW | P_META | P_LEAF2 | P_SUBP;

// Meta page, after the page header: magic, format version, map address and
// size, the free-page tree, the catalogue tree, last page used, transaction id.
constexpr std::size_t META_MAGIC_AT = 16;
constexpr std::size_t META_VERSION_AT = 20;
constexpr std::size_t META_FREE_TREE_AT = 40;
constexpr std::size_t META_CATALOGUE_AT = 88;
constexpr std::size_t META_LAST_PAGE_AT = 136;
constexpr std::size_t META_TXNID_AT = 144;
constexpr std::size_t META_END = 152;
constexpr std::uint32_t LMDB_MAGIC = 0xBEEFC0DE;
// The data format version of every LMDB file this node has written.
constexpr std::uint32_t LMDB_DATA_VERSION = 1;

// Tree record: the free-page tree's record keeps the page size in its first
// four bytes; then flags, depth, four counts and the root page.
constexpr std::size_t TREE_PAGE_SIZE_AT = 0;
constexpr std::size_t TREE_FLAGS_AT = 4;
constexpr std::size_t TREE_DEPTH_AT = 6;
constexpr std::size_t TREE_ROOT_AT = 40;
constexpr std::size_t TREE_RECORD_SIZE = 48;
constexpr std::uint64_t NO_PAGE = ~std::uint64_t{0};
// Flags that make LMDB expect records of sorted duplicates under each key.
constexpr std::uint16_t DUPLICATE_FLAGS = MDB_DUPSORT | MDB_DUPFIXED | MDB_INTEGERDUP | MDB_REVERSEDUP;

// Node: data size (or, in a branch page, the child's page number in these
// three fields), node flags, key size, then the key and the data.
constexpr std::size_t NODE_HEADER_SIZE = 8;
constexpr std::uint16_t F_BIGDATA = 0x01;  // the data lies in overflow pages
constexpr std::uint16_t F_SUBDATA = 0x02;  // the data is a named table's record

// LMDB's page sizes are powers of two between these; the node writes the
// host's page size.
constexpr std::uint32_t MIN_PAGE_SIZE = 512;
constexpr std::uint32_t MAX_PAGE_SIZE = 65536;
// A cursor follows at most this many levels of a tree.
constexpr unsigned MAX_TREE_DEPTH = 32;
// The longest run of overflow pages looked for behind the last page in use:
// no record of the chain comes near a GiB.
constexpr std::uint64_t MAX_RECORD_BYTES = std::uint64_t{1} << 30;

template <typename T>
T load(const std::uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

class data_file {
 public:
  explicit data_file(const std::string& path) : m_path(path) {
    // Without blocking: a pipe in the file's place must not hold the open.
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (m_fd >= 0 && ::fstat(m_fd, &st) == 0) {
      m_size = static_cast<std::uint64_t>(st.st_size);
      m_regular = S_ISREG(st.st_mode);
    }
  }
  ~data_file() {
    if (m_fd >= 0) ::close(m_fd);
  }
  data_file(const data_file&) = delete;
  data_file& operator=(const data_file&) = delete;

  // False when the file cannot be read at all (missing: a new store); LMDB
  // then reports whatever stops it.
  bool readable() const { return m_fd >= 0; }
  std::uint64_t size() const { return m_size; }
  const std::string& path() const { return m_path; }
  bool regular() const { return m_regular; }

  // The `length` bytes at `offset`; the caller has checked they lie inside.
  std::vector<std::uint8_t> read(std::uint64_t offset, std::size_t length) const {
    std::vector<std::uint8_t> bytes(length);
    std::size_t done = 0;
    while (done < length) {
      const ssize_t n = ::pread(m_fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        refuse("cannot be read at byte " + std::to_string(offset + done) + (n < 0 ? std::string(": ") + std::strerror(errno) : std::string()));
      done += static_cast<std::size_t>(n);
    }
    return bytes;
  }

  [[noreturn]] void refuse(const std::string& what) const {
    throw0(DB_OPEN_FAILURE("The database file " + m_path + " " + what +
                           "; it was not opened and was left unchanged"));
  }

 private:
  std::string m_path;
  int m_fd = -1;
  std::uint64_t m_size = 0;
  bool m_regular = false;
};

struct tree {
  std::uint16_t flags;
  std::uint16_t depth;
  std::uint64_t root;
};

tree tree_at(const std::uint8_t* record) {
  return {load<std::uint16_t>(record + TREE_FLAGS_AT), load<std::uint16_t>(record + TREE_DEPTH_AT),
          load<std::uint64_t>(record + TREE_ROOT_AT)};
}

struct meta {
  std::uint32_t page_size;
  tree free_pages;
  tree catalogue;
  std::uint64_t last_page;
  std::uint64_t txnid;
};

meta read_meta(const data_file& file, unsigned index, std::uint64_t offset) {
  if (file.size() < offset + META_END)
    file.refuse("is cut short inside its header: it holds " + std::to_string(file.size()) +
                " bytes, and header page " + std::to_string(index) + " needs " + std::to_string(offset + META_END));
  const std::vector<std::uint8_t> b = file.read(offset, META_END);
  if (load<std::uint32_t>(&b[META_MAGIC_AT]) != LMDB_MAGIC || load<std::uint32_t>(&b[META_VERSION_AT]) != LMDB_DATA_VERSION)
    file.refuse("has a damaged header: header page " + std::to_string(index) + " is not an LMDB header");
  return {load<std::uint32_t>(&b[META_FREE_TREE_AT + TREE_PAGE_SIZE_AT]), tree_at(&b[META_FREE_TREE_AT]),
          tree_at(&b[META_CATALOGUE_AT]), load<std::uint64_t>(&b[META_LAST_PAGE_AT]),
          load<std::uint64_t>(&b[META_TXNID_AT])};
}

bool valid_page_size(std::uint32_t size) {
  return size >= MIN_PAGE_SIZE && size <= MAX_PAGE_SIZE && (size & (size - 1)) == 0;
}

// What the file must hold, from the snapshot LMDB will open.
struct geometry {
  std::uint32_t page_size;
  std::uint64_t last_page;
};

// The pages the check has read as holding a live part of the snapshot, by page
// number. The list of free pages must name none of them: LMDB hands a free
// page out for the next write, and handing out a live page overwrites it (or,
// when the write copies that very page, stops LMDB on its own assertion).
using pages_in_use = std::vector<bool>;

// A tree record of the header or the catalogue: its root is a page the file
// must hold, or none for an empty tree.
void check_tree_record(const data_file& file, const geometry& g, const tree& t, const std::string& name) {
  const bool empty = t.root == NO_PAGE;
  if (empty != (t.depth == 0) || t.depth > MAX_TREE_DEPTH)
    file.refuse("is damaged: " + name + " has depth " + std::to_string(t.depth) + " and root page " +
                (empty ? std::string("none") : std::to_string(t.root)));
  if (!empty && (t.root < 2 || t.root > g.last_page))
    file.refuse("is damaged: the root page " + std::to_string(t.root) + " of " + name +
                " lies outside the pages 2 to " + std::to_string(g.last_page) + " in use");
}

// One node of a leaf page, bounds already checked against the page.
struct leaf_node {
  std::uint16_t flags;
  const std::uint8_t* key;
  std::uint16_t key_size;
  const std::uint8_t* data;  // the data, or the first overflow page's number
  std::uint32_t data_size;
};

using leaf_visitor = std::function<void(const leaf_node&)>;

// Walks every page of a tree from its root, checking that each page is the
// one its parent names, of the kind its level calls for, with its nodes
// inside it, and hands every leaf node to `visit`. `pages_left` bounds the
// walk, so a damaged tree that names pages twice cannot make it endless.
void walk(const data_file& file, const geometry& g, std::uint64_t page, unsigned levels, const std::string& name,
          std::uint64_t& pages_left, pages_in_use& in_use, const leaf_visitor& visit) {
  if (pages_left-- == 0) file.refuse("is damaged: " + name + " names more pages than the file holds");
  in_use[page] = true;
  const std::vector<std::uint8_t> p = file.read(page * g.page_size, g.page_size);
  const std::uint16_t kind = load<std::uint16_t>(&p[PAGE_FLAGS_AT]) & PAGE_KIND;
  const std::uint16_t lower = load<std::uint16_t>(&p[PAGE_LOWER_AT]);
  const std::uint16_t upper = load<std::uint16_t>(&p[PAGE_UPPER_AT]);
  const bool branch = levels > 1;
  if (load<std::uint64_t>(&p[PAGE_NUMBER_AT]) != page || kind != (branch ? P_BRANCH : P_LEAF) ||
      lower < PAGE_HEADER_SIZE + (branch ? 2 : 0) || lower > upper || upper > g.page_size ||
      (lower - PAGE_HEADER_SIZE) % 2 != 0)
    file.refuse("is damaged: page " + std::to_string(page) + " of " + name + " does not hold a " +
                (branch ? "branch" : "leaf") + " page (zeroed or overwritten)");
  const std::size_t nodes = (lower - PAGE_HEADER_SIZE) / 2;
  for (std::size_t i = 0; i < nodes; ++i) {
    const std::size_t at = load<std::uint16_t>(&p[PAGE_HEADER_SIZE + 2 * i]);
    const auto bad_node = [&] {
      file.refuse("is damaged: node " + std::to_string(i) + " of page " + std::to_string(page) + " of " + name +
                  " lies outside its page");
    };
    if (at < upper || at + NODE_HEADER_SIZE > g.page_size) bad_node();
    const std::uint8_t* n = &p[at];
    const std::uint16_t lo = load<std::uint16_t>(n);
    const std::uint16_t hi = load<std::uint16_t>(n + 2);
    const std::uint16_t flags = load<std::uint16_t>(n + 4);
    const std::uint16_t key_size = load<std::uint16_t>(n + 6);
    if (at + NODE_HEADER_SIZE + key_size > g.page_size) bad_node();
    if (branch) {
      const std::uint64_t child = lo | (std::uint64_t{hi} << 16) | (std::uint64_t{flags} << 32);
      if (child < 2 || child > g.last_page)
        file.refuse("is damaged: page " + std::to_string(page) + " of " + name + " names page " +
                    std::to_string(child) + ", outside the pages in use");
      walk(file, g, child, levels - 1, name, pages_left, in_use, visit);
      continue;
    }
    const std::uint32_t data_size = lo | (std::uint32_t{hi} << 16);
    const std::size_t stored = (flags & F_BIGDATA) ? sizeof(std::uint64_t) : data_size;
    if (at + NODE_HEADER_SIZE + key_size + stored > g.page_size) bad_node();
    visit({flags, n + NODE_HEADER_SIZE, key_size, n + NODE_HEADER_SIZE + key_size, data_size});
  }
}

void walk_tree(const data_file& file, const geometry& g, const tree& t, const std::string& name,
               pages_in_use& in_use, const leaf_visitor& visit) {
  if (t.root == NO_PAGE) return;
  std::uint64_t pages_left = g.last_page + 1;
  walk(file, g, t.root, t.depth, name, pages_left, in_use, visit);
}

// The catalogue: every named table's record, and its root page.
void check_catalogue(const data_file& file, const geometry& g, const tree& catalogue, pages_in_use& in_use) {
  walk_tree(file, g, catalogue, "the catalogue of tables", in_use, [&](const leaf_node& n) {
    if (!(n.flags & F_SUBDATA)) return;
    const std::string name = "table \"" + std::string(reinterpret_cast<const char*>(n.key), n.key_size) + "\"";
    if ((n.flags & F_BIGDATA) || n.data_size != TREE_RECORD_SIZE)
      file.refuse("is damaged: the catalogue's record of a table is " + std::to_string(n.data_size) + " bytes");
    const tree t = tree_at(n.data);
    check_tree_record(file, g, t, name);
    if (t.root == NO_PAGE) return;
    const std::vector<std::uint8_t> h = file.read(t.root * g.page_size, PAGE_HEADER_SIZE);
    const std::uint16_t kind = load<std::uint16_t>(&h[PAGE_FLAGS_AT]) & PAGE_KIND;
    if (load<std::uint64_t>(&h[PAGE_NUMBER_AT]) != t.root || kind != (t.depth > 1 ? P_BRANCH : P_LEAF))
      file.refuse("is damaged: the root page " + std::to_string(t.root) + " of " + name +
                  " does not hold it (zeroed or overwritten)");
    in_use[t.root] = true;
  });
}

// The free-page list: one record per transaction that freed pages, keyed by
// its 8-byte id, holding a count and that many page numbers. Answers which
// pages are free. A page is free at most once, and never one the check read
// as live (`in_use`, which gains the list's own pages).
std::vector<bool> read_free_pages(const data_file& file, const geometry& g, const tree& free_tree,
                                  pages_in_use& in_use) {
  const std::string name = "the list of free pages";
  std::vector<bool> free(g.last_page + 1, false);
  std::vector<std::uint64_t> named;
  walk_tree(file, g, free_tree, name, in_use, [&](const leaf_node& n) {
    if (n.key_size != sizeof(std::uint64_t) || n.data_size % sizeof(std::uint64_t) != 0 || n.data_size == 0)
      file.refuse("is damaged: " + name + " holds a record of " + std::to_string(n.data_size) + " bytes");
    std::vector<std::uint8_t> bytes;
    if (n.flags & F_BIGDATA) {
      const std::uint64_t first = load<std::uint64_t>(n.data);
      const std::uint64_t pages = (PAGE_HEADER_SIZE + n.data_size + g.page_size - 1) / g.page_size;
      if (first < 2 || first > g.last_page || pages > g.last_page + 1 - first)
        file.refuse("is damaged: " + name + " names overflow page " + std::to_string(first) +
                    ", outside the pages in use");
      const std::vector<std::uint8_t> h = file.read(first * g.page_size, PAGE_HEADER_SIZE);
      if (load<std::uint64_t>(&h[PAGE_NUMBER_AT]) != first ||
          (load<std::uint16_t>(&h[PAGE_FLAGS_AT]) & PAGE_KIND) != P_OVERFLOW ||
          load<std::uint32_t>(&h[OVERFLOW_PAGES_AT]) < pages)
        file.refuse("is damaged: overflow page " + std::to_string(first) + " of " + name +
                    " does not hold it (zeroed or overwritten)");
      bytes = file.read(first * g.page_size + PAGE_HEADER_SIZE, n.data_size);
      for (std::uint64_t p = first; p < first + pages; ++p) in_use[p] = true;
    } else {
      bytes.assign(n.data, n.data + n.data_size);
    }
    const std::uint64_t count = load<std::uint64_t>(bytes.data());
    if (count != bytes.size() / sizeof(std::uint64_t) - 1)
      file.refuse("is damaged: " + name + " holds a record of " + std::to_string(n.data_size) +
                  " bytes counting " + std::to_string(count) + " pages");
    for (std::uint64_t i = 1; i <= count; ++i) {
      const std::uint64_t page = load<std::uint64_t>(&bytes[i * sizeof(std::uint64_t)]);
      if (page < 2 || page > g.last_page)
        file.refuse("is damaged: " + name + " names page " + std::to_string(page) + ", outside the pages in use");
      if (free[page]) file.refuse("is damaged: " + name + " names page " + std::to_string(page) + " twice");
      free[page] = true;
      named.push_back(page);
    }
  });
  // Only once the whole list is read: its own pages are live as well.
  for (const std::uint64_t page : named)
    if (in_use[page])
      file.refuse("is damaged: " + name + " names page " + std::to_string(page) + ", which holds a live page");
  return free;
}

// The last page in use must still hold what was written there: a page that
// names itself, or part of a run of overflow pages that reaches it. A file cut
// short and padded back with zeros fails this, whatever the padding's length.
void check_last_page_in_use(const data_file& file, const geometry& g, const std::vector<bool>& free) {
  std::uint64_t last_used = g.last_page;
  while (last_used > 1 && free[last_used]) --last_used;
  if (last_used <= 1) return;
  const std::uint64_t longest_run = MAX_RECORD_BYTES / g.page_size;
  for (std::uint64_t page = last_used; page > 1 && last_used - page <= longest_run && !free[page]; --page) {
    const std::vector<std::uint8_t> h = file.read(page * g.page_size, PAGE_HEADER_SIZE);
    if (load<std::uint64_t>(&h[PAGE_NUMBER_AT]) != page) continue;  // inside an overflow run, or damaged
    const bool overflow = (load<std::uint16_t>(&h[PAGE_FLAGS_AT]) & PAGE_KIND) == P_OVERFLOW;
    if (page == last_used || (overflow && page + load<std::uint32_t>(&h[OVERFLOW_PAGES_AT]) > last_used)) return;
    break;
  }
  file.refuse("is damaged: page " + std::to_string(last_used) +
              ", the last page in use, does not hold a page (the file was cut short and padded, or overwritten)");
}

}  // namespace

void check_data_file(const std::string& data_file_path, bool previous_snapshot) {
  const data_file file(data_file_path);
  if (!file.readable()) return;
  if (!file.regular()) file.refuse("is not a regular file");

  const meta first = read_meta(file, 0, 0);
  if (!valid_page_size(first.page_size))
    file.refuse("has a damaged header: page size " + std::to_string(first.page_size));
  const meta second = read_meta(file, 1, first.page_size);
  const bool second_is_newer = second.txnid > first.txnid;
  const meta& m = (second_is_newer != previous_snapshot) ? second : first;
  if (m.page_size != first.page_size)
    file.refuse("has a damaged header: page size " + std::to_string(m.page_size) + " where the first header says " +
                std::to_string(first.page_size));
  if (m.last_page < 1 || m.last_page >= UINT64_MAX / m.page_size)
    file.refuse("has a damaged header: last page " + std::to_string(m.last_page));
  if (m.free_pages.flags != MDB_INTEGERKEY || (m.catalogue.flags & DUPLICATE_FLAGS))
    file.refuse("has a damaged header: tree flags " + std::to_string(m.free_pages.flags) + " and " +
                std::to_string(m.catalogue.flags));

  const geometry g{m.page_size, m.last_page};
  const std::uint64_t needed = (m.last_page + 1) * m.page_size;
  if (file.size() < needed)
    file.refuse("is cut short: it holds " + std::to_string(file.size()) + " bytes, but its header names " +
                std::to_string(m.last_page + 1) + " pages of " + std::to_string(m.page_size) + " bytes (" +
                std::to_string(needed) + " bytes)");

  check_tree_record(file, g, m.free_pages, "the list of free pages");
  check_tree_record(file, g, m.catalogue, "the catalogue of tables");
  pages_in_use in_use(g.last_page + 1, false);
  check_catalogue(file, g, m.catalogue, in_use);
  check_last_page_in_use(file, g, read_free_pages(file, g, m.free_pages, in_use));
}

}  // namespace lmdb_file_check
}  // namespace nodara
