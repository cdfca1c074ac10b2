#include "daemon/setting_checks.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "blockchain_db/blockchain_db.h"
#include "common/command_line.h"
#include "common/log_escape.h"
#include "crypto/curve_backend.h"
#include "daemon/daemon_options.h"
#include "file_io_utils.h"
#include "log/log_writer.h"
#include "log/misc_log_ex.h"
#include "nodara_core/core_options.h"
#include "nodara_core/core_updates.h"
#include "nodara_core/db_sync_mode_option.h"

namespace daemonize {

namespace {

constexpr const char LOG_LEVEL_CHOICES[] =
    "a level from 0 to 4, category:LEVEL pairs separated by commas, or a level followed by a comma and such pairs";
constexpr const char DB_SYNC_MODE_CHOICES[] =
    "[safe|fast|fastest]:[sync|async]:[<nblocks_per_sync>[blocks]|<nbytes_per_sync>[bytes]]";
constexpr const char CHECK_UPDATES_CHOICES[] = "disabled, notify, download and update";
constexpr const char CURVE_BACKEND_CHOICES[] = "portable, avx2 and ifma";
constexpr const char FOLDER_CHOICES[] = "the path of a folder";
constexpr const char FILE_CHOICES[] = "the path of a file";
constexpr const char SNAPSHOT_RULE_CHOICES[] = "1 (checked) and 0 (not checked)";
constexpr const char LOG_FILE_NOUN[] = "log file";

// The options whose value names a file or a folder. An empty value names
// the current folder (the root folder under a service manager), or, joined
// to the data folder, the data folder itself: a file made there takes the
// place of the folder for every later start.
struct path_option {
  const char* name;
  const char* choices;
};
constexpr path_option PATH_OPTIONS[] = {
    {"config-file", FILE_CHOICES},         {"data-dir", FOLDER_CHOICES},
    {"log-file", FILE_CHOICES},            {"pidfile", FILE_CHOICES},
    {"extra-messages-file", FILE_CHOICES}, {"ban-list", FILE_CHOICES},
    {"rpc-ssl-private-key", FILE_CHOICES}, {"rpc-ssl-certificate", FILE_CHOICES},
    {"rpc-ssl-ca-certificates", FILE_CHOICES},
};

// Nothing but white space: no path any operator means.
bool blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

bool db_sync_mode_parses(const std::string& text) {
  nodara::db_sync_settings settings{};
  std::string field;
  return nodara::parse_db_sync_mode(text, true, settings, field);
}

bool check_updates_word(const std::string& word) {
  nodara::update_checker::mode mode{};
  return nodara::update_checker::mode_from_option(word, true, mode);
}

// The refusal of a variable, worded as the options' refusals are.
std::runtime_error invalid_variable(const char* variable, const std::string& value, const char* choices) {
  return std::runtime_error("the value ('" + value + "') of the environment variable '" + variable +
                            "' is invalid. Valid choices are " + choices);
}

// An empty text installs no rule at all: nothing would be logged after the
// start, errors included, which no operator asks for at start-up (the RPC
// call that sets the rules of a running node may still clear them).
bool start_up_rules_log(const char* rules) { return *rules != '\0' && mlog_log_installs_rules(rules); }

void check_log_rules_variable() {
  const char* rules = std::getenv(MLOG_RULES_VARIABLE);
  if (rules == nullptr || start_up_rules_log(rules)) return;
  // What the variable installed may let no line through: the default rules
  // carry the refusal.
  mlog_set_log_level(0);
  throw invalid_variable(MLOG_RULES_VARIABLE, rules, LOG_LEVEL_CHOICES);
}

// The backends this processor has, as a choice list: "portable", "portable and
// avx2" or "portable, avx2 and ifma".
std::string available_curve_backends() {
  std::vector<std::string> names;
  for (const crypto::curve_backend b : {crypto::curve_backend::portable, crypto::curve_backend::avx2,
                                        crypto::curve_backend::ifma})
    if (crypto::curve_backend_available(b)) names.push_back(crypto::curve_backend_name(b));
  std::string list = names.front();
  for (std::size_t i = 1; i < names.size(); ++i) list += (i + 1 == names.size() ? " and " : ", ") + names[i];
  return list;
}

}  // namespace

void check_setting_words(const boost::program_options::variables_map& vm) {
  check_log_rules_variable();
  const std::string log_level = command_line::get_arg(vm, daemon_args::arg_log_level);
  const bool empty_level = daemon_args::given(vm, daemon_args::arg_log_level.name) && log_level.empty();
  if (empty_level || !mlog_log_pairs_parse(log_level.c_str()))
    throw command_line::invalid_value(log_level, LOG_LEVEL_CHOICES, daemon_args::arg_log_level.name);
  const std::string sync_mode = command_line::get_arg(vm, nodara::arg_db_sync_mode);
  if (!db_sync_mode_parses(sync_mode))
    throw command_line::invalid_value(sync_mode, DB_SYNC_MODE_CHOICES, nodara::arg_db_sync_mode.name);
  const std::string updates = command_line::get_arg(vm, nodara::arg_check_updates);
  if (!check_updates_word(updates))
    throw command_line::invalid_value(updates, CHECK_UPDATES_CHOICES, nodara::arg_check_updates.name);
}

void check_path_settings(const boost::program_options::variables_map& vm) {
  // The options' own values: the data folder's before the network's folder
  // is appended to it.
  for (const path_option& option : PATH_OPTIONS) {
    if (!daemon_args::given(vm, option.name)) continue;
    const std::string& value = vm[option.name].as<std::string>();
    if (blank(value)) throw command_line::invalid_value(value, option.choices, option.name);
  }
}

void check_settings_needing_others(const boost::program_options::variables_map& vm) {
  if (daemon_args::given(vm, daemon_args::arg_pidfile.name) && !command_line::get_arg(vm, daemon_args::arg_detach))
    throw std::runtime_error(std::string("the option '--") + daemon_args::arg_pidfile.name + "' requires '--" +
                             daemon_args::arg_detach.name + "': only a detached node writes a PID file");
}

bool snapshot_rule_check_asked() {
  const char* value = std::getenv(SNAPSHOT_RULE_VARIABLE);
  if (value == nullptr || std::strcmp(value, "0") == 0) return false;
  if (std::strcmp(value, "1") == 0) return true;
  throw invalid_variable(SNAPSHOT_RULE_VARIABLE, value, SNAPSHOT_RULE_CHOICES);
}

void check_curve_backend_setting() {
  const char* value = std::getenv(crypto::CURVE_BACKEND_VARIABLE);
  switch (crypto::judged_curve_backend_setting()) {
    case crypto::curve_backend_setting::no_such_backend:
      throw invalid_variable(crypto::CURVE_BACKEND_VARIABLE, value, CURVE_BACKEND_CHOICES);
    case crypto::curve_backend_setting::lacking:
      throw std::runtime_error("the value ('" + std::string(value) + "') of the environment variable '" +
                               crypto::CURVE_BACKEND_VARIABLE +
                               "' names a curve backend this processor lacks. Valid choices here are " +
                               available_curve_backends());
    case crypto::curve_backend_setting::taken:
      MGINFO("Curve backend: " << crypto::curve_backend_name(crypto::active_curve_backend()) << " ("
                               << crypto::CURVE_BACKEND_VARIABLE << "=" << value << ")");
      return;
    case crypto::curve_backend_setting::not_set:
      break;
  }
  MGINFO("Curve backend: " << crypto::curve_backend_name(crypto::active_curve_backend())
                           << " (the widest this processor has)");
}

std::string log_file_refusal(const std::string& path) {
  const auto refusal = [&path](const std::string& why) {
    return lattis::file_io::file_refusal(LOG_FILE_NOUN, path, daemon_args::arg_log_file.name, why);
  };
  const boost::filesystem::path folder = boost::filesystem::path(path).parent_path();
  boost::system::error_code ec;
  if (!folder.empty() && !boost::filesystem::is_directory(folder, ec)) {
    boost::filesystem::create_directories(folder, ec);
    if (ec) return refusal("cannot be made in " + tools::escape_for_log(folder.string()) + ": " + ec.message());
  }
  // Appending keeps what an earlier run wrote.
  const lattis::file_io::judged_file file(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (file.judged() == lattis::file_io::judged_file::verdict::regular) return {};
  return refusal(file.why_not());
}

void check_log_written(const std::string& path) {
  const int error = lattis::log::file_write_error();
  if (error == 0) return;
  throw std::runtime_error(lattis::file_io::file_refusal(LOG_FILE_NOUN, path, daemon_args::arg_log_file.name,
                                                         std::string("cannot be written: ") + std::strerror(error)));
}

}  // namespace daemonize
