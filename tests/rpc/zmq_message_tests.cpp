// The JSON-RPC envelope: what a request must hold, the error replies, and the
// bound on nesting that keeps a hostile request off the stack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rpc/zmq_message.h"

namespace zmq_message {

using nodara::rpc::Envelope;
using nodara::rpc::Message;

// Copies by explicit length, so the comparison covers every byte of the slice and needs no
// terminating zero.
std::string text_of(const lattis::byte_slice& slice) {
  return std::string(reinterpret_cast<const char*>(slice.data()), slice.size());
}

// Turns the outcome of building a request envelope into text: the exception's message, or an empty
// string when the constructor returns. The tests below therefore read "" as "accepted". The flag
// is fixed to true, the request form, so responses need their own try block.
std::string envelope_error(const std::string& text) {
  try {
    Envelope envelope(std::string(text), true);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The tests compare error texts whole, so a change of wording in the parser shows up here.
const std::string PARSE_FAIL = "Failed to parse the json request";
std::string missing_member_text(const std::string& key) { return "Key \"" + key + "\" missing from object."; }
std::string wrong(const std::string& word) { return "Json value has incorrect type, expected: " + word; }

TEST(JsonRpcEnvelope, RequestChecks) {
  // Each row pairs a request with its expected error. The second row also has no "id" and still
  // passes, while an id that is present must be a string, a number or null. An array or a string
  // at the top level is valid JSON, yet gives the same error as broken text.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"({"jsonrpc":"2.0","id":1,"method":"get_height","params":{}})", ""},
      {R"({"jsonrpc":null,"method":"get_height","params":5})", ""},  // neither "jsonrpc" nor "params" is examined
      {R"({"jsonrpc":"2.0","id":1,"method":"get_height"})", missing_member_text("params")},
      {R"({"id":1,"method":"get_height","params":{}})", missing_member_text("jsonrpc")},
      {R"({"jsonrpc":"2.0","params":{}})", missing_member_text("method")},
      {R"({"jsonrpc":"2.0","method":5,"params":{}})", wrong("Expected string")},
      {R"({"jsonrpc":"2.0","id":true,"method":"m","params":{}})", wrong("Expected string, number or null")},
      {R"({"jsonrpc":"2.0","id":{},"method":"m","params":{}})", wrong("Expected string, number or null")},
      {R"({"jsonrpc":"2.0","id":[],"method":"m","params":{}})", wrong("Expected string, number or null")},
      {R"([1,2])", PARSE_FAIL},
      {R"("text")", PARSE_FAIL},
      {R"({"jsonrpc":)", PARSE_FAIL},
      {"", PARSE_FAIL},
  };
  // A failed row does not stop the others, and the streamed request tells which one it was.
  for (const auto& [text, error] : rows) EXPECT_EQ(error, envelope_error(text)) << text;
}

TEST(JsonRpcEnvelope, MethodIdAndBody) {
  // The raw literal hands the parser the escape itself, which decodes to a zero byte inside the
  // name. The expected "get" shows two rules: the name ends at that byte, and the first of two
  // "method" members wins over "other".
  Envelope envelope(R"({"jsonrpc":"2.0","method":"get\u0000x","params":{"a":1},"method":"other"})", true);
  EXPECT_EQ("get", envelope.method());
  EXPECT_TRUE(envelope.body().IsObject());
  try {
    // The constructor let the missing id through; the exception comes only from this call.
    envelope.id();
    ADD_FAILURE() << "an absent id is reported when asked for";
  } catch (const nodara::json::MISSING_KEY& e) {
    EXPECT_EQ(missing_member_text("id"), e.what());
  }
}

TEST(JsonRpcEnvelope, DeepNestingIsRefusedBeforeParsing) {
  // 10 MiB of brackets would exhaust the stack of any recursive walk.
  const std::size_t depth = 10 * 1024 * 1024 / 2;
  // The brackets balance, so depth is the only reason to refuse the request built from them.
  const std::string brackets = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_EQ(PARSE_FAIL, envelope_error(R"({"jsonrpc":"2.0","method":"m","params":)" + brackets + "}"));
  EXPECT_EQ(PARSE_FAIL, envelope_error(std::string(depth, '{')));
  // Brackets inside strings are text, not nesting.
  EXPECT_EQ("", envelope_error(R"({"jsonrpc":"2.0","method":")" + std::string(1000, '[') + R"(","params":{}})"));
  // The deepest nesting allowed still parses.
  const std::size_t allowed = nodara::rpc::MAX_REQUEST_DEPTH - 1;
  // The enclosing object takes one level itself, hence one fewer array than the limit.
  EXPECT_EQ("", envelope_error(R"({"jsonrpc":"2.0","method":"m","params":)" + std::string(allowed, '[') +
                               std::string(allowed, ']') + "}"));
  // Unclosed brackets count as well: the third one passes the limit of 2.
  EXPECT_TRUE(nodara::rpc::nesting_deeper_than("[[[", 2));
  // Four brackets open here, but never more than two at once, so closing ones must lower the
  // count.
  EXPECT_FALSE(nodara::rpc::nesting_deeper_than("[[]][[]]", 2));
  // The escaped quote does not end the string. Taken as its end, the four brackets after it would
  // bring the depth to 5.
  EXPECT_FALSE(nodara::rpc::nesting_deeper_than(R"(["\"[[[["])", 1));
}

TEST(JsonRpcEnvelope, Replies) {
  // Whole replies are compared, so the order of members matters too. This reply is built from the
  // error text alone and carries a null id.
  EXPECT_EQ(R"({"jsonrpc":"2.0","id":null,"error":{"code":1,"error_str":"Malformed json","message":"Failed to parse the json request"}})",
            text_of(nodara::rpc::malformed_json_reply(PARSE_FAIL)));
  EXPECT_EQ(R"({"jsonrpc":"2.0","id":null,"error":{"code":1,"error_str":"Request too large","message":"Request exceeds maximum message size."}})",
            text_of(nodara::rpc::too_large_reply()));
  Envelope request(R"({"jsonrpc":"2.0","id":7,"method":"foo","params":{}})", true);
  // The id comes back as the number 7, and the quotes around the method name are escaped within
  // the message.
  EXPECT_EQ(R"({"jsonrpc":"2.0","id":7,"error":{"code":1,"error_str":"Invalid request type","message":"\"foo\" is not a valid request."}})",
            text_of(nodara::rpc::invalid_request_reply(request.method(), request.id())));

  // An id must return in the type it came in: the string keeps its quotes and 1.5 stays a number.
  const std::vector<std::pair<std::string, std::string>> ids = {{R"("abc")", R"("abc")"}, {"1.5", "1.5"}, {"null", "null"}};
  for (const auto& [id, written] : ids) {
    Envelope e(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"m","params":{}})", true);
    EXPECT_EQ(R"({"jsonrpc":"2.0","id":)" + written + R"(,"result":{"rpc_version":131072}})",
              text_of(nodara::rpc::make_response(Message{}, e.id())));
  }
  Message failed;
  // The status turns the reply from a "result" into an "error" member, with error_text as its
  // message.
  failed.status = Message::status_failed;
  failed.error_text = "x";
  // A default-constructed rapidjson value is null, which is written as the id.
  EXPECT_EQ(R"({"jsonrpc":"2.0","id":null,"error":{"code":1,"error_str":"Failed","message":"x"}})",
            text_of(nodara::rpc::make_response(failed, rapidjson::Value())));
  EXPECT_EQ(R"({"jsonrpc":"2.0","id":3,"method":"get_info","params":{"rpc_version":131072}})",
            text_of(nodara::rpc::make_request("get_info", Message{}, 3)));
}

TEST(JsonRpcEnvelope, ErrorObjectOfAResponse) {
  // Passing false reads the text as a response, which needs neither "method" nor "params".
  Envelope response(R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"error_str":"a","message":"b"}})", false);
  const nodara::rpc::error_object error = response.error();
  EXPECT_TRUE(error.use);
  EXPECT_EQ(-1, error.code);
  EXPECT_EQ("a", error.error_str);
  EXPECT_EQ("b", error.message);
  // With neither "error" nor "result" present, the exception names both in one key. If nothing
  // were thrown, the lambda would return an empty string and the comparison would fail.
  EXPECT_EQ(missing_member_text("error/result"), [] {
    try {
      Envelope e(R"({"jsonrpc":"2.0","id":1})", false);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  }());
}

}  // namespace zmq_message
