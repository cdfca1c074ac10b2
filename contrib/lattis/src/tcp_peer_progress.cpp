// Compiled on its own (KAVREL_UNITY_APART): the kernel's TCP header declares
// the same record as the C library's, which the network headers of other
// files bring in.
#include "net/tcp_peer_progress.h"

#include <sys/socket.h>

#include <cstddef>

#if defined(__linux__)
#include <linux/tcp.h>
#include <netinet/in.h>
#else
#include <sys/ioctl.h>
#endif

namespace lattis {
namespace net_utils {

namespace {

bool read_mark(int socket, std::uint64_t& mark) {
#if defined(__linux__)
  // The bytes the peer has acknowledged since the connection began; the
  // kernel's record has held the count since 4.1 and older ones give a
  // shorter record.
  tcp_info info{};
  socklen_t length = sizeof(info);
  if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
  if (length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof(info.tcpi_bytes_acked)) return false;
  mark = info.tcpi_bytes_acked;
  return true;
#elif defined(FIONWRITE)
  // The BSDs count the bytes in the send buffer, where TCP keeps what it
  // sent until the peer acknowledges it.
  int bytes = 0;
  if (::ioctl(socket, FIONWRITE, &bytes) != 0 || bytes < 0) return false;
  mark = static_cast<std::uint64_t>(bytes);
  return true;
#else
  (void)socket;
  (void)mark;
  return false;
#endif
}

}  // namespace

std::optional<std::uint64_t> peer_progress_mark(int socket) {
  std::uint64_t mark = 0;
  if (!read_mark(socket, mark)) return std::nullopt;
  return mark;
}

}  // namespace net_utils
}  // namespace lattis
