/*
 * Feeds byte streams to a protocol handler's handle_recv and checks the return value, the commands
 * dispatched, the answers sent and the log. Streams are described as pieces, which render turns
 * into bytes by way of an external Python packet model, so the expected wire format does not come
 * from the code under test. The bytes then go through feed into a test connection, whose handler
 * calls scripted_commands, and responses decodes what was sent back. The later tests cover size
 * limits before and after a handshake, closing, failed answers and the matching of responses to
 * pending invokes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "net/ludra_message_writer.h"
#include "net/ludra_packet.h"
#include "ludra_test_connection.h"
#include "support/hex_text.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"

namespace {

using namespace ludra_test;
using namespace lattis::ludra;
using test_support::hex;

// Answers requests with "re:" and the request body (return code 1); command
// 4242 is handled by no one (-6, empty body) and notification 6666 is
// rejected. Every call is recorded as "invoke <command> <body>" or
// "notify <command> <body>".
class scripted_commands : public ludra_commands_handler<test_context> {
 public:
  std::int32_t handle_invoke(int command, lattis::span<const std::uint8_t> body, lattis::byte_stream& response,
                             test_context& context) override {
    calls.push_back("invoke " + std::to_string(command) + " " + text(body));
    // The hook runs after the call is recorded and before the answer is returned, so a test can
    // change the connection's state or close it while the packet is still being handled.
    if (on_call) on_call(context);
    // Returns before anything is written to the response, which is what makes the body of the -6
    // answer empty.
    if (command == 4242) return LUDRA_ERROR_CONNECTION_HANDLER_NOT_DEFINED;
    const std::string reply = "re:" + text(body);
    response.write(reply.data(), reply.size());
    return 1;
  }
  std::int32_t handle_notify(int command, lattis::span<const std::uint8_t> body, test_context& context) override {
    calls.push_back("notify " + std::to_string(command) + " " + text(body));
    if (on_call) on_call(context);
    return command == 6666 ? -1 : 0;
  }
  void callback(test_context&) override {}
  void on_connection_new(test_context&) override {}
  void on_connection_close(test_context&) override {}

  static std::string text(lattis::span<const std::uint8_t> body) {
    return std::string(reinterpret_cast<const char*>(body.data()), body.size());
  }

  std::vector<std::string> calls;
  std::function<void(test_context&)> on_call;
};

// Part of what a peer sends: the bytes the packet model prints for `line`
// (none when empty), followed by `tail` as it stands.
struct piece {
  std::string line;
  std::string tail;
};

// The model prints the header alone, with the body's length in it, and the body follows as the
// tail. For example, notification(2002, "hello") asks for a header for command 2002 with size 5,
// expect 0 and return code 0, then adds the five letters. The version is put on the line only when
// it is not 1.
piece message(int command, std::uint32_t flags, int expect, int return_code, const std::string& body,
              std::uint32_t version = 1) {
  return {"header " + std::to_string(command) + " " + std::to_string(body.size()) + " " + std::to_string(flags) +
              " " + std::to_string(expect) + " " + std::to_string(return_code) +
              (version == 1 ? "" : " " + std::to_string(version)),
          body};
}
piece notification(int command, const std::string& body) { return message(command, LUDRA_FLAG_REQUEST, 0, 0, body); }
piece request(int command, const std::string& body) { return message(command, LUDRA_FLAG_REQUEST, 1, 0, body); }
// The command is fixed at 1003, the one the tests below use for the invokes that these responses
// complete.
piece response(int return_code, const std::string& body) {
  return message(1003, LUDRA_FLAG_RESPONSE, 0, return_code, body);
}
// A header announcing `size` body bytes, with none of them.
piece header_only(int command, std::uint64_t size, std::uint32_t flags) {
  return {"header " + std::to_string(command) + " " + std::to_string(size) + " " + std::to_string(flags) + " 0 0",
          {}};
}
piece noise(std::size_t size) { return {"noise " + std::to_string(size), {}}; }
// Body and header are both made by the model here, since it also has to pad or fragment to reach
// the packet size; the tail therefore stays empty.
piece fixed(std::size_t packet_size, int command, const std::string& body) {
  return {"fixed " + std::to_string(packet_size) + " " + std::to_string(command) + " " + test_support::hex_or_dash(body),
          {}};
}
piece raw(const std::string& bytes) { return {{}, bytes}; }
// A fragment carrying `payload` (part of a whole inner packet) under `flags`.
piece fragment(std::uint32_t flags, const std::string& payload) { return message(0, flags, 0, 0, payload); }

using read_pieces = std::vector<piece>;

// Renders the pieces of every read through the packet model in one run.
std::vector<std::vector<std::string>> render(const std::vector<std::vector<read_pieces>>& groups) {
  std::vector<std::string> lines;
  for (const auto& reads : groups)
    for (const auto& read : reads)
      for (const piece& p : read)
        if (!p.line.empty()) lines.push_back(p.line);
  const std::vector<std::string> hexes = test_support::run_python_script_on_lines("ludra_packet_model.py", lines);
  EXPECT_EQ(hexes.size(), lines.size());
  std::vector<std::vector<std::string>> out;
  // Index of the next unused model output. It stays right only because this walk visits the pieces
  // in the same order as the one above and skips the same ones, those with an empty line.
  std::size_t next = 0;
  for (const auto& reads : groups) {
    out.emplace_back();
    for (const auto& read : reads) {
      std::string bytes;
      for (const piece& p : read) {
        if (!p.line.empty()) {
          std::string decoded;
          // at() throws if the model printed fewer lines than it was given, so a short run cannot
          // lead to a read past the end.
          EXPECT_TRUE(lattis::hex::decode_to_string(decoded, hexes.at(next++)));
          bytes += decoded;
        }
        bytes += p.tail;
      }
      out.back().push_back(bytes);
    }
  }
  return out;
}

// The bytes of one piece, as the model builds them.
std::string inner_packet_of(const piece& p) { return render({{{p}}}).at(0).at(0); }
// The inner packet of a fragmented notification.
std::string inner_packet(int command, const std::string& body) { return inner_packet_of(notification(command, body)); }

// Longer than a 70-byte packet can carry with its header: sent as fragments.
const std::string fragmented_body = "a fragmented body of forty bytes........";

struct LudraRecv : ::testing::Test {
  LudraRecv() {
    mlog_set_log("net:DEBUG");
    // Done before a test builds its connection. The handler is a member declared ahead of config,
    // so it outlives the config that is given its address.
    config.install_commands_handler(&commands);
  }

  // Stands for one read from the socket. False means that the connection is to be closed, true
  // that it may go on, even if the bytes so far do not complete a packet.
  bool feed(test_connection& c, const std::string& bytes) { return c.handler->handle_recv(bytes.data(), bytes.size()); }

  // "response <command> rc=<code> <body>" for each packet the connection sent.
  static std::vector<std::string> responses(test_connection& c) {
    std::vector<std::string> out;
    for (const lattis::byte_slice& sent : c.take_sent()) {
      // Each sent slice must be one whole response: header flags, expect byte and body size are
      // checked here, so the callers need compare only the command, code and body.
      packet_header h;
      EXPECT_TRUE(load_packet_header(sent.view(), h));
      EXPECT_EQ(h.flags, LUDRA_FLAG_RESPONSE);
      EXPECT_EQ(h.expect_response, 0);
      EXPECT_EQ(h.body_size, sent.size() - LUDRA_HEADER_SIZE);
      out.push_back("response " + std::to_string(h.command) + " rc=" + std::to_string(h.return_code) + " " +
                    std::string(reinterpret_cast<const char*>(sent.data()) + LUDRA_HEADER_SIZE,
                                sent.size() - LUDRA_HEADER_SIZE));
    }
    return out;
  }

  test_support::log_capture log;
  boost::asio::io_context io;
  scripted_commands commands;
  config_type config;
};

// Each case gets a fresh connection and lists its reads, the result of each read, the calls, the
// answers and a log line. Limits are tried on both sides: command 1003 may announce 4096 body
// bytes but not 4097, command 1001 not 65537, and command 2002, held only by the connection's
// limit, not 262145.
TEST_F(LudraRecv, ByteStreams) {
  const std::string inner = inner_packet(2002, fragmented_body);  // 73 bytes
  // Keeps the 33 header bytes and 7 of the body, so the reassembled packet disagrees with its own
  // header.
  const std::string inner_short = inner.substr(0, 40);              // announces 40, holds 7
  // 37 bytes in all. The case that uses it cuts at 30, inside the inner header, so nothing of the
  // inner packet can be parsed before the last fragment.
  const std::string inner_request = inner_packet_of(request(1003, "frag"));
  // One byte over the ceiling of command 1003. It is cut at 3000, leaving 1130 bytes for the
  // second fragment, so neither fragment is too large and the check has to be made on the inner
  // header after joining.
  const std::string big_inner = inner_packet(1003, std::string(4097, 'x'));
  struct expected_case {
    const char* name;
    std::vector<read_pieces> reads;
    std::vector<bool> results;  // one per read
    std::vector<std::string> calls;
    std::vector<std::string> responses;
    const char* log_line;  // "" for none expected
  } cases[] = {
      {"notification", {{notification(2002, "hello")}}, {true}, {"notify 2002 hello"}, {}, ""},
      {"empty body", {{notification(2002, "")}}, {true}, {"notify 2002 "}, {}, ""},
      {"two packets in one read",
       {{notification(2002, "a"), request(1003, "b")}},
       {true},
       {"notify 2002 a", "invoke 1003 b"},
       {"response 1003 rc=1 re:b"},
       ""},
      {"request answered with the handler's code and body",
       {{request(1007, "ping")}},
       {true},
       {"invoke 1007 ping"},
       {"response 1007 rc=1 re:ping"},
       "LUDRA_PACKET_RECEIVED. [len=4, flags1, r?=\\x01, cmd = 1007, v=1"},
      {"unhandled request answered -6 with an empty body",
       {{request(4242, "x")}},
       {true},
       {"invoke 4242 x"},
       {"response 4242 rc=-6 "},
       ""},
      {"any nonzero expect byte asks for a response",
       {{message(2002, LUDRA_FLAG_REQUEST, 7, 0, "q")}},
       {true},
       {"invoke 2002 q"},
       {"response 2002 rc=1 re:q"},
       ""},
      {"notification rejected by its handler",
       {{notification(6666, "bad"), notification(2002, "still dispatched")}},
       {false},
       {"notify 6666 bad"},
       {},
       ""},
      {"seven bytes of anything wait", {{raw("garbage")}}, {true}, {}, {}, ""},
      {"eight foreign bytes close",
       {{raw("GET / HT")}},
       {false},
       {},
       {},
       "Signature mismatch, connection will be closed"},
      {"foreign bytes after seven close",
       {{raw("GET / H")}, {raw("T")}},
       {true, false},
       {},
       {},
       "Signature mismatch, connection will be closed"},
      {"whole foreign header closes",
       {{raw(std::string(33, 'A'))}},
       {false},
       {},
       {},
       "Signature mismatch, connection will be closed"},
      {"body over the command's ceiling",
       {{header_only(1001, 65537, LUDRA_FLAG_REQUEST)}},
       {false},
       {},
       {},
       "Maximum packet size exceed!, m_max_packet_size = 65536, packet header received 65537, command 1001, "
       "connection will be closed."},
      {"body at the command's ceiling waits",
       {{header_only(1003, 4096, LUDRA_FLAG_REQUEST)}},
       {true},
       {},
       {},
       ""},
      {"body over the connection's limit",
       {{header_only(2002, 262145, LUDRA_FLAG_REQUEST)}},
       {false},
       {},
       {},
       "Maximum packet size exceed!, m_max_packet_size = 262144, packet header received 262145, command 2002"},
      {"packet split over three reads",
       {{raw(inner.substr(0, 10))}, {raw(inner.substr(10, 30))}, {raw(inner.substr(40))}},
       {true, true, true},
       {"notify 2002 " + fragmented_body},
       {},
       ""},
      {"noise is skipped", {{noise(33), noise(3072), notification(2002, "n")}}, {true}, {"notify 2002 n"}, {}, ""},
      {"zero fill reaches the handler",
       {{fixed(66, 2002, "abc")}},
       {true},
       {"notify 2002 abc" + std::string(30, '\0')},
       {},
       ""},
      {"fragments reassembled, fill ignored",
       {{fixed(70, 2002, fragmented_body)}},
       {true},
       {"notify 2002 " + fragmented_body},
       {},
       ""},
      {"fragments over several reads with noise and a packet between",
       {{fragment(LUDRA_FLAG_BEGIN, inner.substr(0, 20)), noise(40)},
        {notification(2002, "between"), fragment(0, inner.substr(20, 20))},
        {fragment(LUDRA_FLAG_END, inner.substr(40))}},
       {true, true, true},
       {"notify 2002 between", "notify 2002 " + fragmented_body},
       {},
       ""},
      {"reassembled request is answered",
       {{fragment(LUDRA_FLAG_BEGIN, inner_request.substr(0, 30)), fragment(LUDRA_FLAG_END, inner_request.substr(30))}},
       {true},
       {"invoke 1003 frag"},
       {"response 1003 rc=1 re:frag"},
       ""},
      {"begin drops an unfinished message",
       {{fragment(LUDRA_FLAG_BEGIN, "stale bytes"), fragment(LUDRA_FLAG_BEGIN, inner.substr(0, 25)),
         fragment(LUDRA_FLAG_END, inner.substr(25))}},
       {true},
       {"notify 2002 " + fragmented_body},
       {},
       ""},
      {"end without begin joins what is there",
       {{fragment(LUDRA_FLAG_END, "short")}},
       {false},
       {},
       {},
       "Fragmented data too small for ludra header"},
      {"inner body longer than the fragments",
       {{fragment(LUDRA_FLAG_BEGIN, inner_short), fragment(LUDRA_FLAG_END, "")}},
       {false},
       {},
       {},
       "Invalid fragmented buffer size: 7 vs 40"},
      {"inner body over its command's ceiling",
       {{fragment(LUDRA_FLAG_BEGIN, big_inner.substr(0, 3000)), fragment(LUDRA_FLAG_END, big_inner.substr(3000))}},
       {false},
       {},
       {},
       "Maximum packet size exceed!, m_max_packet_size = 4096, packet header received 4097, command 1003"},
      {"response with nothing pending",
       {{response(1, "late")}},
       {false},
       {},
       {},
       "no active invoke when response came, wtf?"},
      {"response flag of another version is a notification",
       {{message(1003, LUDRA_FLAG_RESPONSE, 0, 0, "v2", 2)}},
       {true},
       {"notify 1003 v2"},
       {},
       ""},
      {"response flag of another version asking for an answer",
       {{message(1003, LUDRA_FLAG_RESPONSE, 1, 0, "v2", 2)}},
       {true},
       {"invoke 1003 v2"},
       {"response 1003 rc=1 re:v2"},
       ""},
  };
  // The reads of all the cases are rendered together, and rendered[i] then holds the bytes for
  // cases[i].
  std::vector<std::vector<read_pieces>> groups;
  for (const auto& c : cases) groups.push_back(c.reads);
  const auto rendered = render(groups);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& want = cases[i];
    SCOPED_TRACE(want.name);
    // The log and the recorded calls belong to the fixture and outlast the connection, so both are
    // cleared or the previous case would leak into this one.
    log.clear();
    commands.calls.clear();
    test_connection c(config, io);
    std::vector<bool> results;
    for (const std::string& bytes : rendered[i]) results.push_back(feed(c, bytes));
    EXPECT_EQ(results, want.results);
    EXPECT_EQ(commands.calls, want.calls);
    EXPECT_EQ(responses(c), want.responses);
    if (*want.log_line) {
      EXPECT_TRUE(log.contains(want.log_line)) << log.text();
    } else {
      // Where no line is expected, the known failure texts must be absent. This catches a case
      // that gives the right results but reports an error on the way.
      for (const char* failure : {"Signature mismatch", "Maximum packet size", "Fragmented data", "Invalid fragmented",
                                  "no active invoke", "Failed"})
        EXPECT_FALSE(log.contains(failure)) << log.text();
    }
    EXPECT_EQ(c.closes, 0) << "the connection closes itself on false";
  }
}

// Every way of cutting one stream in two gives the same calls and answers.
TEST_F(LudraRecv, StreamSplitAtEveryByte) {
  // The stream mixes a plain request, noise, a fragmented notification and a plain one, so the
  // cuts fall inside headers, bodies, skipped noise and half-collected fragments.
  const std::string stream =
      render({{{request(1003, "req"), noise(40), fixed(70, 2002, fragmented_body), notification(2004, "end")}}})
          .at(0)
          .at(0);
  const std::vector<std::string> calls = {"invoke 1003 req", "notify 2002 " + fragmented_body, "notify 2004 end"};
  // Both ends are included: cutting at 0 or at the full length makes one of the two reads empty,
  // and an empty read has to be accepted.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    commands.calls.clear();
    test_connection c(config, io);
    EXPECT_TRUE(feed(c, stream.substr(0, cut)));
    EXPECT_TRUE(feed(c, stream.substr(cut)));
    EXPECT_EQ(commands.calls, calls);
    EXPECT_EQ(responses(c), std::vector<std::string>{"response 1003 rc=1 re:req"});
  }
  // And byte by byte.
  commands.calls.clear();
  test_connection c(config, io);
  // Stops at the first refused byte, since what follows a refusal says nothing more about
  // splitting.
  for (char byte : stream) ASSERT_TRUE(feed(c, std::string(1, byte)));
  EXPECT_EQ(commands.calls, calls);
}

TEST_F(LudraRecv, ReadsBeyondTheLimitCloseUntilTheHandshake) {
  // One byte over the initial limit of 262144. The bytes carry no valid signature, yet the refusal
  // expected is about size, so the size is checked first.
  const std::string read(262145, '\x01');
  {
    test_connection c(config, io);
    EXPECT_FALSE(feed(c, read));
    EXPECT_TRUE(log.contains("Maximum packet size exceed!, m_max_packet_size = 262144, packet received 262145, "
                             "connection will be closed."))
        << log.text();
  }
  // Answering a handshake lifts the limit only once the peer's state moved on.
  for (const bool handshake_completes : {false, true}) {
    SCOPED_TRACE(handshake_completes ? "handshake completes" : "handshake does not complete");
    test_connection c(config, io);
    // The lambda refers to the loop variable, which is fine as it is called within the same pass
    // and replaced in the next.
    commands.on_call = [&](test_context& context) {
      if (handshake_completes) context.m_state = test_context::state_normal;
    };
    // The request is complete and is consumed by this call, so nothing of it is left in the buffer
    // to count towards the next read.
    EXPECT_TRUE(feed(c, render({{{request(1001, "hello")}}})[0][0]));
    EXPECT_EQ(c.handler->max_packet_size(), handshake_completes ? 100000000u : 262144u);
    const std::string first = render({{{header_only(2002, 300000, LUDRA_FLAG_REQUEST)}}})[0][0];
    // The header and the filler make exactly 262145 bytes. With the limit lifted, the announced
    // 300000 are acceptable and the handler just waits for the rest of the body; with the old
    // limit the read is refused.
    EXPECT_EQ(feed(c, first + std::string(262145 - first.size(), 'z')), handshake_completes);
  }
  // Drops the lambda, which still refers to a loop variable that no longer exists.
  commands.on_call = nullptr;
  // Sending a handshake lifts it too.
  test_connection c(config, io);
  ASSERT_TRUE(c.handler->start_outer_call());
  // The limit is lifted by sending the request; no response has arrived when the large read below
  // is accepted.
  EXPECT_TRUE(c.handler->async_invoke(1001, message_writer(), [](int, lattis::span<const std::uint8_t>,
                                                                  test_context&) {}));
  const std::string first = render({{{header_only(2002, 300000, LUDRA_FLAG_REQUEST)}}})[0][0];
  EXPECT_TRUE(feed(c, first + std::string(262145 - first.size(), 'z')));
}

TEST_F(LudraRecv, EverythingBufferedCountsAgainstTheLimit) {
  // The fragment's own header is not part of the held bytes: 262144 - 200000 leaves 62144, so the
  // read of 62145 below is over by one.
  const std::string begin = render({{{fragment(LUDRA_FLAG_BEGIN, std::string(200000, 'f'))}}})[0][0];
  test_connection c(config, io);
  EXPECT_TRUE(feed(c, begin));
  // 200000 bytes of fragments held: only 62144 more may arrive.
  EXPECT_FALSE(feed(c, std::string(62145, '\x01')));
  EXPECT_TRUE(log.contains("packet received 62145, connection will be closed.")) << log.text();
  test_connection d(config, io);
  EXPECT_TRUE(feed(d, begin));
  // Seven bytes are within the remaining room and one short of the eight needed to judge a
  // signature, so they simply wait. A second connection is used because the first has already
  // refused input.
  EXPECT_TRUE(feed(d, std::string(7, '\x01')));
}

TEST_F(LudraRecv, ClosingStopsInputAtTheNextCall) {
  const std::string two = render({{{notification(2002, "one"), notification(2002, "two")}}})[0][0];
  test_connection c(config, io);
  // Runs for both packets, so close is called twice on the same handler and has to bear that.
  commands.on_call = [&](test_context&) { c.handler->close(false); };
  EXPECT_TRUE(feed(c, two)) << "packets already read in this call are still dispatched";
  EXPECT_EQ(commands.calls, (std::vector<std::string>{"notify 2002 one", "notify 2002 two"}));
  // Cleared so that the empty-log check below covers the refused call alone and not the traffic of
  // the first one.
  log.clear();
  EXPECT_FALSE(feed(c, two));
  EXPECT_EQ(commands.calls.size(), 2u);
  EXPECT_EQ(log.text(), "") << "nothing logged while closing";
}

TEST_F(LudraRecv, RefusesWithoutACommandsHandler) {
  config.install_commands_handler(nullptr);
  test_connection c(config, io);
  // A single byte is enough, because the missing handler is noticed before there is a packet to
  // parse.
  EXPECT_FALSE(feed(c, "x"));
  EXPECT_TRUE(log.contains("Commands handler not set!"));
}

TEST_F(LudraRecv, FailedAnswerCloses) {
  test_connection c(config, io);
  c.refuse_sends = true;
  // The answer to the first packet cannot be sent, which makes the whole read fail; the
  // notification behind it in the same read must not be dispatched.
  EXPECT_FALSE(feed(c, render({{{request(1003, "a"), notification(2002, "after")}}})[0][0]));
  EXPECT_EQ(commands.calls, std::vector<std::string>{"invoke 1003 a"});
}

TEST_F(LudraRecv, ResponsesCompletePendingInvokesOldestFirst) {
  test_connection c(config, io);
  std::vector<std::string> outcomes;
  const auto invoke = [&](const std::string& name) {
    // An outer call is started before each invoke and not finished by hand. The wait count of 0
    // further down shows that the invokes release them on completion.
    ASSERT_TRUE(c.handler->start_outer_call());
    EXPECT_TRUE(c.handler->async_invoke(1003, message_writer(),
                                        [&outcomes, name](int code, lattis::span<const std::uint8_t> body,
                                                          test_context&) {
                                          outcomes.push_back(name + " " + std::to_string(code) + " " +
                                                             scripted_commands::text(body));
                                        }));
  };
  invoke("first");
  invoke("second");
  // Nothing in these responses says which invoke they belong to, as both invokes use command 1003.
  // Only the order can match them, and the second carries an error code with an empty body, which
  // must still reach its callback.
  const auto packets = render({{{response(1, "one")}, {response(-4, "")}, {response(1, "late")}}})[0];
  EXPECT_TRUE(feed(c, packets[0]));
  EXPECT_EQ(outcomes, std::vector<std::string>{"first 1 one"});
  EXPECT_TRUE(feed(c, packets[1]));
  EXPECT_EQ(outcomes, (std::vector<std::string>{"first 1 one", "second -4 "}));
  EXPECT_EQ(c.handler->wait_count(), 0u);
  EXPECT_FALSE(feed(c, packets[2]));
  EXPECT_TRUE(log.contains("no active invoke when response came, wtf?"));
  // Responses go to the callbacks of the invokes and not to the commands handler, and the late one
  // is not passed on as a notification either.
  EXPECT_TRUE(commands.calls.empty());
}

TEST_F(LudraRecv, LargeReadsOfAResponseKeepItsInvokeAlive) {
  test_connection c(config, io);
  ASSERT_TRUE(c.handler->start_outer_call());
  int calls = 0;
  ASSERT_TRUE(c.handler->async_invoke(
      1003, message_writer(), [&](int, lattis::span<const std::uint8_t>, test_context&) { ++calls; }, 60000));
  const std::string packet = render({{{response(1, std::string(1000, 'r'))}}})[0][0];
  // The packet is 1033 bytes and comes in three reads: the header with 100 body bytes, then 600,
  // then the last 300. After the second read 700 of the 1000 body bytes are there, which is the
  // 70% in the log line.
  EXPECT_TRUE(feed(c, packet.substr(0, 33 + 100)));
  EXPECT_FALSE(log.contains("partial msg")) << "small reads leave the timer alone";
  EXPECT_TRUE(feed(c, packet.substr(133, 600)));
  EXPECT_TRUE(log.contains("LUDRA_PACKET partial msg received. len=600, current total 700/1000 (70%)")) << log.text();
  EXPECT_TRUE(feed(c, packet.substr(733)));
  // Partial reads must not run the callback; it is called once, when the body is complete.
  EXPECT_EQ(calls, 1);
}

}  // namespace
