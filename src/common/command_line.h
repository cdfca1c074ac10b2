// Options of every subsystem: each option is declared once as a constant
// descriptor with static lifetime, registered into a Boost.Program_options
// description with add_arg, and read back after parsing with get_arg.
//
// An option whose default depends on the network (mainnet, testnet, stagenet,
// regtest) is a dependent descriptor: its chooser gets the network flags,
// whether the user left the option at its default, and the value, and returns
// the network's own default or the user's value.
//
// A whole-number option takes decimal digits after an optional sign, within
// its descriptor's range (the type's own unless narrowed), and nothing else:
// the options library alone would wrap "-1" into the largest unsigned value,
// and a narrowed range keeps a count from being cut to its low bits where it
// is used. Its refusal, and that of a setting whose words are judged after
// parsing, reads as the library's own refusal of a word that is no boolean.
#pragma once

#include <array>
#include <boost/lexical_cast.hpp>
#include <boost/program_options/errors.hpp>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <boost/program_options/variables_map.hpp>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace command_line {

// True for y, Y, "yes" in any case, and the translation of "yes" (context "command_line").
bool is_yes(const std::string& str);
// True for n, N, "no" in any case, and the translation of "no" (context "command_line").
bool is_no(const std::string& str);

// "the argument ('<value>') for option '<option>' is invalid. Valid choices
// are <choices>". Thrown while options are read, the options library names
// the option as it was written ("--out-peers", or "out-peers" in the
// configuration file); thrown after, `option` names it ("--" before it).
// The value is quoted escaped and bounded (escape_for_log), "%" escaped too.
class invalid_value : public boost::program_options::error_with_option_name {
 public:
  invalid_value(const std::string& value, const std::string& choices, const std::string& option = "");
};

// Escapes and bounds, as the log bounds outside bytes, every text the option
// library's refusal quotes (the option's name as written, the value, the line
// of the configuration file): a refusal of a value of a megabyte, or of bytes
// that are no UTF-8, then shows the option's name and a few hundred bytes the
// log can carry. A "%" is escaped too: a quoted "%value%" would be replaced by
// itself without end. An invalid_value is left as it is: it was bounded when
// made.
void bound_quoted_texts(boost::program_options::error_with_option_name& e);

template <typename T>
constexpr bool is_whole_number = std::numeric_limits<T>::is_integer && !std::is_same<T, bool>::value;

// The values a whole-number option takes, both ends included.
template <typename T>
struct number_range {
  T least = std::numeric_limits<T>::lowest();
  T greatest = std::numeric_limits<T>::max();
};

struct no_range {};

template <typename T>
using range_of = std::conditional_t<is_whole_number<T>, number_range<T>, no_range>;

template <typename T, bool required = false, bool dependent = false, int NUM_DEPS = 1>
struct arg_descriptor;

template <typename T>
struct arg_descriptor<T, false> {
  typedef T value_type;

  const char* name;
  const char* description;
  T default_value;
  bool no_default = false;  // register no default at all
  range_of<T> range = {};   // a whole number's values; the type's own unless given
};

template <typename T>
struct arg_descriptor<T, true> {
  static_assert(!std::is_same<T, bool>::value, "Boolean switch can't be required");
  typedef T value_type;

  const char* name;
  const char* description;
};

template <typename T, int NUM_DEPS>
struct arg_descriptor<T, false, true, NUM_DEPS> {
  typedef T value_type;

  const char* name;
  const char* description;
  T default_value;  // handed to the chooser
  std::array<const arg_descriptor<bool, false>*, NUM_DEPS> dependencies;  // the flags, in order
  std::function<T(std::array<bool, NUM_DEPS>, bool, T)> choose_default;   // (flags, kept default, value)
  bool no_default = false;
};

namespace detail {
// False (after logging "Argument already exists: <name>" when report_duplicate is
// set) when the description already has an option of that name.
bool is_new_option(const boost::program_options::options_description& description, const char* name,
                   bool report_duplicate);

template <typename T>
std::string default_text(const T& value) {
  return boost::lexical_cast<std::string>(value);
}
inline std::string default_text(const std::string& value) { return value; }

// The number the text writes, when it is decimal digits after an optional
// sign ("-" only where the range holds negative numbers) and lies in the
// range. Nothing else: no blanks, no base prefix, no wrap-around.
template <typename T>
bool read_whole_number(const std::string& text, const number_range<T>& range, T& out) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::size_t first = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (first == text.size()) return false;
  if constexpr (std::numeric_limits<T>::is_signed) {
    if (negative && !(range.least < 0)) return false;
  } else {
    if (negative) return false;
  }
  T value = 0;
  for (std::size_t i = first; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    const T digit = static_cast<T>(text[i] - '0');
    if constexpr (std::numeric_limits<T>::is_signed) {
      if (negative) {
        if (value < (std::numeric_limits<T>::lowest() + digit) / 10) return false;
        value = static_cast<T>(value * 10 - digit);
        continue;
      }
    }
    if (value > (std::numeric_limits<T>::max() - digit) / 10) return false;
    value = static_cast<T>(value * 10 + digit);
  }
  if (value < range.least || range.greatest < value) return false;
  out = value;
  return true;
}

template <typename T>
std::string range_text(const number_range<T>& range) {
  return "the whole numbers from " + default_text(range.least) + " to " + default_text(range.greatest);
}

// The options library's value of T, read by read_whole_number.
template <typename T>
class whole_number_value final : public boost::program_options::typed_value<T, char> {
 public:
  explicit whole_number_value(const number_range<T>& range)
      : boost::program_options::typed_value<T, char>(nullptr), m_range(range) {}

  void xparse(boost::any& store, const std::vector<std::string>& tokens) const override {
    const std::string& text = boost::program_options::validators::get_single_string(tokens);
    T value{};
    if (!read_whole_number(text, m_range, value)) throw invalid_value(text, range_text(m_range));
    store = value;
  }

 private:
  number_range<T> m_range;
};

template <typename T>
boost::program_options::typed_value<T, char>* value_of(const arg_descriptor<T, false>& arg) {
  if constexpr (is_whole_number<T>)
    return new whole_number_value<T>(arg.range);
  else
    return boost::program_options::value<T>();
}
}  // namespace detail

template <typename T>
boost::program_options::typed_value<T, char>* make_semantic(const arg_descriptor<T, true>&) {
  return boost::program_options::value<T>()->required();
}

template <typename T>
boost::program_options::typed_value<T, char>* make_semantic(const arg_descriptor<T, false>& arg) {
  if (arg.no_default) return detail::value_of(arg);
  // The default's help text is made first, so that a throwing conversion leaks nothing.
  std::string help = detail::default_text(arg.default_value);
  return detail::value_of(arg)->default_value(arg.default_value, help);
}

// A switch: false unless given, true when given; the descriptor's default is not consulted.
inline boost::program_options::typed_value<bool, char>* make_semantic(const arg_descriptor<bool, false>&) {
  return boost::program_options::bool_switch();
}

inline boost::program_options::typed_value<std::vector<std::string>, char>* make_semantic(
    const arg_descriptor<std::vector<std::string>, false>&) {
  return boost::program_options::value<std::vector<std::string>>()->default_value(
      std::vector<std::string>(), "");
}

// The help shows the mainnet default, then each flag's default as
// "<value> if '<flag>'"; the registered default is the one the flags' own
// defaults select.
template <typename T, int NUM_DEPS>
boost::program_options::typed_value<T, char>* make_semantic(const arg_descriptor<T, false, true, NUM_DEPS>& arg) {
  if (arg.no_default) return boost::program_options::value<T>();

  // The defaults are computed before the semantic is made, so that a throwing
  // chooser leaks nothing.
  std::array<bool, NUM_DEPS> flags{};
  std::string help = detail::default_text(arg.choose_default(flags, true, arg.default_value));
  for (int i = 0; i < NUM_DEPS; ++i) {
    std::array<bool, NUM_DEPS> only_this{};
    only_this[i] = true;
    help += ", " + detail::default_text(arg.choose_default(only_this, true, arg.default_value)) + " if '" +
            arg.dependencies[i]->name + "'";
  }
  for (int i = 0; i < NUM_DEPS; ++i) flags[i] = arg.dependencies[i]->default_value;
  T value = arg.choose_default(flags, true, arg.default_value);
  return boost::program_options::value<T>()->default_value(std::move(value), help);
}

// Registers the option unless the description already has one of that name
// (the first registration stays).
template <typename T, bool required, bool dependent, int NUM_DEPS>
void add_arg(boost::program_options::options_description& description,
             const arg_descriptor<T, required, dependent, NUM_DEPS>& arg, bool report_duplicate = true) {
  if (!detail::is_new_option(description, arg.name, report_duplicate)) return;
  description.add_options()(arg.name, make_semantic(arg), arg.description);
}

// True when the map holds a value for the option, given or defaulted.
template <typename T, bool required, bool dependent, int NUM_DEPS>
bool has_arg(const boost::program_options::variables_map& vm,
             const arg_descriptor<T, required, dependent, NUM_DEPS>& arg) {
  return !vm[arg.name].empty();
}

// True when the option's value is its registered default (the user did not give it).
template <typename T, bool required, bool dependent, int NUM_DEPS>
bool is_arg_defaulted(const boost::program_options::variables_map& vm,
                      const arg_descriptor<T, required, dependent, NUM_DEPS>& arg) {
  const auto& value = vm[arg.name];
  return !value.empty() && value.defaulted();
}

// The option's value; throws boost::bad_any_cast when the map holds none or one of
// another type.
template <typename T, bool required>
T get_arg(const boost::program_options::variables_map& vm, const arg_descriptor<T, required, false, 1>& arg) {
  return vm[arg.name].template as<T>();
}

// The chooser's answer for the flags given, whether the option kept its default,
// and its value.
template <typename T, int NUM_DEPS>
T get_arg(const boost::program_options::variables_map& vm, const arg_descriptor<T, false, true, NUM_DEPS>& arg) {
  std::array<bool, NUM_DEPS> flags;
  for (int i = 0; i < NUM_DEPS; ++i) flags[i] = get_arg(vm, *arg.dependencies[i]);
  return arg.choose_default(flags, is_arg_defaulted(vm, arg), vm[arg.name].template as<T>());
}

}  // namespace command_line
