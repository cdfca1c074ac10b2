#include <gtest/gtest.h>

#include <vector>

#include "net/ludra_message_writer.h"
#include "ludra_test_connection.h"
#include "support/log_capture.h"

namespace {

using namespace ludra_test;

struct LudraProtocolHandler : ::testing::Test {
  LudraProtocolHandler() { mlog_set_log("net:TRACE,net.p2p.traffic:INFO"); }
  test_support::log_capture log;  // first: it sets the log rules up, the line above narrows them
  boost::asio::io_context io;
  recording_commands_handler events;
  config_type config;
};

TEST_F(LudraProtocolHandler, SendMessageNeedsAWholeHeader) {
  test_connection c(config, io);
  const lattis::byte_slice header_only = lattis::ludra::message_writer().finalize_notify(2002);

  EXPECT_FALSE(c.handler->send_message(header_only.get_slice(0, 32)));
  EXPECT_EQ(c.sent_count(), 0u);
  EXPECT_FALSE(log.contains("bytes sent")) << "nothing logged for a short slice";

  EXPECT_TRUE(c.handler->send_message(header_only.clone()));
  ASSERT_EQ(c.sent_count(), 1u);
  EXPECT_TRUE(log.contains("[<none> OUT] 0 bytes sent for category command-2002 initiated by us")) << log.text();
  EXPECT_TRUE(log.contains("LUDRA_PACKET_SENT. [len=0, flags1, r?=")) << log.text();

  lattis::ludra::message_writer body;
  body.buffer.write("12345", 5);
  EXPECT_TRUE(c.handler->send_message(body.finalize_invoke(1003)));
  EXPECT_TRUE(log.contains("5 bytes sent for category command-1003 initiated by us")) << log.text();
}

TEST_F(LudraProtocolHandler, SendConsumesTheCallersOuterCallEvenWhenRefused) {
  test_connection c(config, io);
  c.handler->register_connection();
  c.refuse_sends = true;
  handler_type* pinned = nullptr;
  ASSERT_EQ(config.pin_connection(c.id(), pinned), lattis::ludra::LUDRA_OK);
  EXPECT_EQ(c.handler->wait_count(), 1u);
  EXPECT_FALSE(pinned->send(lattis::ludra::message_writer().finalize_notify(2002)));
  EXPECT_TRUE(log.contains("Failed to send message, dropping it"));
  EXPECT_EQ(c.handler->wait_count(), 0u);
  EXPECT_EQ(c.pins(), 0);
  EXPECT_FALSE(log.contains("bytes sent")) << "refused bytes are not counted";
}

TEST_F(LudraProtocolHandler, OuterCallsPinTheConnection) {
  test_connection c(config, io);
  EXPECT_TRUE(c.handler->start_outer_call());
  EXPECT_TRUE(c.handler->start_outer_call());
  EXPECT_EQ(c.pins(), 2);
  EXPECT_EQ(c.handler->wait_count(), 2u);
  EXPECT_TRUE(log.contains("[ludra_protocol] -->> start_outer_call"));
  c.handler->finish_outer_call();
  c.handler->finish_outer_call();
  EXPECT_EQ(c.pins(), 0);
  EXPECT_TRUE(log.contains("[ludra_protocol] <<-- finish_outer_call"));

  c.begin_teardown();
  EXPECT_FALSE(c.handler->start_outer_call());
  EXPECT_EQ(c.handler->wait_count(), 0u);
  EXPECT_TRUE(log.contains("[ludra_protocol] -->> start_outer_call failed"));
}

TEST_F(LudraProtocolHandler, EndOfAHandler) {
  config.install_commands_handler(&events);
  {
    test_connection c(config, io);
    c.handler->register_connection();
  }
  EXPECT_EQ(events.closed, 1);
  EXPECT_TRUE(log.contains("~async_protocol_handler()"));
  EXPECT_FALSE(log.contains("Failed to wait for operation completion"));
  {
    test_connection never_started(config, io);
  }
  EXPECT_EQ(events.closed, 1) << "a handler never registered reports nothing";
}

}  // namespace
