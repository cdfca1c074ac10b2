#include "nodara_core/db_sync_mode_option.h"

#include <boost/algorithm/string.hpp>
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

}  // namespace

bool parse_db_sync_mode(const std::string& option, bool given, db_sync_settings& out, std::string& error) {
  const std::uint32_t chosen = given ? 1 : 0;  // the mode counts only when the user gave the option
  out = {DBF_FAST, SYNC_DEFAULT, 1, true};

  std::vector<std::string> fields;
  const std::string trimmed = boost::algorithm::trim_copy(option);
  if (!trimmed.empty()) boost::split(fields, trimmed, boost::is_any_of(" :"), boost::token_compress_on);
  for (const auto& field : fields) MDEBUG("option: " << field);
  if (fields.empty()) return true;

  if (fields[0] == "safe") {
    out.db_flags = DBF_SAFE;
    out.sync_mode = SYNC_BY_DATABASE * chosen;
    return true;  // a safe database syncs every write: the rest says nothing
  }
  if (fields[0] == "fast") {
    out.sync_mode = SYNC_ASYNC * chosen;
  } else if (fields[0] == "fastest") {
    out.db_flags = DBF_FASTEST;
    out.sync_mode = SYNC_ASYNC * chosen;
    out.sync_threshold = FASTEST_SYNC_BLOCKS;
  }

  if (fields.size() > 1) {
    if (fields[1] == "sync")
      out.sync_mode = SYNC_EACH * chosen;
    else if (fields[1] == "async")
      out.sync_mode = SYNC_ASYNC * chosen;
  }

  if (fields.size() > 2) {
    const char* text = fields[2].c_str();
    char* rest = nullptr;
    out.sync_threshold = std::strtoull(text, &rest, 0);
    const std::string unit(rest);
    if (unit.empty() || unit == "blocks") {
      out.sync_on_blocks = true;
    } else if (unit == "bytes") {
      out.sync_on_blocks = false;
    } else {
      error = fields[2];
      return false;
    }
  }
  return true;
}

}  // namespace nodara
