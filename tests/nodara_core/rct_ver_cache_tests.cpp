// The ring-signature check with its verification cache: hits after a success,
// nothing remembered after a failure, first-in first-out eviction after 8192
// keys, another key for other rings, types outside the cache verified every
// time, and the cache shared by threads.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/hash.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/signed_transactions.h"
#include "nodara_core/tx_verification_utils.h"
#include "support/log_capture.h"
#include "varint.h"

using namespace nodara_core_test;

namespace {

crypto::hash numbered_key(std::uint64_t n) {
  crypto::hash h{};
  std::memcpy(h.data, &n, sizeof(n));
  h.data[31] = 1;  // never the all-zero key of an empty slot
  return h;
}

TEST(RctVerCache, EvictsTheOldestKeyAfter8192Insertions) {
  nodara::rct_ver_cache_t cache;
  const crypto::hash first = numbered_key(0);
  cache.insert(first);
  cache.insert(first);  // again: changes nothing
  for (std::uint64_t n = 1; n < nodara::rct_ver_cache_t::capacity; ++n) cache.insert(numbered_key(n));
  EXPECT_TRUE(cache.contains(first));
  cache.insert(numbered_key(nodara::rct_ver_cache_t::capacity));
  EXPECT_FALSE(cache.contains(first));
  EXPECT_TRUE(cache.contains(numbered_key(1)));
  EXPECT_TRUE(cache.contains(numbered_key(nodara::rct_ver_cache_t::capacity)));
}

// The key is the fast hash of the domain text, the transaction hash and the
// rings with varint counts, computed here independently of the code.
TEST(RctVerCache, KeyCoversTheTransactionAndEveryRingMember) {
  const signed_tx s = make_signed_tx(rct::RctBulletproofPlus, 2, 3);
  std::string bytes = "txhash_and_mixring";
  const crypto::hash tx_hash = nodara::get_transaction_hash(s.tx);
  bytes.append(reinterpret_cast<const char*>(tx_hash.data), 32);
  bytes += lattis::varint::to_string(2);
  for (const rct::ctkeyV& ring : s.rings) {
    bytes += lattis::varint::to_string(3);
    for (const rct::ctkey& m : ring) {
      bytes.append(reinterpret_cast<const char*>(m.dest.bytes), 32);
      bytes.append(reinterpret_cast<const char*>(m.mask.bytes), 32);
    }
  }
  crypto::hash expected;
  crypto::fast_hash(bytes.data(), bytes.size(), expected);
  EXPECT_EQ(nodara::rct_ver_cache_key(s.tx, s.rings), expected);

  rct::ctkeyM other = s.rings;
  other[1][2].mask = rct::pkGen();
  EXPECT_NE(nodara::rct_ver_cache_key(s.tx, other), expected);
}

class RctCachedCheck : public testing::Test {
 protected:
  nodara::rct_ver_cache_t m_cache;
};

TEST_F(RctCachedCheck, SuccessIsCachedAndTheHitLeavesTheSignatureUnexpanded) {
  const signed_tx s = make_signed_tx(rct::RctBulletproofPlus);
  nodara::transaction first = s.tx;
  {
    test_support::log_capture log;
    EXPECT_TRUE(nodara::ver_rct_non_semantics_simple_cached(first, s.rings, m_cache, rct::RctBulletproofPlus));
    EXPECT_TRUE(log.contains(" missed"));
  }
  EXPECT_EQ(first.rct_signatures.mixRing, s.rings);
  EXPECT_TRUE(m_cache.contains(nodara::rct_ver_cache_key(s.tx, s.rings)));

  nodara::transaction second = s.tx;
  test_support::log_capture log;
  EXPECT_TRUE(nodara::ver_rct_non_semantics_simple_cached(second, s.rings, m_cache, rct::RctBulletproofPlus));
  EXPECT_TRUE(log.contains("RCT cache: tx " + nodara::tx_hash_text(s.tx) + " hit"));
  EXPECT_TRUE(second.rct_signatures.mixRing.empty());

  // A pruned copy passes on a hit, as a hit needs no expansion.
  nodara::transaction pruned = s.tx;
  nodara::get_transaction_hash(pruned);
  pruned.pruned = true;
  EXPECT_TRUE(nodara::ver_rct_non_semantics_simple_cached(pruned, s.rings, m_cache, rct::RctBulletproofPlus));
}

TEST_F(RctCachedCheck, FailuresLeaveTheCacheUnchanged) {
  struct fail_case {
    std::string name;
    std::function<void(signed_tx&)> spoil;
    std::string message;
  };
  const std::vector<fail_case> cases = {
      {"bad ring signature", [](signed_tx& s) { s.tx.rct_signatures.p.CLSAGs[0].s[0] = rct::skGen(); }, ""},
      {"pruned", [](signed_tx& s) { nodara::get_transaction_hash(s.tx), s.tx.pruned = true; },
       "Pruned transaction will not pass verRctNonSemanticsSimple"},
      {"one signature short", [](signed_tx& s) { s.tx.rct_signatures.p.CLSAGs.pop_back(); }, "Bad CLSAGs size"},
      {"empty rings", [](signed_tx& s) { s.rings.clear(); }, "Failed to expand rct signatures!"},
      {"version 3", [](signed_tx& s) { s.tx.version = 3; },
       "Unknown TX type. Make sure RCT cache works correctly with this type and then enable it in the code here."},
      {"type 7", [](signed_tx& s) { s.tx.rct_signatures.type = 7; }, "Unknown TX type."},
  };
  for (const fail_case& c : cases) {
    signed_tx s = make_signed_tx(rct::RctBulletproofPlus);
    c.spoil(s);
    test_support::log_capture log;
    EXPECT_FALSE(nodara::ver_rct_non_semantics_simple_cached(s.tx, s.rings, m_cache, rct::RctBulletproofPlus))
        << c.name;
    EXPECT_TRUE(log.contains(c.message)) << c.name << ": " << log.text();
    if (c.name != "version 3" && c.name != "type 7") {
      EXPECT_FALSE(m_cache.contains(nodara::rct_ver_cache_key(s.tx, s.rings))) << c.name;
    }
  }
}

// Other rings give another key: the transaction is verified again (and fails,
// since its signatures are not over those rings).
TEST_F(RctCachedCheck, ChangedRingMemberMisses) {
  const signed_tx s = make_signed_tx(rct::RctBulletproofPlus);
  nodara::transaction tx = s.tx;
  ASSERT_TRUE(nodara::ver_rct_non_semantics_simple_cached(tx, s.rings, m_cache, rct::RctBulletproofPlus));
  rct::ctkeyM other = s.rings;
  other[0][0].dest = rct::pkGen();
  nodara::transaction again = s.tx;
  test_support::log_capture log;
  EXPECT_FALSE(nodara::ver_rct_non_semantics_simple_cached(again, other, m_cache, rct::RctBulletproofPlus));
  EXPECT_TRUE(log.contains(" missed"));
}

// Types other than the cached one are verified every time and never cached;
// the MLSAG types check their key images too.
TEST_F(RctCachedCheck, OtherTypesAreVerifiedEveryTime) {
  for (std::uint8_t type : {rct::RctSimple, rct::RctBulletproof, rct::RctClsag}) {
    const signed_tx s = make_signed_tx(type);
    for (int round = 0; round < 2; ++round) {
      nodara::transaction tx = s.tx;
      test_support::log_capture log;
      EXPECT_TRUE(nodara::ver_rct_non_semantics_simple_cached(tx, s.rings, m_cache, rct::RctBulletproofPlus))
          << int(type);
      EXPECT_TRUE(log.contains("RCT cache: tx " + nodara::tx_hash_text(s.tx) + " skipped")) << log.text();
    }
    EXPECT_FALSE(m_cache.contains(nodara::rct_ver_cache_key(s.tx, s.rings)));

    signed_tx wrong_image = s;
    std::get<nodara::txin_to_key>(wrong_image.tx.vin[0]).k_image =
        std::get<nodara::txin_to_key>(wrong_image.tx.vin[1]).k_image;
    EXPECT_FALSE(
        nodara::ver_rct_non_semantics_simple_cached(wrong_image.tx, s.rings, m_cache, rct::RctBulletproofPlus));
  }
}

TEST(RctVerCacheConcurrency, ThreadsShareTheCache) {
  nodara::rct_ver_cache_t cache;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      for (std::uint64_t n = 0; n < 3000; ++n) {
        cache.insert(numbered_key(n * 4 + static_cast<std::uint64_t>(t)));
        cache.insert(numbered_key(n));  // shared keys, inserted by every thread
        (void)cache.contains(numbered_key(n / 2));
      }
    });
  }
  for (std::thread& th : threads) th.join();
  // The most recent distinct keys survive; the total held never passes the capacity.
  std::size_t held = 0;
  for (std::uint64_t n = 0; n < 12000; ++n) held += cache.contains(numbered_key(n));
  EXPECT_LE(held, nodara::rct_ver_cache_t::capacity);
  EXPECT_GT(held, 0u);
}

TEST(RctVerCacheConcurrency, SameTransactionCheckedAtOnce) {
  nodara::rct_ver_cache_t cache;
  const signed_tx s = make_signed_tx(rct::RctBulletproofPlus);
  nodara::get_transaction_hash(s.tx);  // fill the hash cache before sharing
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      nodara::transaction tx = s.tx;
      if (nodara::ver_rct_non_semantics_simple_cached(tx, s.rings, cache, rct::RctBulletproofPlus)) ++passed;
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(passed.load(), 3);
  EXPECT_TRUE(cache.contains(nodara::rct_ver_cache_key(s.tx, s.rings)));
}

}  // namespace
