// Log configuration: where the log goes, its format, roll-over, and which
// categories log at which level (presets 0 to 4 or rule texts).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "log/log_rollover.h"
#include "log/misc_log_ex.h"
#include "string_tools.h"

#ifndef KAVREL_SOURCE_ROOT
#error "the build passes the source tree's root as KAVREL_SOURCE_ROOT"
#endif

namespace {

constexpr const char* DEFAULT_LOG_FORMAT = "%datetime{%Y-%M-%d %H:%m:%s.%g}\t%thread\t%level\t%logger\t%loc\t%msg";

// Rule texts of the numeric log levels; later pairs take precedence.
constexpr const char* PRESETS[] = {
    ("*:WARNING,net:FATAL,net.http:FATAL,net.ssl:FATAL,net.p2p:FATAL,net.nd:FATAL,daemon.rpc:FATAL,global:INFO,"
     "verify:FATAL,serialization:FATAL,daemon.rpc.payment:ERROR,stacktrace:INFO,logging:INFO,msgwriter:INFO"),
    "*:INFO,global:INFO,stacktrace:INFO,logging:INFO,msgwriter:INFO,perf.*:DEBUG",
    "*:DEBUG",
    "*:TRACE,*.dump:DEBUG",
    "*:TRACE",
};

const char* preset(long n) { return (n >= 0 && n <= 4) ? PRESETS[n] : ""; }

// What mlog_set_log hands to mlog_set_categories for a text; false for a
// whole number outside the presets, which installs nothing.
bool categories_for_log(const char* log, std::string& categories) {
  if (log == nullptr || *log == '\0') {
    categories.clear();
    return true;
  }
  char* end = nullptr;
  errno = 0;
  const long level = std::strtol(log, &end, 10);
  if (*end != '\0' && *end != ',') {
    categories = log;  // a rule text
  } else if (*end == ',') {
    categories = std::string(preset(level)) + end;
  } else if (errno == 0 && level >= 0 && level <= 4) {
    categories = PRESETS[level];
  } else {
    return false;
  }
  return true;
}

}  // namespace

void mlog_configure(const std::string& filename_base, bool console, std::size_t max_log_file_size,
                    std::size_t max_log_files) {
  el::base::ensureStorage();
  el::Configurations config;
  const char* format = std::getenv(MLOG_FORMAT_VARIABLE);
  // Without a file name there is no file to write: the back end would only
  // complain about the empty name on standard error, once per level.
  if (!filename_base.empty()) config.setGlobally(el::ConfigurationType::Filename, filename_base);
  config.setGlobally(el::ConfigurationType::ToFile, filename_base.empty() ? "false" : "true");
  config.setGlobally(el::ConfigurationType::Format, format ? format : DEFAULT_LOG_FORMAT);
  config.setGlobally(el::ConfigurationType::ToStandardOutput, console ? "true" : "false");
  config.setGlobally(el::ConfigurationType::MaxLogFileSize, std::to_string(max_log_file_size));
  // The back end empties a file already at its size limit when it opens it,
  // without calling the roll-over hook; roll such a file over first so that
  // its lines are kept like those of any other full log file.
  if (!filename_base.empty() && max_log_file_size != 0) {
    boost::system::error_code ec;
    const auto size = boost::filesystem::file_size(filename_base, ec);
    if (!ec && size >= max_log_file_size)
      lattis::log::rollover_hook(filename_base, max_log_files)(filename_base.c_str(), size);
  }
  el::Loggers::setDefaultConfigurations(config, true);

  el::Loggers::addFlag(el::LoggingFlag::HierarchicalLogging);
  el::Loggers::addFlag(el::LoggingFlag::CreateLoggerAutomatically);
  el::Loggers::addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
  el::Loggers::addFlag(el::LoggingFlag::ColoredTerminalOutput);
  el::Loggers::addFlag(el::LoggingFlag::StrictLogFileSizeCheck);
  el::Helpers::installPreRollOutCallback(lattis::log::rollover_hook(filename_base, max_log_files));

  el::loggers::setFilenameCommonPrefix(KAVREL_SOURCE_ROOT);
  const char* logs = std::getenv(MLOG_RULES_VARIABLE);
  mlog_set_log(logs ? logs : PRESETS[0]);
}

void mlog_set_log(const char* log) {
  std::string categories;
  if (categories_for_log(log, categories))
    mlog_set_categories(categories.c_str());
  else
    MCERROR("logging", "Invalid numerical log level: " << log);
}

bool mlog_log_pairs_parse(const char* log) {
  std::string categories;
  if (!categories_for_log(log, categories)) return true;  // mlog_set_log says so itself
  // Removal takes pieces of text away, it adds no pairs.
  if (categories[0] == '-') return true;
  return el::base::everyPairParses(categories.c_str() + (categories[0] == '+' ? 1 : 0));
}

bool mlog_log_installs_rules(const char* log) {
  std::string categories;
  return categories_for_log(log, categories) && mlog_log_pairs_parse(log);
}

void mlog_set_categories(const char* categories) {
  if (categories == nullptr) categories = "";
  std::string rules;
  if (categories[0] == '+') {
    rules = el::loggers::getCategories();
    const char* added = categories + 1;
    if (*added) {
      if (!rules.empty()) rules += ',';
      rules += added;
    }
  } else if (categories[0] == '-') {
    rules = el::loggers::getCategories();
    // Removal is textual: the first occurrence of each piece goes, the commas
    // around it stay.
    const std::string removed = categories + 1;
    std::size_t start = 0;
    while (start <= removed.size()) {
      std::size_t stop = removed.find(',', start);
      if (stop == std::string::npos) stop = removed.size();
      const std::string piece = removed.substr(start, stop - start);
      if (!piece.empty()) {
        const std::size_t at = rules.find(piece);
        if (at != std::string::npos) rules.erase(at, piece.size());
      }
      start = stop + 1;
    }
  } else {
    rules = categories;
  }
  el::loggers::setCategories(rules.c_str(), true);
  // The note goes through the rules just installed, without the ceiling.
  if (el::base::categoryRegistry().priorityAllowed(el::base::levelToPriority(el::Level::Info), "logging"))
    lattis::log::write(el::Level::Info, "logging", el::Color::Default, lattis::log::dispatch_file_only, __FILE__,
                       __LINE__, __func__, "New log categories: " + el::loggers::getCategories());
}

std::string mlog_get_categories() { return el::loggers::getCategories(); }

void mlog_set_log_level(int level) { mlog_set_categories(preset(level)); }

std::string mlog_get_default_log_path(const char* default_filename) {
  std::string name = lattis::string_tools::get_current_module_name();
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  const std::string file = name.empty() ? std::string(default_filename) : name + ".log";
  return (boost::filesystem::path(lattis::string_tools::get_current_module_folder()) / file).string();
}

bool mlog(el::Level level, const char* category, const char* format, va_list ap) noexcept {
  va_list measure;
  va_copy(measure, ap);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) return false;
  char* text = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
  if (text == nullptr) return false;
  if (std::vsnprintf(text, static_cast<std::size_t>(length) + 1, format, ap) < 0) {
    std::free(text);
    return false;
  }
  bool ok = true;
  try {
    if (el::base::levelAllowed(level, category))
      lattis::log::write(level, category, el::Color::Default, lattis::log::dispatch_normal, __FILE__, __LINE__,
                         __func__, std::string(text, static_cast<std::size_t>(length)));
  } catch (...) {
    ok = false;
  }
  std::free(text);
  return ok;
}

#define KAVREL_MLOG_LEVEL(name, level)                        \
  bool name(const char* category, const char* format, ...) { \
    va_list ap;                                              \
    va_start(ap, format);                                    \
    const bool ok = mlog(level, category, format, ap);       \
    va_end(ap);                                              \
    return ok;                                               \
  }
KAVREL_MLOG_LEVEL(mlog_error, el::Level::Error)
KAVREL_MLOG_LEVEL(mlog_warning, el::Level::Warning)
KAVREL_MLOG_LEVEL(mlog_info, el::Level::Info)
KAVREL_MLOG_LEVEL(mlog_debug, el::Level::Debug)
KAVREL_MLOG_LEVEL(mlog_trace, el::Level::Trace)
#undef KAVREL_MLOG_LEVEL
