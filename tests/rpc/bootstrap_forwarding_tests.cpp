// Answering through a bootstrap daemon: the forwarding decision, the three
// call shapes and what the answer is worth, against a scripted remote node
// whose answers the tests write from the call shapes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "clock_seam.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_basic/nodara_format_utils.h"
#include "rpc/bootstrap_test_support.h"
#include "rpc/core_rpc_server_forwarding.h"
#include "rpc/rpc_server_test_support.h"
#include "support/hex_text.h"
#include "support/log_capture.h"

namespace {

using nodara::invoke_http_mode;
using rpc_test::chain_node;
using rpc_test::rpc_server;
using rpc_test::scripted_daemon;

constexpr auto CHECK_INTERVAL = std::chrono::microseconds(30000000);

// A node still catching up (not synchronised) whose server forwards to a
// scripted daemon set up `lead` blocks ahead of our chain.
struct forwarding_node {
  explicit forwarding_node(std::uint64_t lead = 50) : server(node, false) {
    if (!server.inited) throw std::runtime_error("the RPC server did not start");
    node.p2p.synchronized = false;
    local = node.core().get_current_blockchain_height();
    remote.set_info(local + lead, local + lead);
    remote.script(R"({"/getheight": {"json": {"status": "OK", "height": 777, "hash": "abc"}}})");
    if (!server.server.set_bootstrap_daemon(remote.address(), "", "")) throw std::runtime_error("not set");
  }
  bool get_height(nodara::COMMAND_RPC_GET_HEIGHT::response& res) {
    return server.server.on_get_height({}, res, nullptr);
  }

  // The node's own test clock, which the height check reads.
  lattis::scoped_test_clock& clock() { return node.h.machine.clock; }

  scripted_daemon remote;
  chain_node node;
  rpc_server server;
  std::uint64_t local = 0;
};

TEST(BootstrapDecision, WithoutADaemonNothingIsForwardedOrMarked) {
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  nodara::COMMAND_RPC_GET_HEIGHT::response res;
  bool r = true;
  EXPECT_FALSE(server.server.use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON, "/getheight",
                                                               nodara::COMMAND_RPC_GET_HEIGHT::request{}, res, r));
  EXPECT_TRUE(r);  // not written
  EXPECT_FALSE(res.untrusted);
  nodara::COMMAND_RPC_GET_INFO::response info;
  ASSERT_TRUE(server.server.on_get_info({}, info, nullptr));
  EXPECT_EQ(info.bootstrap_daemon_address, "");
  EXPECT_FALSE(info.was_bootstrap_ever_used);
}

// The lead the daemon needs is strictly more than 10 blocks.
TEST(BootstrapDecision, LeadOfTenIsCaughtUpElevenForwards) {
  const struct {
    std::uint64_t lead;
    bool forwarded;
    const char* line;
  } cases[] = {{11, true, "Using the bootstrap daemon (our height: "},
               {10, false, "Not using the bootstrap daemon (our height: "},
               {0, false, "Not using the bootstrap daemon (our height: "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lead);
    forwarding_node n(c.lead);
    test_support::log_capture log;
    nodara::COMMAND_RPC_GET_HEIGHT::response res;
    ASSERT_TRUE(n.get_height(res));
    EXPECT_EQ(res.untrusted, c.forwarded);
    EXPECT_EQ(res.height == 777, c.forwarded);
    const std::string expected = std::string(c.line) + std::to_string(n.local) +
                                 ", bootstrap daemon's height: " + std::to_string(n.local + c.lead) + ")";
    EXPECT_TRUE(log.contains(expected)) << log.text();
    EXPECT_EQ(n.server.server.bootstrap_active(), c.forwarded);
  }
}

TEST(BootstrapDecision, CaughtUpNeverSwitchesBack) {
  forwarding_node n(5);
  nodara::COMMAND_RPC_GET_HEIGHT::response first;
  ASSERT_TRUE(n.get_height(first));
  EXPECT_FALSE(first.untrusted);
  n.remote.set_info(n.local + 1000, n.local + 1000);
  n.clock().advance(CHECK_INTERVAL * 3);
  test_support::log_capture log;
  nodara::COMMAND_RPC_GET_HEIGHT::response later;
  ASSERT_TRUE(n.get_height(later));
  EXPECT_FALSE(later.untrusted);
  EXPECT_EQ(later.height, n.local);
  EXPECT_TRUE(log.contains("The local daemon is fully synced. Not switching back to the bootstrap daemon"));
  EXPECT_EQ(n.remote.request_count(), 1u);  // the one height check
}

// The height is asked again only when more than 30 s have passed.
TEST(BootstrapDecision, HeightIsCheckedAgainAfterMoreThanThirtySeconds) {
  forwarding_node n;
  nodara::COMMAND_RPC_GET_HEIGHT::response res;
  ASSERT_TRUE(n.get_height(res));
  EXPECT_EQ(n.remote.request_count(), 2u);  // check, then the call
  // Now within 10 blocks: only a new check can see it.
  n.remote.set_info(n.local + 10, n.local + 10);
  n.clock().advance(CHECK_INTERVAL);
  nodara::COMMAND_RPC_GET_HEIGHT::response at_interval;
  ASSERT_TRUE(n.get_height(at_interval));
  EXPECT_TRUE(at_interval.untrusted);
  EXPECT_EQ(n.remote.request_count(), 3u);  // no check at exactly 30 s
  n.clock().advance(std::chrono::microseconds(1));
  nodara::COMMAND_RPC_GET_HEIGHT::response after;
  ASSERT_TRUE(n.get_height(after));
  EXPECT_FALSE(after.untrusted);
  EXPECT_EQ(n.remote.request_count(), 4u);  // the check, and no forward
  EXPECT_FALSE(n.server.server.bootstrap_active());
}

TEST(BootstrapDecision, ClockSetBackWaitsUntilPastTheStoredCheck) {
  forwarding_node n;
  nodara::COMMAND_RPC_GET_HEIGHT::response res;
  ASSERT_TRUE(n.get_height(res));
  const auto checked_at = lattis::wall_now();
  n.clock().set_wall(checked_at - std::chrono::hours(1));
  n.remote.set_info(n.local, n.local);
  ASSERT_TRUE(n.get_height(res));
  EXPECT_TRUE(res.untrusted);  // still forwarded without a check
  n.clock().set_wall(checked_at + CHECK_INTERVAL + std::chrono::microseconds(1));
  nodara::COMMAND_RPC_GET_HEIGHT::response after;
  ASSERT_TRUE(n.get_height(after));
  EXPECT_FALSE(after.untrusted);
}

// A daemon behind its own target, or one that fails its check, is not asked
// again before the next check: the calls until then are answered here.
TEST(BootstrapDecision, DaemonBehindItsTargetOrFailingCheckIsLeftUntilTheNextCheck) {
  const struct {
    const char* info;
    const char* line;
  } cases[] = {
      {R"({"/getinfo": {"json": {"status": "OK", "height": 100000, "target_height": 100001}}})",
       "Bootstrap daemon is out of sync"},
      {R"({"/getinfo": {"json": {"status": "BUSY", "height": 100000, "target_height": 0}}})",
       "Failed to fetch bootstrap daemon height"},
      {R"({"/getinfo": {"code": 500}})", "Failed to fetch bootstrap daemon height"},
      {R"({"/getinfo": {"json": {"status": "OK", "height": -1}}})", "Failed to fetch bootstrap daemon height"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info);
    forwarding_node n;
    n.remote.script(c.info);
    test_support::log_capture log;
    nodara::COMMAND_RPC_GET_HEIGHT::response res;
    ASSERT_TRUE(n.get_height(res));
    EXPECT_FALSE(res.untrusted);
    EXPECT_EQ(res.height, n.local);
    EXPECT_TRUE(log.contains(c.line)) << log.text();
    EXPECT_TRUE(n.server.server.bootstrap_active());
    const std::size_t asked = n.remote.request_count();
    n.remote.set_info(n.local + 50, n.local + 50);
    n.clock().advance(CHECK_INTERVAL);
    nodara::COMMAND_RPC_GET_HEIGHT::response within;
    ASSERT_TRUE(n.get_height(within));
    EXPECT_FALSE(within.untrusted);
    EXPECT_EQ(within.height, n.local);
    EXPECT_EQ(n.remote.request_count(), asked);
    // The first call after the interval checks again, and the check passes.
    n.clock().advance(std::chrono::microseconds(1));
    nodara::COMMAND_RPC_GET_HEIGHT::response next;
    ASSERT_TRUE(n.get_height(next));
    EXPECT_TRUE(next.untrusted);
    EXPECT_EQ(next.height, 777u);
  }
}

// What the block count says: the daemon stands in for it, or our own count.
bool block_count_left_to_daemon(forwarding_node& n) {
  nodara::COMMAND_RPC_GETBLOCKCOUNT::response count;
  EXPECT_TRUE(n.server.server.on_getblockcount({}, count, nullptr));
  if (count.status == "This command is unsupported for bootstrap daemon") return true;
  EXPECT_EQ(count.status, "OK");
  EXPECT_EQ(count.count, n.node.core().get_current_blockchain_height());
  return false;
}

// A check that fails again keeps the mark for another interval.
TEST(BootstrapDecision, FailingCheckKeepsTheMark) {
  forwarding_node n;
  n.remote.script(R"({"/getheight": {"code": 500}})");
  nodara::COMMAND_RPC_GET_HEIGHT::response res;
  ASSERT_TRUE(n.get_height(res));
  n.remote.script(R"({"/getinfo": {"code": 500}, "/getheight": {"json": {"status": "OK", "height": 777}}})");
  n.clock().advance(CHECK_INTERVAL + std::chrono::microseconds(1));
  ASSERT_TRUE(n.get_height(res));
  EXPECT_FALSE(res.untrusted);
  EXPECT_EQ(n.remote.request_count(), 3u);  // the second check only
  n.remote.set_info(n.local + 50, n.local + 50);
  n.clock().advance(CHECK_INTERVAL);
  ASSERT_TRUE(n.get_height(res));
  EXPECT_FALSE(res.untrusted);
  EXPECT_EQ(n.remote.request_count(), 3u);
  n.clock().advance(std::chrono::microseconds(1));
  ASSERT_TRUE(n.get_height(res));
  EXPECT_TRUE(res.untrusted);
  EXPECT_EQ(n.remote.request_count(), 5u);
}

// A daemon that answers with a refusal ("BUSY", a rejected transaction's
// "Failed", a JSON-RPC error) has answered: that call is served here, but
// the daemon is not marked, and the next call goes to it.
TEST(BootstrapDecision, RefusedStatusIsAnAnswerNotAFailure) {
  const struct {
    const char* name;
    invoke_http_mode mode;
    const char* command;
    const char* script;
  } rows[] = {
      {"BUSY", invoke_http_mode::JSON, "/get_limit", R"({"/get_limit": {"json": {"status": "BUSY"}}})"},
      {"JSON-RPC error", invoke_http_mode::JSON_RPC, "get_limit",
       R"({"rpc:get_limit": {"error": {"code": -9, "message": "Core is busy"}}})"},
      {"binary BUSY", invoke_http_mode::BINARY, "/get_limit.bin",
       R"({"/get_limit.bin": {"binary": "{\"status\": \"BUSY\"}"}})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    forwarding_node n;
    n.remote.script(row.script);
    nodara::COMMAND_RPC_GET_LIMIT::response refused;
    bool r = true;
    EXPECT_FALSE(n.server.server.use_bootstrap_daemon_if_necessary(row.mode, row.command,
                                                                   nodara::COMMAND_RPC_GET_LIMIT::request{}, refused, r));
    EXPECT_FALSE(r);
    EXPECT_FALSE(refused.untrusted);
    EXPECT_EQ(n.remote.request_count(), 2u);
    EXPECT_TRUE(block_count_left_to_daemon(n));
    nodara::COMMAND_RPC_GET_HEIGHT::response next;
    ASSERT_TRUE(n.get_height(next));
    EXPECT_TRUE(next.untrusted);
    EXPECT_EQ(next.height, 777u);
    EXPECT_EQ(n.remote.request_count(), 3u);
  }
}

// A submission the daemon refuses is answered "BUSY" here (the node cannot
// judge it), and the daemon goes on answering.
TEST(BootstrapCalls, RefusedSubmissionLeavesTheDaemonInUse) {
  forwarding_node n;
  n.remote.script(R"({"/sendrawtransaction": {"json": {"status": "Failed", "reason": "double spend"}}})");
  nodara::COMMAND_RPC_SEND_RAW_TX::request req;
  req.tx_as_hex = "00";
  nodara::COMMAND_RPC_SEND_RAW_TX::response res;
  ASSERT_TRUE(n.server.server.on_send_raw_tx(req, res, nullptr));
  EXPECT_EQ(res.status, "BUSY");
  EXPECT_FALSE(res.untrusted);
  EXPECT_TRUE(block_count_left_to_daemon(n));
  nodara::COMMAND_RPC_GET_HEIGHT::response next;
  ASSERT_TRUE(n.get_height(next));
  EXPECT_TRUE(next.untrusted);
}

TEST(BootstrapDecision, TargetEqualToHeightIsNotRefused) {
  forwarding_node n;
  n.remote.set_info(n.local + 20, n.local + 20);
  nodara::COMMAND_RPC_GET_HEIGHT::response res;
  ASSERT_TRUE(n.get_height(res));
  EXPECT_TRUE(res.untrusted);
}

TEST(BootstrapDecision, NoSyncForwardsWhateverTheHeight) {
  forwarding_node n(0);
  n.node.p2p.no_sync_flag = true;
  test_support::log_capture log;
  nodara::COMMAND_RPC_GET_HEIGHT::response res;
  ASSERT_TRUE(n.get_height(res));
  EXPECT_TRUE(res.untrusted);
  EXPECT_EQ(res.height, 777u);
  EXPECT_FALSE(log.contains("the bootstrap daemon (our height: "));
  EXPECT_TRUE(n.server.server.bootstrap_active());
}

// Only "OK" and "PAYMENT REQUIRED", byte for byte, are accepted; any other
// answer is served locally from an untouched response.
TEST(BootstrapDecision, StatusesAcceptedAndRefused) {
  const struct {
    const char* status;
    bool accepted;
  } cases[] = {{"OK", true},   {"PAYMENT REQUIRED", true}, {"BUSY", false},
               {"ok", false},  {"OK ", false},             {"", false},
               {"PAYMENT REQUIRED!", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    forwarding_node n;
    n.remote.script(std::string(R"({"/getheight": {"json": {"status": ")") + c.status +
                    R"(", "height": 777, "hash": "remote"}}})");
    test_support::log_capture log;
    nodara::COMMAND_RPC_GET_HEIGHT::response res;
    ASSERT_TRUE(n.get_height(res));
    EXPECT_EQ(res.untrusted, c.accepted);
    if (c.accepted) {
      EXPECT_EQ(res.height, 777u);
      EXPECT_EQ(res.status, c.status);
    } else {
      // Nothing of the remote answer is left in the local one.
      EXPECT_EQ(res.height, n.local);
      EXPECT_NE(res.hash, "remote");
      EXPECT_EQ(res.status, "OK");
      EXPECT_TRUE(log.contains(std::string("Failing RPC /getheight due to peer return status ") + c.status))
          << log.text();
    }
    EXPECT_TRUE(n.server.server.was_bootstrap_ever_used());
  }
}

// A forward that fails (HTTP code, unreadable or ill-typed answer) is served
// locally from a fresh response, not over what the remote half-filled. It
// marks the daemon: until its next height check every forwardable call is
// answered here at once, without asking it, as the chain calls are; the mark
// never skips that check, and a check that passes clears it.
TEST(BootstrapDecision, FailedForwardIsAnsweredHereUntilTheNextCheck) {
  const char* replies[] = {
      R"({"/getheight": {"code": 404}})",
      R"({"/getheight": {"raw": "not json"}})",
      R"({"/getheight": {"json": {"status": "OK", "untrusted": false, "hash": "remote", "height": 1.5}}})",
  };
  for (const char* reply : replies) {
    SCOPED_TRACE(reply);
    forwarding_node n;
    n.remote.script(reply);
    nodara::COMMAND_RPC_GET_HEIGHT::response res;
    ASSERT_TRUE(n.get_height(res));
    EXPECT_FALSE(res.untrusted);
    EXPECT_EQ(res.height, n.local);
    EXPECT_NE(res.hash, "remote");
    EXPECT_TRUE(n.server.server.was_bootstrap_ever_used());
    EXPECT_EQ(n.remote.request_count(), 2u);  // the check, then the failed forward
    EXPECT_FALSE(block_count_left_to_daemon(n));

    // The daemon answers again; only its next check may tell.
    n.remote.script(R"({"/getheight": {"json": {"status": "OK", "height": 777}}})");
    n.clock().advance(CHECK_INTERVAL);
    for (int i = 0; i < 3; ++i) {
      nodara::COMMAND_RPC_GET_HEIGHT::response local;
      ASSERT_TRUE(n.get_height(local));
      EXPECT_FALSE(local.untrusted);
      EXPECT_EQ(local.height, n.local);
    }
    nodara::COMMAND_RPC_GET_INFO::response info;
    ASSERT_TRUE(n.server.server.on_get_info({}, info, nullptr));
    EXPECT_FALSE(info.untrusted);
    EXPECT_EQ(info.height, n.local);
    EXPECT_EQ(n.remote.request_count(), 2u);
    EXPECT_TRUE(n.server.server.bootstrap_active());

    n.clock().advance(std::chrono::microseconds(1));
    nodara::COMMAND_RPC_GET_HEIGHT::response after;
    ASSERT_TRUE(n.get_height(after));
    EXPECT_TRUE(after.untrusted);
    EXPECT_EQ(after.height, 777u);
    EXPECT_EQ(n.remote.request_count(), 4u);  // the check, then the forward
    EXPECT_TRUE(block_count_left_to_daemon(n));
  }
}

TEST(BootstrapDecision, UnknownModeSendsNothing) {
  forwarding_node n;
  test_support::log_capture log;
  nodara::COMMAND_RPC_GET_HEIGHT::response res;
  bool r = true;
  EXPECT_FALSE(n.server.server.use_bootstrap_daemon_if_necessary(static_cast<invoke_http_mode>(5), "/getheight",
                                                                 nodara::COMMAND_RPC_GET_HEIGHT::request{}, res, r));
  EXPECT_TRUE(r);
  EXPECT_FALSE(res.untrusted);
  EXPECT_TRUE(log.contains("Unknown invoke_http_mode: 5"));
  EXPECT_EQ(n.remote.request_count(), 1u);  // the height check only
  EXPECT_FALSE(n.server.server.was_bootstrap_ever_used());
}

// The three call shapes: path and body as the remote node sees them.
TEST(BootstrapCalls, ThreeShapesReachTheRemoteAsWritten) {
  forwarding_node n;
  n.remote.script(R"({"rpc:get_height": {"result": {"status": "OK", "height": 555}},
                      "/getheight.bin": {"binary": "{\"status\": \"OK\", \"height\": 666}"}})");
  const nodara::COMMAND_RPC_GET_HEIGHT::request req;
  const struct {
    invoke_http_mode mode;
    const char* name;
    std::uint64_t height;
  } cases[] = {{invoke_http_mode::JSON, "/getheight", 777},
               {invoke_http_mode::JSON_RPC, "get_height", 555},
               {invoke_http_mode::BINARY, "/getheight.bin", 666}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nodara::COMMAND_RPC_GET_HEIGHT::response res;
    bool r = false;
    EXPECT_TRUE(n.server.server.use_bootstrap_daemon_if_necessary(c.mode, c.name, req, res, r));
    EXPECT_TRUE(r);
    EXPECT_TRUE(res.untrusted);
    EXPECT_EQ(res.height, c.height);
  }
  const std::string seen = n.remote.requests();
  EXPECT_NE(seen.find(R"("path": "/json_rpc", "method": "get_height", "content_type": "application/json; charset=utf-8")"),
            std::string::npos)
      << seen;
  EXPECT_NE(seen.find(R"(\"id\": \"0\")"), std::string::npos) << seen;
  EXPECT_NE(seen.find(R"(\"jsonrpc\": \"2.0\")"), std::string::npos) << seen;
  EXPECT_NE(seen.find(R"("path": "/getheight.bin", "method": null, "content_type": null)"), std::string::npos)
      << seen;
}

// Keys missing from the answer: the plain shapes keep what the response
// held, JSON-RPC gives defaults; an error member fails the call.
TEST(BootstrapCalls, JsonRpcErrorsAndMissingKeys) {
  forwarding_node n;
  n.remote.script(R"({"rpc:no_height": {"result": {"status": "OK"}},
                      "rpc:err_zero": {"error": {"code": 0, "message": "x"}, "result": {"status": "OK"}},
                      "rpc:err_code": {"error": {"code": -3}, "result": {"status": "OK", "height": 9}}})");
  const nodara::COMMAND_RPC_GET_HEIGHT::request req;
  nodara::COMMAND_RPC_GET_HEIGHT::response kept;
  kept.height = 42;
  bool r = false;
  ASSERT_TRUE(n.server.server.use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON_RPC, "no_height", req, kept, r));
  EXPECT_EQ(kept.height, 0u);
  test_support::log_capture log;
  for (const char* method : {"err_zero", "err_code"}) {
    nodara::COMMAND_RPC_GET_HEIGHT::response res;
    res.height = 42;
    EXPECT_FALSE(n.server.server.use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON_RPC, method, req, res, r));
    EXPECT_FALSE(r);
    EXPECT_EQ(res.height, 42u);
  }
  EXPECT_TRUE(log.contains("RPC call of \"err_code\" returned error: -3, message: "));
}

// A forwarded get_info carries the remote's values and says how far we are.
TEST(BootstrapCalls, GetInfoCompletesTheBootstrapFields) {
  forwarding_node n;
  nodara::COMMAND_RPC_GET_INFO::response info;
  ASSERT_TRUE(n.server.server.on_get_info({}, info, nullptr));
  EXPECT_TRUE(info.untrusted);
  EXPECT_EQ(info.height, n.local + 50);
  EXPECT_EQ(info.bootstrap_daemon_address, n.remote.address());
  EXPECT_EQ(info.height_without_bootstrap, n.local);
  EXPECT_TRUE(info.was_bootstrap_ever_used);
  EXPECT_EQ(info.block_weight_limit, 0u);
}

// A node that is not ready never relays or admits a submitted transaction
// itself: it answers the bootstrap daemon's verdict when that is accepted,
// otherwise "BUSY" (a refusing status fails the forward like any other).
TEST(BootstrapCalls, SubmissionWhileNotReadyIsOnlyForwarded) {
  forwarding_node n;
  n.node.p2p.synchronized = false;
  const struct {
    const char* script;  // null: no daemon set
    const char* status;
    const char* reason;
    bool untrusted;
  } cases[] = {
      {R"({"/sendrawtransaction": {"json": {"status": "OK", "reason": "remote", "not_relayed": true}}})", "OK",
       "remote", true},
      {R"({"/sendrawtransaction": {"json": {"status": "Failed", "reason": "no", "double_spend": true}}})", "BUSY",
       "", false},
      {R"({"/sendrawtransaction": {"code": 500}})", "BUSY", "", false},
      {R"({"/sendrawtransaction": {"raw": "not json"}})", "BUSY", "", false},
      {nullptr, "BUSY", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script ? c.script : "no daemon");
    if (c.script)
      n.remote.script(c.script);
    // Set afresh, so that a daemon the row before marked failing is asked.
    ASSERT_TRUE(n.server.server.set_bootstrap_daemon(c.script ? n.remote.address() : "", "", ""));
    nodara::COMMAND_RPC_SEND_RAW_TX::request req;
    req.tx_as_hex = "00";
    nodara::COMMAND_RPC_SEND_RAW_TX::response res;
    ASSERT_TRUE(n.server.server.on_send_raw_tx(req, res, nullptr));
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.reason, c.reason);
    EXPECT_EQ(res.untrusted, c.untrusted);
    EXPECT_EQ(res.not_relayed, c.untrusted);
    EXPECT_FALSE(res.double_spend);
  }
  EXPECT_TRUE(n.node.p2p.relayed().empty());
  EXPECT_TRUE(n.node.p2p.pool_relays().empty());
  EXPECT_EQ(n.node.core().get_pool_transactions_count(), 0u);
}

// Setting a daemon the client refuses keeps the previous one and says why.
TEST(BootstrapSetting, RefusedAddressOrProxyKeepsThePreviousDaemon) {
  forwarding_node n;
  const struct {
    const char* address;
    const char* proxy;
    const char* reason;
  } cases[] = {{"127.0.0.1:18081", "localhost:9050", "invalid proxy address format"},
               {"127.0.0.1:18081", "127.0.0.1", "invalid proxy address format"},
               {"127.0.0.1:65536", "", "invalid bootstrap daemon address or credentials"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    std::string error;
    EXPECT_FALSE(n.server.server.set_bootstrap_daemon(c.address, "", c.proxy, &error));
    EXPECT_EQ(error, c.reason);
    EXPECT_EQ(n.server.server.bootstrap_daemon_address(), n.remote.address());
    EXPECT_TRUE(n.server.server.bootstrap_active());
  }
  std::string error;
  EXPECT_TRUE(n.server.server.set_bootstrap_daemon("127.0.0.1:18081", "", "127.0.0.1:9050", &error));
}

// "/set_bootstrap_daemon" over HTTP: a refused address or proxy answers its
// reason with HTTP 200 and keeps the daemon in use; an accepted one says "OK"
// and replaces it; an empty address removes it. The body is written from the
// call's fields, not from our writer.
TEST(BootstrapSetting, HttpCallAnswersTheReasonOrReplacesTheDaemon) {
  forwarding_node n;
  const std::string kept = n.remote.address();
  const struct {
    std::string body;
    std::string status;
    std::string address_after;
  } cases[] = {
      {R"({"address": "127.0.0.1:18081", "username": "", "password": "", "proxy": "localhost:9050"})",
       "Failed to set bootstrap daemon: invalid proxy address format", kept},
      {R"({"address": "127.0.0.1:65536", "username": "", "password": "", "proxy": ""})",
       "Failed to set bootstrap daemon: invalid bootstrap daemon address or credentials", kept},
      {R"({"address": "127.0.0.5:18089", "username": "", "password": "pw", "proxy": ""})", "OK",
       "127.0.0.5:18089"},
      {R"({"address": "", "username": "", "password": "", "proxy": ""})", "OK", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string out = rpc_test::curl({"-w", "\n%{http_code}", "-d", c.body, n.server.url("/set_bootstrap_daemon")});
    const std::size_t newline = out.rfind('\n');
    ASSERT_NE(newline, std::string::npos);
    EXPECT_EQ(out.substr(newline + 1), "200");
    const std::string body = out.substr(0, newline);
    EXPECT_NE(body.find("\"status\": \"" + c.status + "\""), std::string::npos) << body;
    EXPECT_EQ(body.find("untrusted"), std::string::npos) << body;
    EXPECT_EQ(n.server.server.bootstrap_daemon_address(), c.address_after);
  }
}

// A daemon set soon after another's check is checked at its first call.
TEST(BootstrapSetting, NewDaemonIsCheckedAtItsFirstCall) {
  forwarding_node n;
  nodara::COMMAND_RPC_GET_HEIGHT::response res;
  ASSERT_TRUE(n.get_height(res));
  scripted_daemon second("127.0.0.4");
  second.set_info(n.local, n.local);  // caught up with us
  second.script(R"({"/getheight": {"json": {"status": "OK", "height": 888}}})");
  ASSERT_TRUE(n.server.server.set_bootstrap_daemon(second.address(), "", ""));
  nodara::COMMAND_RPC_GET_HEIGHT::response next;
  ASSERT_TRUE(n.get_height(next));
  EXPECT_FALSE(next.untrusted);
  EXPECT_EQ(second.request_count(), 1u);
}

// A node started with a proxy reaches its bootstrap daemon through it: the
// proxy given when setting the daemon is not used, even a malformed one.
// A daemon that speaks TLS with a certificate nothing vouches for: asked for
// by "https", it is refused and the node answers itself; found by detection
// it is used as before, with the warning, its answers being untrusted anyway.
TEST(BootstrapSetting, HttpsDaemonIsCheckedAgainstTheSystemAuthorities) {
  scripted_daemon remote("127.0.0.3", "self");
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  node.p2p.synchronized = false;
  const std::uint64_t local = node.core().get_current_blockchain_height();
  remote.set_info(local + 50, local + 50);
  remote.script(R"({"/getheight": {"json": {"status": "OK", "height": 777}}})");
  const struct {
    std::string address;
    bool forwarded;
    const char* line;
  } cases[] = {
      {"https://" + remote.address(), false, "SSL certificate is not in the allowed list, connection dropped"},
      {remote.address(), true, "SSL peer has not been verified"},
      {"http://" + remote.address(), true, "SSL peer has not been verified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    remote.reset();
    remote.set_info(local + 50, local + 50);
    remote.script(R"({"/getheight": {"json": {"status": "OK", "height": 777}}})");
    ASSERT_TRUE(server.server.set_bootstrap_daemon(c.address, "", ""));
    test_support::log_capture log;
    nodara::COMMAND_RPC_GET_HEIGHT::response res;
    ASSERT_TRUE(server.server.on_get_height({}, res, nullptr));
    EXPECT_EQ(res.untrusted, c.forwarded);
    EXPECT_EQ(res.height, c.forwarded ? 777u : local);
    EXPECT_TRUE(log.contains(c.line)) << log.text();
    EXPECT_EQ(remote.request_count(), c.forwarded ? 2u : 0u);
  }
}

TEST(BootstrapSetting, TheNodesOwnProxyGoesFirst) {
  chain_node node;
  nodara::core_rpc_server server(node.core(), node.p2p);
  ASSERT_TRUE(server.init(rpc_test::server_options({"--data-dir", node.data_dir()}), false, false,
                          "127.0.41.9:9050"));
  std::string error;
  EXPECT_TRUE(server.set_bootstrap_daemon("127.0.41.3:18081", "", "localhost:9050", &error)) << error;
  EXPECT_EQ(server.bootstrap_daemon_address(), "127.0.41.3:18081");
  nodara::core_rpc_server plain(node.core(), node.p2p);
  ASSERT_TRUE(plain.init(rpc_test::server_options({"--data-dir", node.data_dir()}), false, false, ""));
  EXPECT_FALSE(plain.set_bootstrap_daemon("127.0.41.3:18081", "", "localhost:9050", &error));
  EXPECT_EQ(error, "invalid proxy address format");
}

TEST(BootstrapSetting, EmptyAddressRemovesTheDaemon) {
  forwarding_node n;
  ASSERT_TRUE(n.server.server.set_bootstrap_daemon("", "", ""));
  EXPECT_FALSE(n.server.server.bootstrap_active());
  EXPECT_EQ(n.server.server.bootstrap_daemon_address(), "");
  nodara::COMMAND_RPC_GET_HEIGHT::response res;
  ASSERT_TRUE(n.get_height(res));
  EXPECT_FALSE(res.untrusted);
  EXPECT_EQ(n.remote.request_count(), 0u);
}

// Forwards `Command` in `mode` under `name` and gives what loaded; the
// forward must succeed.
template <typename Command>
typename Command::response forwarded(forwarding_node& n, invoke_http_mode mode, const std::string& name) {
  typename Command::response res;
  bool r = false;
  EXPECT_TRUE(n.server.server.use_bootstrap_daemon_if_necessary(mode, name.c_str(), typename Command::request{}, res, r));
  EXPECT_TRUE(r);
  EXPECT_TRUE(res.untrusted);
  return res;
}

crypto::hash filled_hash(char c) {
  crypto::hash h;
  std::memset(h.data, c, sizeof(h.data));
  return h;
}

// Packed 32-byte lists: a length that is not a multiple of 32 leaves the list
// empty with the size logged, and the load (so the forward) still succeeds.
TEST(BootstrapReplies, PackedHashesOfWrongLengthLeaveTheListEmpty) {
  forwarding_node n;
  const struct {
    std::size_t bytes;
    std::size_t hashes;
  } rows[] = {{0, 0}, {32, 1}, {64, 2}, {31, 0}, {33, 0}, {65, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bytes);
    const std::string packed(row.bytes, 'A');
    n.remote.script(R"({"/gethashes.bin": {"binary": "{\"status\": \"OK\", \"m_block_ids\": \")" + packed +
                    R"(\", \"start_height\": 3, \"current_height\": 9}"},
                        "/get_transaction_pool_hashes.bin": {"json": {"status": "OK", "tx_hashes": ")" +
                    std::string(row.bytes, 'B') + R"("}}})");
    test_support::log_capture log;
    const auto hashes = forwarded<nodara::COMMAND_RPC_GET_HASHES_FAST>(n, invoke_http_mode::BINARY, "/gethashes.bin");
    EXPECT_EQ(hashes.m_block_ids, std::vector<crypto::hash>(row.hashes, filled_hash('A')));
    EXPECT_EQ(hashes.start_height, 3u);
    EXPECT_EQ(hashes.current_height, 9u);
    const auto pool = forwarded<nodara::COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN>(
        n, invoke_http_mode::JSON, "/get_transaction_pool_hashes.bin");
    EXPECT_EQ(pool.tx_hashes, std::vector<crypto::hash>(row.hashes, filled_hash('B')));
    const bool misfit = row.bytes % 32 != 0;
    EXPECT_EQ(log.contains("size in blob " + std::to_string(row.bytes) +
                           " not have not zero modulo for sizeof(value_type) = 32"),
              misfit);
  }
}

// The pool members of a block download are read only as its extent says:
// the remaining ids from any extent but 0, the removed ones only from 1.
TEST(BootstrapReplies, PoolFieldsOfABlockDownloadFollowTheExtent) {
  forwarding_node n;
  const std::string ids = std::string(32, 'C');
  const struct {
    const char* extent;  // JSON member text, empty: absent
    std::uint8_t loaded;
    std::size_t remaining;
    std::size_t removed;
  } rows[] = {{"", 0, 0, 0}, {R"(, \"pool_info_extent\": 0)", 0, 0, 0},
              {R"(, \"pool_info_extent\": 1)", 1, 1, 1}, {R"(, \"pool_info_extent\": 2)", 2, 1, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.extent);
    n.remote.script(R"({"/getblocks.bin": {"binary": "{\"status\": \"OK\", \"current_height\": 4)" +
                    std::string(row.extent) + R"(, \"remaining_added_pool_txids\": \")" + ids +
                    R"(\", \"removed_pool_txids\": \")" + ids + R"(\"}"}})");
    const auto res = forwarded<nodara::COMMAND_RPC_GET_BLOCKS_FAST>(n, invoke_http_mode::BINARY, "/getblocks.bin");
    EXPECT_EQ(res.pool_info_extent, row.loaded);
    EXPECT_EQ(res.daemon_time, 0u);
    EXPECT_EQ(res.current_height, 4u);
    EXPECT_EQ(res.remaining_added_pool_txids.size(), row.remaining);
    EXPECT_EQ(res.removed_pool_txids.size(), row.removed);
  }
}

// Outputs: a 32-byte member of the wrong length stays zero and its element
// is kept; a value that cannot become its member fails the whole forward.
TEST(BootstrapReplies, OutputKeysOfWrongLengthStayZeroWrongKindsFail) {
  forwarding_node n;
  const std::string key(32, 'D');
  n.remote.script(R"({"/get_outs.bin": {"binary": "{\"status\": \"OK\", \"outs\": [{\"key\": \")" + key +
                  R"(\", \"mask\": \"short\", \"unlocked\": true, \"height\": 7}]}"},
                      "/bad_outs.bin": {"binary": "{\"status\": \"OK\", \"outs\": [{\"key\": \")" + key +
                  R"(\", \"unlocked\": \"yes\"}]}"}})");
  const auto res = forwarded<nodara::COMMAND_RPC_GET_OUTS_BIN>(n, invoke_http_mode::BINARY, "/get_outs.bin");
  ASSERT_EQ(res.outs.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&res.outs[0].key), 32), key);
  EXPECT_EQ(res.outs[0].mask, rct::key{});
  EXPECT_TRUE(res.outs[0].unlocked);
  EXPECT_EQ(res.outs[0].height, 7u);

  nodara::COMMAND_RPC_GET_OUTS_BIN::response bad;
  bool r = true;
  test_support::log_capture log;
  EXPECT_FALSE(n.server.server.use_bootstrap_daemon_if_necessary(invoke_http_mode::BINARY, "/bad_outs.bin",
                                                                 nodara::COMMAND_RPC_GET_OUTS_BIN::request{}, bad, r));
  EXPECT_FALSE(r);
  EXPECT_FALSE(bad.untrusted);
  EXPECT_TRUE(bad.outs.empty());
}

// generateblocks is this node's own: while other calls are forwarded, its
// templates come from our chain and its blocks are added here; a submitted
// block is still refused, and the daemon is never asked for a template.
TEST(BootstrapDecision, GenerateBlocksMinesLocallyWhileForwarding) {
  forwarding_node n;
  n.remote.script(R"({"rpc:getblocktemplate": {"result": {"status": "OK", "blocktemplate_blob": "00"}}})");
  nodara::COMMAND_RPC_GET_HEIGHT::response height;
  ASSERT_TRUE(n.get_height(height));
  ASSERT_TRUE(height.untrusted);
  lattis::json_rpc::error error;
  {
    const nodara::COMMAND_RPC_SUBMITBLOCK::request_t submit{"00"};
    nodara::COMMAND_RPC_SUBMITBLOCK::response submitted;
    EXPECT_FALSE(n.server.server.on_submitblock(submit, submitted, error, nullptr));
    EXPECT_EQ(error.message, "This command is unsupported for bootstrap daemon");
  }

  // Mining needs a ready node; the flag is still set until a forwardable
  // call finds it synchronised.
  n.node.p2p.synchronized = true;
  ASSERT_TRUE(n.server.server.bootstrap_active());
  nodara::COMMAND_RPC_GENERATEBLOCKS::request req;
  req.amount_of_blocks = 2;
  req.wallet_address = nodara::get_account_address_as_str(nodara::FAKECHAIN, false,
                                                          n.node.fixture.account(0).address(0, 0));
  nodara::COMMAND_RPC_GENERATEBLOCKS::response res;
  ASSERT_TRUE(n.server.server.on_generateblocks(req, res, error, nullptr)) << error.message;
  EXPECT_EQ(res.status, "OK");
  EXPECT_EQ(res.blocks.size(), 2u);
  EXPECT_EQ(n.node.core().get_current_blockchain_height(), n.local + 2);
  EXPECT_EQ(n.remote.requests().find("getblocktemplate"), std::string::npos);
}

// The answers of the calls that read the bootstrap state, for a node's state
// and its daemon's.
struct local_or_remote {
  bool blocks_answered;  // on_get_blocks returned true with the status "OK"
  bool blocks_remote;    // ... with the daemon's answer
  bool count_local;      // getblockcount answered our count
  bool hash_local;       // getblockhash answered our genesis hash
};

local_or_remote ask_block_calls(forwarding_node& n) {
  local_or_remote seen{};
  nodara::COMMAND_RPC_GET_BLOCKS_FAST::request blocks_req;
  blocks_req.block_ids.push_back(nodara::get_block_hash(n.node.fixture.block_at(0)));
  nodara::COMMAND_RPC_GET_BLOCKS_FAST::response blocks;
  seen.blocks_answered = n.server.server.on_get_blocks(blocks_req, blocks, nullptr) && blocks.status == "OK";
  seen.blocks_remote = blocks.untrusted;
  nodara::COMMAND_RPC_GETBLOCKCOUNT::response count;
  EXPECT_TRUE(n.server.server.on_getblockcount({}, count, nullptr));
  seen.count_local = count.status == "OK" && count.count == n.node.core().get_current_blockchain_height();
  const nodara::COMMAND_RPC_GETBLOCKHASH::request_t height{0};
  nodara::COMMAND_RPC_GETBLOCKHASH::response hash;
  lattis::json_rpc::error error;
  EXPECT_TRUE(n.server.server.on_getblockhash(height, hash, error, nullptr));
  seen.hash_local = hash == test_support::hex(nodara::get_block_hash(n.node.fixture.block_at(0)));
  return seen;
}

// A synchronised node, or one whose daemon fails, answers block downloads,
// the block count and block hashes from its own chain; only a node catching
// up behind a daemon that answers leaves them to it.
TEST(BootstrapDecision, SynchronisedNodeOrFailingDaemonServesOurOwnChain) {
  const std::string blocks_reply =
      R"({"/getblocks.bin": {"binary": "{\"status\": \"OK\", \"current_height\": 4, \"start_height\": 0}"}})";
  const struct {
    const char* name;
    bool synchronised;
    bool reachable;     // false: the daemon is set to an address where nothing listens
    const char* reply;  // what the daemon answers to /getblocks.bin, also when it is ahead
    local_or_remote expected;
  } cases[] = {
      {"catching up, daemon answers", false, true, "answers", {true, true, false, false}},
      {"catching up, daemon fails the download", false, true, R"({"/getblocks.bin": {"code": 500}})",
       {true, false, true, true}},
      {"catching up, daemon unreachable", false, false, nullptr, {true, false, true, true}},
      {"synchronised, daemon ahead and answering", true, true, "answers", {true, false, true, true}},
      {"synchronised, daemon unreachable", true, false, nullptr, {true, false, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forwarding_node n;
    n.node.p2p.synchronized = c.synchronised;
    if (c.reply != nullptr) n.remote.script(std::string(c.reply) == "answers" ? blocks_reply : c.reply);
    // Port 1 of a loopback address of its own: refused at once.
    if (!c.reachable) {
      ASSERT_TRUE(n.server.server.set_bootstrap_daemon("127.0.0.5:1", "", ""));
    }
    test_support::log_capture log;
    const local_or_remote seen = ask_block_calls(n);
    EXPECT_EQ(seen.blocks_answered, c.expected.blocks_answered);
    EXPECT_EQ(seen.blocks_remote, c.expected.blocks_remote);
    EXPECT_EQ(seen.count_local, c.expected.count_local);
    EXPECT_EQ(seen.hash_local, c.expected.hash_local);
    if (c.synchronised) {
      // Found synchronised, the node stops forwarding for good, unasked.
      EXPECT_FALSE(n.server.server.bootstrap_active());
      EXPECT_TRUE(log.contains("The local daemon is synchronized. Not using the bootstrap daemon")) << log.text();
      EXPECT_EQ(n.remote.request_count(), 0u);
    }
  }
}

// A ready node processes a submitted transaction itself even while the flag
// is set; one that is not ready never does (SubmissionWhileNotReadyIsOnlyForwarded).
TEST(BootstrapCalls, SubmissionToAReadyNodeIsProcessedHere) {
  forwarding_node n;
  n.remote.script(R"({"/sendrawtransaction": {"json": {"status": "OK", "reason": "remote"}}})");
  nodara::COMMAND_RPC_GET_HEIGHT::response height;
  ASSERT_TRUE(n.get_height(height));
  ASSERT_TRUE(height.untrusted);
  n.node.p2p.synchronized = true;
  nodara::COMMAND_RPC_SEND_RAW_TX::request req;
  req.tx_as_hex = "00";
  nodara::COMMAND_RPC_SEND_RAW_TX::response res;
  ASSERT_TRUE(n.server.server.on_send_raw_tx(req, res, nullptr));
  EXPECT_EQ(res.status, "Failed");
  EXPECT_EQ(res.reason, "Sanity check failed");
  EXPECT_FALSE(res.untrusted);
  EXPECT_EQ(n.remote.requests().find("/sendrawtransaction"), std::string::npos);
}

}  // namespace
