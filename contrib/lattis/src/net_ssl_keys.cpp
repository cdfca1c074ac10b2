// Writes a context's key and certificate to files, so that a server keeps the
// certificate it generated (and the fingerprint its clients pinned) across
// restarts.
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "log/escape_for_log.h"
#include "file_io_utils.h"
#include "log/misc_log_ex.h"
#include "net/net_ssl.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "net.ssl"

namespace lattis {
namespace net_utils {

namespace {

constexpr mode_t KEY_FILE_MODE = 0400;          // owner may read, nobody may write
constexpr mode_t CERTIFICATE_FILE_MODE = 0444;  // anyone may read

struct ssl_deleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct file_closer {
  void operator()(std::FILE* file) const {
    if (file) std::fclose(file);
  }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

boost::system::error_code last_system_error() {
  return boost::system::error_code(errno, boost::system::system_category());
}

boost::system::error_code last_ssl_error() {
  return boost::system::error_code(static_cast<int>(ERR_get_error()), boost::asio::error::get_ssl_category());
}

// Opens `path` for writing, truncating it. A new file is created with `mode`
// already in place, so that a private key is never readable by others, not
// even between its creation and the change of its permissions.
file_ptr open_for_writing(const std::string& path, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return nullptr;
  std::FILE* const file = ::fdopen(fd, "wb");
  if (!file) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return file_ptr{file};
}

boost::system::error_code close_file(file_ptr& file) {
  const int closed = std::fclose(file.release());
  return closed == 0 ? boost::system::error_code{} : last_system_error();
}

}  // namespace

boost::system::error_code store_ssl_keys(boost::asio::ssl::context& ssl, const std::string& base_path) {
  SSL_CTX* const ctx = ssl.native_handle();
  if (!ctx) {
    MCERROR("net.ssl.state", "Context is null");
    return boost::asio::error::invalid_argument;
  }
  if (base_path.empty()) {
    MCERROR("net.ssl.state", "Need filename");
    return boost::asio::error::invalid_argument;
  }
  // A connection object is the way to reach what the context holds.
  const std::unique_ptr<SSL, ssl_deleter> connection{SSL_new(ctx)};
  if (!connection) return boost::asio::error::invalid_argument;
  EVP_PKEY* const pkey = SSL_get_privatekey(connection.get());
  X509* const cert = SSL_get_certificate(connection.get());
  if (!pkey || !cert) return boost::asio::error::invalid_argument;

  const std::string key_path = base_path + ".key";
  file_ptr key_file = open_for_writing(key_path, KEY_FILE_MODE);
  if (!key_file) {
    const boost::system::error_code error = last_system_error();
    if (file_io::file_exists(key_path))
      MCERROR("net.ssl.state",
              "Permission denied to overwrite SSL private key file: '" << escape_for_log(key_path) << "'");
    else
      MCERROR("net.ssl.state", "Could not open SSL private key file for writing: '" << escape_for_log(key_path) << "'");
    return error;
  }
  // An existing file that could be opened keeps its old permissions until now.
  if (::fchmod(::fileno(key_file.get()), KEY_FILE_MODE) != 0) return last_system_error();
  if (PEM_write_PrivateKey(key_file.get(), pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return last_ssl_error();
  if (const boost::system::error_code error = close_file(key_file)) return error;

  const std::string certificate_path = base_path + ".crt";
  file_ptr certificate_file = open_for_writing(certificate_path, CERTIFICATE_FILE_MODE);
  if (!certificate_file) return last_system_error();
  if (::fchmod(::fileno(certificate_file.get()), CERTIFICATE_FILE_MODE) != 0) return last_system_error();
  if (PEM_write_X509(certificate_file.get(), cert) != 1) return last_ssl_error();
  return close_file(certificate_file);
}

}  // namespace net_utils
}  // namespace lattis
