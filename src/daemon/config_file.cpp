#include "daemon/config_file.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/program_options/errors.hpp>
#include <boost/program_options/parsers.hpp>

#include "common/command_line.h"
#include "common/log_escape.h"
#include "file_io_utils.h"

namespace daemonize {

namespace {

constexpr const char CONFIG_FILE_NOUN[] = "configuration file";

constexpr char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";

std::string without_byte_order_mark(const std::string& text) {
  const std::size_t mark = sizeof(BYTE_ORDER_MARK) - 1;
  return text.compare(0, mark, BYTE_ORDER_MARK) == 0 ? text.substr(mark) : text;
}

}  // namespace

std::optional<std::string> read_config_text(const std::string& path, bool given, std::ostream& notes) {
  lattis::file_io::file_text read =
      lattis::file_io::read_regular_file(path, MAX_CONFIG_FILE_SIZE, "a configuration file");
  if (read.result == lattis::file_io::file_text::outcome::read) return std::move(read.text);
  if (read.result == lattis::file_io::file_text::outcome::missing) return std::nullopt;
  if (read.open_error == EACCES && !given) {
    notes << "The configuration file " << tools::escape_for_log(path)
          << " cannot be read: " << std::strerror(EACCES) << "; the node starts without it" << std::endl;
    return std::nullopt;
  }
  throw std::runtime_error(lattis::file_io::file_refusal(CONFIG_FILE_NOUN, path, nullptr, read.why));
}

bool read_config(const std::string& text, const option_groups& groups, boost::program_options::variables_map& vm,
                 std::ostream& errors) {
  namespace po = boost::program_options;
  std::istringstream in(without_byte_order_mark(text));
  try {
    po::store(po::parse_config_file(in, groups.settings, false), vm);
    return true;
  } catch (const po::unknown_option& e) {
    const std::string name = e.get_option_name();
    if (groups.all.find_nothrow(name, false))
      errors << "Option '" << name << "' is not allowed in the config file, please use it as a command line flag."
             << std::endl;
    else
      errors << "Unrecognized option '" << tools::escape_for_log(name) << "' in config file." << std::endl;
    return false;
  } catch (po::error_with_option_name& e) {
    command_line::bound_quoted_texts(e);
    throw;
  }
}

}  // namespace daemonize
