// CLSAG ring signatures: signatures we make verify here and in the independent model,
// every member of a signature matters, and malformed signatures are refused cleanly.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ringct/rctOps.h"
#include "ringct/rctSigs_clsag.h"
#include "ringct/rct_sigs_test_util.h"
#include "support/seeded_random.h"

using namespace rct_test;

namespace {

// A point of order 8: eight times it is the identity.
rct::key order8_point() {
  return k("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a");
}

}  // namespace

// Rings of 1, 2, 11 and 16 members with the signer at every position; a sample of
// positions per size also goes to the model, which must accept them too.
TEST(Clsag, EverySignerIndexVerifiesHereAndInTheModel) {
  std::vector<std::string> lines;
  for (std::size_t n : {1u, 2u, 11u, 16u}) {
    for (std::uint32_t index = 0; index < n; ++index) {
      ring_case ring(n, index, 99 + index);
      const rct::key msg = rct::skGen();
      const rct::clsag sig = rct::proveRctCLSAGSimple(msg, ring.pubs, ring.in_sk, ring.a, ring.pseudo, index);
      ASSERT_EQ(sig.s.size(), n);
      EXPECT_TRUE(rct::verRctCLSAGSimple(msg, sig, ring.pubs, ring.pseudo)) << "ring " << n << " index " << index;
      if (index == 0 || index == n - 1 || index == n / 2) lines.push_back(clsag_line(msg, sig, ring.pubs, ring.pseudo));
    }
  }
  for (bool accepted : model_verdicts(lines)) EXPECT_TRUE(accepted);
}

// The key image is p*Hp(P) whatever the ring, and the stored D times 8 is z*Hp(P).
TEST(Clsag, ImagesDependOnlyOnTheSignersKeys) {
  ring_case ring(4, 2);
  const rct::key msg = rct::skGen();
  const rct::clsag one = rct::proveRctCLSAGSimple(msg, ring.pubs, ring.in_sk, ring.a, ring.pseudo, 2);
  rct::ctkeyV other = ring.pubs;
  other[0].dest = rct::pkGen();
  const rct::clsag two = rct::proveRctCLSAGSimple(msg, other, ring.in_sk, ring.a, ring.pseudo, 2);
  EXPECT_TRUE(rct::equalKeys(one.I, two.I));
  EXPECT_TRUE(rct::equalKeys(one.D, two.D));
  EXPECT_FALSE(rct::equalKeys(one.c1, two.c1));
}

// Changing any one member of a signature or of what it signs makes it fail.
TEST(Clsag, EveryMemberMatters) {
  ring_case ring(4, 3);
  const rct::key msg = rct::skGen();
  const rct::clsag sig = rct::proveRctCLSAGSimple(msg, ring.pubs, ring.in_sk, ring.a, ring.pseudo, ring.index);
  ASSERT_TRUE(rct::verRctCLSAGSimple(msg, sig, ring.pubs, ring.pseudo));

  EXPECT_FALSE(rct::verRctCLSAGSimple(flipped(msg), sig, ring.pubs, ring.pseudo));
  EXPECT_FALSE(rct::verRctCLSAGSimple(msg, sig, ring.pubs, rct::pkGen()));
  for (std::size_t i = 0; i < ring.pubs.size(); ++i) {
    for (bool dest : {true, false}) {
      rct::ctkeyV pubs = ring.pubs;
      (dest ? pubs[i].dest : pubs[i].mask) = rct::pkGen();
      EXPECT_FALSE(rct::verRctCLSAGSimple(msg, sig, pubs, ring.pseudo)) << i << dest;
    }
    rct::clsag bad = sig;
    bad.s[i] = rct::skGen();
    EXPECT_FALSE(rct::verRctCLSAGSimple(msg, bad, ring.pubs, ring.pseudo)) << i;
  }
  for (rct::key rct::clsag::*member : {&rct::clsag::c1, &rct::clsag::I, &rct::clsag::D}) {
    rct::clsag bad = sig;
    bad.*member = member == &rct::clsag::c1 ? rct::skGen() : rct::pkGen();
    EXPECT_FALSE(rct::verRctCLSAGSimple(msg, bad, ring.pubs, ring.pseudo));
  }
  // Two members swapped: the hashes cover the ring in order.
  rct::ctkeyV swapped = ring.pubs;
  std::swap(swapped[0], swapped[1]);
  EXPECT_FALSE(rct::verRctCLSAGSimple(msg, sig, swapped, ring.pseudo));
}

// Untrusted signatures of every malformed shape: false with the expected log line,
// never a crash or an exception.
TEST(Clsag, MalformedSignaturesAreRefused) {
  ring_case ring(3, 1);
  const rct::key msg = rct::skGen();
  const rct::clsag good = rct::proveRctCLSAGSimple(msg, ring.pubs, ring.in_sk, ring.a, ring.pseudo, ring.index);
  const std::vector<malformed_case<rct::clsag>> cases = {
      {"no members", [](rct::clsag&, rct::ctkeyV& p, rct::key&) { p.clear(); }, "Empty pubs"},
      {"s short", [](rct::clsag& s, rct::ctkeyV&, rct::key&) { s.s.pop_back(); },
       "Signature scalar vector is the wrong size!"},
      {"s long", [](rct::clsag& s, rct::ctkeyV&, rct::key&) { s.s.push_back(s.s[0]); },
       "Signature scalar vector is the wrong size!"},
      {"s not canonical", [](rct::clsag& s, rct::ctkeyV&, rct::key&) { s.s[2] = plus_order(s.s[2]); },
       "Bad signature scalar!"},
      {"c1 not canonical", [](rct::clsag& s, rct::ctkeyV&, rct::key&) { s.c1 = plus_order(s.c1); },
       "Bad signature commitment!"},
      {"key image identity", [](rct::clsag& s, rct::ctkeyV&, rct::key&) { s.I = rct::identityKey; },
       "Bad key image!"},
      {"key image not a point", [](rct::clsag& s, rct::ctkeyV&, rct::key&) { s.I = not_a_point(); },
       "ge_frombytes_vartime failed"},
      {"D identity", [](rct::clsag& s, rct::ctkeyV&, rct::key&) { s.D = rct::identityKey; },
       "Bad auxiliary key image!"},
      {"D of order 8", [](rct::clsag& s, rct::ctkeyV&, rct::key&) { s.D = order8_point(); },
       "Bad auxiliary key image!"},
      {"D not a point", [](rct::clsag& s, rct::ctkeyV&, rct::key&) { s.D = not_a_point(); },
       "ge_frombytes_vartime failed"},
      {"pseudo output not a point", [](rct::clsag&, rct::ctkeyV&, rct::key& o) { o = not_a_point(); },
       "point conv failed"},
      {"commitment not a point", [](rct::clsag&, rct::ctkeyV& p, rct::key&) { p[1].mask = not_a_point(); },
       "point conv failed"},
      {"destination not a point", [](rct::clsag&, rct::ctkeyV& p, rct::key&) { p[2].dest = not_a_point(); },
       "ge_frombytes_vartime failed"},
  };
  expect_refused(cases, good, ring.pubs, ring.pseudo, [&](const rct::clsag& sig, const rct::ctkeyV& pubs, const rct::key& pseudo) {
    return rct::verRctCLSAGSimple(msg, sig, pubs, pseudo);
  });
  // An all-zero signature does not verify either (its first round hash is not zero,
  // so the ring cannot close on c1 = 0).
  rct::clsag zero = good;
  for (auto& s : zero.s) s = rct::zeroKey;
  zero.c1 = rct::zeroKey;
  EXPECT_FALSE(rct::verRctCLSAGSimple(msg, zero, ring.pubs, ring.pseudo));
}

TEST(Clsag, SigningRefusesBadArguments) {
  const rct::key msg = rct::skGen();
  const rct::keyV P = {rct::pkGen(), rct::pkGen()};
  const rct::keyV short_list = {rct::pkGen()};
  const rct::key p = rct::skGen(), z = rct::skGen();
  expect_errors({
      {[&] { rct::CLSAG_Gen(msg, P, p, short_list, z, P, rct::H, 0); },
       "Signing and commitment key vector sizes must match!"},
      {[&] { rct::CLSAG_Gen(msg, P, p, P, z, short_list, rct::H, 0); },
       "Signing and commitment key vector sizes must match!"},
      {[&] { rct::CLSAG_Gen(msg, P, p, P, z, P, rct::H, 2); }, "Signing index out of range!"},
      {[&] { rct::CLSAG_Gen(msg, {}, p, {}, z, {}, rct::H, 0); }, "Signing index out of range!"},
      {[&] { rct::proveRctCLSAGSimple(msg, {}, {}, rct::zeroKey, rct::H, 0); }, "Empty pubs"},
  });
}

// Signatures the model made with its own nonces verify here.
TEST(Clsag, ModelSignaturesVerify) {
  std::size_t seen = 0;
  for (const auto& f : model_signatures(test_support::test_seed("Clsag.ModelSignaturesVerify"))) {
    if (f[0] != "clsag") continue;
    std::size_t pos = 1;
    const rct::key msg = k(f[pos++]);
    const std::size_t n = std::stoul(f[pos++]);
    ++pos;  // signer index
    const rct::keyV dest = keys_at(f, pos, n), mask = keys_at(f, pos, n);
    const rct::key pseudo = k(f[pos++]);
    rct::clsag sig;
    sig.s = keys_at(f, pos, n);
    sig.c1 = k(f[pos++]);
    sig.I = k(f[pos++]);
    sig.D = k(f[pos++]);
    rct::ctkeyV pubs(n);
    for (std::size_t i = 0; i < n; ++i) pubs[i] = {dest[i], mask[i]};
    EXPECT_TRUE(rct::verRctCLSAGSimple(msg, sig, pubs, pseudo)) << "ring " << n;
    sig.D = flipped(sig.D, 7);
    EXPECT_FALSE(rct::verRctCLSAGSimple(msg, sig, pubs, pseudo));
    ++seen;
  }
  EXPECT_GT(seen, 0u);
}
