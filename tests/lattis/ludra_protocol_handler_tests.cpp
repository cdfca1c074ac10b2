/*
 * Drives a protocol handler through a test connection and checks sending, outer-call counting,
 * teardown and the return of memory after large packets. The fixture owns the log capture, io
 * context, event recorder and config; a test builds its connections on these, acts through the
 * handler or the config, then reads back the sent count, pins, wait count and log text. Log lines
 * are part of what is asserted, so the log rules set by the fixture decide whether the tests can
 * pass.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "answer_memory.h"
#include "net/ludra_message_writer.h"
#include "ludra_test_connection.h"
#include "support/answer_trims.h"
#include "support/log_capture.h"

namespace {

using namespace ludra_test;

// The order of the members matters at the end as well: they are destroyed in reverse, so config,
// which is given a pointer to events, goes before events and io do.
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

  // A header is 33 bytes, so this slice is one byte short. The refusal has to come before both the
  // send and the traffic log line.
  EXPECT_FALSE(c.handler->send_message(header_only.get_slice(0, 32)));
  EXPECT_EQ(c.sent_count(), 0u);
  EXPECT_FALSE(log.contains("bytes sent")) << "nothing logged for a short slice";

  // A header without a body is a complete message, which is why the log reports 0 bytes: the count
  // is of the body, not of the 33 header bytes.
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
  // Pinning by id starts an outer call on the handler, which is the 1 seen in the wait count
  // below.
  ASSERT_EQ(config.pin_connection(c.id(), pinned), lattis::ludra::LUDRA_OK);
  EXPECT_EQ(c.handler->wait_count(), 1u);
  // The send ends that outer call itself, even on failure. A caller that also called
  // finish_outer_call here would release it twice.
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

  // Once teardown has begun a start must fail without raising the wait count, so a failed start
  // needs no matching finish.
  c.begin_teardown();
  EXPECT_FALSE(c.handler->start_outer_call());
  EXPECT_EQ(c.handler->wait_count(), 0u);
  EXPECT_TRUE(log.contains("[ludra_protocol] -->> start_outer_call failed"));
}

TEST_F(LudraProtocolHandler, EndOfAHandler) {
  config.install_commands_handler(&events);
  {
    // The inner scope destroys the connection before the checks, since the close event and the
    // destructor's log line come from that destruction.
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

// Answers every request with as many bytes as it is told.
class sized_answers : public recording_commands_handler {
 public:
  std::int32_t handle_invoke(int, lattis::span<const std::uint8_t>, lattis::byte_stream& response,
                             test_context&) override {
    response.write(std::string(answer_bytes, 'a').data(), answer_bytes);
    return 1;
  }
  std::size_t answer_bytes = 0;
};

// A span of blocks for a syncing peer is a notification the node sends by the
// connection's id; a handshake's or timed sync's answer goes back from the
// receive path. Either way the packet's memory is given back once large
// packets stop coming, and a small packet leaves the allocator alone.
TEST_F(LudraProtocolHandler, ALargePacketStartsTheGivingBackOfItsMemory) {
  enum class road { notification_by_id, answer_to_a_request };
  struct row {
    const char* name;
    road how;
    std::size_t body_bytes;
    bool given_back;
  };
  constexpr std::size_t LARGE = lattis::LARGE_ANSWER_BYTES;
  const row rows[] = {
      {"a span of blocks", road::notification_by_id, LARGE, true},
      {"a small notification", road::notification_by_id, 1000, false},
      {"a large answer", road::answer_to_a_request, LARGE, true},
      {"a small answer", road::answer_to_a_request, 1000, false},
  };
  sized_answers answers;
  config.install_commands_handler(&answers);
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Made anew for each row, and before the connection, so that one row's large packet cannot
    // count towards the next row's result.
    test_support::answer_trims trims;
    test_connection c(config, io);
    c.handler->register_connection();
    lattis::ludra::message_writer message;
    if (r.how == road::notification_by_id) {
      message.buffer.write(std::string(r.body_bytes, 'b').data(), r.body_bytes);
      ASSERT_EQ(config.send(message.finalize_notify(2004), c.id()), 1);
    } else {
      answers.answer_bytes = r.body_bytes;
      const lattis::byte_slice request = message.finalize_invoke(2003);
      // The answer is produced and sent inside this call, so the sent count can be checked
      // straight after it.
      ASSERT_TRUE(c.handler->handle_recv(request.data(), request.size()));
    }
    ASSERT_EQ(c.sent_count(), 1u);
    EXPECT_EQ(trims.given_back_after_quiet(), r.given_back);
  }
}

}  // namespace
