// The stand-in endpoint the synchronisation talks to before a node exists:
// every operation answers its fixed value through the interface, sends and
// keeps nothing, and never calls a visitor.
#include "nodara_protocol/defs/i_p2p_endpoint.h"

#include <gtest/gtest.h>

#include <boost/uuid/uuid.hpp>

#include "nodara_basic/connection_context.h"

namespace {

using context = nodara::nodara_connection_context;
using lattis::net_utils::zone;

TEST(P2pEndpointStub, AnswersFixedValuesAndTouchesNothing) {
  nodetool::p2p_endpoint_stub<context> stub;
  // The calls go through the interface reference, so the test also fails to compile if the stub
  // leaves an operation of the interface abstract.
  nodetool::i_p2p_endpoint<context>& endpoint = stub;
  const lattis::net_utils::network_address address{lattis::net_utils::ipv4_network_address{0x0100000a, 18080}};
  context ctx;
  const boost::uuids::uuid id{{1, 2, 3}};
  bool visited = false;
  // Returning true asks an iteration to go on, and one call is enough to set the flag, so visited
  // stays false only if neither for_each_connection nor for_connection runs it.
  const auto visit = [&visited](context&, nodetool::peerid_type, std::uint32_t) {
    visited = true;
    return true;
  };

  lattis::ludra::message_writer message;
  message.buffer.write("body", 4);
  // The writer is moved into the call, which is why the later notify builds a second one.
  EXPECT_FALSE(endpoint.relay_notify_to_list(2002, std::move(message), {{zone::public_, id}}));
  EXPECT_EQ(endpoint.send_txs({"tx"}, zone::invalid, id, nodara::relay_method::fluff), zone::invalid);
  // A named zone with a valid-looking id gets the same answer as zone::invalid: nothing took the
  // transactions.
  EXPECT_EQ(endpoint.send_txs({"tx"}, zone::public_, id, nodara::relay_method::stem), zone::invalid);
  lattis::ludra::message_writer second;
  // This one reports success while relay_notify_to_list reports failure, so a caller cannot read
  // delivery into either value.
  EXPECT_TRUE(endpoint.invoke_notify_to_peer(2002, std::move(second), ctx));
  EXPECT_FALSE(endpoint.drop_connection(ctx));
  endpoint.request_callback(ctx);
  EXPECT_EQ(endpoint.get_public_connections_count(), 0u);
  endpoint.for_each_connection(visit);
  EXPECT_FALSE(endpoint.for_connection(id, visit));
  EXPECT_FALSE(visited);

  EXPECT_TRUE(endpoint.block_host(address));
  EXPECT_TRUE(endpoint.block_host(address, 5, true));
  EXPECT_TRUE(endpoint.add_host_fail(address, 1000));
  // Two bans and a failure were accepted just above, yet both lists stay empty because the stub
  // stores none of them.
  EXPECT_TRUE(endpoint.get_blocked_hosts().empty());
  EXPECT_TRUE(endpoint.get_blocked_subnets().empty());
  EXPECT_TRUE(endpoint.unblock_host(address));

  endpoint.add_used_stripe_peer(ctx);
  endpoint.remove_used_stripe_peer(ctx);
  endpoint.clear_used_stripe_peers();
}

}  // namespace
