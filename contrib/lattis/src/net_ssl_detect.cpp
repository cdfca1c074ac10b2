// Tells a TLS client from a plain one by the first bytes it sends, for servers
// that take both on one port.
#include <sstream>

#include "log/misc_log_ex.h"
#include "net/net_ssl.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "net.ssl"

namespace lattis {
namespace net_utils {

namespace {

// Record header (type, version major and minor, 16-bit length) and the first
// four bytes of the handshake message (type, 24-bit length).
constexpr std::size_t DETECTION_BYTES = 9;
constexpr unsigned char RECORD_TYPE_HANDSHAKE = 22;
constexpr unsigned char RECORD_VERSION_MAJOR = 3;
constexpr unsigned char HANDSHAKE_CLIENT_HELLO = 1;
// The handshake header inside the record.
constexpr unsigned HANDSHAKE_HEADER_BYTES = 4;

}  // namespace

bool is_ssl(const unsigned char* data, std::size_t length) {
  if (length < DETECTION_BYTES) return false;
  if (::el::base::levelAllowed(::el::Level::Debug, KAVREL_DEFAULT_LOG_CATEGORY)) {
    std::ostringstream first;
    for (std::size_t i = 0; i < DETECTION_BYTES; ++i) first << (i ? " " : "") << static_cast<unsigned>(data[i]);
    MDEBUG("SSL detection buffer, " << length << " bytes: " << first.str());
  }
  const unsigned record_length = (static_cast<unsigned>(data[3]) << 8) | data[4];
  const unsigned hello_length_low = (static_cast<unsigned>(data[7]) << 8) | data[8];
  // Byte 2 (minor version) varies between clients and is not looked at. A
  // ClientHello split over several records is not recognised.
  return data[0] == RECORD_TYPE_HANDSHAKE && data[1] == RECORD_VERSION_MAJOR &&
         data[5] == HANDSHAKE_CLIENT_HELLO && data[6] == 0 &&
         record_length == hello_length_low + HANDSHAKE_HEADER_BYTES;
}

}  // namespace net_utils
}  // namespace lattis
