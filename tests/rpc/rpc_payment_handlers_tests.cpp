// The JSON-RPC calls that sell access for hashing and let the operator manage
// it: with and without a ledger, their refusals, the statistics they leave,
// what they offer the bootstrap daemon, and a client written apart from the
// node (Python, Debian's librandomx) that earns credits and spends them.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "hex.h"
#include "rpc/bootstrap_test_support.h"
#include "rpc/rpc_payment_templates.h"
#include "rpc/rpc_tracker.h"
#include "rpc_payment_test_support.h"
#include "string_tools.h"
#include "support/python_oracle.h"
#include "support/scratch_files.h"
#include "support/temp_dir.h"
#include "support/test_clock.h"

using rpc_test::chain_node;
using rpc_test::client_keys;
using rpc_test::paid_server;
using rpc_test::rpc_server;

namespace {

// The lines of the Python client's "call" case, sorted: the node writes the
// members of an object in key order.
std::vector<std::string> python_call(const std::string& url, const std::string& method, const std::string& params) {
  std::vector<std::string> lines =
      test_support::run_python_script("rpc_payment_client.py", {"call", url, method, params});
  std::sort(lines.begin(), lines.end());
  return lines;
}

// `lines` sorted, to compare with an answer of python_call().
std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The keys of a "call" answer, in document order.
std::vector<std::string> keys_of(const std::vector<std::string>& lines) {
  std::vector<std::string> keys;
  for (const std::string& l : lines) keys.push_back(l.substr(0, l.find('=')));
  return keys;
}

using keys = std::vector<std::string>;

}  // namespace

// Without a ledger: info answers zeros, the paying calls say payment is not
// needed, the ledger calls fail with -21.
TEST(RpcPaymentHandlers, WithoutALedger) {
  chain_node node;
  rpc_server open(node, false);
  ASSERT_TRUE(open.inited);
  const std::string url = open.url("/json_rpc");
  const struct {
    const char* method;
    const char* params;
    std::vector<std::string> lines;
  } rows[] = {
      {"rpc_access_info", "{}",
       {"status=OK", "untrusted=false", "credits=0", "top_hash=", "hashing_blob=", "seed_height=0", "seed_hash=",
        "next_seed_hash=", "cookie=0", "diff=0", "credits_per_hash_found=0", "height=0"}},
      {"rpc_access_submit_nonce", R"({"nonce": 1})",
       {"status=Payment not necessary", "untrusted=false", "credits=0", "top_hash="}},
      {"rpc_access_pay", R"({"payment": 5})",
       {"status=Payment not necessary", "untrusted=false", "credits=0", "top_hash="}},
      {"rpc_access_data", "{}", {"error -21 Payments not enabled"}},
      {"rpc_access_account", R"({"delta_balance": 5})", {"error -21 Payments not enabled"}},
  };
  for (const auto& row : rows) EXPECT_EQ(python_call(url, row.method, row.params), sorted(row.lines)) << row.method;
}

// A client string that does not verify, and account keys that are not 64
// hexadecimal digits.
TEST(RpcPaymentHandlers, InvalidClientIsRefused) {
  chain_node node;
  paid_server paid(node, "100", "10", true);
  ASSERT_TRUE(paid.inited);
  const std::string url = paid.url("/json_rpc");
  client_keys client;
  std::string forged = client.fresh();
  forged[150] = forged[150] == '0' ? '1' : '0';
  const std::string key = client.key_hex();
  const struct {
    const char* method;
    std::string params;
  } rows[] = {
      {"rpc_access_info", R"({"client": ")" + forged + R"("})"},
      {"rpc_access_info", "{}"},
      {"rpc_access_submit_nonce", R"({"client": ")" + forged + R"(", "nonce": 1})"},
      {"rpc_access_pay", R"({"client": ")" + forged + R"(", "payment": 1})"},
      {"rpc_access_pay", R"({"client": ")" + key + R"(", "payment": 1})"},
      {"rpc_access_account", R"({"client": ")" + key.substr(1) + R"(", "delta_balance": 1})"},
      {"rpc_access_account", R"({"client": ")" + key.substr(0, 63) + R"(g", "delta_balance": 1})"},
      {"rpc_access_account", R"({"delta_balance": 1})"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(python_call(url, row.method, row.params), keys{"error -15 Invalid client ID"}) << row.params;
  EXPECT_EQ(paid.server.payment_ledger()->snapshot().clients.count(client.pub), 0u);
}

// The operator's balance change: the first 64 digits name the account, the
// change is signed, the result clamps at 0, and the answer has no "top_hash".
TEST(RpcPaymentHandlers, AccountChangesClamp) {
  chain_node node;
  paid_server paid(node, "100", "10", true);
  ASSERT_TRUE(paid.inited);
  const std::string url = paid.url("/json_rpc");
  client_keys client;
  const std::string key = client.key_hex();
  const struct {
    std::string params;
    std::vector<std::string> lines;
  } rows[] = {
      {R"({"client": ")" + key + R"("})", {"status=OK", "untrusted=false", "credits=0"}},
      {R"({"client": ")" + key + R"(", "delta_balance": 50})", {"status=OK", "untrusted=false", "credits=50"}},
      // A signed client string begins with the key.
      {R"({"client": ")" + client.fresh() + R"(", "delta_balance": -5})",
       {"status=OK", "untrusted=false", "credits=45"}},
      {R"({"client": ")" + key + R"(", "delta_balance": -46})", {"status=OK", "untrusted=false", "credits=0"}},
      {R"({"client": ")" + key + R"(", "delta_balance": 9223372036854775807})",
       {"status=OK", "untrusted=false", "credits=9223372036854775807"}},
      {R"({"client": ")" + key + R"(", "delta_balance": 9223372036854775807})",
       {"status=OK", "untrusted=false", "credits=18446744073709551614"}},
      {R"({"client": ")" + key + R"(", "delta_balance": 9223372036854775807})",
       {"status=OK", "untrusted=false", "credits=18446744073709551615"}},
      {R"({"client": ")" + key + R"(", "delta_balance": -9223372036854775808})",
       {"status=OK", "untrusted=false", "credits=9223372036854775807"}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(python_call(url, "rpc_access_account", row.params), sorted(row.lines)) << row.params;
}

// Values the structures refuse to read fail the whole call as bad params.
TEST(RpcPaymentHandlers, OutOfRangeParamsAreInvalid) {
  chain_node node;
  paid_server paid(node, "100", "10", true);
  ASSERT_TRUE(paid.inited);
  const std::string url = paid.url("/json_rpc");
  const std::string key = client_keys().key_hex();
  const struct {
    const char* method;
    std::string params;
  } rows[] = {
      {"rpc_access_account", R"({"client": ")" + key + R"(", "delta_balance": 9223372036854775808})"},
      {"rpc_access_account", R"({"client": ")" + key + R"(", "delta_balance": "5"})"},
      {"rpc_access_account", R"({"client": ")" + key + R"(", "delta_balance": true})"},
      {"rpc_access_account", R"({"client": ")" + key + R"(", "delta_balance": 1.5})"},
      {"rpc_access_submit_nonce", R"({"nonce": 4294967296})"},
      {"rpc_access_submit_nonce", R"({"nonce": -1})"},
      {"rpc_access_submit_nonce", R"({"cookie": 4294967296})"},
  };
  for (const auto& row : rows) {
    const std::vector<std::string> lines = python_call(url, row.method, row.params);
    ASSERT_EQ(lines.size(), 1u) << row.params;
    EXPECT_EQ(lines[0].rfind("error -32602", 0), 0u) << row.params << ": " << lines[0];
  }
  // The largest nonce is read and reaches the client check.
  EXPECT_EQ(python_call(url, "rpc_access_submit_nonce", R"({"nonce": 4294967295})"), keys{"error -15 Invalid client ID"});
}

// Paying for an outside service: charged once per client string, refused
// without credits, and both statistics entries record the call.
TEST(RpcPaymentHandlers, PayChargesAndTracksTheService) {
  chain_node node;
  paid_server paid(node);
  ASSERT_TRUE(paid.inited);
  nodara::rpc_payment& ledger = *paid.server.payment_ledger();
  client_keys client;
  ledger.balance(client.pub, 10);
  nodara::rpc_tracker::clear();
  const crypto::hash top = node.core().get_chain_top().id;

  const auto pay = [&](const std::string& s, std::uint64_t payment) {
    nodara::COMMAND_RPC_ACCESS_PAY::request req;
    req.client = s;
    req.paying_for = "lookup";
    req.payment = payment;
    nodara::COMMAND_RPC_ACCESS_PAY::response res;
    lattis::json_rpc::error error;
    EXPECT_TRUE(paid.server.on_rpc_access_pay(req, res, error, nullptr));
    return res;
  };
  const std::string first = client.fresh();
  const auto accepted = pay(first, 7);
  EXPECT_EQ(accepted.status, "OK");
  EXPECT_EQ(accepted.credits, 3u);
  EXPECT_EQ(accepted.top_hash, lattis::string_tools::pod_to_hex(top));
  EXPECT_EQ(pay(first, 1).status, "PAYMENT REQUIRED") << "a string is charged once";
  const auto short_of_credits = pay(client.fresh(), 4);
  EXPECT_EQ(short_of_credits.status, "PAYMENT REQUIRED");
  EXPECT_EQ(short_of_credits.credits, 3u);
  EXPECT_EQ(ledger.balance(client.pub), 3u);

  const auto table = nodara::rpc_tracker::data();
  ASSERT_EQ(table.count("rpc_access_pay"), 1u);
  ASSERT_EQ(table.count("external:lookup"), 1u);
  EXPECT_EQ(table.at("rpc_access_pay").count, 3u);
  EXPECT_EQ(table.at("rpc_access_pay").credits, 0u);
  EXPECT_EQ(table.at("external:lookup").count, 3u);
  EXPECT_EQ(table.at("external:lookup").credits, 7u);
}

// Client-chosen service names are bounded in length and in number, so the
// statistics table cannot be grown without end.
TEST(RpcPaymentHandlers, ServiceNamesAreBounded) {
  chain_node node;
  paid_server paid(node);
  ASSERT_TRUE(paid.inited);
  client_keys client;
  const std::string s = client.fresh();
  nodara::rpc_tracker::clear();
  // The table is the process's: left full, it would keep the calls of the
  // tests after this one from being recorded.
  struct cleared_at_the_end {
    ~cleared_at_the_end() { nodara::rpc_tracker::clear(); }
  } restore;
  nodara::COMMAND_RPC_ACCESS_PAY::request req;
  req.client = s;
  req.paying_for = std::string(100000, 'x');
  nodara::COMMAND_RPC_ACCESS_PAY::response res;
  lattis::json_rpc::error error;
  ASSERT_TRUE(paid.server.on_rpc_access_pay(req, res, error, nullptr));
  auto table = nodara::rpc_tracker::data();
  EXPECT_EQ(table.count("external:" + std::string(nodara::rpc_tracker::MAX_EXTERNAL_NAME, 'x')), 1u);

  // Fill the table to its bound with names of its own.
  std::vector<std::string> names;
  for (std::size_t i = table.size(); i < nodara::rpc_tracker::MAX_ENTRIES; ++i) names.push_back("n" + std::to_string(i));
  for (const std::string& name : names) {
    tools::PerformanceTimer timer;
    nodara::rpc_tracker entry(name.c_str(), timer);
  }
  req.paying_for = "late";
  ASSERT_TRUE(paid.server.on_rpc_access_pay(req, res, error, nullptr));
  table = nodara::rpc_tracker::data();
  EXPECT_EQ(table.size(), nodara::rpc_tracker::MAX_ENTRIES);
  EXPECT_EQ(table.count("external:late"), 0u);
  EXPECT_EQ(table.at("rpc_access_pay").count, 2u) << "names already held are still counted";
}

// A listing never shows the call that lists; after a clear the table holds
// that one call.
TEST(RpcPaymentHandlers, TrackingClearThenList) {
  chain_node node;
  rpc_server open(node, false);
  ASSERT_TRUE(open.inited);
  const std::string url = open.url("/json_rpc");
  EXPECT_EQ(python_call(url, "rpc_access_tracking", R"({"clear": true})"), (keys{"status=OK", "untrusted=false"}));
  const std::vector<std::string> listed = python_call(url, "rpc_access_tracking", "{}");
  ASSERT_EQ(keys_of(listed), (keys{"data", "status", "untrusted"}));
  EXPECT_EQ(listed[0].rfind(R"(data=[[["count", 1], ["credits", 0], ["rpc", "rpc_access_tracking"], ["time", )", 0), 0u)
      << listed[0];
}

// The ledger's clients as the operator sees them, with the hash rate of the
// last ten minutes; without clients only the leading keys and "hashrate".
TEST(RpcPaymentHandlers, DataListsTheLedger) {
  chain_node node;
  paid_server paid(node, "100", "10", true);
  ASSERT_TRUE(paid.inited);
  const std::string url = paid.url("/json_rpc");
  EXPECT_EQ(python_call(url, "rpc_access_data", "{}"), sorted({"status=OK", "untrusted=false", "hashrate=0"}));

  client_keys client;
  paid.server.payment_ledger()->balance(client.pub, 12);
  const std::string s = client.fresh();
  std::uint64_t credits = 0;
  ASSERT_TRUE(paid.server.payment_ledger()->pay(client.pub, std::stoull(s.substr(64, 16), nullptr, 16), 2, "x",
                                                false, credits));
  const nodara::rpc_payment::client_info record = paid.server.payment_ledger()->snapshot().clients.at(client.pub);
  const std::uint64_t last_update = std::max(record.last_job_time, record.last_charge_timestamp / 1000000);
  const std::vector<std::string> lines = python_call(url, "rpc_access_data", "{}");
  ASSERT_EQ(keys_of(lines), (keys{"entries", "hashrate", "status", "untrusted"}));
  EXPECT_EQ(lines[0], R"(entries=[[["balance", 10], ["client", ")" + client.key_hex() +
                          R"("], ["credits_total", 0], ["credits_used", 2], ["last_update_time", )" +
                          std::to_string(last_update) +
                          R"(], ["nonces_bad", 0], ["nonces_dupe", 0], ["nonces_good", 0], ["nonces_stale", 0]]])");
}

namespace {

// A hash history of seconds relative to now.
using relative_history = std::vector<std::pair<std::int64_t, std::uint64_t>>;

// Replaces the ledger's state with one holding `history` alone, as a
// restart reading a state file would.
void load_history(nodara::rpc_payment& ledger, const relative_history& history) {
  nodara::rpc_payment::records state;
  const auto now = static_cast<std::int64_t>(test_support::wall_seconds());
  for (const auto& [offset, difficulty] : history) state.hash_history[static_cast<std::uint64_t>(now + offset)] = difficulty;
  test_support::temp_dir dir;
  ASSERT_TRUE(nodara::store_rpc_payment_file(dir.path(), state));
  ASSERT_TRUE(ledger.load(dir.path()));
}

std::uint32_t hashrate_of(nodara::core_rpc_server& server) {
  nodara::COMMAND_RPC_ACCESS_DATA::response res;
  lattis::json_rpc::error error;
  EXPECT_TRUE(server.on_rpc_access_data({}, res, error, nullptr)) << error.message;
  EXPECT_EQ(res.status, "OK");
  return res.hashrate;
}

}  // namespace

// The hash rate is the difficulty credited in the last 600 s (the second
// exactly 600 s ago included, the newest seconds first, a plain wrapping
// sum) divided by 600 and cut to 32 bits.
TEST(RpcPaymentHandlers, DataHashRateOverTheLastTenMinutes) {
  chain_node node;
  paid_server paid(node, "1", "10");
  ASSERT_TRUE(paid.inited);
  nodara::rpc_payment& ledger = *paid.server.payment_ledger();
  const auto advance = [&node] { node.h.machine.advance_seconds(1); };  // the node's test clock
  constexpr std::uint64_t TOP = ~std::uint64_t(0);
  const struct {
    const char* name;
    relative_history history;
    std::uint32_t hashrate;
  } rows[] = {
      {"no history", {}, 0},
      {"below one hash a second", {{0, 599}}, 0},
      {"one hash a second, truncated", {{0, 1199}}, 1},
      {"the second exactly 600 s ago counts", {{-600, 600}}, 1},
      {"one second older does not", {{-601, 600000}, {-600, 600}}, 1},
      {"seconds across the window add up", {{-599, 300}, {-300, 300}, {0, 600}}, 2},
      {"a second ahead of the clock counts", {{-601, 600}, {30, 1200}}, 2},
      {"a rate above 32 bits keeps its low bits", {{0, 600 * ((std::uint64_t(1) << 32) + 7)}}, 7},
      {"the sum wraps", {{-1, TOP - 599}, {0, 1200}}, 1},
  };
  for (const auto& row : rows) {
    load_history(ledger, row.history);
    EXPECT_EQ(hashrate_of(paid.server), row.hashrate) << row.name;
  }

  // The window slides with the clock, one second at a time.
  load_history(ledger, {{-599, 600}, {0, 1200}});
  EXPECT_EQ(hashrate_of(paid.server), 3u);
  advance();
  EXPECT_EQ(hashrate_of(paid.server), 3u) << "600 s old";
  advance();
  EXPECT_EQ(hashrate_of(paid.server), 2u) << "601 s old";

  // An accepted nonce adds the ledger's difficulty (1) in its own second.
  load_history(ledger, {{-600, 599}});
  EXPECT_EQ(hashrate_of(paid.server), 0u);
  test_support::template_counter maker;
  client_keys client;
  const crypto::hash top{};
  std::string blob;
  std::uint64_t seed_height = 0, diff = 0, per_hash = 0, credits = 0;
  crypto::hash seed{};
  std::uint32_t cookie = 0;
  ASSERT_TRUE(ledger.get_hashing_job(client.pub, maker.maker(), blob, seed_height, seed, top, diff, per_hash, credits,
                                     cookie));
  std::int64_t code = 0;
  std::string message;
  crypto::hash pow{};
  nodara::block found;
  bool stale = false;
  ASSERT_TRUE(ledger.submit_nonce(client.pub, 7, top, code, message, credits, pow, found, cookie, stale)) << message;
  EXPECT_EQ(hashrate_of(paid.server), 1u);
  advance();
  EXPECT_EQ(hashrate_of(paid.server), 0u) << "the older 599 left the window";
}

// The three paying calls are offered to the bootstrap daemon; the operator's
// ledger calls always reach this node's own ledger.
TEST(RpcPaymentHandlers, OnlyThePayingCallsAreForwarded) {
  rpc_test::scripted_daemon remote;
  chain_node node;
  paid_server paid(node);
  ASSERT_TRUE(paid.inited);
  const rpc_test::catching_up behind(node.p2p);
  const std::uint64_t local = node.core().get_current_blockchain_height();
  remote.set_info(local + 50, local + 50);
  remote.script(R"({"rpc:rpc_access_info": {"result": {"status": "OK", "credits": 501, "cookie": 9}},
                    "rpc:rpc_access_submit_nonce": {"result": {"status": "OK", "credits": 502}},
                    "rpc:rpc_access_pay": {"result": {"status": "PAYMENT REQUIRED", "credits": 503}},
                    "rpc:rpc_access_data": {"result": {"status": "OK", "hashrate": 504}},
                    "rpc:rpc_access_account": {"result": {"status": "OK", "credits": 505}}})");
  ASSERT_TRUE(paid.server.set_bootstrap_daemon(remote.address(), "", ""));
  client_keys client;
  lattis::json_rpc::error error;

  nodara::COMMAND_RPC_ACCESS_INFO::response info;
  ASSERT_TRUE(paid.server.on_rpc_access_info({}, info, error, nullptr));
  EXPECT_EQ(info.credits, 501u);
  EXPECT_EQ(info.cookie, 9u);
  EXPECT_TRUE(info.untrusted);
  nodara::COMMAND_RPC_ACCESS_SUBMIT_NONCE::response nonce;
  ASSERT_TRUE(paid.server.on_rpc_access_submit_nonce({}, nonce, error, nullptr));
  EXPECT_EQ(nonce.credits, 502u);
  nodara::COMMAND_RPC_ACCESS_PAY::response pay;
  ASSERT_TRUE(paid.server.on_rpc_access_pay({}, pay, error, nullptr));
  EXPECT_EQ(pay.status, "PAYMENT REQUIRED");
  EXPECT_EQ(pay.credits, 503u);

  nodara::COMMAND_RPC_ACCESS_ACCOUNT::request change;
  change.client = client.key_hex();
  change.delta_balance = 40;
  nodara::COMMAND_RPC_ACCESS_ACCOUNT::response changed;
  ASSERT_TRUE(paid.server.on_rpc_access_account(change, changed, error, nullptr));
  EXPECT_EQ(changed.credits, 40u);
  EXPECT_FALSE(changed.untrusted);
  EXPECT_EQ(paid.server.payment_ledger()->balance(client.pub), 40u);
  nodara::COMMAND_RPC_ACCESS_DATA::response data;
  ASSERT_TRUE(paid.server.on_rpc_access_data({}, data, error, nullptr));
  EXPECT_FALSE(data.untrusted);
  ASSERT_EQ(data.entries.size(), 1u);
  EXPECT_EQ(data.entries[0].client, client.key_hex());

  const std::string seen = remote.requests();
  for (const char* method : {"rpc_access_info", "rpc_access_submit_nonce", "rpc_access_pay"})
    EXPECT_NE(seen.find(std::string(R"("method": ")") + method + "\""), std::string::npos) << method;
  for (const char* method : {"rpc_access_data", "rpc_access_account"})
    EXPECT_EQ(seen.find(std::string(R"("method": ")") + method + "\""), std::string::npos) << method;
}

// A job at the chain's top: a seeded blob of the template paying the ledger's
// address, reused by the next call at the same top.
TEST(RpcPaymentHandlers, InfoHandsOutTheClientsJob) {
  chain_node node;
  paid_server paid(node, "100", "10");
  ASSERT_TRUE(paid.inited);
  client_keys client;
  const nodara::Blockchain::chain_top top_read = node.core().get_chain_top();
  const std::uint64_t height = top_read.height;
  const crypto::hash top = top_read.id;
  nodara::COMMAND_RPC_ACCESS_INFO::request req;
  req.client = client.fresh();
  lattis::json_rpc::error error;
  nodara::COMMAND_RPC_ACCESS_INFO::response first;
  ASSERT_TRUE(paid.server.on_rpc_access_info(req, first, error, nullptr)) << error.message;
  EXPECT_EQ(first.status, "OK");
  EXPECT_EQ(first.height, height + 1);
  EXPECT_EQ(first.top_hash, lattis::string_tools::pod_to_hex(top));
  EXPECT_EQ(first.diff, 100u);
  EXPECT_EQ(first.credits_per_hash_found, 10u);
  EXPECT_EQ(first.seed_height, 0u);
  EXPECT_EQ(first.seed_hash, lattis::string_tools::pod_to_hex(node.core().get_block_id_by_height(0)));
  EXPECT_EQ(first.next_seed_hash, "");
  ASSERT_GT(first.hashing_blob.size(), 2 * nodara::rpc_payment::MIN_HASHING_BLOB_SIZE);
  EXPECT_EQ(first.hashing_blob.substr(0, 2), "10") << "the fixture's chain is at block version 16";

  nodara::COMMAND_RPC_ACCESS_INFO::response again;
  ASSERT_TRUE(paid.server.on_rpc_access_info(req, again, error, nullptr));
  EXPECT_EQ(again.cookie, first.cookie);
  EXPECT_EQ(again.hashing_blob, first.hashing_blob);
}

// A client written apart from the node hashes with librandomx, earns credits
// and spends one on a paid get_info over loopback; handing in the same nonce
// again is a duplicate.
TEST(RpcPaymentHandlers, ClientEarnsCreditsWithLibrandomx) {
  chain_node node;
  paid_server paid(node, "5", "10", true);
  ASSERT_TRUE(paid.inited);
  client_keys client;
  const std::vector<std::string> lines = test_support::run_python_script(
      "rpc_payment_client.py",
      {"mine", paid.url("/json_rpc"), lattis::hex::encode_string(client.sec.data, sizeof(client.sec.data)),
       std::to_string(lattis::wall_us())});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("info OK 0 5 10 ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("submitted OK 10 tried ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "paid OK 9 " + std::to_string(node.core().get_current_blockchain_height()));
  EXPECT_EQ(lines[3], "again -17 Duplicate payment");
  const nodara::rpc_payment::records state = paid.server.payment_ledger()->snapshot();
  const nodara::rpc_payment::client_info& record = state.clients.at(client.pub);
  EXPECT_EQ(record.nonces_good, 1u);
  EXPECT_EQ(record.nonces_dupe, 1u);
  EXPECT_EQ(record.credits, 0u) << "the duplicate's penalty took the rest";
}

// Every payment call's answer, and the payment fields of calls that charge,
// against the independent model of their structures
// (tests/models/rpc_schema_model.py), which also decides from the request
// structures which requests the node must refuse to read. The requests go
// through the request map in the model's order, from a remote address, so
// the charged calls go through the payment step.
TEST(RpcPaymentHandlers, AnswersHaveTheKeysAndKindsOfTheirStructures) {
  chain_node node;
  paid_server paid(node, "100", "10");
  ASSERT_TRUE(paid.inited);
  client_keys client;
  test_support::temp_dir dir;
  test_support::run_python_script(
      "rpc_schema_model.py", {"payment-requests", dir.path(), "--secret",
                              lattis::hex::encode_string(client.sec.data, sizeof(client.sec.data)), "--now-us",
                              std::to_string(lattis::wall_us())});

  std::istringstream manifest(test_support::read_file(dir / "manifest.txt"));
  std::size_t cases = 0;
  for (std::string line; std::getline(manifest, line);) {
    std::istringstream words(line);
    std::string name, path;
    ASSERT_TRUE(words >> name >> path) << line;
    ++cases;
    const auto reply = rpc_test::call(paid.server, path, test_support::read_file(dir / (name + ".req")),
                                      rpc_test::ipv4("192.0.2.7", 40000));
    EXPECT_EQ(reply.m_status_code, 200) << name << ": " << reply.m_body;
    test_support::write_file(dir / (name + ".paid.resp"), reply.m_body);
  }
  EXPECT_GT(cases, 20u);

  const test_support::python_result checked =
      test_support::run_python_script_status("rpc_schema_model.py", {"check", dir.path()});
  std::string shown;
  for (const std::string& line : checked.lines) shown += line + "\n";
  EXPECT_EQ(checked.status, 0) << shown;
}
