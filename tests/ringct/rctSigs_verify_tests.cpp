// Verification of whole RingCT signatures: good signatures of every type pass both
// halves, tampering with amounts, message, rings or pseudo outputs fails, malformed
// sizes are refused without a crash, and every range proof of a batch is checked.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ringct/rct_verify_test_util.h"
#include "ringct/scalar_ops.h"

using namespace rct_test;

namespace {

// Full signatures use one function with a flag that picks the half, while the other types have a
// function for each half. The && means the ring half runs only after the semantic half has passed,
// so a false result does not say which half refused.
bool verify_both(const rct::rctSig& rv) {
  if (rv.type == rct::RctFull) return rct::verRct(rv, true) && rct::verRct(rv, false);
  return rct::verRctSemanticsSimple(rv) && rct::verRctNonSemanticsSimple(rv);
}

// One way to spoil a good signature. With semantic_ok true the damage must slip past the semantic
// half and be caught by the ring half; with it false the semantic half itself must refuse.
struct tamper_case {
  const char* name;
  std::function<void(rct::rctSig&)> apply;
  bool semantic_ok;      // the semantic half still passes
  const char* log_text;  // what the failing half says
};

// Both halves run for each row even when the semantic half has already failed, and one log capture
// spans them, so log_text may come from either. The ring result only decides the row when the
// semantic half passed, since semantic && ring is otherwise false anyway.
void expect_tampering_fails(const rct::rctSig& good, const std::vector<tamper_case>& table) {
  for (const tamper_case& c : table) {
    // A fresh copy for each row keeps the changes from piling up, so a failure belongs to the one
    // change named in the row.
    rct::rctSig rv = good;
    c.apply(rv);
    test_support::log_capture log;
    const bool semantic =
        rv.type == rct::RctFull ? rct::verRct(rv, true) : rct::verRctSemanticsSimple(rv);
    EXPECT_EQ(semantic, c.semantic_ok) << c.name;
    const bool ring =
        rv.type == rct::RctFull ? rct::verRct(rv, false) : rct::verRctNonSemanticsSimple(rv);
    EXPECT_FALSE(semantic && ring) << c.name;
    EXPECT_TRUE(log.contains(c.log_text)) << c.name << ": " << log.text();
  }
}

}  // namespace

// Walks the type numbers as a closed range, so it relies on RctFull being the lowest and
// RctBulletproofPlus the highest with no gaps. A new type above the last one needs the bound
// moved.
TEST(RctVerify, GoodSignaturesOfEveryTypePass) {
  for (std::uint8_t type = rct::RctFull; type <= rct::RctBulletproofPlus; ++type) {
    for (std::size_t inputs : {1u, 3u}) {
      std::vector<kvl_amount> in(inputs, 4000);
      // The fee is whatever the outputs leave over, which keeps inputs equal to outputs plus fee.
      // One input gives 4000 = 1000 + 2500 + 500; three give 12000 = 1000 + 7500 + 3500.
      const rct::rctSig rv = build({type, in, {1000, 2500 * inputs}, 4000 * inputs - 1000 - 2500 * inputs, 4}).rv;
      EXPECT_TRUE(verify_both(rv)) << "type " << int(type) << " inputs " << inputs;
    }
  }
}

// For this type a wrong fee still passes the semantic half, because the balance is only proved
// inside the MG signature. The semantic half looks at the range proofs, and its log line carries
// the index of the proof that failed. The ring is indexed member first here, so the swap exchanges
// the first input's entries of members 1 and 2.
TEST(RctVerify, TamperedFullSignatureFails) {
  const rct::rctSig good = build({rct::RctFull, {3000, 2000}, {4000, 900}, 100, 3}).rv;
  expect_tampering_fails(good, {
      {"amounts do not balance", [](rct::rctSig& r) { r.txnFee += 1; }, true, "MG signature verification failed"},
      {"wrong message", [](rct::rctSig& r) { r.message = flipped(r.message); }, true,
       "MG signature verification failed"},
      {"swapped ring member", [](rct::rctSig& r) { std::swap(r.mixRing[1][0], r.mixRing[2][0]); }, true,
       "MG signature verification failed"},
      {"range proof of another output", [](rct::rctSig& r) { std::swap(r.p.rangeSigs[0], r.p.rangeSigs[1]); },
       false, "Range proof verified failed for proof 0"},
      {"commitment off its proof", [](rct::rctSig& r) { r.outPk[1].mask = rct::addKeys(r.outPk[1].mask, rct::H); },
       false, "Range proof verified failed for proof 1"},
  });
}

// Here the balance is a separate sum in the semantic half, so changes to the fee, a commitment or
// a pseudo output are caught there and not by the ring signatures. Changing outPk[0] therefore
// reports the sum, where the full type reports the range proof. The ring is indexed input first,
// so swapping members 0 and 2 of mixRing[1] must be reported for input 1.
TEST(RctVerify, TamperedSimpleSignaturesFail) {
  for (std::uint8_t type : {rct::RctSimple, rct::RctBulletproof, rct::RctClsag, rct::RctBulletproofPlus}) {
    SCOPED_TRACE("type " + std::to_string(type));
    const rct::rctSig good = build({type, {3000, 2000}, {4000, 900}, 100, 3}).rv;
    expect_tampering_fails(good, {
        {"amounts do not balance", [](rct::rctSig& r) { r.txnFee += 1; }, false, "Sum check failed"},
        {"commitment changed", [](rct::rctSig& r) { r.outPk[0].mask = rct::addKeys(r.outPk[0].mask, rct::H); },
         false, "Sum check failed"},
        {"bad pseudo-output sum",
         [](rct::rctSig& r) {
           // RctSimple keeps its pseudo outputs in the signature's base, the later types in rv.p.
           // Changing the wrong list would trip a size check instead of the sum this row is after.
           rct::keyV& p = r.type == rct::RctSimple ? r.pseudoOuts : r.p.pseudoOuts;
           p[1] = rct::addKeys(p[1], rct::H);
         },
         false, "Sum check failed"},
        {"wrong message", [](rct::rctSig& r) { r.message = flipped(r.message); }, true,
         "verRctMGSimple/verRctCLSAGSimple failed for input 0"},
        {"swapped ring member", [](rct::rctSig& r) { std::swap(r.mixRing[1][0], r.mixRing[1][2]); }, true,
         "verRctMGSimple/verRctCLSAGSimple failed for input 1"},
        {"ring signatures swapped between inputs",
         [](rct::rctSig& r) {
           // The swap leaves the list lengths alone, so the structure checks still pass and only
           // verifying each signature against its own ring can notice. Both inputs are now wrong,
           // and the failure of input 0 is the one looked for.
           if (rct::is_rct_clsag(r.type))
             std::swap(r.p.CLSAGs[0], r.p.CLSAGs[1]);
           else
             std::swap(r.p.MGs[0], r.p.MGs[1]);
         },
         true, "verRctMGSimple/verRctCLSAGSimple failed for input 0"},
        {"commitment not a point", [](rct::rctSig& r) { r.outPk[1].mask = not_a_point(); }, false,
         "Error in verRctSemanticsSimple: "},
    });
  }
}

// Each structural fault: false, the matching error line, and no proof checked (the
// proofs carry a scalar their verifiers would refuse first thing, so a check would show).
TEST(RctVerify, MalformedStructureIsRefused) {
  // The number in each name is the signature's type. All four balance, 900 = 500 + 300 + 100, and
  // have two outputs, so the only reason left to refuse a row is its structural fault or the
  // spoiled proof scalar.
  const rct::rctSig t2 = build({rct::RctSimple, {900}, {500, 300}, 100, 2}).rv;
  rct::rctSig t3 = build({rct::RctBulletproof, {900}, {500, 300}, 100, 2}).rv;
  rct::rctSig t5 = build({rct::RctClsag, {900}, {500, 300}, 100, 2}).rv;
  rct::rctSig t6 = build({rct::RctBulletproofPlus, {900}, {500, 300}, 100, 2}).rv;
  // Types 3 and 5 share the Bulletproof format and are spoiled in taux; type 6 has its own proof
  // list and is spoiled in r1. The spoiling happens before the table is built, and every row's
  // copy inherits it.
  for (rct::rctSig* rv : {&t3, &t5}) rv->p.bulletproofs[0].taux = plus_order(rv->p.bulletproofs[0].taux);
  t6.p.bulletproofs_plus[0].r1 = plus_order(t6.p.bulletproofs_plus[0].r1);
  // The base pointer refers to one of the local signatures above, so the table must not outlive
  // them. The change is applied to a copy, which lets several rows share one base.
  struct malformed {
    const char* name;
    const rct::rctSig* base;
    std::function<void(rct::rctSig&)> apply;
    const char* log_text;
  };
  // The rows break one count or one must-be-empty rule each. In "bp count" L drops from 7 entries
  // to 6 while R keeps 7; such a proof counts as zero amounts, which cannot match the two entries
  // of outPk. In "bp+ count" the proof still covers two amounts but outPk has one.
  const std::vector<malformed> table = {
      {"type 1", &t2, [](rct::rctSig& r) { r.type = rct::RctFull; }, "verRctSemanticsSimple called on non simple rctSig"},
      {"type 7", &t2, [](rct::rctSig& r) { r.type = 7; }, "verRctSemanticsSimple called on non simple rctSig"},
      {"bp+ count", &t6, [](rct::rctSig& r) { r.outPk.pop_back(); }, "Mismatched sizes of outPk and bulletproofs_plus"},
      {"bp count", &t3, [](rct::rctSig& r) { r.p.bulletproofs[0].L.pop_back(); }, "Mismatched sizes of outPk and bulletproofs"},
      {"MGs on CLSAG", &t5, [](rct::rctSig& r) { r.p.MGs.resize(1); }, "MGs are not empty for CLSAG"},
      {"CLSAG count", &t5, [](rct::rctSig& r) { r.p.CLSAGs.clear(); }, "Mismatched sizes of rv.p.pseudoOuts and rv.p.CLSAGs"},
      {"CLSAGs on MLSAG", &t3, [](rct::rctSig& r) { r.p.CLSAGs.resize(1); }, "CLSAGs are not empty for MLSAG"},
      {"MG count", &t3, [](rct::rctSig& r) { r.p.MGs.push_back(r.p.MGs[0]); }, "Mismatched sizes of rv.p.pseudoOuts and rv.p.MGs"},
      {"base pseudo outputs", &t6, [](rct::rctSig& r) { r.pseudoOuts = r.p.pseudoOuts; }, "rv.pseudoOuts is not empty"},
      {"type-2 range proofs", &t2, [](rct::rctSig& r) { r.p.rangeSigs.pop_back(); }, "Mismatched sizes of outPk and rv.p.rangeSigs"},
      {"type-2 MGs", &t2, [](rct::rctSig& r) { r.p.MGs.clear(); }, "Mismatched sizes of rv.pseudoOuts and rv.p.MGs"},
      {"type-2 prunable pseudo", &t2, [](rct::rctSig& r) { r.p.pseudoOuts = r.pseudoOuts; }, "rv.p.pseudoOuts is not empty"},
      {"ecdh count", &t5, [](rct::rctSig& r) { r.ecdhInfo.pop_back(); }, "Mismatched sizes of outPk and rv.ecdhInfo"},
  };
  for (const malformed& c : table) {
    rct::rctSig rv = *c.base;
    c.apply(rv);
    test_support::log_capture log;
    EXPECT_FALSE(rct::verRctSemanticsSimple(rv)) << c.name;
    EXPECT_TRUE(log.contains(c.log_text)) << c.name << ": " << log.text();
    EXPECT_FALSE(log.contains("Input scalar not in range")) << c.name;
  }
}

// Non-semantic calls on signatures that skipped the semantic check: false, no crash.
TEST(RctVerify, NonSemanticChecksRefuseShortLists) {
  // Two inputs, 500 + 400 = 800 + 100, so taking one entry off a list leaves one against two
  // rings: a list that is short but not empty, where an unchecked index would run past the end.
  const rct::rctSig t2 = build({rct::RctSimple, {500, 400}, {800}, 100, 2}).rv;
  const rct::rctSig t5 = build({rct::RctClsag, {500, 400}, {800}, 100, 2}).rv;
  const rct::rctSig t1 = build({rct::RctFull, {500, 400}, {800}, 100, 2}).rv;
  // Each row owns its signature, because the changes are made afterwards by row index. Inserting
  // or reordering rows means adjusting the numbered statements below the table as well.
  struct shortened {
    const char* name;
    rct::rctSig rv;
    const char* log_text;
  };
  std::vector<shortened> table = {
      {"type-2 pseudo outputs", t2, "Mismatched sizes of rv.pseudoOuts and mixRing"},
      {"type-5 pseudo outputs", t5, "Mismatched sizes of rv.p.pseudoOuts and mixRing"},
      {"type-2 MGs", t2, "Mismatched sizes of rv.p.MGs and mixRing"},
      {"type-5 CLSAGs", t5, "Mismatched sizes of rv.p.CLSAGs and mixRing"},
      {"empty ring", t5, "Error in verRctNonSemanticsSimple: Empty mixRing"},
      {"short ring", t5, "verRctMGSimple/verRctCLSAGSimple failed for input 1"},
      {"non-simple", t1, "verRctNonSemanticsSimple called on non simple rctSig"},
  };
  // Rows 0 to 5 are shortened here. The last row stays as built, since its type alone must get it
  // refused.
  table[0].rv.pseudoOuts.pop_back();
  table[1].rv.p.pseudoOuts.pop_back();
  table[2].rv.p.MGs.pop_back();
  table[3].rv.p.CLSAGs.pop_back();
  // Clearing the pseudo outputs too makes both lists zero long, so their size comparison agrees
  // and the call gets as far as refusing the empty ring.
  table[4].rv.mixRing.clear(), table[4].rv.p.pseudoOuts.clear();
  // The outer lists still match, so this fault is only found while checking input 1, and it comes
  // out as an ordinary failed signature.
  table[5].rv.mixRing[1].pop_back();
  for (const shortened& c : table) {
    test_support::log_capture log;
    EXPECT_FALSE(rct::verRctNonSemanticsSimple(c.rv)) << c.name;
    EXPECT_TRUE(log.contains(c.log_text)) << c.name << ": " << log.text();
  }

  // The semantic flag is the second argument of verRct. The MG count and the type are tried with
  // both values, as either half may be called without the other; the ragged ring only matters to
  // the ring half.
  struct full_case {
    const char* name;
    std::function<void(rct::rctSig&)> apply;
    bool semantic;
    const char* log_text;
  };
  const std::vector<full_case> full = {
      {"two MGs", [](rct::rctSig& r) { r.p.MGs.push_back(r.p.MGs[0]); }, true, "full rctSig has not one MG"},
      {"no MG", [](rct::rctSig& r) { r.p.MGs.clear(); }, false, "full rctSig has not one MG"},
      {"simple type", [](rct::rctSig& r) { r.type = rct::RctSimple; }, false, "verRct called on non-full rctSig"},
      {"simple type, semantic", [](rct::rctSig& r) { r.type = rct::RctSimple; }, true, "verRct called on non-full rctSig"},
      {"range proofs", [](rct::rctSig& r) { r.p.rangeSigs.clear(); }, true, "Mismatched sizes of outPk and rv.p.rangeSigs"},
      {"ecdh", [](rct::rctSig& r) { r.ecdhInfo.clear(); }, true, "Mismatched sizes of outPk and rv.ecdhInfo"},
      {"ragged ring", [](rct::rctSig& r) { r.mixRing[1].pop_back(); }, false, "MG signature verification failed"},
  };
  for (const full_case& c : full) {
    rct::rctSig rv = t1;
    c.apply(rv);
    test_support::log_capture log;
    EXPECT_FALSE(rct::verRct(rv, c.semantic)) << c.name;
    EXPECT_TRUE(log.contains(c.log_text)) << c.name << ": " << log.text();
  }
}

// Every range proof of every signature of a batch is checked: one bad proof of either
// kind fails the whole batch, after the balances; a batch without proofs passes.
TEST(RctVerify, EveryProofOfABatchIsChecked) {
  // The digit in each name is the type again. Together they cover both aggregated proof kinds,
  // proofs over one and over two amounts, and a type 2 signature that brings no aggregated proof.
  const rct::rctSig a3 = build({rct::RctBulletproof, {900}, {500, 300}, 100, 2}).rv;
  const rct::rctSig a5 = build({rct::RctClsag, {900}, {500}, 400, 2}).rv;
  const rct::rctSig a6 = build({rct::RctBulletproofPlus, {900}, {500, 300}, 100, 2}).rv;
  const rct::rctSig b6 = build({rct::RctBulletproofPlus, {900}, {800}, 100, 2}).rv;
  const rct::rctSig a2 = build({rct::RctSimple, {900}, {800}, 100, 2}).rv;
  EXPECT_TRUE(rct::verRctSemanticsSimple({&a3, &a6, &a2, &a5, &b6}));
  EXPECT_TRUE(rct::verRctSemanticsSimple(std::vector<const rct::rctSig*>{}));
  // The same signature may appear twice in a batch. With only type 2 entries there is nothing to
  // aggregate, and that must count as success.
  EXPECT_TRUE(rct::verRctSemanticsSimple({&a2, &a2}));

  rct::rctSig bad3 = a3, bad5 = a5, bad6 = b6;
  // Read as a scalar, identityKey is 1, since the identity point encodes as a 1 byte followed by
  // zeros. Adding it gives a wrong but well-formed value, so the proof fails in its equation and
  // not in an input check. The same trick is used for d1 below.
  bad3.p.bulletproofs[0].t = rct::sc::add(bad3.p.bulletproofs[0].t, rct::identityKey);
  // A generated point still decodes, so this too must be caught by the proof equation. With one
  // output L has 6 entries, so index 2 exists.
  bad5.p.bulletproofs[0].L[2] = rct::pkGen();
  bad6.p.bulletproofs_plus[0].d1 = rct::sc::add(bad6.p.bulletproofs_plus[0].d1, rct::identityKey);
  // The bad proof stands alone, last and in the middle, with good proofs of the other kind around
  // it. A result taken from only one kind, or from only the last signature, would let one of these
  // batches pass.
  for (const std::vector<const rct::rctSig*>& batch : std::vector<std::vector<const rct::rctSig*>>{
           {&bad3}, {&a6, &a2, &bad5}, {&a3, &bad6, &a5}, {&bad6}}) {
    test_support::log_capture log;
    EXPECT_FALSE(rct::verRctSemanticsSimple(batch));
    EXPECT_TRUE(log.contains("Verification failure")) << log.text();
    EXPECT_TRUE(log.contains("Aggregate range proof verified failed")) << log.text();
  }
  {
    // A balance off by one fee unit fails before any proof is checked.
    test_support::log_capture log;
    rct::rctSig off = a6;
    // The fee drops from 100 to 99. The faulty proof of bad3 comes first in the batch and would
    // log "Verification failure", so the absence of that line shows that the balances of the whole
    // batch are settled before the proofs.
    off.txnFee -= 1;
    EXPECT_FALSE(rct::verRctSemanticsSimple({&bad3, &off}));
    EXPECT_TRUE(log.contains("Sum check failed")) << log.text();
    EXPECT_FALSE(log.contains("Verification failure")) << log.text();
  }
  {
    // A proof point that does not decode fails the batch without an exception.
    test_support::log_capture log;
    rct::rctSig undecodable = a6;
    undecodable.p.bulletproofs_plus[0].A1 = not_a_point();
    EXPECT_FALSE(rct::verRctSemanticsSimple({&a3, &undecodable}));
    EXPECT_TRUE(log.contains("Error in verRctSemanticsSimple: ")) << log.text();
  }
}

// A null entry anywhere fails before any sum or proof; Borromean failures are numbered
// across the batch.
TEST(RctVerify, BatchRefusalsAndProofPositions) {
  const rct::rctSig a = build({rct::RctSimple, {900}, {500, 300}, 100, 2}).rv;
  rct::rctSig b = build({rct::RctSimple, {900}, {500, 300}, 100, 2}).rv;
  {
    test_support::log_capture log;
    // The unbalanced signature is placed first and the null last. A single pass that handled each
    // entry completely would log the failed sum before meeting the null, so this order pins down a
    // separate null scan.
    rct::rctSig unbalanced = a;
    unbalanced.txnFee += 1;
    EXPECT_FALSE(rct::verRctSemanticsSimple({&unbalanced, &a, nullptr}));
    EXPECT_TRUE(log.contains("rctSig pointer is NULL"));
    EXPECT_FALSE(log.contains("Sum check failed"));
  }
  // Outputs and pseudo outputs are untouched, so the sums still hold and only the range proofs can
  // fail. Signature a supplies proofs 0 and 1, which makes the first bad proof of b number 2.
  std::swap(b.p.rangeSigs[0], b.p.rangeSigs[1]);
  test_support::log_capture log;
  EXPECT_FALSE(rct::verRctSemanticsSimple({&a, &b}));
  EXPECT_TRUE(log.contains("Range proof verified failed for proof 2")) << log.text();
}

// Several threads verify at once over the shared pool, each call with its own waiter;
// run under ThreadSanitizer too.
TEST(RctVerifyConcurrency, ConcurrentCallsShareThePool) {
  // Everything is built before the first thread starts. After that the threads only read sigs and
  // bad, and the atomic counter is the one shared object they write.
  std::vector<rct::rctSig> sigs;
  for (std::uint8_t type : {rct::RctFull, rct::RctSimple, rct::RctClsag, rct::RctBulletproofPlus})
    sigs.push_back(build({type, {700, 800}, {1000, 400}, 100, 3}).rv);
  rct::rctSig bad = sigs[1];
  bad.message = flipped(bad.message);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop goes on changing t. The rest is
    // captured by reference, which holds only because the threads are joined before these locals
    // go away.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        // In a given round the four threads pick four different signatures: thread 3 takes entries
        // 3, 0 and 1 in turn. Different types are thus likely to be in the pool together.
        const rct::rctSig& rv = sigs[(t + round) % sigs.size()];
        if (!verify_both(rv)) ++wrong;
        // A failing call runs among passing ones, so a result that strayed from one call's waiter
        // to another would be counted as wrong on one side or the other.
        if (rct::verRctNonSemanticsSimple(bad)) ++wrong;
        // Entry 0 is left out because it is a full signature, which the simple semantic check
        // refuses by type.
        if (!rct::verRctSemanticsSimple({&sigs[1], &sigs[2], &sigs[3]})) ++wrong;
      }
    });
  }
  // Joining comes before reading the counter, so the final comparison sees every increment.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
}
