// The peer side a ZeroMQ daemon handler asks about in the benchmarks: the
// core harness's recording protocol and no peers at all.
#pragma once

#include <cstddef>

#include "nodara_core/core_test_support.h"
#include "rpc/zmq_daemon_handler.h"

namespace bench_support {

struct no_peers final : nodara::rpc::i_daemon_peers {
  explicit no_peers(core_test::recording_protocol& p) : m_protocol(p) {}
  nodara::i_nodara_protocol& protocol() override { return m_protocol; }
  std::size_t public_connections_count() override { return 0; }
  std::size_t public_outgoing_connections_count() override { return 0; }
  std::size_t public_white_peers_count() override { return 0; }
  std::size_t public_gray_peers_count() override { return 0; }
  core_test::recording_protocol& m_protocol;
};

}  // namespace bench_support
