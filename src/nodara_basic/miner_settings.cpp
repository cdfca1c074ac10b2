// The built-in miner's settings file, miner_conf.json: a JSON object whose one
// member "current_extra_message_index" names the extra message the next
// template carries.
#include "common/replace_file.h"
#include "file_io_utils.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/miner.h"
#include "storages/portable_storage.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "miner"

namespace nodara {

namespace {
// The settings file is read whole up to this size.
constexpr std::size_t MAX_SETTINGS_FILE_SIZE = 1000000000;
}  // namespace

bool miner::load_settings_file(const std::string& path) {
  const lattis::file_io::file_text read =
      lattis::file_io::read_regular_file(path, MAX_SETTINGS_FILE_SIZE, "a miner settings file");
  if (read.result != lattis::file_io::file_text::outcome::read) {
    MERROR(lattis::file_io::file_refusal("miner settings file", path, nullptr, read.why));
    return false;
  }
  lattis::serialization::portable_storage document;
  if (!document.load_from_json(read.text)) return false;
  miner_config config;
  config.current_extra_message_index = m_extra_message_index;  // a missing member keeps it
  if (!config.load(document)) return false;
  m_extra_message_index = config.current_extra_message_index;
  return true;
}

bool miner::store_settings_file(const std::string& path) const {
  miner_config config;
  config.current_extra_message_index = m_extra_message_index;
  lattis::serialization::portable_storage document;
  std::string text;
  if (!config.store(document) || !document.dump_as_json(text, 0, true)) return false;
  lattis::scoped_lock lock(m_settings_file_lock);
  return tools::replace_file_contents(path, text);
}

}  // namespace nodara
