// The system's mark of what a TCP socket's peer has taken, on a real
// loopback connection: here it counts the bytes the peer acknowledged, which
// the peer's own socket shows as what it holds unread plus what was read
// from it; it stays with a peer that reads nothing and moves as the peer
// reads. Descriptors that are no TCP socket give no mark.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "net/tcp_peer_progress.h"
#include "tcp_test_support.h"

namespace {

using lattis::net_utils::peer_progress_mark;
using namespace std::chrono_literals;
using tcp_test::client_socket;
using tcp_test::wait_for;

// A listening socket on 127.0.0.1 and a port the system picked.
struct listener {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  std::uint16_t port = 0;
  listener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd, 1) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port = ntohs(address.sin_port);
  }
  ~listener() { ::close(fd); }
  listener(const listener&) = delete;
  listener& operator=(const listener&) = delete;
};

// Bytes waiting in `fd`'s receive queue, as the receiving side counts them.
std::uint64_t received_unread(int fd) {
  int bytes = 0;
  return ::ioctl(fd, FIONREAD, &bytes) == 0 && bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0;
}

// Writes without blocking until the socket takes no more; the bytes written.
std::uint64_t write_until_full(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const std::string chunk(65536, 'k');
  std::uint64_t written = 0;
  for (;;) {
    const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n <= 0) return written;
    written += static_cast<std::uint64_t>(n);
  }
}

TEST(TcpPeerProgress, CountsWhatThePeersSocketTookAsThePeerReads) {
  listener server;
  ASSERT_NE(server.port, 0);
  // A small receive buffer: most of what is written waits with the sender.
  client_socket client(server.port, nullptr, true);
  ASSERT_TRUE(client.connected());
  const int accepted = ::accept(server.fd, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  const auto start = peer_progress_mark(accepted);
  ASSERT_TRUE(start.has_value());
  // The peer's socket has taken what it holds unread and what was read from
  // it; loopback acknowledges at once, but not within the write.
  const auto counts = [&](std::uint64_t read) {
    const auto mark = peer_progress_mark(accepted);
    return mark && *mark - *start == received_unread(client.fd()) + read;
  };

  const std::uint64_t written = write_until_full(accepted);
  ASSERT_TRUE(wait_for([&] { return counts(0); }));
  // Unread, the peer's socket holds only part of it; the rest waits here.
  const std::uint64_t held = *peer_progress_mark(accepted) - *start;
  ASSERT_LT(held, written);

  // A read beyond what the peer's socket held makes it take more.
  const std::uint64_t part = held + (written - held) / 2;
  ASSERT_EQ(client.receive(part).size(), part);
  EXPECT_TRUE(wait_for([&] { return counts(part); }));
  EXPECT_GT(*peer_progress_mark(accepted) - *start, held);

  ASSERT_EQ(client.receive(written - part).size(), written - part);
  EXPECT_TRUE(wait_for([&] { return counts(written); }));
  EXPECT_EQ(*peer_progress_mark(accepted) - *start, written);
  ::close(accepted);
}

TEST(TcpPeerProgress, GivesNoMarkForWhatIsNoTcpSocket) {
  int pipe_ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const int datagram = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(datagram, 0);
  const struct {
    const char* name;
    int fd;
  } rows[] = {
      {"no descriptor", -1},
      {"a pipe", pipe_ends[1]},
      {"a datagram socket", datagram},
  };
  for (const auto& row : rows) EXPECT_EQ(peer_progress_mark(row.fd), std::nullopt) << row.name;
  ::close(datagram);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

}  // namespace
