#include "common/util.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unbound.h>
#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "common/log_escape.h"
#include "net/http_url.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "util"

namespace tools {
namespace {

std::function<void()>& path_probe() {
  static std::function<void()> probe;
  return probe;
}

std::string& sysfs_root() {
  static std::string root;
  return root;
}

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "0" or "1" from a sysfs attribute; empty when it is missing or says anything else.
std::optional<bool> read_rotational(const std::string& attribute) {
  std::ifstream in(attribute);
  char c = 0;
  if (!(in >> c)) return std::nullopt;
  if (c == '0') return false;
  if (c == '1') return true;
  return std::nullopt;
}

}  // namespace

void set_path_probe_for_test(std::function<void()> probe) { path_probe() = std::move(probe); }

void set_sysfs_root_for_test(const std::string& root) { sysfs_root() = root; }

void reset_locale_if_unusable() {
  try {
    if (path_probe()) {
      path_probe()();
    } else {
      boost::filesystem::path p("test");
      p /= "test";
    }
  } catch (...) {
    setenv("LC_ALL", "C", 1);
    setenv("LANG", "C", 1);
  }
}

bool unbound_built_with_threads() {
  ub_ctx* ctx = ub_ctx_create();
  if (!ctx) return false;
  // Adding a zone finalises the context; a library with threads then refuses to
  // change its threading mode, while one without accepts the request as a no-op.
  std::string zone = "kavrel", type = "unbound";
  ub_ctx_zone_add(ctx, zone.c_str(), type.c_str());
  const bool with_threads = ub_ctx_async(ctx, 1) != 0;
  ub_ctx_delete(ctx);
  MINFO("libunbound was built " << (with_threads ? "with" : "without") << " threads");
  return with_threads;
}

bool on_startup() {
  mlog_configure("", true, 104850000, 50);
  reset_locale_if_unusable();
  OPENSSL_init_ssl(0, nullptr);
  if (!unbound_built_with_threads())
    MCLOG_RED(el::Level::Warning, "global", "libunbound was not built with threads enabled - crashes may occur");
  return true;
}

std::string os_version_text() {
  utsname info;
  if (uname(&info) < 0) return "*nix: failed to get os version";
  return std::string(info.sysname) + " " + info.version + " " + info.release;
}

std::string get_default_data_dir() {
  const char* home = std::getenv("HOME");
  std::string dir = (home && *home) ? home : "/";
  return dir + "/." + "quessel";
}

bool create_directories_if_necessary(const std::string& path) {
  namespace fs = boost::filesystem;
  boost::system::error_code ec;
  if (fs::is_directory(fs::status(path, ec))) return true;
  fs::create_directories(path, ec);
  if (ec) {
    MDEBUG("Can't create directory: " << path << ", err: " << ec.message());
    return false;
  }
  MDEBUG("Created directory: " << path);
  return true;
}

std::error_code rename_file(const std::string& source, const std::string& target) {
  const int r = std::rename(source.c_str(), target.c_str());
  return std::error_code(r == 0 ? 0 : errno, std::system_category());
}

std::error_code find_path_error(const std::string& path) {
  struct stat st;
  return std::error_code(stat(path.c_str(), &st) == 0 ? 0 : errno, std::system_category());
}

// Linux: the block device of the path's file system names its queue in sysfs; a
// partition's queue is its whole disk's, one level up.
std::optional<bool> is_rotating_disk(const char* path) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return std::nullopt;
  const std::string root = sysfs_root().empty() ? "/sys" : sysfs_root();
  const std::string device = root + "/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                             std::to_string(minor(st.st_dev));
  if (auto answer = read_rotational(device + "/queue/rotational")) return answer;
  return read_rotational(device + "/../queue/rotational");
}

void restrict_new_file_modes(bool strict) { umask(strict ? 077 : 0); }

void close_descriptors_from(int fd) { closefrom(fd); }

bool is_local_address(const std::string& address) {
  // The address may come from an RPC client: it reaches the log escaped and bounded.
  const std::string shown = escape_for_log(address);
  lattis::net_utils::http::url_content url;
  if (!lattis::net_utils::parse_url(address, url) || url.host.empty()) {
    MWARNING("Failed to determine whether address '" << shown << "' is local, assuming not");
    return false;
  }
  if (url.host == "localhost" || ends_with(url.host, ".localhost")) {
    MDEBUG("Address '" << shown << "' is local");
    return true;
  }
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(url.host, ec);
  if (ec) {
    MDEBUG("Failed to parse '" << shown << "' as IP address: " << ec.message() << ". Considering it not local");
    return false;
  }
  if (ip.is_loopback()) {
    MDEBUG("Address '" << shown << "' is local");
    return true;
  }
  MDEBUG("Address '" << shown << "' is not local");
  return false;
}

bool is_onion_or_i2p_host(const std::string& host) { return ends_with(host, ".onion") || ends_with(host, ".i2p"); }

std::function<void(int)>& signal_callback() {
  static std::function<void(int)> callback;
  return callback;
}

}  // namespace tools
