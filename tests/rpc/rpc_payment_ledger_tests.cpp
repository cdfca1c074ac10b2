/*
 * Drives the payment ledger and its saturating arithmetic call by call and compares results,
 * output parameters and snapshot() records with numbers worked out by hand. The fixture's tests
 * run on a test clock that begins at START and is moved by advance(), so ages, windows and
 * template lifetimes are met to the second. A nonce test first takes a job through ask_job(),
 * because the job's cookie tells try_nonce() which template the nonce belongs to. The last test
 * replays random operations in a Python model and compares the state after each one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "rpc/rpc_payment.h"
#include "rpc/rpc_payment_arithmetic.h"
#include "rpc/rpc_payment_templates.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "support/read_snapshot_held.h"
#include "support/seeded_random.h"
#include "support/temp_dir.h"
#include "support/test_clock.h"

namespace {

using nodara::rpc_payment;
using test_support::template_counter;
constexpr std::uint64_t TOP = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t START = 1700000000;

// Fills the whole key with one byte, so different bytes name different clients.
crypto::public_key ledger_key(unsigned char byte) {
  crypto::public_key k;
  std::memset(&k, byte, sizeof(k));
  return k;
}

crypto::hash hash_of(unsigned char byte) {
  crypto::hash h;
  std::memset(&h, byte, sizeof(h));
  return h;
}

// Holds the clock for the length of one test. Ledgers are made inside the tests, after the clock
// is set, so their records start at START.
struct RpcPaymentLedger : ::testing::Test {
  lattis::scoped_test_clock clock{test_support::wall_at(START)};
  void advance(std::int64_t seconds) { clock.advance(std::chrono::seconds(seconds)); }
};

// Saturating credit arithmetic, including the adjustment by INT64_MIN whose
// magnitude no int64 holds.
TEST(RpcPaymentArithmetic, ClampsAtBothEnds) {
  struct Row {
    std::uint64_t credits;
    std::int64_t delta;
    std::uint64_t expected;
  };
  const std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
  const std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  // In the fifth row 2^64 - 1 less 2^63 leaves 2^63 - 1. The two rows after it start at 2^63 and
  // just below, where the same adjustment ends at 0 exactly and by clamping.
  const Row rows[] = {
      {0, 0, 0},
      {18446744073709551612u, 5, TOP},
      {3, -10, 0},
      {TOP, MAX, TOP},
      {TOP, MIN, TOP - (std::uint64_t(1) << 63)},
      {std::uint64_t(1) << 63, MIN, 0},
      {(std::uint64_t(1) << 63) - 1, MIN, 0},
      {10, -10, 0},
      {TOP - 1, 1, TOP},
  };
  for (const Row& r : rows) EXPECT_EQ(nodara::adjust_credits(r.credits, r.delta), r.expected) << r.credits << " " << r.delta;
  // TOP / 10 is 1844674407370955161, and 20 times that is beyond 64 bits, so the product stops at
  // TOP.
  EXPECT_EQ(nodara::saturating_mul(20, TOP / 10), TOP);
  // The largest factor that still fits: the product is 18446744073709551600, 15 below TOP, and
  // must come back exact.
  EXPECT_EQ(nodara::saturating_mul(20, TOP / 20), TOP / 20 * 20);
  EXPECT_EQ(nodara::saturating_mul(0, TOP), 0u);
}

TEST_F(RpcPaymentLedger, BalanceCreatesAndAdjusts) {
  rpc_payment ledger({}, 100, 10);
  test_support::log_capture log;
  // A change of 0 is a query, yet it creates the record of a client not seen before.
  EXPECT_EQ(ledger.balance(ledger_key(1), 0), 0u);
  EXPECT_EQ(ledger.snapshot().clients.count(ledger_key(1)), 1u);
  EXPECT_EQ(log.text().find("balance change"), std::string::npos) << "a query logs nothing";
  EXPECT_EQ(ledger.balance(ledger_key(1), -5), 0u);
  EXPECT_EQ(ledger.balance(ledger_key(1), std::numeric_limits<std::int64_t>::max()), 9223372036854775807u);
  // Twice 2^63 - 1 is 2^64 - 2, one below the top, which leaves room for 1 of the 5 credits added
  // next.
  EXPECT_EQ(ledger.balance(ledger_key(1), std::numeric_limits<std::int64_t>::max()), TOP - 1);
  EXPECT_EQ(ledger.balance(ledger_key(1), 5), TOP);
  // The log gives the balance actually reached, a rise of 1, and not the 5 asked for.
  EXPECT_TRUE(log.contains("balance change from 18446744073709551614 to 18446744073709551615"));
}

// The ordering test of a charge: each row runs on a fresh client holding 10
// credits whose last charge was at timestamp 100.
TEST_F(RpcPaymentLedger, PayOrderingAndRefusals) {
  // ts, price and same_ts are the charge to try; the other fields are what it must return and
  // leave in the record.
  struct Row {
    const char* name;
    std::uint64_t ts;
    std::uint64_t price;
    bool same_ts;
    bool charged;
    std::uint64_t balance_out;  // 777: untouched
    std::uint64_t last_ts;
    std::uint64_t credits;
  };
  const Row rows[] = {
      {"later", 101, 3, false, true, 7, 101, 7},
      {"same timestamp refused", 100, 3, false, false, 777, 100, 10},
      {"same timestamp allowed", 100, 3, true, true, 7, 100, 7},
      {"older refused even with the flag", 99, 3, true, false, 777, 100, 10},
      {"too expensive still moves the timestamp", 200, 11, false, false, 10, 200, 10},
      {"exact balance", 101, 10, false, true, 0, 101, 0},
      {"free call", 101, 0, false, true, 10, 101, 10},
  };
  for (const Row& r : rows) {
    rpc_payment ledger({}, 100, 10);
    ledger.balance(ledger_key(2), 10);
    std::uint64_t out = 0;
    // A free charge puts the last timestamp at 100 and leaves the 10 credits and the used counters
    // as they were.
    ASSERT_TRUE(ledger.pay(ledger_key(2), 100, 0, "setup", false, out));
    // 777 is no possible balance here, so it shows whether pay() wrote its output. A refusal on
    // order leaves it alone, a refusal on price writes the balance.
    out = 777;
    EXPECT_EQ(ledger.pay(ledger_key(2), r.ts, r.price, "get_info", r.same_ts, out), r.charged) << r.name;
    EXPECT_EQ(out, r.balance_out) << r.name;
    const auto snap = ledger.snapshot();
    EXPECT_EQ(snap.clients.at(ledger_key(2)).last_charge_timestamp, r.last_ts) << r.name;
    EXPECT_EQ(snap.clients.at(ledger_key(2)).credits, r.credits) << r.name;
    // Used credits grow by the price of accepted charges alone; the refused price of 11 must not
    // appear in either counter.
    EXPECT_EQ(snap.credits_used, r.charged ? r.price : 0) << r.name;
    EXPECT_EQ(snap.clients.at(ledger_key(2)).credits_used, r.charged ? r.price : 0) << r.name;
  }
  // A refused charge moved the timestamp, so a retry under it is refused on order.
  rpc_payment ledger({}, 100, 10);
  std::uint64_t out = 5;
  EXPECT_FALSE(ledger.pay(ledger_key(3), 50, 1, "get_info", false, out));
  // The client is new and holds nothing: the order test passes, the price of 1 does not, and the
  // balance 0 is written out.
  EXPECT_EQ(out, 0u);
  ledger.balance(ledger_key(3), 1);
  out = 5;
  // There is now 1 credit, enough for the price, but timestamp 50 is already taken. The untouched
  // 5 shows that order was what refused it.
  EXPECT_FALSE(ledger.pay(ledger_key(3), 50, 1, "get_info", false, out));
  EXPECT_EQ(out, 5u);
}

TEST_F(RpcPaymentLedger, ForEachClientVisitsOrStops) {
  rpc_payment ledger({}, 100, 10);
  // With no clients the visitor is not called, so its false cannot stop the walk and the result is
  // true.
  EXPECT_TRUE(ledger.for_each_client([](const crypto::public_key&, const rpc_payment::client_info&) { return false; }));
  ledger.balance(ledger_key(1), 1);
  ledger.balance(ledger_key(2), 2);
  std::uint64_t sum = 0;
  EXPECT_TRUE(ledger.for_each_client([&](const crypto::public_key&, const rpc_payment::client_info& c) {
    sum += c.credits;
    return true;
  }));
  EXPECT_EQ(sum, 3u);
  int visited = 0;
  // The walk ends at the first false and returns false, so one of the two clients is visited.
  EXPECT_FALSE(ledger.for_each_client([&](const crypto::public_key&, const rpc_payment::client_info&) {
    ++visited;
    return false;
  }));
  EXPECT_EQ(visited, 1);
  // Calling an empty std::function throws, and with two clients in the ledger there is a call to
  // make.
  EXPECT_THROW(ledger.for_each_client(rpc_payment::client_visitor()), std::bad_function_call);
}

// Records are erased when idle for longer than their age, to the second.
TEST_F(RpcPaymentLedger, FlushByAgeAtTheExactSeconds) {
  struct Row {
    const char* name;
    std::uint64_t credits;
    std::int64_t idle;
    std::time_t age;
    bool erased;
  };
  const std::int64_t DAYS_180 = 180 * 86400;
  // Age 0 selects the built-in limits, 120 s without credits and 180 days with them. Another age
  // replaces both, so 60 erases a client that still holds 5 credits. Idle time equal to the limit
  // keeps the record.
  const Row rows[] = {
      {"no credits, 120 s", 0, 120, 0, false},
      {"no credits, 121 s", 0, 121, 0, true},
      {"credits, 180 days", 1, DAYS_180, 0, false},
      {"credits, 180 days and 1 s", 1, DAYS_180 + 1, 0, true},
      {"credits, 121 s", 1, 121, 0, false},
      {"age 60, credits, 61 s", 5, 61, 60, true},
      {"age 60, no credits, 60 s", 0, 60, 60, false},
  };
  for (const Row& r : rows) {
    rpc_payment ledger({}, 100, 10);
    // Called for 0 credits too, since it is this call that creates the record and starts its idle
    // time.
    ledger.balance(ledger_key(7), static_cast<std::int64_t>(r.credits));
    advance(r.idle);
    EXPECT_EQ(ledger.flush_by_age(r.age), r.erased ? 1u : 0u) << r.name;
    EXPECT_EQ(ledger.snapshot().clients.count(ledger_key(7)), r.erased ? 0u : 1u) << r.name;
  }
}

// A charge attempt counts as activity through its signed timestamp.
TEST_F(RpcPaymentLedger, ChargeTimestampKeepsARecordAlive) {
  rpc_payment ledger({}, 100, 10);
  ledger.balance(ledger_key(4), 0);
  advance(100);
  std::uint64_t out = 0;
  // The timestamp is in microseconds, the unit in which it is weighed against the clock. A price
  // of 0 keeps the balance at 0, so the 120 s limit applies.
  ledger.pay(ledger_key(4), static_cast<std::uint64_t>(lattis::wall_us()), 0, "x", false, out);
  advance(100);
  // The record is 200 s old, but its last charge is 100 s back, within the limit.
  EXPECT_EQ(ledger.flush_by_age(), 0u);
  // This makes 121 s since the charge, one more than the limit.
  advance(21);
  EXPECT_EQ(ledger.flush_by_age(), 1u);
}

TEST_F(RpcPaymentLedger, HashHistoryWindowsAndHousekeeping) {
  test_support::temp_dir dir;
  rpc_payment::records state;
  const std::uint64_t now = START;
  // Entries sit on both sides of the 600 s and 3600 s limits, and their values are such that a sum
  // tells which of them were counted.
  state.hash_history = {{now - 3601, 1000}, {now - 3600, 100}, {now - 601, 10}, {now - 600, 5}, {now, 1}};
  ASSERT_TRUE(nodara::store_rpc_payment_file(dir.path(), state));
  rpc_payment ledger({}, 100, 10);
  ASSERT_TRUE(ledger.load(dir.path()));
  // A window includes its oldest second: 5 from 600 s ago and 1 from now, without the 10 from 601
  // s ago.
  EXPECT_EQ(ledger.sum_recent_hashes(600), 6u);
  EXPECT_EQ(ledger.sum_recent_hashes(0), 1u);
  // 100 + 10 + 5 + 1; the 1000 lies one second outside the hour.
  EXPECT_EQ(ledger.sum_recent_hashes(3600), 116u);
  ledger.balance(ledger_key(1), 0);
  ledger.balance(ledger_key(2), 9);
  // Just past the limit for a client without credits, so housekeeping drops the first client and
  // keeps the one holding 9.
  advance(121);
  EXPECT_TRUE(ledger.housekeeping());
  const auto snap = ledger.snapshot();
  EXPECT_EQ(snap.clients.size(), 1u);
  EXPECT_EQ(snap.clients.count(ledger_key(2)), 1u);
  // 121 s later the hour reaches back to now - 3479.
  EXPECT_EQ(snap.hash_history.size(), 3u);
  // now is still the starting second, so the oldest entry left is 722 s old, and those at 3600 s
  // and 3601 s before the start are gone.
  EXPECT_EQ(snap.hash_history.begin()->first, now - 601);
}

// The outputs of one get_hashing_job() call; cookie is what a later nonce must quote.
struct job {
  std::string blob;
  std::uint64_t seed_height = 0, diff = 0, cphf = 0, credits = 0;
  crypto::hash seed_hash{};
  std::uint32_t cookie = 0;
};

// Asks for a job at the given top. The maker builds a template only when the ledger needs a new
// one, which its made counter shows.
bool ask_job(rpc_payment& ledger, const crypto::public_key& client, template_counter& maker, const crypto::hash& top,
             job& j) {
  return ledger.get_hashing_job(client, maker.maker(), j.blob, j.seed_height, j.seed_hash, top, j.diff, j.cphf,
                                j.credits, j.cookie);
}

struct submission {
  bool ok = false;
  std::int64_t code = 0;
  std::string message;
  std::uint64_t credits = 12345;
  crypto::hash hash{};
  nodara::block block;
  bool stale = false;
};

// Passes the same top hash whatever top the job was made for, so in these tests the cookie decides
// whether a nonce is current or stale.
submission try_nonce(rpc_payment& ledger, const crypto::public_key& client, std::uint32_t nonce, std::uint32_t cookie) {
  submission s;
  s.ok = ledger.submit_nonce(client, nonce, hash_of(0xee), s.code, s.message, s.credits, s.hash, s.block, cookie,
                             s.stale);
  return s;
}

TEST_F(RpcPaymentLedger, HashingJobsAreReusedAndRotated) {
  rpc_payment ledger({}, 1, 5);
  template_counter maker;
  job first, again, later, moved;
  ASSERT_TRUE(ask_job(ledger, ledger_key(1), maker, hash_of(1), first));
  EXPECT_EQ(first.cookie, 1u);
  EXPECT_EQ(first.diff, 1u);
  EXPECT_EQ(first.cphf, 5u);
  EXPECT_EQ(first.seed_height, 64u);
  ASSERT_GE(first.blob.size(), rpc_payment::MIN_HASHING_BLOB_SIZE);
  EXPECT_TRUE(ledger.snapshot().clients.at(ledger_key(1)).templates.get().previous_hashing_blob.empty());

  // The client's own extra nonce replaced the placeholder.
  const auto state = ledger.snapshot();
  const auto& tmpl = state.clients.at(ledger_key(1)).templates.get().template_block;
  const std::string extra(tmpl.miner_tx.extra.begin(), tmpl.miner_tx.extra.end());
  EXPECT_EQ(extra.find("BBBB"), std::string::npos);

  // A template 10 s old at an unchanged top is still handed out, with the same cookie and no
  // second call of the maker.
  advance(10);
  ASSERT_TRUE(ask_job(ledger, ledger_key(1), maker, hash_of(1), again));
  EXPECT_EQ(again.blob, first.blob);
  EXPECT_EQ(again.cookie, 1u);
  EXPECT_EQ(maker.made.load(), 1);

  // Leaves nonce 7 in the current set, so that the rotation below has a seen nonce to carry over.
  ASSERT_TRUE(try_nonce(ledger, ledger_key(1), 7, 1).ok);
  advance(5);  // 15 s after the template was made
  ASSERT_TRUE(ask_job(ledger, ledger_key(1), maker, hash_of(1), later));
  EXPECT_NE(later.blob, first.blob);
  EXPECT_EQ(later.cookie, 2u);
  // Rotation moves the blob, its seed height and the nonces seen to the previous slot and starts
  // an empty set. Without the carried set, nonce 7 could be credited again under cookie 1.
  auto snap = ledger.snapshot().clients.at(ledger_key(1));
  EXPECT_EQ(snap.templates.get().previous_hashing_blob, first.blob);
  EXPECT_EQ(snap.previous_nonces_seen, std::unordered_set<std::uint64_t>{7});
  EXPECT_TRUE(snap.nonces_seen.empty());
  EXPECT_EQ(snap.templates.get().previous_seed_height, 64u);

  ASSERT_TRUE(ask_job(ledger, ledger_key(1), maker, hash_of(2), moved));
  EXPECT_EQ(moved.cookie, 3u) << "a new top makes a new template at once";
  EXPECT_EQ(ledger.snapshot().clients.at(ledger_key(1)).previous_top_hash, hash_of(1));

  // Different clients at one top get different templates.
  job other;
  ASSERT_TRUE(ask_job(ledger, ledger_key(2), maker, hash_of(2), other));
  EXPECT_NE(other.blob, moved.blob);

  // A failing maker leaves the templates as they were.
  maker.fail = true;
  // Both the age and the new top now call for a new template, so the maker is certain to be asked,
  // and fails.
  advance(20);
  job failed;
  EXPECT_FALSE(ask_job(ledger, ledger_key(1), maker, hash_of(3), failed));
  EXPECT_EQ(ledger.snapshot().clients.at(ledger_key(1)).templates.get().cookie, 3u);
}

// A hashing job makes its template under the ledger's lock, waiting for the
// chain lock and reading the store: a thread inside a read snapshot that then
// waited for the ledger could wait for ever with a growth of the store, which
// holds the chain lock until every snapshot ends. Such a thread is stopped.
TEST_F(RpcPaymentLedger, IsNotEnteredFirstInsideAReadSnapshot) {
  rpc_payment ledger({}, 1, 5);
  template_counter maker;
  job j;
  std::uint64_t left = 0;
  // The snapshot is held by this thread, the one that then calls the ledger. EXPECT_DEATH runs
  // each call in a child process, so the ledger here stays unchanged between them.
  const test_support::read_snapshot_held snapshot;
  EXPECT_DEATH(ledger.balance(ledger_key(1), 5), test_support::SNAPSHOT_RULE_BROKEN);
  EXPECT_DEATH(ledger.pay(ledger_key(1), 1, 0, "get_info", false, left), test_support::SNAPSHOT_RULE_BROKEN);
  EXPECT_DEATH(ask_job(ledger, ledger_key(1), maker, hash_of(1), j), test_support::SNAPSHOT_RULE_BROKEN);
}

// Each refusal of a nonce with its code, message and effect on the balance.
TEST_F(RpcPaymentLedger, NonceOutcomes) {
  template_counter maker;
  job j;
  {  // no job yet: cookie 0 and cookie 2^32 - 1 both find no template
    rpc_payment ledger({}, 1, 1);
    const submission a = try_nonce(ledger, ledger_key(1), 1, 0);
    EXPECT_EQ(a.code, -6);
    EXPECT_EQ(a.message, "not initialized");
    // In 32 bits, 2^32 - 1 is the number before 0, so a comparison with the previous cookie would
    // wrap to it.
    const submission b = try_nonce(ledger, ledger_key(1), 1, 0xffffffffu);
    EXPECT_EQ(b.code, -6);
    EXPECT_EQ(ledger.snapshot().nonces_stale, 0u);
  }
  {  // very stale cookie: nothing inserted, no penalty
    rpc_payment ledger({}, 1, 1);
    ledger.balance(ledger_key(1), 50);
    ASSERT_TRUE(ask_job(ledger, ledger_key(1), maker, hash_of(1), j));
    // The only job has cookie 1, so 5 is neither the current cookie nor the one before it.
    const submission s = try_nonce(ledger, ledger_key(1), 9, 5);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.code, -18);
    EXPECT_EQ(s.message, "Very stale payment");
    EXPECT_EQ(ledger.balance(ledger_key(1)), 50u);
    EXPECT_TRUE(ledger.snapshot().clients.at(ledger_key(1)).nonces_seen.empty());
    EXPECT_EQ(ledger.snapshot().nonces_stale, 1u);
  }
  {  // credit, then duplicate with penalty, never below 0
    rpc_payment ledger({}, 1, 3);
    ASSERT_TRUE(ask_job(ledger, ledger_key(1), maker, hash_of(1), j));
    const submission good = try_nonce(ledger, ledger_key(1), 42, j.cookie);
    ASSERT_TRUE(good.ok) << good.message;
    EXPECT_EQ(good.credits, 3u);
    EXPECT_FALSE(good.stale);
    EXPECT_EQ(good.block.nonce, 42u);
    // The hash history takes the difficulty, 1, and not the 3 credits paid.
    EXPECT_EQ(ledger.sum_recent_hashes(600), 1u);
    ledger.balance(ledger_key(1), 100);
    const submission dupe = try_nonce(ledger, ledger_key(1), 42, j.cookie);
    EXPECT_EQ(dupe.code, -17);
    EXPECT_EQ(dupe.message, "Duplicate payment");
    // A duplicate costs 20 times the credits per hash, here 60, which leaves 43. The next
    // duplicate costs 60 again and stops at 0.
    EXPECT_EQ(ledger.balance(ledger_key(1)), 103u - 60u);
    EXPECT_FALSE(try_nonce(ledger, ledger_key(1), 42, j.cookie).ok);
    EXPECT_EQ(ledger.balance(ledger_key(1)), 0u);
    const auto snap = ledger.snapshot();
    EXPECT_EQ(snap.nonces_good, 1u);
    EXPECT_EQ(snap.nonces_dupe, 2u);
    // The total counts credits earned by hashing: neither the 100 added by hand nor the penalties
    // change it.
    EXPECT_EQ(snap.credits_total, 3u);
  }
  {  // weak hash: the penalty takes 10 credits to 0
    // At difficulty 2^64 - 1 a hash passes about once in 2^64 tries, so nonce 1 is as good as
    // certain to fail.
    rpc_payment ledger({}, TOP, 1);
    ASSERT_TRUE(ask_job(ledger, ledger_key(1), maker, hash_of(1), j));
    ledger.balance(ledger_key(1), 10);
    const submission weak = try_nonce(ledger, ledger_key(1), 1, j.cookie);
    EXPECT_EQ(weak.code, -16);
    EXPECT_EQ(weak.message.rfind("Hash does not meet difficulty", 0), 0u);
    EXPECT_NE(weak.hash, crypto::hash{});
    // The penalty is 20 x 1, more than the 10 credits held.
    EXPECT_EQ(ledger.balance(ledger_key(1)), 0u);
    EXPECT_EQ(ledger.snapshot().nonces_bad, 1u);
  }
  {  // a penalty of 20 x credits per hash saturates instead of wrapping
    rpc_payment ledger({}, 1, TOP / 10);
    ASSERT_TRUE(ask_job(ledger, ledger_key(1), maker, hash_of(1), j));
    ledger.balance(ledger_key(1), std::numeric_limits<std::int64_t>::max());
    // The credit raises the balance to 11068046444225730968. The duplicate's penalty exceeds 64
    // bits, counts as TOP and takes it all.
    ASSERT_TRUE(try_nonce(ledger, ledger_key(1), 1, j.cookie).ok);
    EXPECT_FALSE(try_nonce(ledger, ledger_key(1), 1, j.cookie).ok);
    EXPECT_EQ(ledger.balance(ledger_key(1)), 0u);
  }
  {  // at the top of the range a credit still counts
    rpc_payment ledger({}, 1, 2);
    ASSERT_TRUE(ask_job(ledger, ledger_key(1), maker, hash_of(1), j));
    ledger.balance(ledger_key(1), std::numeric_limits<std::int64_t>::max());
    ledger.balance(ledger_key(1), std::numeric_limits<std::int64_t>::max());
    // Two additions of 2^63 - 1 reach TOP - 1, and this one clamps at TOP. The nonce's 2 credits
    // then find no room in the balance but still enter the total.
    ledger.balance(ledger_key(1), 9);
    ASSERT_TRUE(try_nonce(ledger, ledger_key(1), 1, j.cookie).ok);
    const auto snap = ledger.snapshot();
    EXPECT_EQ(snap.clients.at(ledger_key(1)).credits, TOP);
    EXPECT_EQ(snap.credits_total, 2u);
    EXPECT_EQ(snap.nonces_good, 1u);
  }
}

TEST_F(RpcPaymentLedger, PreviousTemplateNonces) {
  rpc_payment ledger({}, 1, 1);
  template_counter maker;
  job first, second;
  ASSERT_TRUE(ask_job(ledger, ledger_key(1), maker, hash_of(1), first));
  // A new top replaces the template with no time passing, so cookie 1 now names the previous one,
  // replaced 0 s ago.
  ASSERT_TRUE(ask_job(ledger, ledger_key(1), maker, hash_of(2), second));
  ASSERT_EQ(second.cookie, 2u);
  test_support::log_capture log;
  // Shortly after the change a nonce for the previous template still earns its credit; stale is
  // set although the call succeeds.
  const submission close = try_nonce(ledger, ledger_key(1), 77, 1);
  ASSERT_TRUE(close.ok) << close.message;
  EXPECT_TRUE(close.stale);
  EXPECT_TRUE(log.contains(" (close)"));
  // The block handed back is the current template with the nonce.
  nodara::block expected = ledger.snapshot().clients.at(ledger_key(1)).templates.get().template_block;
  expected.nonce = 77;
  EXPECT_EQ(nodara::get_block_hashing_blob(close.block), nodara::get_block_hashing_blob(expected));

  // 16 s after the change the previous template no longer earns anything.
  advance(16);
  const submission stale = try_nonce(ledger, ledger_key(1), 78, 1);
  EXPECT_EQ(stale.code, -18);
  EXPECT_EQ(stale.message, "stale payment");
  // The 1 credit from nonce 77 is still there: a stale nonce is refused without a penalty.
  EXPECT_EQ(ledger.balance(ledger_key(1)), 1u);
  const submission again = try_nonce(ledger, ledger_key(1), 78, 1);
  EXPECT_EQ(again.code, -17) << "a stale nonce stays seen";
  // The duplicate's penalty of 20 takes that last credit.
  EXPECT_EQ(ledger.balance(ledger_key(1)), 0u);
}

// Random sequences of adjustments, charges, credits and penalties on one
// client, values near 2^64 included, replayed by a model on unbounded
// integers that clamps only at the promised bounds.
TEST_F(RpcPaymentLedger, CreditArithmeticAgainstUnboundedIntegers) {
  auto rng = test_support::seeded_rng("RpcPaymentLedger.CreditArithmeticAgainstUnboundedIntegers");
  // Picks with equal chance a value below 100, one of the top 100 values, one within 50 of 2^63,
  // or any value.
  const auto near_edge = [&rng]() -> std::uint64_t {
    switch (rng() % 4) {
      case 0: return rng() % 100;
      case 1: return TOP - rng() % 100;
      case 2: return (std::uint64_t(1) << 63) + rng() % 100 - 50;
      default: return rng();
    }
  };
  std::vector<std::string> ops;  // every operation, "cphf" lines starting a client
  std::vector<std::string> got;  // the ledger after each operation
  template_counter maker;
  for (int sequence = 0; sequence < 6; ++sequence) {
    // Setting the lowest bit keeps the credits per hash above 0, so that a credit or penalty is
    // never a change of nothing.
    const std::uint64_t cphf = sequence == 0 ? 1 : near_edge() | 1;
    rpc_payment ledger({}, 1, cphf);
    const crypto::public_key client = ledger_key(static_cast<unsigned char>(sequence));
    job j;
    // One job serves the whole sequence: the clock stands still and no other job is asked for, so
    // its cookie stays current. It also creates the record that done() looks up.
    ASSERT_TRUE(ask_job(ledger, client, maker, hash_of(1), j));
    ops.push_back("cphf " + std::to_string(cphf));
    std::uint32_t nonce = 0;
    std::uint64_t ts = 1;
    // Notes the operation for the model and the balance, total earned and total used that the
    // ledger shows after it.
    const auto done = [&](std::string op) {
      ops.push_back(std::move(op));
      const auto snap = ledger.snapshot();
      got.push_back(std::to_string(snap.clients.at(client).credits) + " " + std::to_string(snap.credits_total) +
                    " " + std::to_string(snap.credits_used));
    };
    for (int step = 0; step < 40; ++step) {
      const std::uint64_t pick = rng() % 4;
      if (pick == 0) {
        // The cast turns the upper half of the range into negative changes: TOP becomes -1, and
        // 2^63 becomes the lowest int64.
        const auto delta = static_cast<std::int64_t>(near_edge());
        ledger.balance(client, delta);
        done("adjust " + std::to_string(delta));
      } else if (pick == 1) {
        const std::uint64_t price = near_edge();
        std::uint64_t out = 0;
        // ts rises with each charge, so the price alone decides. The result is ignored, as the
        // recorded state already shows whether the charge went through.
        ledger.pay(client, ts++, price, "call", false, out);
        done("charge " + std::to_string(price));
      } else if (pick == 2 || nonce == 0) {
        ASSERT_TRUE(try_nonce(ledger, client, ++nonce, j.cookie).ok);
        done("credit");
      } else {
        // Repeats the last accepted nonce, which is refused as a duplicate.
        ASSERT_FALSE(try_nonce(ledger, client, nonce, j.cookie).ok);
        done("penalty");
      }
    }
  }
  // ops holds 6 x 40 operations and 6 "cphf" lines, 246 in all, while got has 240 entries. Blank
  // lines of the answer are dropped before the two are compared.
  const std::vector<std::string> expected = test_support::run_python_script_on_lines("rpc_payment_ledger_model.py", ops);
  std::vector<std::string> trimmed;
  for (const std::string& line : expected)
    if (!line.empty()) trimmed.push_back(line);
  EXPECT_EQ(trimmed, got);
}

}  // namespace
