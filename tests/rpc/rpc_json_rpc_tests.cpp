// The JSON-RPC 2.0 endpoint and the plain JSON paths through the server's
// HTTP entry: error codes and the id each one echoes, params defaults, the
// answer's MIME types and key order, and the HTTP statuses of bodies that do
// not load and of handlers that fail.
#include <gtest/gtest.h>

#include <string>

#include "rpc_server_test_support.h"
#include "support/log_capture.h"

using rpc_test::call;
using rpc_test::chain_node;
using rpc_test::rpc_server;

namespace {

// One request to /json_rpc and the reply expected for it. The name goes into the failure trace,
// and body and answer are std::string because some answers are joined at run time from the node's
// block count.
struct envelope_row {
  const char* name;
  std::string body;
  int http_status;
  std::string answer;  // the whole body
};

// The writer ends its lines with CR LF; the expectations are written with LF.
std::string crlf(const std::string& text) {
  // Puts a CR before each LF, so "a\nb" becomes "a\r\nb". The input must be free of CR, since an
  // existing "\r\n" would come out as "\r\r\n". Empty text stays empty, which the row expecting a
  // 500 with no body relies on.
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

TEST(RpcJsonRpc, EnvelopeErrorsEchoTheirIds) {
  // Declared before the server that is built from it, so it is destroyed after that server.
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  // Read from the running core, so the expected replies follow the length of the node's chain
  // instead of a fixed number.
  const std::string count = std::to_string(node.core().get_current_blockchain_height());
  // The tail shared by the successful replies, from the "result" key to the brace that closes the
  // whole object. A row puts only its own id and the "jsonrpc" key in front of it.
  const std::string count_reply = "\"result\": {\n    \"count\": " + count +
                                  ",\n    \"status\": \"OK\",\n    \"untrusted\": false\n  }\n}";
  // The id echoed depends on how far the request got. Text that does not parse, a batch array, an
  // envelope with a wrongly typed "jsonrpc" and a request without a method all answer id 0, even
  // where an id such as "x" was sent. Once a method name is read, the caller's id comes back with
  // its own kind: "abc", -7, or an object whose keys are sorted, so {"b":1,"a":[2]} returns with
  // "a" first. A missing id is echoed as "" by an unknown method, while a null id becomes 0.
  const envelope_row rows[] = {
      {"plain text", "hello", 200,
       "{\n  \"error\": {\n    \"code\": -32700,\n    \"message\": \"Parse error\"\n  },\n  \"id\": 0,\n  "
       "\"jsonrpc\": \"2.0\"\n}"},
      {"batch", R"([{"jsonrpc":"2.0","id":1,"method":"get_block_count"}])", 200,
       "{\n  \"error\": {\n    \"code\": -32700,\n    \"message\": \"Parse error\"\n  },\n  \"id\": 0,\n  "
       "\"jsonrpc\": \"2.0\"\n}"},
      {"empty body", "", 200,
       "{\n  \"error\": {\n    \"code\": -32600,\n    \"message\": \"Invalid Request\"\n  },\n  \"id\": 0,\n  "
       "\"jsonrpc\": \"2.0\"\n}"},
      {"no method, an id", R"({"jsonrpc":"2.0","id":"x"})", 200,
       "{\n  \"error\": {\n    \"code\": -32600,\n    \"message\": \"Invalid Request\"\n  },\n  \"id\": 0,\n  "
       "\"jsonrpc\": \"2.0\"\n}"},
      {"unknown, string id", R"({"jsonrpc":"2.0","id":"abc","method":"nope"})", 200,
       "{\n  \"error\": {\n    \"code\": -32601,\n    \"message\": \"Method not found\"\n  },\n  \"id\": \"abc\",\n  "
       "\"jsonrpc\": \"2.0\"\n}"},
      {"unknown, negative id", R"({"id":-7,"method":"nope"})", 200,
       "{\n  \"error\": {\n    \"code\": -32601,\n    \"message\": \"Method not found\"\n  },\n  \"id\": -7,\n  "
       "\"jsonrpc\": \"2.0\"\n}"},
      {"unknown, object id", R"({"id":{"b":1,"a":[2]},"method":"nope"})", 200,
       "{\n  \"error\": {\n    \"code\": -32601,\n    \"message\": \"Method not found\"\n  },\n  \"id\": {\n    \"a\": "
       "[2],\n    \"b\": 1\n  },\n  \"jsonrpc\": \"2.0\"\n}"},
      {"unknown, no id", R"({"method":"nope"})", 200,
       "{\n  \"error\": {\n    \"code\": -32601,\n    \"message\": \"Method not found\"\n  },\n  \"id\": \"\",\n  "
       "\"jsonrpc\": \"2.0\"\n}"},
      {"params not strings", R"({"id":5,"method":"get_block_count","params":[1,2]})", 200,
       "{\n  \"error\": {\n    \"code\": -32602,\n    \"message\": \"Invalid params\"\n  },\n  \"id\": 5,\n  "
       "\"jsonrpc\": \"2.0\"\n}"},
      {"jsonrpc not a string", R"({"jsonrpc":2,"id":5,"method":"get_block_count"})", 200,
       "{\n  \"error\": {\n    \"code\": -32602,\n    \"message\": \"Invalid params\"\n  },\n  \"id\": 0,\n  "
       "\"jsonrpc\": \"2.0\"\n}"},
      {"client not a string", R"({"id":"q","method":"get_info","params":{"client":3}})", 200,
       "{\n  \"error\": {\n    \"code\": -32602,\n    \"message\": \"Invalid params\"\n  },\n  \"id\": \"q\",\n  "
       "\"jsonrpc\": \"2.0\"\n}"},
      {"no params", R"({"jsonrpc":"2.0","id":9,"method":"getblockcount"})", 200,
       "{\n  \"id\": 9,\n  \"jsonrpc\": \"2.0\",\n  " + count_reply},
      {"empty array params, any version text", R"({"jsonrpc":"1.0","id":9,"method":"get_block_count","params":[]})",
       200, "{\n  \"id\": 9,\n  \"jsonrpc\": \"2.0\",\n  " + count_reply},
      {"null id", R"({"id":null,"method":"get_block_count"})", 200,
       "{\n  \"id\": 0,\n  \"jsonrpc\": \"2.0\",\n  " + count_reply},
      {"method not a string", R"({"id":1,"method":5})", 500, ""},
  };
  for (const envelope_row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto response = call(server.server, "/json_rpc", row.body);
    EXPECT_EQ(response.m_status_code, row.http_status);
    // Comparing the whole text also pins key order, indentation and line ends, so a change in the
    // JSON writer's layout fails here too.
    EXPECT_EQ(response.m_body, crlf(row.answer));
    EXPECT_EQ(response.m_mime_type, "application/json");
  }
}

TEST(RpcJsonRpc, RepliesCarryTheirTypesAndTheRequestedAlias) {
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  // Must exist before the calls below, as the checks look for lines logged while they run.
  test_support::log_capture log;
  const auto info = call(server.server, "/json_rpc", R"({"id":1,"method":"get_info"})");
  EXPECT_EQ(info.m_status_code, 200);
  EXPECT_EQ(info.m_header_info.m_content_type, " application/json");
  EXPECT_NE(info.m_body.find("\"nettype\": \"fakechain\""), std::string::npos) << info.m_body;
  EXPECT_TRUE(log.contains("Calling RPC method get_info"));
  call(server.server, "/json_rpc", R"({"id":1,"method":"getblockcount"})");
  // The log names the alias the client sent, not get_block_count. The earlier get_info call cannot
  // satisfy this check, because its line carries another method name.
  EXPECT_TRUE(log.contains("calling RPC method getblockcount"));
  EXPECT_TRUE(log.contains("/json_rpc[getblockcount] processed with "));
}

TEST(RpcJsonRpc, PathBodiesThatDoNotLoadAreBadRequests) {
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  struct row {
    const char* path;
    const char* body;
    int status;
  };
  // Unlike /json_rpc, which answers unparsable text with HTTP 200 and an error object, these paths
  // report it in the HTTP status. A value of the wrong kind is refused, but an unknown key is
  // ignored. Bodies are C strings, so a row's bytes must not contain a zero: the text would end
  // there.
  const row rows[] = {
      {"/get_height", "", 200},                       // an empty text is an empty document
      {"/get_height", "not json", 400},
      {"/get_info", "\x01\x11\x01\x01\x01\x01\x02\x01\x01", 400},  // the binary form's signature
      {"/get_info", R"({"client":5})", 400},
      {"/get_peer_list", R"({"public_only":1})", 400},  // a number is no bool
      {"/set_log_level", R"({"level":"x"})", 400},
      {"/get_peer_list", R"({"unknown_key":[1,2]})", 200},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.path) + " " + r.body);
    const auto response = call(server.server, r.path, r.body);
    EXPECT_EQ(response.m_status_code, r.status);
    // Every row that is not a 400 is checked as a success, so a row with any other status needs a
    // branch of its own.
    if (r.status == 400) {
      EXPECT_EQ(response.m_status_text, "Bad request");
      EXPECT_EQ(response.m_body, "");
    } else {
      EXPECT_EQ(response.m_status_text, "Ok");
      EXPECT_EQ(response.m_mime_type, "application/json");
      EXPECT_EQ(response.m_header_info.m_content_type, " application/json");
    }
  }
}

TEST(RpcJsonRpc, PathAnswersListKeysInByteOrder) {
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  // Height and hash come from one read, so both describe the same block.
  const nodara::Blockchain::chain_top top_read = node.core().get_chain_top();
  const std::uint64_t height = top_read.height;
  const crypto::hash top = top_read.id;
  const auto response = call(server.server, "/getheight", "{}");
  // The reply gives the number of blocks, not the top block's height: with the top at height 4 it
  // says 5.
  EXPECT_EQ(response.m_body, crlf("{\n  \"hash\": \"" + lattis::string_tools::pod_to_hex(top) +
                                 "\",\n  \"height\": " + std::to_string(height + 1) +
                                 ",\n  \"status\": \"OK\",\n  \"untrusted\": false\n}"));
}

TEST(RpcJsonRpc, AHandlerThatThrowsIsAnErrorNeverASuccess) {
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  // Set once the server is up, so that the failure arises inside the get_info handlers called
  // below.
  node.p2p.throw_on_sync_test = true;
  // The server's own failure shows at the rules an operator gets by default.
  test_support::log_capture log(test_support::DEFAULT_LOG_RULES);
  // A JSON-RPC client must not read an empty error object as success.
  const auto method = call(server.server, "/json_rpc", R"({"jsonrpc":"2.0","id":"t1","method":"get_info"})");
  // The failure travels in the JSON-RPC error object with the request's id, while the HTTP status
  // stays 200.
  EXPECT_EQ(method.m_status_code, 200);
  EXPECT_EQ(method.m_body, crlf("{\n  \"error\": {\n    \"code\": -32603,\n    \"message\": \"Internal error\"\n  },\n"
                                "  \"id\": \"t1\",\n  \"jsonrpc\": \"2.0\"\n}"));
  EXPECT_TRUE(log.contains("Failed to on_get_info_json(): sync state unavailable"));
  const auto path = call(server.server, "/get_info", "{}");
  // A plain path has no envelope to hold an error, so here the status carries the failure and the
  // body stays empty.
  EXPECT_EQ(path.m_status_code, 500);
  EXPECT_EQ(path.m_status_text, "Internal Server Error");
  EXPECT_EQ(path.m_body, "");
  // The earlier line for on_get_info_json() does not contain this text, so only the path call can
  // satisfy the check.
  EXPECT_TRUE(log.contains("Failed to on_get_info(): sync state unavailable"));
}
