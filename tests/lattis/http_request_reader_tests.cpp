#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_request_reader.h"
#include "support/log_capture.h"

using namespace lattis::net_utils::http;

namespace {

// A reader whose answers are recorded; `answer_result` decides what the
// answer step reports.
struct reader_fixture {
  explicit reader_fixture(std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max())
      : reader(max_bytes, [this](http_request_info& r) {
          requests.push_back(r);
          if (close_on_answer) reader.set_closing();
          return answer_result;
        }) {}

  bool feed(const std::string& bytes) { return reader.deliver(bytes); }
  bool feed_bytewise(const std::string& bytes) {
    for (char c : bytes)
      if (!reader.deliver(std::string(1, c))) return false;
    return true;
  }

  std::vector<http_request_info> requests;
  bool answer_result = true;
  bool close_on_answer = false;
  http_request_reader reader;
};

std::string get(const std::string& target = "/", const std::string& fields = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n";
}

}  // namespace

TEST(HttpRequestReader, RequestLineForms) {
  struct Case {
    std::string line;
    bool accepted;
    http_method method;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\n", true, method_get},
      {"get / http/1.1\r\n", true, method_get},
      {"OPTIONS * HTTP/1.1\r\n", true, method_options},
      {"HEAD /x HTTP/1.0\r\n", true, method_head},
      {"POST /json_rpc HTTP/1.1\r\n", true, method_post},
      {"PUT /x HTTP/1.1\r\n", true, method_put},
      {"DELETE /x HTTP/1.1\r\n", true, method_other},
      {"TRACE /x HTTP/1.1\r\n", true, method_other},
      {"GET  / HTTP/1.1\r\n", false, method_none},
      {"GET / HTTP/1.1 \r\n", false, method_none},
      {"PATCH / HTTP/1.1\r\n", false, method_none},
      {"GET / HTTP/1\r\n", false, method_none},
      {"GET / HTTP/1.99999999999\r\n", false, method_none},
      {"GET /a\x01 HTTP/1.1\r\n", false, method_none},
      {"GET / HTTP/1.1\r\r\n", false, method_none},
      {"GETX / HTTP/1.1\r\n", false, method_none},
  };
  for (const Case& c : cases) {
    reader_fixture f;
    const bool ok = f.feed(c.line + "\r\n");
    EXPECT_EQ(ok, c.accepted) << c.line;
    ASSERT_EQ(f.requests.size(), c.accepted ? 1u : 0u) << c.line;
    if (c.accepted) {
      EXPECT_EQ(f.requests[0].m_method, c.method) << c.line;
    } else {
      EXPECT_EQ(f.reader.state(), state_failed) << c.line;
    }
  }
}

TEST(HttpRequestReader, RecordHoldsTheRequestAsReceived) {
  reader_fixture f;
  ASSERT_TRUE(f.feed("post /a/b?x=1&y=%20#frag HTTP/1.0\r\nX-One: 1\r\nContent-Length: 3\r\n\r\nabc"));
  ASSERT_EQ(f.requests.size(), 1u);
  const http_request_info& r = f.requests[0];
  EXPECT_EQ(r.m_method_text, "post");
  EXPECT_EQ(r.m_URI, "/a/b?x=1&y=%20#frag");
  EXPECT_EQ(r.m_request_line, "post /a/b?x=1&y=%20#frag HTTP/1.0\r\n");
  EXPECT_EQ(r.m_head_text, "X-One: 1\r\nContent-Length: 3\r\n\r\n");
  EXPECT_EQ(r.m_head_size, r.m_head_text.size());
  EXPECT_EQ(r.m_version_major, 1);
  EXPECT_EQ(r.m_version_minor, 0);
  EXPECT_EQ(r.m_uri_content.path, "/a/b");
  EXPECT_EQ(r.m_uri_content.query, "x=1&y=%20");
  EXPECT_EQ(r.m_uri_content.fragment, "frag");
  EXPECT_EQ(r.m_body, "abc");
}

TEST(HttpRequestReader, LeadingNewlines) {
  reader_fixture ok;
  EXPECT_TRUE(ok.feed("\r\n\r\n"));
  EXPECT_TRUE(ok.feed("\r\n\r\n" + get()));
  EXPECT_EQ(ok.requests.size(), 1u);

  reader_fixture too_many;
  EXPECT_TRUE(too_many.feed("\r\n\r\n\r\n\r\n"));
  EXPECT_FALSE(too_many.feed("\n" + get()));
  EXPECT_TRUE(too_many.requests.empty());

  // The count starts again after each finished request.
  reader_fixture again;
  EXPECT_TRUE(again.feed("\r\n\r\n\r\n\r\n" + get() + "\r\n\r\n\r\n\r\n" + get()));
  EXPECT_EQ(again.requests.size(), 2u);
}

TEST(HttpRequestReader, UnfinishedRequestLineLimit) {
  reader_fixture held;
  EXPECT_TRUE(held.feed("GET /" + std::string(HTTP_MAX_URI_LINE - 5, 'a')));
  EXPECT_FALSE(held.feed("a"));

  // A longer line that arrives whole with its line feed is not limited here.
  reader_fixture whole;
  EXPECT_TRUE(whole.feed(get("/" + std::string(20000, 'a'))));
  EXPECT_EQ(whole.requests.size(), 1u);
}

TEST(HttpRequestReader, HeaderAreaLimit) {
  const std::string line = "GET / HTTP/1.1\r\n";
  const auto area_of = [](std::size_t size) {
    const std::string start = "X-Fill: ", end = "\r\n\r\n";
    return start + std::string(size - start.size() - end.size(), 'v') + end;
  };
  reader_fixture exact;
  EXPECT_TRUE(exact.feed(line + area_of(HTTP_MAX_HEADER_AREA)));
  EXPECT_EQ(exact.requests.size(), 1u);

  reader_fixture whole;
  EXPECT_FALSE(whole.feed(line + area_of(HTTP_MAX_HEADER_AREA + 1)));

  reader_fixture pieces;
  const std::string area = area_of(HTTP_MAX_HEADER_AREA + 1);
  EXPECT_TRUE(pieces.feed(line + area.substr(0, 60000)));
  EXPECT_FALSE(pieces.feed(area.substr(60000)));
  EXPECT_TRUE(pieces.requests.empty());
}

TEST(HttpRequestReader, HeaderLines) {
  struct Case {
    std::string fields;
    bool accepted;
  };
  const Case cases[] = {
      {"Bad Name: 1\r\n", false},
      {"Bad/Name: 1\r\n", false},
      {"NoColon\r\n", false},
      {": empty name\r\n", false},
      {" folded: 1\r\n", false},
      {"X-A: a\x01 b\r\n", false},         // control byte in a value
      {"X-A: a\rb\r\n", false},            // lone CR in a value
      {"X-A: a\x7f\r\n", false},
      {"X-A: a\tb\r\n", true},             // horizontal tab is fine
      {"X-A: caf\xc3\xa9\r\n", true},      // bytes above 0x7F are fine
      {"Transfer-Encoding: chunked\r\n", false},
      {"transfer-encoding: identity\r\n", false},
  };
  for (const Case& c : cases) {
    reader_fixture f;
    EXPECT_EQ(f.feed("GET / HTTP/1.1\r\n" + c.fields + "\r\n"), c.accepted) << c.fields;
    EXPECT_EQ(f.requests.size(), c.accepted ? 1u : 0u) << c.fields;
  }
}

TEST(HttpRequestReader, HeaderFieldsAreStored) {
  reader_fixture f;
  ASSERT_TRUE(f.feed("GET / HTTP/1.1\r\nhost:   example \t\r\nORIGIN: http://a\r\nX-Z: 1\r\nConnection: a\r\n"
                     "Connection: b\r\nx-z: 2\n\n"));
  ASSERT_EQ(f.requests.size(), 1u);
  const http_header_info& h = f.requests[0].m_header_info;
  EXPECT_EQ(h.m_host, "example");
  EXPECT_EQ(h.m_origin, "http://a");
  EXPECT_EQ(h.m_connection, "b");
  const field_list expected{{"X-Z", "1"}, {"x-z", "2"}};
  EXPECT_EQ(h.m_other_fields, expected);
}

TEST(HttpRequestReader, ContentLengthForms) {
  struct Case {
    std::string fields;
    bool accepted;
    std::string body;
  };
  const Case cases[] = {
      {"content-length: 3\r\n", true, "abc"},
      {"Content-Length: 003\r\n", true, "abc"},
      {"Content-Length:   3  \r\n", true, "abc"},
      {"Content-Length: 0\r\n", true, ""},
      // Values another parser could read differently end the connection.
      {"Content-Length: abc12\r\n", false, ""},
      {"Content-Length: -5\r\n", false, ""},
      {"Content-Length: 1,000\r\n", false, ""},
      {"Content-Length: 3 3\r\n", false, ""},
      {"Content-Length: +3\r\n", false, ""},
      {"Content-Length:   \r\n", false, ""},
      {"Content-Length: 18446744073709551616\r\n", false, ""},
      {"Content-Length: 3\r\nContent-Length: 3\r\n", false, ""},
      {"Content-Length: 3\r\nContent-Length: 5\r\n", false, ""},
  };
  for (const Case& c : cases) {
    reader_fixture f;
    EXPECT_EQ(f.feed("POST / HTTP/1.1\r\n" + c.fields + "\r\nabc"), c.accepted) << c.fields;
    ASSERT_EQ(f.requests.size(), c.accepted ? 1u : 0u) << c.fields;
    if (c.accepted) {
      EXPECT_EQ(f.requests[0].m_body, c.body) << c.fields;
    }
  }
}

TEST(HttpRequestReader, SmugglingAttemptsEndTheConnection) {
  // A chunked body would otherwise be read as the next request.
  reader_fixture chunked;
  EXPECT_FALSE(chunked.feed("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "1e\r\nGET /stop_daemon HTTP/1.1\r\n\r\n\r\n0\r\n\r\n"));
  EXPECT_TRUE(chunked.requests.empty());

  // A line that is not a request line is not skipped to find a later one.
  reader_fixture hidden;
  EXPECT_FALSE(hidden.feed("junk\r\n" + get("/stop_daemon")));
  EXPECT_TRUE(hidden.requests.empty());
}

TEST(HttpRequestReader, BodiesAndPipelining) {
  reader_fixture two_parts;
  EXPECT_TRUE(two_parts.feed("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n01234"));
  EXPECT_TRUE(two_parts.requests.empty());
  EXPECT_TRUE(two_parts.feed("56789"));
  ASSERT_EQ(two_parts.requests.size(), 1u);
  EXPECT_EQ(two_parts.requests[0].m_body, "0123456789");

  // Requests back to back in one delivery are answered in order, also those
  // that follow a body.
  reader_fixture pipelined;
  EXPECT_TRUE(pipelined.feed(get("/1") + "POST /2 HTTP/1.1\r\nContent-Length: 2\r\n\r\nab" + get("/3") +
                             "DELETE /4 HTTP/1.1\r\n\r\n"));
  ASSERT_EQ(pipelined.requests.size(), 4u);
  EXPECT_EQ(pipelined.requests[1].m_body, "ab");
  EXPECT_EQ(pipelined.requests[2].m_URI, "/3");
  EXPECT_TRUE(pipelined.requests[2].m_body.empty());
  EXPECT_EQ(pipelined.requests[3].m_method, method_other);

  // A request without header fields.
  reader_fixture bare;
  EXPECT_TRUE(bare.feed("GET / HTTP/1.0\r\n\r\nGET /b HTTP/1.0\n\n"));
  EXPECT_EQ(bare.requests.size(), 2u);
}

TEST(HttpRequestReader, ByteAtATimeEqualsOneDelivery) {
  const std::string stream = "\r\nPOST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nbody" + get("/b") +
                             "GET /c HTTP/1.0\n\n";
  reader_fixture whole, bytes;
  ASSERT_TRUE(whole.feed(stream));
  ASSERT_TRUE(bytes.feed_bytewise(stream));
  ASSERT_EQ(bytes.requests.size(), whole.requests.size());
  for (std::size_t i = 0; i < whole.requests.size(); ++i) {
    EXPECT_EQ(bytes.requests[i].m_request_line, whole.requests[i].m_request_line);
    EXPECT_EQ(bytes.requests[i].m_head_text, whole.requests[i].m_head_text);
    EXPECT_EQ(bytes.requests[i].m_body, whole.requests[i].m_body);
  }
}

TEST(HttpRequestReader, EndOfHeaderPrefersCrLfCrLf) {
  struct row {
    std::string text;
    std::optional<std::size_t> end;
  };
  const row rows[] = {
      {"a\n\nb\r\n\r\n", 8},  // a later CR LF CR LF wins
      {"a\n\nb", 3},
      {"a\n\nb\n\n", 3},  // the first LF LF
      {"a\r\nb\r\n", std::nullopt},
      {"\n\r\n\r\n", 5},
      {"\r\n\r\n\n\n", 4},
      {"X: 1\r\n\r\nY: 2\r\n\r\n", 8},
      {"\r\n\r", std::nullopt},
      {"", std::nullopt},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.text));
    EXPECT_EQ(match_end_of_header(r.text), r.end);
    // Resumed after every appended byte up to its first match, the search
    // answers as a fresh search of the same bytes does.
    header_end_search search;
    for (std::size_t size = 0; size <= r.text.size(); ++size) {
      const std::string_view prefix = std::string_view(r.text).substr(0, size);
      const std::optional<std::size_t> resumed = match_end_of_header(prefix, search);
      EXPECT_EQ(resumed, match_end_of_header(prefix)) << "at size " << size;
      if (resumed) break;
    }
  }
}

TEST(HttpRequestReader, RequestSizeLimit) {
  const std::size_t max = 1048576;
  const std::string head = "POST / HTTP/1.1\r\nContent-Length: ";
  const auto request_of = [&](std::size_t total) {
    std::string start = head + "0000000\r\n\r\n";
    const std::string digits = std::to_string(total - start.size());
    start = head + std::string(7 - digits.size(), '0') + digits + "\r\n\r\n";
    return start + std::string(total - start.size(), 'b');
  };
  reader_fixture exact(max);
  EXPECT_TRUE(exact.feed(request_of(max)));
  EXPECT_EQ(exact.requests.size(), 1u);

  // Bytes already received behind a finished request count for the next one.
  reader_fixture behind(100);
  EXPECT_FALSE(behind.feed(get() + "GET /" + std::string(90, 'a')));

  // One byte per read, the first byte over the limit ends the connection.
  reader_fixture bytewise(20);
  const std::string line = "GET /" + std::string(30, 'a');
  for (std::size_t i = 0; i < 20; ++i) ASSERT_TRUE(bytewise.feed(line.substr(i, 1))) << "at " << i;
  test_support::log_capture log;
  EXPECT_FALSE(bytewise.feed(line.substr(20, 1)));
  EXPECT_TRUE(log.contains("Too much data: got 21")) << log.text();
}

// A body the header declares is judged with the header: when the request's
// bytes so far and the body together would pass the limit, the request
// fails before any of the body is read (the connection's slot is not held
// waiting for bytes that could only fail it). A request within the limit
// waits for its body.
TEST(HttpRequestReader, ADeclaredBodyThatCannotFitFailsAtItsHeader) {
  constexpr std::uint64_t max = 1048576;
  const auto head = [](std::uint64_t length) {
    return "POST /json_rpc HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  // The head's size for the seven-digit lengths near the limit.
  const std::uint64_t head_size = head(1000000).size();
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  struct row {
    const char* what;
    std::string before;  // delivered in front of the head, with it
    std::uint64_t length;
    std::string body_part;  // delivered behind the head, with it
    std::string logged;  // the count of the refusal; empty: accepted
  };
  const row rows[] = {
      {"exactly the limit", "", max - head_size, "", ""},
      {"one byte over", "", max - head_size + 1, "", "1048577"},
      {"two million", "", 2000000, "", std::to_string(head_size + 2000000)},
      {"a body begun in the same delivery", "", 99999999999, "{\"jsonrpc\"",
       std::to_string(head(99999999999).size() + 99999999999)},
      {"the largest length", "", largest, "", std::to_string(largest)},
      {"blank lines in front count", "\r\n", max - head_size - 1, "", "1048577"},
      {"a finished request in front does not", get(), max - head_size, "", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    reader_fixture f(max);
    const std::size_t answered_before = r.before.find("GET") == 0 ? 1 : 0;
    test_support::log_capture log;
    const bool ok = f.feed(r.before + head(r.length) + r.body_part);
    ASSERT_EQ(f.requests.size(), answered_before);
    if (!r.logged.empty()) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(f.reader.state(), state_failed);
      EXPECT_TRUE(log.contains("simple_http_connection_handler::handle_buff_in: Too much data: got " + r.logged +
                               "\n")) << log.text();
      EXPECT_FALSE(f.feed("b"));
      EXPECT_EQ(f.requests.size(), answered_before);
      continue;
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(f.reader.state(), state_body);
    EXPECT_EQ(f.reader.awaited_body_bytes(), r.length);
    EXPECT_FALSE(log.contains("Too much data")) << log.text();
    EXPECT_TRUE(f.feed(std::string(r.length, 'b')));
    ASSERT_EQ(f.requests.size(), answered_before + 1);
    EXPECT_EQ(f.requests.back().m_body.size(), r.length);
  }
}

TEST(HttpRequestReader, ClosingAndFailedAnswers) {
  // After an answer that ends the connection, nothing further is read.
  reader_fixture closing;
  closing.close_on_answer = true;
  EXPECT_FALSE(closing.feed(get("/1") + get("/2")));
  EXPECT_EQ(closing.requests.size(), 1u);
  EXPECT_FALSE(closing.feed(get("/3")));
  EXPECT_EQ(closing.requests.size(), 1u);

  reader_fixture refused;
  refused.answer_result = false;
  EXPECT_FALSE(refused.feed(get("/1") + get("/2")));
  EXPECT_EQ(refused.requests.size(), 1u);
  EXPECT_EQ(refused.reader.state(), state_failed);
  test_support::log_capture log;
  EXPECT_FALSE(refused.feed(get("/3")));
  EXPECT_TRUE(log.contains("simple_http_connection_handler::handle_char_out: Error state!!!"));
}

TEST(HttpRequestReader, FailureLines) {
  struct Case {
    std::string input;
    std::string line;
  };
  const Case cases[] = {
      {std::string(9, '\n'), "Too many starting newlines"},
      {std::string(HTTP_MAX_URI_LINE + 1, 'G'), "Too long URI line"},
      {"BREW / HTTP/1.1\r\n", "Failed to match first line (17 bytes)"},
      {"GET / HTTP/1.1\r\n" + std::string(HTTP_MAX_HEADER_AREA + 1, 'x'), "Too long header area"},
      {"GET / HTTP/1.1\r\nA B: c\r\n\r\n", "failed to anilize request header (10 bytes)"},
  };
  for (const Case& c : cases) {
    test_support::log_capture log;
    reader_fixture f;
    EXPECT_FALSE(f.feed(c.input)) << c.line;
    EXPECT_TRUE(log.contains(c.line)) << c.line << "\n" << log.text();
  }
  // Bytes without a line feed are taken apart from the line searches: one
  // byte per read, each fault is found at the same byte, with the same line.
  for (const Case& c : cases) {
    test_support::log_capture log;
    reader_fixture f;
    for (std::size_t i = 0; i + 1 < c.input.size(); ++i)
      ASSERT_TRUE(f.feed(c.input.substr(i, 1))) << c.line << " at " << i;
    EXPECT_FALSE(f.feed(c.input.substr(c.input.size() - 1))) << c.line;
    EXPECT_EQ(f.reader.state(), state_failed) << c.line;
    EXPECT_TRUE(log.contains(c.line)) << c.line << "\n" << log.text();
  }
}

TEST(HttpRequestReader, PiecesWithoutLineFeedKeepTheRules) {
  // Each stream is fed in the given pieces; the answered targets and the
  // result of the last delivery are those the rules give for the whole.
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> targets;
    bool last_ok;
  };
  const std::string area_start = "GET / HTTP/1.1\r\nX-Fill: ";
  const std::string full_area(HTTP_MAX_HEADER_AREA - 8 - 4, 'v');
  const Case cases[] = {
      // Leading CR bytes count even though no line feed has come.
      {{"\r", "\r", "\r", "\r", "\r", "\r", "\r", "\r"}, {}, true},
      {{"\r", "\r", "\r", "\r", "\r", "\r", "\r", "\r", "\r"}, {}, false},
      {{"\r\r", "GET /a", " HTTP/1.1\r", "\n", "\r", "\n"}, {"/a"}, true},
      // An LF LF taken at once; CR LF CR LF across pieces.
      {{"GET /b HTTP/1.1\nHost: h", "\n", "\n"}, {"/b"}, true},
      {{"GET /c HTTP/1.1\r\nHost: h\r", "\n\r", "\n"}, {"/c"}, true},
      // A line end in a later piece still finds the request line.
      {{"GET /d HTTP/1.1", "\r", "\n\r\n", "GET /e", " HTTP/1.1\n\n"}, {"/d", "/e"}, true},
      // The header area at its limit, then one byte over it.
      {{area_start, full_area, "\r\n\r\n"}, {"/"}, true},
      {{area_start, full_area, "v", "\r\n\r\n"}, {}, false},
      // A body without line feeds is read by its length.
      {{"POST /f HTTP/1.1\r\nContent-Length: 3\r\n\r\n", "a", "b", "cGET /g HTTP/1.1\r\n\r\n"}, {"/f", "/g"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.pieces.front()) + " in " + std::to_string(c.pieces.size()) + " pieces");
    reader_fixture f;
    bool ok = true;
    for (std::size_t i = 0; i < c.pieces.size() && ok; ++i) ok = f.feed(c.pieces[i]);
    EXPECT_EQ(ok, c.last_ok);
    std::vector<std::string> targets;
    for (const http_request_info& r : f.requests) targets.push_back(r.m_URI);
    EXPECT_EQ(targets, c.targets);
  }
}
