/*
 * Four client threads and one keeper thread work on the same ledger at once. Each client has a key
 * of its own and notes in the shared atomics what its calls reported: balance added, credits
 * earned, credits charged. Once all threads are joined, a snapshot of the ledger must add up to
 * those atomics.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "rpc/rpc_payment.h"
#include "rpc/rpc_payment_templates.h"
#include "support/temp_dir.h"
#include "support/test_clock.h"

namespace {

using nodara::rpc_payment;

crypto::public_key key(unsigned char byte) {
  crypto::public_key k;
  std::memset(&k, byte, sizeof(k));
  return k;
}

// Charges, jobs, nonces and balance changes from several threads beside
// housekeeping and stores; afterwards every total equals the sum of what the
// threads were told happened.
TEST(RpcPaymentConcurrency, OperationsBesideHousekeepingAndStores) {
  lattis::scoped_test_clock clock{test_support::wall_at(1700000000)};
  test_support::temp_dir dir;
  rpc_payment ledger({}, 1, 3);
  ASSERT_TRUE(ledger.load(dir.path()));
  test_support::template_counter maker;
  constexpr int CLIENTS = 4;
  constexpr int ROUNDS = 30;
  std::atomic<std::uint64_t> charged{0}, credited{0}, added{0};
  std::atomic<bool> stop{false};

  std::vector<std::thread> workers;
  for (int c = 0; c < CLIENTS; ++c) {
    workers.emplace_back([&, c] {
      const crypto::public_key client = key(static_cast<unsigned char>(c + 1));
      std::string blob;
      std::uint64_t seed_height = 0, diff = 0, cphf = 0, credits = 0;
      crypto::hash seed{};
      std::uint32_t cookie = 0;
      for (int round = 0; round < ROUNDS; ++round) {
        added += ledger.balance(client, 10) > 0 ? 10 : 0;
        // A failed ASSERT returns from this lambda alone, so the other threads run on and the
        // joins below still complete.
        ASSERT_TRUE(ledger.get_hashing_job(client, maker.maker(), blob, seed_height, seed, crypto::hash{}, diff, cphf,
                                           credits, cookie));
        std::int64_t code = 0;
        std::string message;
        crypto::hash h{};
        nodara::block b;
        bool stale = false;
        // Each nonce costs a slow hash, so only some rounds submit one.
        if (round % 10 == 0 && ledger.submit_nonce(client, static_cast<std::uint32_t>(round), crypto::hash{}, code, message, credits, h,
                                b, cookie, stale))
          credited += 3;
        std::uint64_t balance = 0;
        // The timestamp is round + 1 because a charge without the same-timestamp flag needs one
        // later than the client's last.
        if (ledger.pay(client, static_cast<std::uint64_t>(round + 1), 2, "get_info", false, balance)) charged += 2;
      }
    });
  }
  std::thread keeper([&] {
    while (!stop) {
      ledger.housekeeping();
      ASSERT_TRUE(ledger.store());
      ledger.for_each_client([](const crypto::public_key&, const rpc_payment::client_info&) { return true; });
      ledger.sum_recent_hashes(600);
    }
  });
  for (std::thread& t : workers) t.join();
  // Set after the clients are joined, so the keeper runs beside them to their end.
  stop = true;
  keeper.join();

  const rpc_payment::records snap = ledger.snapshot();
  ASSERT_EQ(snap.clients.size(), static_cast<std::size_t>(CLIENTS));
  std::uint64_t balances = 0, used = 0, total = 0;
  for (const auto& [k, client] : snap.clients) {
    balances += client.credits;
    used += client.credits_used;
    total += client.credits_total;
  }
  EXPECT_EQ(snap.credits_used, charged.load());
  EXPECT_EQ(used, charged.load());
  EXPECT_EQ(snap.credits_total, credited.load());
  EXPECT_EQ(total, credited.load());
  // This holds because no penalty is due: at difficulty 1 each hash passes, and a client's nonces
  // 0, 10 and 20 differ.
  EXPECT_EQ(balances, added.load() + credited.load() - charged.load());
  // An accepted nonce earns 3 credits, so 12 accepted nonces give 36 credits and 36 / 3 = 12.
  EXPECT_EQ(snap.nonces_good, credited.load() / 3);
}

}  // namespace
