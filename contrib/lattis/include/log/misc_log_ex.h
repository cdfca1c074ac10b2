// Log statements: every statement names a level and a dotted category. The gate
// (el::base::levelAllowed) decides before anything is formatted; a refused
// statement costs one atomic load.
//
//   MCINFO("net.p2p", "peer " << addr << " connected");
//   MERROR("disk full");            // category KAVREL_DEFAULT_LOG_CATEGORY of the file
//
// A file that uses the short forms defines its category first:
//   #undef KAVREL_DEFAULT_LOG_CATEGORY
//   #define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"
#pragma once

#include <cstdarg>
#include <cstddef>
#include <sstream>
#include <string>

#include <easylogging++.h>

#include "log/log_gate.h"
#include "log/log_writer.h"

#ifndef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "default"
#endif

#define MCLOG_TYPE(level, cat, color, type, x)                                                  \
  do {                                                                                          \
    if (::el::base::levelAllowed(level, cat)) {                                                 \
      std::ostringstream kavrel_log_stream_;                                                    \
      kavrel_log_stream_ << x;                                                                  \
      ::lattis::log::write(level, cat, color, type, __FILE__, __LINE__, __func__,               \
                           kavrel_log_stream_.str());                                           \
    }                                                                                           \
  } while (0)

#define MCLOG(level, cat, color, x) MCLOG_TYPE(level, cat, color, ::lattis::log::dispatch_normal, x)
#define MCLOG_FILE(level, cat, x) \
  MCLOG_TYPE(level, cat, ::el::Color::Default, ::lattis::log::dispatch_file_only, x)

#define MCFATAL(cat, x) MCLOG(::el::Level::Fatal, cat, ::el::Color::Default, x)
#define MCERROR(cat, x) MCLOG(::el::Level::Error, cat, ::el::Color::Default, x)
#define MCWARNING(cat, x) MCLOG(::el::Level::Warning, cat, ::el::Color::Default, x)
#define MCINFO(cat, x) MCLOG(::el::Level::Info, cat, ::el::Color::Default, x)
#define MCDEBUG(cat, x) MCLOG(::el::Level::Debug, cat, ::el::Color::Default, x)
#define MCTRACE(cat, x) MCLOG(::el::Level::Trace, cat, ::el::Color::Default, x)

#define MCLOG_COLOR(level, cat, color, x) MCLOG(level, cat, color, x)
#define MCLOG_RED(level, cat, x) MCLOG(level, cat, ::el::Color::Red, x)
#define MCLOG_GREEN(level, cat, x) MCLOG(level, cat, ::el::Color::Green, x)
#define MCLOG_YELLOW(level, cat, x) MCLOG(level, cat, ::el::Color::Yellow, x)
#define MCLOG_BLUE(level, cat, x) MCLOG(level, cat, ::el::Color::Blue, x)
#define MCLOG_MAGENTA(level, cat, x) MCLOG(level, cat, ::el::Color::Magenta, x)
#define MCLOG_CYAN(level, cat, x) MCLOG(level, cat, ::el::Color::Cyan, x)

#define MFATAL(x) MCFATAL(KAVREL_DEFAULT_LOG_CATEGORY, x)
#define MERROR(x) MCERROR(KAVREL_DEFAULT_LOG_CATEGORY, x)
#define MWARNING(x) MCWARNING(KAVREL_DEFAULT_LOG_CATEGORY, x)
#define MINFO(x) MCINFO(KAVREL_DEFAULT_LOG_CATEGORY, x)
#define MDEBUG(x) MCDEBUG(KAVREL_DEFAULT_LOG_CATEGORY, x)
#define MTRACE(x) MCTRACE(KAVREL_DEFAULT_LOG_CATEGORY, x)
#define MGINFO(x) MCINFO("global", x)

// Log configuration (see mlog.cpp).
// The environment variables read at each configuration: a rule text that
// replaces the default rules, and a line format that replaces the default one.
constexpr const char MLOG_RULES_VARIABLE[] = "KAVREL_LOGS";
constexpr const char MLOG_FORMAT_VARIABLE[] = "KAVREL_LOG_FORMAT";
void mlog_configure(const std::string& filename_base, bool console,
                    std::size_t max_log_file_size = 104850000, std::size_t max_log_files = 50);
void mlog_set_log(const char* log);
// False when mlog_set_log(log) would install rules the parser drops some of
// (a pair without a category or without a level name at its end): the text
// of a mistyped level, which would silence the whole log. A number outside
// the presets passes: mlog_set_log refuses it with a message of its own.
bool mlog_log_pairs_parse(const char* log);
// True when mlog_set_log(log) installs the text's rules, every pair of them.
// Unlike mlog_log_pairs_parse, a number outside the presets fails: it
// installs nothing, and a log configured for the first time then has no rule
// at all (not even one that would carry the message about the number).
bool mlog_log_installs_rules(const char* log);
void mlog_set_categories(const char* categories);
std::string mlog_get_categories();
void mlog_set_log_level(int level);
std::string mlog_get_default_log_path(const char* default_filename);

// printf-style entry points for code without the stream interface.
bool mlog(el::Level level, const char* category, const char* format, va_list ap) noexcept;
bool mlog_error(const char* category, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool mlog_warning(const char* category, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool mlog_info(const char* category, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool mlog_debug(const char* category, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool mlog_trace(const char* category, const char* format, ...) __attribute__((format(printf, 2, 3)));
