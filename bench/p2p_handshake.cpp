// Incoming handshakes per second at a running node whose white list holds
// 300 peers (so every answer carries the full 250-entry list), beside the
// same exchange against a plain Boost.Asio server on loopback: connect, send
// a request of the handshake's size, read an answer of the handshake
// answer's size, close. The ratio of the two is what the node's handshake
// costs over the bare connection and bytes. The node's rate limits are
// lifted: at the default upload limit its answers, not its work, would set
// the rate (8192 kB/s is some 600 answers of 13.5 kB a second).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "serialization/keyvalue_struct_io.h"
#include "little_endian.h"
#include "net/ludra_message_writer.h"
#include "net/ludra_packet.h"
#include "nodara_basic/network_config.h"
#include "p2p/node_test_support.h"
#include "p2p/p2p_protocol_defs.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr char NODE_IP[] = "127.0.0.2";
constexpr char HANDSHAKING_CLIENT_IP[] = "127.0.0.3";
constexpr int LISTED_PEERS = 300;
constexpr int HANDSHAKE_ID = nodetool::COMMAND_HANDSHAKE_T<nodara::CORE_SYNC_DATA>::ID;

// The handshake request of one peer, as a whole ludra packet.
std::vector<std::uint8_t> handshake_packet(nodetool::peerid_type peer_id) {
  nodetool::COMMAND_HANDSHAKE_T<nodara::CORE_SYNC_DATA>::request request;
  request.node_data.network_id = nodara::get_config(nodara::network_type::MAINNET).network_id;
  request.node_data.peer_id = peer_id;
  request.node_data.my_port = 0;        // nothing to ping back
  request.node_data.support_flags = 1;  // else the node asks for them first
  lattis::byte_slice body;
  if (!lattis::serialization::store_struct_to_binary(request, body))
    throw std::runtime_error("handshake request not stored");
  lattis::ludra::message_writer writer;
  writer.buffer.write(body.data(), body.size());
  const lattis::byte_slice packet = writer.finalize_invoke(HANDSHAKE_ID);
  return {packet.data(), packet.data() + packet.size()};
}

// Handshake requests that differ only in their peer id, each as from a peer
// of its own, made without serialising each: one request is stored and the
// id's eight bytes rewritten in place. The client then does no more work per
// exchange than the plain one does.
class handshake_requests {
 public:
  handshake_requests() : m_packet(handshake_packet(MARKER_ID)) {
    std::uint8_t marker[sizeof MARKER_ID];
    lattis::le::store(marker, MARKER_ID);
    const auto found = std::search(m_packet.begin(), m_packet.end(), std::begin(marker), std::end(marker));
    if (found == m_packet.end()) throw std::runtime_error("peer id not found in the handshake request");
    m_id_offset = static_cast<std::size_t>(found - m_packet.begin());
    if (with_peer_id(1) != handshake_packet(1)) throw std::runtime_error("rewritten request differs");
  }
  const std::vector<std::uint8_t>& with_peer_id(nodetool::peerid_type id) {
    lattis::le::store(m_packet.data() + m_id_offset, id);
    return m_packet;
  }

 private:
  static constexpr nodetool::peerid_type MARKER_ID = 0x0123456789abcdefULL;
  std::vector<std::uint8_t> m_packet;
  std::size_t m_id_offset = 0;
};

// A connected socket from the client address; closed with a reset (see
// close_with_reset) so that thousands of exchanges leave no ports waiting.
tcp::socket connect_from_client(asio::io_context& io, const tcp::endpoint& to) {
  tcp::socket socket(io);
  socket.open(tcp::v4());
  socket.bind(tcp::endpoint(asio::ip::make_address(HANDSHAKING_CLIENT_IP), 0));
  socket.set_option(asio::socket_base::linger(true, 0));
  socket.set_option(tcp::no_delay(true));
  socket.connect(to);
  return socket;
}

// An explicit close keeps the zero linger set at connect, so the socket is
// reset. A socket's destructor clears that linger first (so as not to block),
// which closes gracefully and leaves the client's port waiting for minutes:
// thousands of those make every later bind to the client address search
// long for a free port, a cost of the benchmark and not of the server.
void close_with_reset(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.close(ignored);
}

// One exchange: the request out, then packets in until the handshake's
// answer (the node may ask something of its own first), each body read into
// `body`. Returns the answer's size and its return code.
std::pair<std::size_t, std::int32_t> exchange(asio::io_context& io, const tcp::endpoint& to,
                                              const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& body) {
  tcp::socket socket = connect_from_client(io, to);
  asio::write(socket, asio::buffer(request));
  for (;;) {
    std::uint8_t head[lattis::ludra::LUDRA_HEADER_SIZE];
    asio::read(socket, asio::buffer(head));
    lattis::ludra::packet_header header;
    lattis::ludra::load_packet_header(lattis::span<const std::uint8_t>(head, sizeof head), header);
    body.resize(static_cast<std::size_t>(header.body_size));
    asio::read(socket, asio::buffer(body));
    if (header.command == HANDSHAKE_ID) {
      close_with_reset(socket);
      return {sizeof head + body.size(), header.return_code};
    }
  }
}

// A running node with a full white list. Each run starts and stops its own:
// a node kept in a static would be destroyed after the connections' own
// statics at exit.
std::unique_ptr<p2p_test::running_node> start_node(const std::string& dir) {
  auto n = std::make_unique<p2p_test::running_node>(
      NODE_IP, dir + "/node",
      std::vector<std::string>{"--max-connections-per-ip", "100000", "--limit-rate-up", "4000000",
                               "--limit-rate-down", "4000000"});
  for (int i = 0; i < LISTED_PEERS; ++i) {
    nodetool::peerlist_entry e;
    e.adr = p2p_test::ipv4("1.2." + std::to_string(i / 200) + "." + std::to_string(i % 200), 18080);
    e.id = static_cast<nodetool::peerid_type>(i + 1);
    e.last_seen = 1000;
    n->node().zone_of(lattis::net_utils::zone::public_).m_peerlist.append_with_peer_white(e, true);
  }
  n->start();
  return n;
}

tcp::endpoint endpoint_of(p2p_test::running_node& node) {
  return {asio::ip::make_address(NODE_IP), static_cast<std::uint16_t>(node.node().get_bound_port())};
}

void BM_node_incoming_handshake(benchmark::State& state) {
  test_support::temp_dir dir;
  const auto node = start_node(dir.path());
  asio::io_context io;
  const tcp::endpoint to = endpoint_of(*node);
  handshake_requests requests;
  std::vector<std::uint8_t> body;
  nodetool::peerid_type next_id = 1000000;
  std::size_t answer_size = 0;
  for (auto _ : state) {
    const auto [size, code] = exchange(io, to, requests.with_peer_id(next_id++), body);
    if (code != 1) {  // the node's handlers answer 1 when they succeed
      state.SkipWithError(("handshake refused with code " + std::to_string(code)).c_str());
      break;
    }
    answer_size = size;
  }
  state.counters["answer_bytes"] = static_cast<double>(answer_size);
  state.counters["handshakes_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                          benchmark::Counter::kIsRate);
}

// Accepts connections and answers each with `answer_size` bytes once
// `request_size` bytes have come.
class plain_server {
 public:
  plain_server(std::size_t request_size, std::size_t answer_size)
      : m_acceptor(m_io, tcp::endpoint(asio::ip::make_address(NODE_IP), 0)),
        m_request_size(request_size),
        m_answer(answer_size, 0x5a) {
    accept_next();
    m_thread = std::thread([this] { m_io.run(); });
  }
  ~plain_server() {
    m_io.stop();
    m_thread.join();
  }
  tcp::endpoint endpoint() const { return m_acceptor.local_endpoint(); }

 private:
  void accept_next() {
    m_acceptor.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
      if (!error) serve(std::make_shared<tcp::socket>(std::move(socket)));
      accept_next();
    });
  }
  void serve(std::shared_ptr<tcp::socket> socket) {
    socket->set_option(tcp::no_delay(true));
    auto request = std::make_shared<std::vector<std::uint8_t>>(m_request_size);
    asio::async_read(*socket, asio::buffer(*request),
                     [this, socket, request](const boost::system::error_code& error, std::size_t) {
                       if (error) return;
                       asio::async_write(*socket, asio::buffer(m_answer),
                                         [socket](const boost::system::error_code&, std::size_t) {});
                     });
  }

  asio::io_context m_io;
  tcp::acceptor m_acceptor;
  std::size_t m_request_size;
  std::vector<std::uint8_t> m_answer;
  std::thread m_thread;
};

// The node's answer size, so that both servers send the same.
std::size_t node_answer_size() {
  test_support::temp_dir dir;
  const auto node = start_node(dir.path());
  asio::io_context io;
  std::vector<std::uint8_t> body;
  return exchange(io, endpoint_of(*node), handshake_packet(1), body).first;
}

void BM_plain_asio_exchange(benchmark::State& state) {
  const std::vector<std::uint8_t> request = handshake_packet(1);
  const std::size_t answer_size = node_answer_size();
  plain_server server(request.size(), answer_size);
  asio::io_context io;
  const tcp::endpoint to = server.endpoint();
  std::vector<std::uint8_t> answer(answer_size);
  for (auto _ : state) {
    tcp::socket socket = connect_from_client(io, to);
    asio::write(socket, asio::buffer(request));
    asio::read(socket, asio::buffer(answer));
    close_with_reset(socket);
  }
  state.counters["answer_bytes"] = static_cast<double>(answer_size);
  state.counters["handshakes_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                          benchmark::Counter::kIsRate);
}

}  // namespace

// The CPU column is the whole process's (client, server and their threads),
// so it shows what the server adds per handshake beside the rate.
BENCHMARK(BM_node_incoming_handshake)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_plain_asio_exchange)->MeasureProcessCPUTime()->UseRealTime();
