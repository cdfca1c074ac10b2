// Options of every subsystem: each option is declared once as a constant
// descriptor with static lifetime, registered into a Boost.Program_options
// description with add_arg, and read back after parsing with get_arg.
//
// An option whose default depends on the network (mainnet, testnet, stagenet,
// regtest) is a dependent descriptor: its chooser gets the network flags,
// whether the user left the option at its default, and the value, and returns
// the network's own default or the user's value.
#pragma once

#include <array>
#include <boost/lexical_cast.hpp>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <boost/program_options/variables_map.hpp>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace command_line {

// True for y, Y, "yes" in any case, and the translation of "yes" (context "command_line").
bool is_yes(const std::string& str);
// True for n, N, "no" in any case, and the translation of "no" (context "command_line").
bool is_no(const std::string& str);

template <typename T, bool required = false, bool dependent = false, int NUM_DEPS = 1>
struct arg_descriptor;

template <typename T>
struct arg_descriptor<T, false> {
  typedef T value_type;

  const char* name;
  const char* description;
  T default_value;
  bool no_default = false;  // register no default at all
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
}  // namespace detail

template <typename T>
boost::program_options::typed_value<T, char>* make_semantic(const arg_descriptor<T, true>&) {
  return boost::program_options::value<T>()->required();
}

template <typename T>
boost::program_options::typed_value<T, char>* make_semantic(const arg_descriptor<T, false>& arg) {
  if (arg.no_default) return boost::program_options::value<T>();
  // The default's help text is made first, so that a throwing conversion leaks nothing.
  std::string help = detail::default_text(arg.default_value);
  return boost::program_options::value<T>()->default_value(arg.default_value, help);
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
