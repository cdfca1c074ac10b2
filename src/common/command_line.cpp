#include "common/command_line.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/program_options/cmdline.hpp>
#include <map>

#include "common/i18n.h"
#include "common/log_escape.h"
#include "log/misc_log_ex.h"

// The default category, named here: a file compiled before this one in a
// batch takes back the one the logging header sets.
#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "default"

namespace command_line {
namespace {

// A text the option library's refusal quotes, escaped and bounded as the log
// bounds outside bytes, with its "%" escaped too: the library replaces each
// %placeholder% of its template until none is left, so a value that holds
// its own placeholder ("%value%") would be replaced without end.
std::string quoted_in_refusal(const std::string& text) {
  std::string quoted;
  for (const char c : tools::escape_for_log(text)) {
    if (c == '%')
      quoted += "\\x25";
    else
      quoted += c;
  }
  return quoted;
}

// Both texts compared character by character after upper-casing under the global locale.
bool equals_ignoring_case(const std::string& a, const char* b) { return boost::algorithm::iequals(a, b); }

bool is_answer(const std::string& str, char letter, const char* word) {
  if (str.size() == 1 && (str[0] == letter || str[0] == letter - 'a' + 'A')) return true;
  if (equals_ignoring_case(str, word)) return true;
  return equals_ignoring_case(str, i18n_translate(word, "command_line"));
}

}  // namespace

bool is_yes(const std::string& str) { return is_answer(str, 'y', "yes"); }

bool is_no(const std::string& str) { return is_answer(str, 'n', "no"); }

invalid_value::invalid_value(const std::string& value, const std::string& choices, const std::string& option)
    : error_with_option_name("the argument ('%value%') for option '%canonical_option%' is invalid. Valid choices are " +
                                 choices,
                             option, "", option.empty() ? 0 : boost::program_options::command_line_style::allow_long) {
  set_substitute("value", quoted_in_refusal(value));
  // The option library drops the quotes of an empty value ("the argument
  // for option"); an empty text is what was refused, so it is shown.
  set_substitute_default("value", "argument ('%value%')", "argument ('')");
}

namespace {

// The option library keeps the texts its refusals quote in a protected map
// and offers no way to read them back: a member pointer named through a class
// of ours reaches it (never made, only named).
struct quoted_texts : boost::program_options::error_with_option_name {
  static std::map<std::string, std::string>& of(boost::program_options::error_with_option_name& e) {
    return e.*(&quoted_texts::m_substitutions);
  }
};

}  // namespace

void bound_quoted_texts(boost::program_options::error_with_option_name& e) {
  if (dynamic_cast<const invalid_value*>(&e) != nullptr) return;
  for (auto& quoted : quoted_texts::of(e)) quoted.second = quoted_in_refusal(quoted.second);
}

namespace detail {
bool is_new_option(const boost::program_options::options_description& description, const char* name,
                   bool report_duplicate) {
  if (description.find_nothrow(name, false) == nullptr) return true;
  if (report_duplicate) MERROR("Argument already exists: " << name);
  return false;
}
}  // namespace detail

}  // namespace command_line
