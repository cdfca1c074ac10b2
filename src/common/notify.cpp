/*
 * Splits the operator's text into words once, at construction; each event then fills in the tags
 * on its own copy and hands that to spawn.
 */
#include "common/notify.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/algorithm/string/split.hpp>
#include <cstdarg>
#include <stdexcept>

#include "common/spawn.h"
#include "file_io_utils.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "notify"

namespace tools {

Notify::Notify(const char* spec) {
  if (!spec) {
    MERROR("Null spec");
    throw std::runtime_error("Null spec");
  }
  const std::string text(spec);
  // A run of blanks separates once. Even an empty text yields one (empty) word, so front() below
  // is valid.
  boost::split(arguments, text, boost::is_any_of(" \t"), boost::token_compress_on);
  if (text.find_first_of("'\"\\") != std::string::npos)
    MWARNING("A notification spec contains a quote or backslash: note that these are handled verbatim, "
             "which may not be the intent");
  program_path = arguments.front();
  if (!lattis::file_io::file_exists(program_path)) {
    MERROR("File not found: " << program_path);
    throw std::runtime_error("File not found: " + program_path);
  }
}

int Notify::notify(const char* tag, const char* value, ...) const {
  std::vector<std::string> args = arguments;

  auto substitute = [&args](const char* t, const char* v) {
    if (!*t) return;
    // Splitting came first, so a value with blanks stays one argument. Later pairs also see
    // inserted text: "%s" given "a%h", then "%h" given "7", ends as "a7".
    for (std::string& arg : args) boost::replace_all(arg, t, v);
  };
  if (tag) {
    substitute(tag, value);
    va_list ap;
    va_start(ap, value);
    // Every variadic argument must be a const char*, and the closing null must stand in a tag's
    // place.
    while (const char* next_tag = va_arg(ap, const char*)) {
      const char* next_value = va_arg(ap, const char*);
      substitute(next_tag, next_value);
    }
    va_end(ap);
  }

  return spawn(program_path.c_str(), args, false);
}

}  // namespace tools
