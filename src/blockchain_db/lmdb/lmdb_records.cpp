/*
 * Gives LMDB the orderings of its keys and duplicates, reading no operand past its mv_size. Stored
 * trees are already sorted by these results, so changing one would make lookups miss existing
 * records.
 */
#include "blockchain_db/lmdb/lmdb_records.h"

#include <cstring>

namespace nodara {
namespace lmdb_format {

const std::uint64_t zero_key_value = 0;

namespace {

// Values of a damaged store may be shorter than the field a comparator reads:
// the missing bytes read as zero rather than past the value.
std::uint64_t leading_u64(const MDB_val* v) {
  std::uint64_t n = 0;
  // An empty value may carry a null pointer, which memcpy must not get even for zero bytes.
  if (v->mv_size == 0) return 0;
  std::memcpy(&n, v->mv_data, v->mv_size < sizeof(n) ? v->mv_size : sizeof(n));
  return n;
}

std::uint32_t word_at(const MDB_val* v, std::size_t i) {
  std::uint32_t w = 0;
  const std::size_t offset = 4 * i;
  // For word 7 (offset 28), a 30-byte value supplies two bytes and a 28-byte value none, giving 0.
  if (v->mv_size >= offset + sizeof(w))
    std::memcpy(&w, static_cast<const unsigned char*>(v->mv_data) + offset, sizeof(w));
  else if (v->mv_size > offset)
    std::memcpy(&w, static_cast<const unsigned char*>(v->mv_data) + offset, v->mv_size - offset);
  return w;
}

}  // namespace

int cmp_first_u64(const MDB_val* a, const MDB_val* b) {
  const std::uint64_t va = leading_u64(a);
  const std::uint64_t vb = leading_u64(b);
  // Compared, not subtracted: a 64-bit difference could lose its sign in an int.
  return va < vb ? -1 : va > vb;
}

int cmp_hash_words(const MDB_val* a, const MDB_val* b) {
  for (std::size_t i = 8; i-- > 0;) {
    const std::uint32_t wa = word_at(a, i);
    const std::uint32_t wb = word_at(b, i);
    if (wa != wb) return wa < wb ? -1 : 1;
  }
  return 0;
}

int cmp_key_text(const MDB_val* a, const MDB_val* b) {
  const std::size_t shorter = a->mv_size < b->mv_size ? a->mv_size : b->mv_size;
  // Stops at a shared zero byte, so bytes after it never count; only the lengths then decide.
  const int c = std::strncmp(static_cast<const char*>(a->mv_data), static_cast<const char*>(b->mv_data), shorter);
  if (c != 0) return c;
  return a->mv_size < b->mv_size ? -1 : a->mv_size > b->mv_size;
}

}  // namespace lmdb_format
}  // namespace nodara
