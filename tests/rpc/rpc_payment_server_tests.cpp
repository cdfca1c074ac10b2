// The RPC server with a payment ledger: the options that create it, the
// charge every paid call makes through it, and the state it keeps across a
// restart.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "clock_seam.h"
#include "crypto/crypto.h"
#include "hex.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "rpc/rpc_payment.h"
#include "rpc/rpc_payment_signature.h"
#include "rpc/rpc_tracker.h"
#include "rpc_payment_test_support.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"

using rpc_test::chain_node;
using rpc_test::client_keys;
using rpc_test::context_from;
using rpc_test::paid_server;

namespace {

// Sends one get_info call signed with `client`; a null `context` stands for a caller inside the
// process. The handler must return true even when payment is refused, because the refusal is
// reported in the response's status, which callers check.
nodara::COMMAND_RPC_GET_INFO::response paid_info(nodara::core_rpc_server& server, const std::string& client,
                                                 const lattis::net_utils::connection_context_base* context) {
  nodara::COMMAND_RPC_GET_INFO::request req;
  req.client = client;
  nodara::COMMAND_RPC_GET_INFO::response res;
  EXPECT_TRUE(server.on_get_info(req, res, context));
  return res;
}

}  // namespace

TEST(RpcPaymentServer, OptionsThatRefuseAPaymentLedger) {
  chain_node node;
  // Either value being zero is enough to refuse, so each row zeroes one and keeps the other valid.
  const std::pair<const char*, const char*> zero_rows[] = {{"0", "10"}, {"100", "0"}};
  for (const auto& [difficulty, credits] : zero_rows) {
    // Declared before the server, so that messages logged while it is set up are captured, and
    // made anew for each row.
    test_support::log_capture log;
    paid_server paid(node, difficulty, credits);
    EXPECT_FALSE(paid.inited) << difficulty << " " << credits;
    EXPECT_TRUE(log.contains("Payments difficulty and/or payments credits are 0, but a payment address was given"));
  }
  paid_server good(node);
  ASSERT_TRUE(good.inited);
  ASSERT_NE(good.server.payment_ledger(), nullptr);
  // 10 credits per hash at difficulty 100, scaled by 2^24.
  EXPECT_EQ(node.p2p.rpc_credits_per_hash, static_cast<std::uint32_t>(10.0f * 16777216.0f / 100.0f));
}

// get_info costs 1 credit, loopback callers included; each client string is
// charged once.
TEST(RpcPaymentServer, PaidCallsChargeThroughTheLedger) {
  chain_node node;
  paid_server paid(node);
  ASSERT_TRUE(paid.inited);
  nodara::rpc_payment& ledger = *paid.server.payment_ledger();
  client_keys client;
  const auto loopback = context_from("127.0.0.1");
  nodara::rpc_tracker::clear();  // the process's call statistics, which earlier tests filled
  const crypto::hash top = node.core().get_chain_top().id;

  // Two credits pay for exactly two calls: `first` leaves 1 and `newer` leaves 0.
  ledger.balance(client.pub, 2);
  const std::string first = client.fresh();
  const auto charged = paid_info(paid.server, first, &loopback);
  EXPECT_EQ(charged.status, "OK");
  EXPECT_EQ(charged.credits, 1u);
  EXPECT_EQ(charged.top_hash, lattis::string_tools::pod_to_hex(top));

  // One credit is still left here, so the refusal comes from the reused string and not from an
  // empty balance.
  const auto replayed = paid_info(paid.server, first, &loopback);
  EXPECT_EQ(replayed.status, "PAYMENT REQUIRED");
  EXPECT_EQ(ledger.balance(client.pub), 1u) << "a replayed string is not charged";

  const std::string older = client.fresh();
  const std::string newer = client.fresh();
  EXPECT_EQ(paid_info(paid.server, newer, &loopback).status, "OK");
  EXPECT_EQ(paid_info(paid.server, older, &loopback).status, "PAYMENT REQUIRED");
  // A string never used before is refused too, since `newer` took the last credit.
  const auto empty = paid_info(paid.server, client.fresh(), &loopback);
  EXPECT_EQ(empty.status, "PAYMENT REQUIRED");
  EXPECT_EQ(empty.credits, 0u);

  std::string forged = client.fresh();
  // Picking the replacement by the current character guarantees that the string really changes,
  // while its length stays the same.
  forged[100] = forged[100] == '0' ? '1' : '0';
  const auto refused = paid_info(paid.server, forged, &loopback);
  EXPECT_EQ(refused.status, "Client signature does not verify for get_info");
  EXPECT_EQ(refused.credits, 0u);

  // Calls made inside the process are never charged.
  EXPECT_EQ(paid_info(paid.server, "", nullptr).status, "OK");
  // The two accepted remote-context calls, `first` and `newer`, account for the 2 credits.
  EXPECT_GE(nodara::rpc_tracker::data()["get_info"].credits, 2u);
}

TEST(RpcPaymentServer, LedgerSurvivesARestart) {
  chain_node node;
  client_keys client;
  {
    paid_server paid(node);
    ASSERT_TRUE(paid.inited);
    paid.server.payment_ledger()->balance(client.pub, 77);
  }
  paid_server again(node);
  ASSERT_TRUE(again.inited);
  // Without an amount, `balance` only reads.
  EXPECT_EQ(again.server.payment_ledger()->balance(client.pub), 77u);
}
