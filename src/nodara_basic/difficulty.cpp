#include "nodara_basic/difficulty.h"

#include <endian.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "hex.h"

namespace nodara {
namespace {

using u128 = unsigned __int128;
using boost::multiprecision::uint256_t;

// Word i of the hash read as a little-endian 256-bit number (word 0 least
// significant), each word itself little-endian.
std::uint64_t hash_word(const crypto::hash& hash, int i) {
  std::uint64_t word;
  std::memcpy(&word, hash.data + 8 * i, sizeof(word));
  return le64toh(word);
}

// The value of a difficulty as a native integer. A 128-bit Boost integer
// keeps its value in one native unsigned 128-bit limb; reading it there
// instead of through the number's shift operators makes the miner's test
// several times faster.
using difficulty_limb = std::remove_cv_t<std::remove_pointer_t<decltype(difficulty_type().backend().limbs())>>;
static_assert(std::is_same<difficulty_limb, u128>::value, "a difficulty is held in one native 128-bit limb");
u128 native(const difficulty_type& value) { return *value.backend().limbs(); }
std::uint64_t low_word(const difficulty_type& value) { return static_cast<std::uint64_t>(native(value)); }
std::uint64_t high_word(const difficulty_type& value) { return static_cast<std::uint64_t>(native(value) >> 64); }

// Adds b and a carry to a; returns the carry out of 64 bits.
std::uint64_t add_with_carry(std::uint64_t& a, std::uint64_t b, std::uint64_t carry) {
  const u128 sum = static_cast<u128>(a) + b + carry;
  a = static_cast<std::uint64_t>(sum);
  return static_cast<std::uint64_t>(sum >> 64);
}

// Steps shared by both widths of the rule: cut to the window, sort the
// timestamps and choose the kept range. False when the rule ends early, with
// `early` holding that answer (1 for too few entries, 0 for missing
// cumulative difficulties).
template <typename T>
bool select_range(std::vector<std::uint64_t>& timestamps, std::vector<T>& cumulative_difficulties,
                  std::size_t& cut_begin, std::size_t& cut_end, std::uint64_t& time_span, int& early) {
  if (timestamps.size() > DIFFICULTY_WINDOW) timestamps.resize(DIFFICULTY_WINDOW);
  if (cumulative_difficulties.size() > DIFFICULTY_WINDOW) cumulative_difficulties.resize(DIFFICULTY_WINDOW);
  const std::size_t n = timestamps.size();
  if (n <= 1) {
    early = 1;
    return false;
  }
  // The chain always passes equal lengths; a shorter second sequence would
  // otherwise be read past its end.
  if (cumulative_difficulties.size() < n) {
    early = 0;
    return false;
  }
  std::sort(timestamps.begin(), timestamps.end());
  if (n <= DIFFICULTY_KEPT) {
    cut_begin = 0;
    cut_end = n;
  } else {
    // When n - kept is odd the oldest end loses one entry more.
    cut_begin = (n - (DIFFICULTY_KEPT - 1)) / 2;
    cut_end = cut_begin + DIFFICULTY_KEPT;
  }
  time_span = timestamps[cut_end - 1] - timestamps[cut_begin];
  if (time_span == 0) time_span = 1;
  return true;
}

}  // namespace

bool check_hash_64(const crypto::hash& hash, std::uint64_t difficulty) {
  // The product word by word; it fits in 256 bits exactly when the partial
  // products of the top word and the carries of the columns stay within
  // word 3.
  const u128 top_product = static_cast<u128>(hash_word(hash, 3)) * difficulty;
  if (static_cast<std::uint64_t>(top_product >> 64) != 0) return false;
  const std::uint64_t top = static_cast<std::uint64_t>(top_product);

  const u128 p0 = static_cast<u128>(hash_word(hash, 0)) * difficulty;
  const u128 p1 = static_cast<u128>(hash_word(hash, 1)) * difficulty;
  const u128 p2 = static_cast<u128>(hash_word(hash, 2)) * difficulty;

  std::uint64_t column1 = static_cast<std::uint64_t>(p0 >> 64);
  std::uint64_t carry = add_with_carry(column1, static_cast<std::uint64_t>(p1), 0);
  std::uint64_t column2 = static_cast<std::uint64_t>(p1 >> 64);
  carry = add_with_carry(column2, static_cast<std::uint64_t>(p2), carry);
  std::uint64_t column3 = static_cast<std::uint64_t>(p2 >> 64);
  carry = add_with_carry(column3, top, carry);
  return carry == 0;
}

bool check_hash_128(const crypto::hash& hash, const difficulty_type& difficulty) {
  // Schoolbook product of four hash words by two difficulty words into six
  // words; the hash meets the difficulty when words 4 and 5 are zero.
  const std::uint64_t d[2] = {low_word(difficulty), high_word(difficulty)};
  std::uint64_t product[6] = {};
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t h = hash_word(hash, i);
    std::uint64_t carry = 0;
    for (int j = 0; j < 2; ++j) {
      const u128 t = static_cast<u128>(h) * d[j] + product[i + j] + carry;
      product[i + j] = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
    product[i + 2] = carry;
  }
  return product[4] == 0 && product[5] == 0;
}

bool check_hash(const crypto::hash& hash, const difficulty_type& difficulty) {
  if (high_word(difficulty) == 0) return check_hash_64(hash, low_word(difficulty));
  return check_hash_128(hash, difficulty);
}

difficulty_type next_difficulty(std::vector<std::uint64_t> timestamps,
                                std::vector<difficulty_type> cumulative_difficulties,
                                std::uint64_t target_seconds) {
  std::size_t cut_begin = 0, cut_end = 0;
  std::uint64_t time_span = 0;
  int early = 0;
  if (!select_range(timestamps, cumulative_difficulties, cut_begin, cut_end, time_span, early)) return early;

  // Cumulative difficulties keep chain order: only the timestamps were sorted.
  const difficulty_type total_work = cumulative_difficulties[cut_end - 1] - cumulative_difficulties[cut_begin];
  const uint256_t result = (uint256_t(total_work) * target_seconds + (time_span - 1)) / time_span;
  if (result > uint256_t(std::numeric_limits<difficulty_type>::max())) return 0;
  return static_cast<difficulty_type>(result);
}

std::uint64_t next_difficulty_64(std::vector<std::uint64_t> timestamps,
                                 std::vector<std::uint64_t> cumulative_difficulties,
                                 std::uint64_t target_seconds) {
  std::size_t cut_begin = 0, cut_end = 0;
  std::uint64_t time_span = 0;
  int early = 0;
  if (!select_range(timestamps, cumulative_difficulties, cut_begin, cut_end, time_span, early)) return early;

  const std::uint64_t total_work = cumulative_difficulties[cut_end - 1] - cumulative_difficulties[cut_begin];
  const u128 scaled = static_cast<u128>(total_work) * target_seconds;
  if (static_cast<std::uint64_t>(scaled >> 64) != 0) return 0;
  std::uint64_t rounded = static_cast<std::uint64_t>(scaled);
  if (add_with_carry(rounded, time_span - 1, 0) != 0) return 0;
  return rounded / time_span;
}

std::string hex(difficulty_type value) {
  std::string text;
  while (value != 0) {
    text.push_back(lattis::hex::lower_digit(static_cast<unsigned>(value & 0xf)));
    value >>= 4;
  }
  if (text.empty()) text.push_back('0');
  std::reverse(text.begin(), text.end());
  return "0x" + text;
}

}  // namespace nodara
