/*
 * Holds two maps keyed by height, one of block hashes and one of difficulties, and answers every
 * query by an ordered lookup in the hash map, so a recorded difficulty sways none of the checks
 * here. Built-in entries and DNS records both go through add_checkpoint, which decodes the text
 * and refuses a value that contradicts a stored one. The loaders stop at the first refused point
 * and undo nothing, so a false result can leave the set partly extended.
 */
#include "checkpoints/checkpoints.h"

#include <sstream>

#include "common/dns_utils.h"
#include "common/log_escape.h"
#include "hex.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "checkpoints"

namespace nodara {

namespace {

// Letters map to 10..15 whatever the base, and the last comparison rejects digits too large for
// it: 'f' gives 15 in base 16, while 'a' in base 10 and '9' in base 8 give -1.
int digit_in_base(char c, unsigned base) {
  int value = -1;
  if (c >= '0' && c <= '9')
    value = c - '0';
  else if (c >= 'a' && c <= 'f')
    value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    value = c - 'A' + 10;
  return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

}  // namespace

bool parse_checkpoint_difficulty(const std::string& text, difficulty_type& difficulty) {
  unsigned base = 10;
  std::size_t pos = 0;
  // The prefix selects the base and is stepped over: "0x1F" reads as 31, "010" as 8 and "10" as
  // 10, while "08" is refused since 8 is no octal digit.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    pos = 2;
  } else if (text.size() >= 2 && text[0] == '0') {
    base = 8;
    pos = 1;
  }
  if (pos >= text.size()) {
    // "0" alone is zero; a bare "0x" names no number.
    if (text == "0") {
      difficulty = 0;
      return true;
    }
    return false;
  }
  // Accumulated in 256 bits so that a value past 2^128 - 1 is seen, not wrapped.
  boost::multiprecision::uint256_t value = 0;
  const boost::multiprecision::uint256_t limit = std::numeric_limits<difficulty_type>::max();
  for (; pos < text.size(); ++pos) {
    const int d = digit_in_base(text[pos], base);
    if (d < 0) return false;
    value = value * base + d;
    // Testing after each digit keeps the value below 2^128 before the next step, so one more
    // digit, at most times 16 plus 15, cannot overflow 256 bits.
    if (value > limit) return false;
  }
  difficulty = static_cast<difficulty_type>(value);
  return true;
}

bool parse_dns_checkpoint_record(const std::string& record, std::uint64_t& height, std::string& hash_str) {
  const std::size_t colon = record.find(':');
  if (colon == std::string::npos) return false;
  std::istringstream height_text(record.substr(0, colon));
  std::uint64_t parsed = 0;
  height_text >> parsed;
  // Extraction fails when no number starts the text and also when the number exceeds 64 bits.
  if (height_text.fail()) return false;
  std::string hash_part = record.substr(colon + 1);
  // Decoded only to validate the digits; the caller gets the text, which add_checkpoint decodes
  // again.
  crypto::hash ignored;
  if (!lattis::hex::decode_to_buffer(&ignored, sizeof(ignored), hash_part.data(), hash_part.size())) return false;
  // Assigned only once both halves have passed, so a refused record leaves the caller's variables
  // untouched.
  height = parsed;
  hash_str = std::move(hash_part);
  return true;
}

bool checkpoints::add_checkpoint(std::uint64_t height, const std::string& hash_str,
                                 const std::string& difficulty_str) {
  crypto::hash h;
  if (!lattis::hex::decode_to_buffer(&h, sizeof(h), hash_str.data(), hash_str.size())) {
    MERROR("Failed to parse checkpoint hash string into binary representation!");
    return false;
  }
  const auto existing = m_hashes_by_height.find(height);
  // An equal hash passes, which lets a later call attach a difficulty to a height already held.
  if (existing != m_hashes_by_height.end() && existing->second != h) {
    MERROR("Checkpoint at given height already exists, and hash for new checkpoint was different!");
    return false;
  }
  m_hashes_by_height[height] = h;
  // A difficulty recorded earlier at this height stays as it was.
  if (difficulty_str.empty()) return true;

  difficulty_type difficulty;
  if (!parse_checkpoint_difficulty(difficulty_str, difficulty)) {
    MERROR("Failed to parse difficulty checkpoint: " << tools::escape_for_log(difficulty_str));
    return false;
  }
  const auto existing_difficulty = m_difficulties_by_height.find(height);
  if (existing_difficulty != m_difficulties_by_height.end() && existing_difficulty->second != difficulty) {
    MERROR("Difficulty checkpoint at given height already exists, and difficulty for new checkpoint was different!");
    return false;
  }
  m_difficulties_by_height[height] = difficulty;
  return true;
}

bool checkpoints::is_height_covered(std::uint64_t height) const {
  // The map is ordered, so its last key is the highest; the emptiness test must come first because
  // an empty map has no last element to read.
  return !m_hashes_by_height.empty() && m_hashes_by_height.rbegin()->first >= height;
}

bool checkpoints::check_block(std::uint64_t height, const crypto::hash& h, bool& is_a_checkpoint) const {
  const auto it = m_hashes_by_height.find(height);
  // Set before the hashes are compared, so the flag is also true when the check fails.
  is_a_checkpoint = it != m_hashes_by_height.end();
  if (!is_a_checkpoint) return true;
  if (it->second == h) {
    MINFO("CHECKPOINT PASSED FOR HEIGHT " << height << " " << h);
    return true;
  }
  MWARNING("CHECKPOINT FAILED FOR HEIGHT " << height << ". EXPECTED HASH: " << it->second << ", FETCHED HASH: " << h);
  return false;
}

bool checkpoints::check_block(std::uint64_t height, const crypto::hash& h) const {
  bool ignored;
  return check_block(height, h, ignored);
}

bool checkpoints::allows_alternative_block(std::uint64_t blockchain_height, std::uint64_t block_height) const {
  if (block_height == 0) return false;
  // The first point above the chain height, then one back: the highest point
  // the chain has reached.
  auto it = m_hashes_by_height.upper_bound(blockchain_height);
  // With points at 100 and 200 and a chain height of 150, the search lands on 200 and steps back
  // to 100, so block 101 is allowed and block 100 is not. Landing on the first point means none
  // has been reached yet.
  if (it == m_hashes_by_height.begin()) return true;
  --it;
  return it->first < block_height;
}

std::uint64_t checkpoints::get_max_height() const {
  return m_hashes_by_height.empty() ? 0 : m_hashes_by_height.rbegin()->first;
}

std::uint64_t checkpoints::get_highest_checkpoint_below(std::uint64_t height) const {
  // With points at 100 and 200, height 200 finds 200 itself and steps back to 100; height 100
  // finds the first point and yields 0.
  auto it = m_hashes_by_height.lower_bound(height);
  if (it == m_hashes_by_height.begin()) return 0;
  return (--it)->first;
}

bool checkpoints::check_for_conflicts(const checkpoints& other) const {
  // Only hashes are compared; differing difficulties are not reported.
  for (const auto& point : other.get_hash_points()) {
    const auto mine = m_hashes_by_height.find(point.first);
    if (mine != m_hashes_by_height.end() && mine->second != point.second) {
      MERROR("Checkpoint at given height already exists, and hash for new checkpoint was different!");
      return false;
    }
  }
  return true;
}

bool checkpoints::add_checkpoints(lattis::span<const builtin_entry> entries) {
  for (const builtin_entry& entry : entries)
    if (!add_checkpoint(entry.height, entry.hash, entry.difficulty)) return false;
  return true;
}

bool checkpoints::add_builtin_checkpoints(network_type nettype) {
  return add_checkpoints(builtin_checkpoint_list(nettype));
}

bool checkpoints::fetch_checkpoints_from_dns(network_type nettype) {
  std::vector<std::string> records;
  if (!tools::dns_utils::load_txt_records_from_dns(records, checkpoint_dns_hosts(nettype))) return true;
  for (const std::string& record : records) {
    std::uint64_t height;
    std::string hash_str;
    if (!parse_dns_checkpoint_record(record, height, hash_str)) continue;
    // DNS records carry no difficulty, hence the empty text.
    if (!add_checkpoint(height, hash_str, "")) return false;
  }
  return true;
}

bool checkpoints::load_all_checkpoints(const std::string& json_hashfile_fullpath, network_type nettype, bool dns) {
  // The file must be loaded before DNS: it skips heights up to the maximum held at its start,
  // which DNS points could raise.
  bool result = load_checkpoints_from_json(json_hashfile_fullpath);
  // The fetch stands on the left of && so that a failed file load does not skip it.
  if (dns) result = fetch_checkpoints_from_dns(nettype) && result;
  return result;
}

}  // namespace nodara
