// The console's HTTP client of a running node, against a scripted node: the
// requests it writes, and what it makes of every kind of answer (the result,
// the failure line on the console, the log line, the response's state).
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <iostream>
#include <sstream>

#include "daemon/daemon_rpc_client.h"
#include "daemon/rpc_command_executor.h"
#include "rpc/bootstrap_test_support.h"
#include "rpc/core_rpc_server_commands.h"
#include "rpc/core_rpc_server_commands_blocks.h"
#include "rpc/core_rpc_server_commands_node.h"
#include "support/captured_stdout.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"

namespace {

// The node listens on this address and the client is built from it, so both sides must use this
// one constant.
constexpr const char* NODE_HOST = "127.0.0.31";

std::uint32_t ipv4(const std::string& text) {
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) throw std::runtime_error("bad test address");
  return address.s_addr;
}

using test_support::captured_stdout;

// One recorded request, with its fields in the order in which the script prints them. The port
// stays text because it is only compared, never calculated with.
struct seen_request {
  std::string path, method, client_port, content_type, body;
};

// The requests the node saw, read back through an independent JSON parser.
std::vector<seen_request> seen(rpc_test::scripted_daemon& node) {
  std::vector<seen_request> out;
  for (const std::string& line : test_support::run_python_script_on_lines("seen_requests.py", {node.requests()})) {
    if (line.empty()) continue;
    std::istringstream words(line);
    seen_request r;
    // Extraction splits at whitespace, so each field has to be a single word: a blank inside one
    // would push its remainder into the next field, and a body would be cut at its first blank. A
    // missing body leaves the string empty.
    words >> r.path >> r.method >> r.client_port >> r.content_type >> r.body;
    out.push_back(r);
  }
  return out;
}

class ConsoleRpcClient : public ::testing::Test {
 protected:
  ConsoleRpcClient()
      : m_node(NODE_HOST),
        m_client(ipv4(NODE_HOST), port_of(m_node), std::nullopt,
                 lattis::net_utils::http::ssl_options_for(lattis::net_utils::ssl_support_t::disabled)) {}

  static std::uint16_t port_of(rpc_test::scripted_daemon& node) {
    const std::string address = node.address();
    return static_cast<std::uint16_t>(std::stoi(address.substr(address.find(':') + 1)));
  }

  // Must stay declared before the client: members are initialized in declaration order, and the
  // client's initializer asks this node for its port.
  rpc_test::scripted_daemon m_node;
  daemonize::t_daemon_rpc_client m_client;
};

using nodara::COMMAND_RPC_GET_INFO;
using nodara::COMMAND_RPC_PRUNE_BLOCKCHAIN;
using nodara::COMMAND_RPC_SAVE_BC;

TEST_F(ConsoleRpcClient, PlainRequestAnswersAndFailures) {
  struct Case {
    const char* name;
    std::string reply;  // the script's REPLY for "/getinfo"
    bool result;
    std::string console;  // what the console shows
    std::string log;      // a log line the client must write ("" for none)
    std::uint64_t height;  // the response's height afterwards (7 when untouched)
    std::string status;
  };
  // The rows separate how far an answer gets. With a wrong code or an unreadable body the response
  // stays untouched, so the failure line ends with an empty status. A refused status still fills
  // the response (height 3). In "wrong kind" the status is stored before the height fails to
  // convert, so the call fails although its line ends in "OK" and the height remains 7.
  const Case cases[] = {
      {"accepted", R"({"json": {"status": "OK", "height": 12, "untrusted": false}})", true, "", "", 12, "OK"},
      {"refused status", R"({"json": {"status": "BUSY", "height": 3}})", false,
       "Error: Problem fetching info-- rpc_request: BUSY\n", "", 3, "BUSY"},
      {"code 201", R"({"code": 201, "json": {"status": "OK", "height": 5}})", false,
       "Error: Problem fetching info-- rpc_request: \n", "Failed to invoke http request to  /getinfo, wrong response code: 201",
       7, ""},
      {"code 500", R"({"code": 500, "json": {"status": "OK"}})", false,
       "Error: Problem fetching info-- rpc_request: \n", "wrong response code: 500", 7, ""},
      {"not json", R"({"raw": "<html>no</html>"})", false, "Error: Problem fetching info-- rpc_request: \n", "", 7,
       ""},
      {"wrong kind", R"({"json": {"status": "OK", "credits": 4, "height": true}})", false,
       "Error: Problem fetching info-- rpc_request: OK\n", "Exception on unserializing: ", 7, "OK"},
      {"absent keys", R"({"json": {"status": "OK"}})", true, "", "", 7, "OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous row left, as the count of exactly one request below depends on it.
    m_node.reset();
    m_node.script(std::string(R"({"/getinfo": )") + c.reply + "}");
    COMMAND_RPC_GET_INFO::request req;
    COMMAND_RPC_GET_INFO::response res;
    // No reply in the table carries a height of 7, so finding 7 afterwards means that the client
    // did not write the field.
    res.height = 7;
    res.block_weight_limit = 99;  // has a default of its own: an accepted answer without it gives 0
    test_support::log_capture log;
    bool result = false;
    std::string console;
    {
      // The capture is confined to this block so that gtest's own failure messages, which also go
      // to stdout, are not caught in it.
      captured_stdout out;
      result = m_client.rpc_request<COMMAND_RPC_GET_INFO>(req, res, "/getinfo", "Problem fetching info");
      console = out.text();
    }
    EXPECT_EQ(c.result, result);
    EXPECT_EQ(c.console, console);
    // An empty text skips the check; it does not assert that nothing was logged.
    if (!c.log.empty()) {
      EXPECT_TRUE(log.contains(c.log)) << log.text();
    }
    EXPECT_EQ(c.height, res.height);
    EXPECT_EQ(c.status, res.status);
    // The height is absent from this reply too, yet keeps its 7: an absent key resets a field that
    // has a default and leaves alone one that has none.
    if (std::string(c.name) == "absent keys") {
      EXPECT_EQ(0u, res.block_weight_limit);
    }
    const auto requests = seen(m_node);
    // Has to be an ASSERT, since indexing an empty vector below would be undefined. It leaves the
    // whole test, so later rows do not run.
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("/getinfo", requests[0].path);
    EXPECT_EQ("application/json;_charset=utf-8", requests[0].content_type);
    EXPECT_EQ(R"({"client":""})", requests[0].body);  // a text without a default is always written
  }
}

TEST_F(ConsoleRpcClient, SaveFailureTextHasNoBlankBeforeTheDashes) {
  m_node.script(R"({"/save_bc": {"json": {"status": "BUSY"}}})");
  COMMAND_RPC_SAVE_BC::request req;
  COMMAND_RPC_SAVE_BC::response res;
  captured_stdout out;
  EXPECT_FALSE(m_client.rpc_request<COMMAND_RPC_SAVE_BC>(req, res, "/save_bc", "Couldn't save blockchain"));
  // The client joins "-- rpc_request: " directly to the caller's text, whereas the JSON-RPC call
  // puts a blank before its dashes.
  EXPECT_EQ("Error: Couldn't save blockchain-- rpc_request: BUSY\n", out.text());
}

TEST_F(ConsoleRpcClient, JsonRpcEnvelopeAnswersAndFailures) {
  struct Case {
    const char* name;
    std::string reply;  // the script's REPLY for "rpc:prune_blockchain"
    bool result;
    std::string console;
    std::string log;
    std::uint32_t seed;  // pruning_seed afterwards (9 when untouched)
  };
  // The seed shows whether the response was replaced. With no error in the envelope, its result is
  // taken over even when the status is refused or the result is absent, so the seed becomes 0. An
  // error leaves the 9, and it wins over a result sent beside it (the 1 is not copied). A message
  // alone makes an error, even with code 0, and so does a code alone, which is logged with an
  // empty message.
  const Case cases[] = {
      {"result", R"({"result": {"status": "OK", "pruned": true, "pruning_seed": 385}})", true, "", "", 385},
      {"status refused", R"({"result": {"status": "BUSY"}})", false,
       "Error: Unsuccessful -- json_rpc_request: BUSY\n", "", 0},
      {"error object", R"({"error": {"code": -32601, "message": "Method not found"}})", false,
       "Error: Unsuccessful -- json_rpc_request: \n",
       "RPC call of \"prune_blockchain\" returned error: -32601, message: Method not found", 9},
      {"error code 0 with a message", R"({"error": {"code": 0, "message": "odd"}})", false,
       "Error: Unsuccessful -- json_rpc_request: \n", "returned error: 0, message: odd", 9},
      {"error and result", R"({"result": {"status": "OK", "pruning_seed": 1}, "error": {"code": -1}})", false,
       "Error: Unsuccessful -- json_rpc_request: \n", "returned error: -1, message: ", 9},
      {"error code a string", R"({"error": {"code": "12", "message": "x"}})", false,
       "Error: Unsuccessful -- json_rpc_request: \n", "Exception on unserializing: ", 9},
      {"neither", R"({"json": {"jsonrpc": "2.0", "id": 5}})", false, "Error: Unsuccessful -- json_rpc_request: \n",
       "", 0},
      {"code 500 with an error body", R"({"code": 500, "error": {"code": -1, "message": "m"}})", false,
       "Error: Unsuccessful -- json_rpc_request: \n", "wrong response code: 500", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_node.reset();
    m_node.script(std::string(R"({"rpc:prune_blockchain": )") + c.reply + "}");
    COMMAND_RPC_PRUNE_BLOCKCHAIN::request req;
    // Differs from the default, so the field appears in the params; a request left at its defaults
    // sends an empty object.
    req.check = true;
    COMMAND_RPC_PRUNE_BLOCKCHAIN::response res;
    res.pruning_seed = 9;
    test_support::log_capture log;
    bool result = false;
    std::string console;
    {
      captured_stdout out;
      result = m_client.json_rpc_request<COMMAND_RPC_PRUNE_BLOCKCHAIN>(req, res, "prune_blockchain", "Unsuccessful");
      console = out.text();
    }
    EXPECT_EQ(c.result, result);
    EXPECT_EQ(c.console, console);
    if (!c.log.empty()) {
      EXPECT_TRUE(log.contains(c.log)) << log.text();
    }
    EXPECT_EQ(c.seed, res.pruning_seed);
    const auto requests = seen(m_node);
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("/json_rpc", requests[0].path);
    EXPECT_EQ(R"({"id":"0","jsonrpc":"2.0","method":"prune_blockchain","params":{"check":true}})", requests[0].body);
  }
}

TEST_F(ConsoleRpcClient, DefaultsLeaveAnEmptyParamsObject) {
  m_node.script(R"({"rpc:prune_blockchain": {"result": {"status": "OK"}}})");
  COMMAND_RPC_PRUNE_BLOCKCHAIN::request req;
  COMMAND_RPC_PRUNE_BLOCKCHAIN::response res;
  captured_stdout out;
  EXPECT_TRUE(m_client.json_rpc_request<COMMAND_RPC_PRUNE_BLOCKCHAIN>(req, res, "prune_blockchain", "Unsuccessful"));
  const auto requests = seen(m_node);
  ASSERT_EQ(1u, requests.size());
  // The params key is still written when it has nothing to hold.
  EXPECT_EQ(R"({"id":"0","jsonrpc":"2.0","method":"prune_blockchain","params":{}})", requests[0].body);
}

TEST_F(ConsoleRpcClient, EveryRequestMakesItsOwnConnection) {
  m_node.script(R"({"/save_bc": {"json": {"status": "OK"}}})");
  COMMAND_RPC_SAVE_BC::request req;
  COMMAND_RPC_SAVE_BC::response res;
  captured_stdout out;
  EXPECT_TRUE(m_client.rpc_request<COMMAND_RPC_SAVE_BC>(req, res, "/save_bc", "Couldn't save blockchain"));
  EXPECT_TRUE(m_client.rpc_request<COMMAND_RPC_SAVE_BC>(req, res, "/save_bc", "Couldn't save blockchain"));
  // The node is not reset between the two calls, so both requests are on record here.
  const auto requests = seen(m_node);
  ASSERT_EQ(2u, requests.size());
  // A connection kept open would show the same client port twice.
  EXPECT_NE(requests[0].client_port, requests[1].client_port);
  EXPECT_FALSE(m_client.http_client().is_connected());
}

TEST(ConsoleRpcClientUnreachable, ReportsTheAddressAndNothingElse) {
  // Nothing listens on this loopback address and port.
  daemonize::t_daemon_rpc_client client(ipv4("127.0.0.32"), 1, std::nullopt,
                                        lattis::net_utils::http::ssl_options_for(
                                            lattis::net_utils::ssl_support_t::disabled));
  COMMAND_RPC_SAVE_BC::request req;
  COMMAND_RPC_SAVE_BC::response res;
  captured_stdout out;
  EXPECT_FALSE(client.rpc_request<COMMAND_RPC_SAVE_BC>(req, res, "/save_bc", "Couldn't save blockchain"));
  // Comparing the whole output proves that the caller's failure text is not printed as well. It
  // also checks the byte order, because a swapped address would read 32.0.0.127.
  EXPECT_EQ("Error: Couldn't connect to daemon: 127.0.0.32:1\n", out.text());
}

TEST(ConsoleFailMessage, StatusAppendedUnlessOk) {
  EXPECT_EQ("Unsuccessful", daemonize::fail_message_with_status("Unsuccessful", "OK"));
  EXPECT_EQ("Unsuccessful -- BUSY", daemonize::fail_message_with_status("Unsuccessful", "BUSY"));
  // An empty status counts as not OK, so the dashes are added with nothing after them.
  EXPECT_EQ("Unsuccessful -- ", daemonize::fail_message_with_status("Unsuccessful", ""));
}

TEST(ConsoleRunner, InProcessModeNeedsAServer) {
  const auto ssl = lattis::net_utils::http::ssl_options_for(lattis::net_utils::ssl_support_t::disabled);
  try {
    // The fifth argument selects RPC; with false the runner needs the server pointer, which is
    // null here.
    daemonize::t_command_runner runner(0, 0, std::nullopt, ssl, false, nullptr);
    // FAIL returns from the test without throwing, so the handler below does not swallow it.
    FAIL() << "built without a server";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("If not calling commands via RPC, rpc_server pointer must be non-null", e.what());
  }
  // Over RPC a null server is accepted, and construction must succeed without this test starting a
  // node.
  EXPECT_NO_THROW(daemonize::t_command_runner(ipv4("127.0.0.1"), 18081, std::nullopt, ssl, true, nullptr));
}

}  // namespace
