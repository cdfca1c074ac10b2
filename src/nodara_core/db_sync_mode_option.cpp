#include "nodara_core/db_sync_mode_option.h"

#include <boost/algorithm/string.hpp>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "blockchain_db/blockchain_db.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "nd"

namespace nodara {

namespace {

constexpr std::uint32_t SYNC_DEFAULT = 0, SYNC_EACH = 1, SYNC_ASYNC = 2, SYNC_BY_DATABASE = 3;
constexpr std::uint64_t FASTEST_SYNC_BLOCKS = 1000;
// [safe|fast|fastest]:[sync|async]:[<n>[blocks|bytes]]
constexpr std::size_t MAX_FIELDS = 3;

// The first field: how the database is opened, and the sync mode and
// threshold that go with it. False for any other word.
bool read_open_mode(const std::string& word, std::uint32_t chosen, db_sync_settings& out) {
  if (word == "safe") {
    out.db_flags = DBF_SAFE;
    out.sync_mode = SYNC_BY_DATABASE * chosen;
  } else if (word == "fast") {
    out.sync_mode = SYNC_ASYNC * chosen;
  } else if (word == "fastest") {
    out.db_flags = DBF_FASTEST;
    out.sync_mode = SYNC_ASYNC * chosen;
    out.sync_threshold = FASTEST_SYNC_BLOCKS;
  } else {
    return false;
  }
  return true;
}

// The second field: "sync" or "async"; false for any other word.
bool read_sync_word(const std::string& word, std::uint32_t chosen, std::uint32_t& mode) {
  if (word == "sync")
    mode = SYNC_EACH * chosen;
  else if (word == "async")
    mode = SYNC_ASYNC * chosen;
  else
    return false;
  return true;
}

// The third field: a number (decimal, hexadecimal after 0x, octal after a
// leading 0) that starts the field and fits 64 bits, followed by nothing,
// "blocks" or "bytes".
bool read_threshold(const std::string& field, std::uint64_t& threshold, bool& on_blocks) {
  if (field.empty() || field[0] < '0' || field[0] > '9') return false;  // no sign, no blank, some digit
  char* rest = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(field.c_str(), &rest, 0);
  if (errno == ERANGE) return false;
  const std::string unit(rest);
  if (unit.empty() || unit == "blocks")
    on_blocks = true;
  else if (unit == "bytes")
    on_blocks = false;
  else
    return false;
  threshold = value;
  return true;
}

}  // namespace

bool parse_db_sync_mode(const std::string& option, bool given, db_sync_settings& out, std::string& error) {
  const std::uint32_t chosen = given ? 1 : 0;  // the mode counts only when the user gave the option
  out = {DBF_FAST, SYNC_DEFAULT, 1, true};

  std::vector<std::string> fields;
  const std::string trimmed = boost::algorithm::trim_copy(option);
  if (!trimmed.empty()) boost::split(fields, trimmed, boost::is_any_of(" :"), boost::token_compress_on);
  for (const auto& field : fields) MDEBUG("option: " << field);
  if (fields.empty()) return true;
  if (fields.size() > MAX_FIELDS) {
    error = fields[MAX_FIELDS];
    return false;
  }

  if (!read_open_mode(fields[0], chosen, out)) {
    error = fields[0];
    return false;
  }
  // A safe database syncs every write: the other fields, well formed, say nothing.
  const bool safe = out.db_flags == DBF_SAFE;
  db_sync_settings read = out;
  if (fields.size() > 1 && !read_sync_word(fields[1], chosen, read.sync_mode)) {
    error = fields[1];
    return false;
  }
  if (fields.size() > 2 && !read_threshold(fields[2], read.sync_threshold, read.sync_on_blocks)) {
    error = fields[2];
    return false;
  }
  if (!safe) out = read;
  return true;
}

}  // namespace nodara
