/*
 * Feeds scripted server bytes to an http_response_reader and checks the final state, the parsed
 * reply and the log text. Most tests go through read_response, which joins a fresh reader to a
 * reply, hands it one string per simulated read and returns a snapshot of the result. How a
 * response is cut into strings is therefore part of each test. The last test calls get_chunk_head
 * directly, to see what it consumes from its buffer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http_response_reader.h"
#include "support/log_capture.h"

using namespace lattis::net_utils::http;

namespace {

// Holds copies, because the reply and the reader both end with read_response.
struct read_result {
  reply_state state;
  http_response_info reply;
  bool asks_to_close;
};

// Feeds `pieces` (an empty piece is the server's close) to a fresh reader.
read_result read_response(const std::vector<std::string>& pieces, std::uint64_t max_body = 1 << 20,
                 bool take_body = true) {
  http_response_info reply;
  // The reader gets references to `reply`, directly and through the body callback, so `reply` is
  // declared first and outlives it.
  http_response_reader reader(
      reply,
      [&reply](std::string& piece) {
        reply.m_body.append(piece);
        piece.clear();
        return true;
      },
      [take_body](const http_response_info&) { return take_body; });
  reader.start(max_body);
  for (const std::string& piece : pieces) {
    // Pieces after the end are never fed, so a test can't show with them what a finished reader
    // does.
    if (reader.finished()) break;
    reader.feed(piece);
  }
  return {reader.state(), reply, reader.asks_to_close()};
}

// Puts a read boundary between any two bytes, even inside a CRLF or a chunk size. It makes no
// empty piece, so it never signals a close.
std::vector<std::string> bytewise(const std::string& text) {
  std::vector<std::string> out;
  for (char c : text) out.emplace_back(1, c);
  return out;
}

}  // namespace

TEST(HttpResponseReader, LengthFramedInOneRead) {
  const read_result r = read_response({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"});
  EXPECT_EQ(r.state, reply_done);
  EXPECT_EQ(r.reply.m_status_code, 200);
  EXPECT_EQ(r.reply.m_version_major, 1);
  EXPECT_EQ(r.reply.m_version_minor, 1);
  // The status line carries "OK", yet the reason phrase is not stored.
  EXPECT_EQ(r.reply.m_status_text, "");
  EXPECT_EQ(r.reply.m_body, "hello");
  EXPECT_FALSE(r.asks_to_close);
}

TEST(HttpResponseReader, ChunkedOneBytePerRead) {
  // Chunk sizes are hexadecimal: "A" announces the ten digits that follow.
  const read_result r = read_response(bytewise("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"
                                      "A\r\n0123456789\r\n0\r\n\r\n"));
  EXPECT_EQ(r.state, reply_done);
  EXPECT_EQ(r.reply.m_body, "hello0123456789");
}

TEST(HttpResponseReader, Outcomes) {
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    reply_state state;
    // What the callback received, also on failure: "trailer" keeps the x delivered before the bad
    // ending, while "more than announced" delivers nothing of its oversized piece.
    std::string body;
    // A part of the expected log text; when empty, the log is not checked.
    std::string log;
  };
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  // Some rows work as pairs. The length "12a" fails a 200 but not a 304, whose length is not
  // needed. An empty piece completes a body framed by the close, but fails one with 2 of its 5
  // announced bytes. The 21-digit length is 10^20, more than 64 bits hold.
  const std::vector<Case> cases = {
      {"204 without length", {"HTTP/1.1 204 No Content\r\n\r\n"}, reply_done, "", ""},
      {"1xx", {"HTTP/1.1 100 Continue\r\n\r\n"}, reply_done, "", ""},
      {"length 0", {ok + "Content-Length: 0\r\n\r\n"}, reply_done, "", ""},
      {"no framing", {ok + "\r\n"}, reply_failed, "", "Undefined transfer type"},
      {"multipart", {ok + "Content-Type: multipart/mixed; boundary=xyz\r\n\r\n"}, reply_failed, "",
       "Unsupported MULTIPART BODY."},
      {"until close", {ok + "Connection: close\r\n\r\nab", "cd", ""}, reply_done, "abcd", ""},
      {"until close, closed prefix", {ok + "Connection:  closed\r\n\r\nab", ""}, reply_done, "ab", ""},
      {"chunked with a capital", {ok + "Transfer-Encoding: Chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n"}, reply_done, "x", ""},
      {"gzip then chunked", {ok + "Transfer-Encoding: gzip, chunked\r\n\r\n"}, reply_failed, "",
       "Wrong Transfer-Encoding (13 bytes)"},
      {"chunk extension", {ok + "Transfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n0\r\n\r\n"}, reply_failed, "",
       "http_stream_filter::handle_chunked(*) Failed to get length from chunked head ("},
      {"trailer", {ok + "Transfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\nX-T: 1\r\n\r\n"}, reply_failed, "x",
       "http_stream_filter: Wrong last chunk terminator"},
      {"letter in length", {ok + "Content-Length: 12a\r\n\r\n"}, reply_failed, "",
       "Failed to get_len_from_content_lenght() (3 bytes)"},
      {"21 digits", {ok + "Content-Length: 100000000000000000000\r\n\r\n"}, reply_failed, "",
       "Failed to get_len_from_content_lenght()"},
      {"304 with a bad length", {"HTTP/1.1 304 Not Modified\r\nContent-Length: 12a\r\n\r\n"}, reply_done, "", ""},
      {"more than announced", {ok + "Content-Length: 2\r\n\r\n", "abc"}, reply_failed, "",
       "m_len_in_remain >= recv_buff.size()"},
      {"closed mid-body", {ok + "Content-Length: 5\r\n\r\nab", ""}, reply_failed, "ab", ""},
      {"closed mid-head", {"HTTP/1.1 200 OK\r\n", ""}, reply_failed, "", ""},
      {"no reason phrase", {"HTTP/1.1 200\r\nContent-Length: 1\r\n\r\nx"}, reply_done, "x", ""},
      {"LF-only status line", {"HTTP/1.0 200 OK\nContent-Length: 1\r\n\r\nx"}, reply_done, "x", ""},
      {"code 99", {"HTTP/1.1 99 X\r\nContent-Length: 0\r\n\r\n"}, reply_failed, "", "Invalid first response line ("},
      {"code 1000", {"HTTP/1.1 1000 X\r\nContent-Length: 0\r\n\r\n"}, reply_failed, "", "Invalid first response line"},
      {"lower-case protocol", {"http/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, reply_failed, "",
       "failed to anilize reply header ("},
      {"gzip body", {ok + "Content-Encoding: x-gzip\r\nContent-Length: 2\r\n\r\nzz"}, reply_done, "zz",
       "GZIP encoding not supported"},
      {"folded field", {ok + "X: 1\r\n  more\r\nContent-Length: 0\r\n\r\n"}, reply_failed, "",
       "invalid header ("},
  };
  for (const Case& c : cases) {
    // A new capture for each row, so that one row's messages can't satisfy the next.
    test_support::log_capture log;
    const read_result r = read_response(c.pieces);
    EXPECT_EQ(r.state, c.state) << c.name;
    EXPECT_EQ(r.reply.m_body, c.body) << c.name;
    if (!c.log.empty()) {
      EXPECT_TRUE(log.contains(c.log)) << c.name << "\n" << log.text();
    }
  }
}

TEST(HttpResponseReader, ConnectionClose) {
  EXPECT_TRUE(read_response({"HTTP/1.1 200 OK\r\nConnection: CLOSE\r\nContent-Length: 1\r\n\r\nx"}).asks_to_close);
  EXPECT_FALSE(read_response({"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\nx"}).asks_to_close);
  EXPECT_FALSE(read_response({"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx"}).asks_to_close);
  // Leading blanks and case are ignored and a prefix is enough, but "close" later in a list does
  // not count.
  EXPECT_TRUE(is_close_value(" \tClose"));
  EXPECT_TRUE(is_close_value("closed"));
  EXPECT_FALSE(is_close_value("keep-alive, close"));
}

TEST(HttpResponseReader, HeaderHookEndsAfterTheHead) {
  // "hel" arrives in the same read as the head and still must not reach the body.
  const read_result r = read_response({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", "lo"}, 1 << 20, false);
  EXPECT_EQ(r.state, reply_done);
  EXPECT_EQ(r.reply.m_body, "");
}

TEST(HttpResponseReader, FieldsForTheAuthenticator) {
  const read_result r = read_response({"HTTP/1.1 401 Unauthorized\r\nWWW-authenticate: Digest a\r\nwww-Authenticate: "
                              "Digest b\r\nContent-Length: 0\r\n\r\n"});
  // Content-Length is not among these fields. The assertion also guards the index below.
  ASSERT_EQ(r.reply.m_header_info.m_other_fields.size(), 2u);
  EXPECT_EQ(r.reply.m_header_info.m_other_fields[1].second, "Digest b");
}

TEST(HttpResponseReader, Limits) {
  test_support::log_capture log;
  // The head: at most 100000 bytes, whether it ends or not.
  EXPECT_EQ(read_response({"HTTP/1.1 200 OK\r\nX: " + std::string(HTTP_CLIENT_MAX_HEAD, 'a')}).state, reply_failed);
  EXPECT_EQ(read_response({"HTTP/1.1 200 OK\r\nX: " + std::string(HTTP_CLIENT_MAX_HEAD, 'a') + "\r\n\r\n"}).state,
            reply_failed);
  EXPECT_TRUE(log.contains("Response head longer than 100000 bytes"));

  // The body, in each framing.
  EXPECT_EQ(read_response({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}, 5).state, reply_done);
  EXPECT_EQ(read_response({"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nhello!"}, 5).state, reply_failed);
  // Each chunk fits, but the sum counts: 3 + 3 > 5.
  EXPECT_EQ(read_response({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n"}, 5).state,
            reply_failed);
  // Fails on the announced size alone, before any chunk data.
  EXPECT_EQ(read_response({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFF\r\n"}, 5).state, reply_failed);
  EXPECT_EQ(read_response({"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabc", "def"}, 5).state, reply_failed);
  // A chunk-size line that never ends.
  EXPECT_EQ(read_response({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1" + std::string(5000, ' ')}).state,
            reply_failed);
}

TEST(HttpResponseReader, ChunkHead) {
  struct Case {
    std::string buffer;
    bool ok;
    bool complete;
    std::uint64_t size;
    // An incomplete head stays in the buffer for the next read to extend; a complete one is
    // removed. A zero size is complete only with its second CRLF, so "0\r\n" waits and "0\r\nX"
    // fails.
    std::string left;
  };
  // "1a" is 16 + 10 = 26; the 17-digit size is 2^64, one more than the type holds.
  const Case cases[] = {
      {"", true, false, 0, ""},
      {"1a", true, false, 0, "1a"},
      {"1a\r\nrest", true, true, 26, "rest"},
      {"1a \r\nrest", true, true, 26, "rest"},
      {"0\r\n", true, false, 0, "0\r\n"},
      {"0\r\n\r\nnext", true, true, 0, "next"},
      {"0\r\nX", false, false, 0, ""},
      {"5;a=b\r\n", false, false, 0, ""},
      {"\r\n", false, false, 0, ""},
      {"10000000000000000\r\n", false, false, 0, ""},
  };
  for (const Case& c : cases) {
    std::string buffer = c.buffer;
    std::uint64_t size = 0;
    // Starts as true, so rows expecting false prove that the call sets it.
    bool complete = true;
    EXPECT_EQ(get_chunk_head(buffer, size, complete), c.ok) << c.buffer;
    // After a failure the outputs are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(complete, c.complete) << c.buffer;
    EXPECT_EQ(size, c.size) << c.buffer;
    EXPECT_EQ(buffer, c.left) << c.buffer;
  }
}
