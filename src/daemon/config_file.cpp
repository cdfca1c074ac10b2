#include "daemon/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/program_options/errors.hpp>
#include <boost/program_options/parsers.hpp>

#include "common/command_line.h"
#include "common/log_escape.h"

namespace daemonize {

namespace {

// What a file that is not a regular one is, in the refusal's words.
const char* file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

[[noreturn]] void refuse_file(const std::string& path, const std::string& reason) {
  throw std::runtime_error("the configuration file " + path + " " + reason);
}

std::string too_large(std::size_t size) {
  return "holds " + std::to_string(size) + " bytes, more than the " + std::to_string(MAX_CONFIG_FILE_SIZE) +
         " a configuration file may hold";
}

// Closes the descriptor on every way out.
struct descriptor {
  int fd;
  ~descriptor() { ::close(fd); }
};

// At most MAX_CONFIG_FILE_SIZE + 1 bytes: enough to tell that a file grown
// since its size was judged is too large.
std::string read_bounded(const std::string& path, int fd) {
  std::string text;
  char buffer[64 * 1024];
  while (text.size() <= MAX_CONFIG_FILE_SIZE) {
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) refuse_file(path, std::string("cannot be read: ") + std::strerror(errno));
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  refuse_file(path, "grows past the " + std::to_string(MAX_CONFIG_FILE_SIZE) +
                   " bytes a configuration file may hold while it is read");
}

constexpr char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";

std::string without_byte_order_mark(const std::string& text) {
  const std::size_t mark = sizeof(BYTE_ORDER_MARK) - 1;
  return text.compare(0, mark, BYTE_ORDER_MARK) == 0 ? text.substr(mark) : text;
}

}  // namespace

std::optional<std::string> read_config_text(const std::string& path, bool given, std::ostream& notes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return std::nullopt;
  if (fd < 0 && errno == EACCES && !given) {
    notes << "The configuration file " << tools::escape_for_log(path)
          << " cannot be read: " << std::strerror(EACCES) << "; the node starts without it" << std::endl;
    return std::nullopt;
  }
  if (fd < 0) refuse_file(path, std::string("cannot be opened: ") + std::strerror(errno));
  const descriptor opened{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0) refuse_file(path, std::string("cannot be judged: ") + std::strerror(errno));
  if (!S_ISREG(status.st_mode))
    refuse_file(path, std::string("is ") + file_kind(status.st_mode) + ", not a regular file");
  if (static_cast<std::uintmax_t>(status.st_size) > MAX_CONFIG_FILE_SIZE)
    refuse_file(path, too_large(static_cast<std::size_t>(status.st_size)));
  return read_bounded(path, fd);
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
