// The signed message of RingCT signatures: every type against an independent model that
// writes the base part from scratch, what changes the message and what does not, and the
// two refusals.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ringct/rct_verify_test_util.h"

using namespace rct_test;

namespace {

// The separator goes in front of each key except the first, so an empty list gives [] and two keys
// give ["..","..."] with no trailing comma. Nothing is escaped, since hex digits need none.
std::string json_keys(const rct::keyV& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? ",\"" : "\"") + hex(keys[i]) + "\"";
  return out + "]";
}

std::string json_key(const rct::key& k) { return "\"" + hex(k) + "\""; }

// Writes the signature as one JSON object on a single line, because the model is fed one line per
// signature. All three proof families are written whatever the type, which leaves the choice
// between them to the model. The proofs' V, the rings and the ring signatures are left out, so the
// expected message cannot depend on them.
std::string json_signature(const rct::rctSig& rv) {
  std::ostringstream o;
  // The cast makes the stream print the type as a number; a one-byte integer would otherwise come
  // out as a raw character and break the JSON.
  o << "{\"type\":" << int(rv.type) << ",\"message\":" << json_key(rv.message) << ",\"fee\":" << rv.txnFee
    << ",\"pseudoOuts\":" << json_keys(rv.pseudoOuts) << ",\"ecdh\":[";
  for (std::size_t i = 0; i < rv.ecdhInfo.size(); ++i)
    o << (i ? "," : "") << "[" << json_key(rv.ecdhInfo[i].mask) << "," << json_key(rv.ecdhInfo[i].amount) << "]";
  // Just the commitments of the outputs are passed on. The destination keys are dropped here, in
  // line with the "output key" row of the binding test, which expects them not to matter.
  rct::keyV commitments;
  for (const rct::ctkey& c : rv.outPk) commitments.push_back(c.mask);
  o << "],\"outPk\":" << json_keys(commitments) << ",\"bulletproofs\":[";
  for (std::size_t i = 0; i < rv.p.bulletproofs.size(); ++i) {
    const rct::Bulletproof& p = rv.p.bulletproofs[i];
    o << (i ? "," : "") << "{\"A\":" << json_key(p.A) << ",\"S\":" << json_key(p.S) << ",\"T1\":" << json_key(p.T1)
      << ",\"T2\":" << json_key(p.T2) << ",\"taux\":" << json_key(p.taux) << ",\"mu\":" << json_key(p.mu)
      << ",\"L\":" << json_keys(p.L) << ",\"R\":" << json_keys(p.R) << ",\"a\":" << json_key(p.a)
      << ",\"b\":" << json_key(p.b) << ",\"t\":" << json_key(p.t) << "}";
  }
  o << "],\"bulletproofs_plus\":[";
  for (std::size_t i = 0; i < rv.p.bulletproofs_plus.size(); ++i) {
    const rct::BulletproofPlus& p = rv.p.bulletproofs_plus[i];
    o << (i ? "," : "") << "{\"A\":" << json_key(p.A) << ",\"A1\":" << json_key(p.A1) << ",\"B\":" << json_key(p.B)
      << ",\"r1\":" << json_key(p.r1) << ",\"s1\":" << json_key(p.s1) << ",\"d1\":" << json_key(p.d1)
      << ",\"L\":" << json_keys(p.L) << ",\"R\":" << json_keys(p.R) << "}";
  }
  o << "],\"rangeSigs\":[";
  for (std::size_t i = 0; i < rv.p.rangeSigs.size(); ++i) {
    const rct::rangeSig& r = rv.p.rangeSigs[i];
    // The iterator pairs copy the Borromean scalars into the vector type that json_keys takes.
    o << (i ? "," : "") << "{\"s0\":" << json_keys({r.asig.s0.begin(), r.asig.s0.end()})
      << ",\"s1\":" << json_keys({r.asig.s1.begin(), r.asig.s1.end()}) << ",\"ee\":" << json_key(r.asig.ee)
      << ",\"Ci\":" << json_keys({r.Ci.begin(), r.Ci.end()}) << "}";
  }
  o << "]}";
  return o.str();
}

// The results are matched to the signatures by position, so the order of the input must be kept
// and a caller should compare the sizes before indexing.
std::vector<std::string> model_messages(const std::vector<rct::rctSig>& sigs) {
  std::vector<std::string> input;
  for (const rct::rctSig& rv : sigs) input.push_back(json_signature(rv));
  return test_support::run_python_script_on_lines("rct_message_model.py", input);
}

}  // namespace

// Every type, with several inputs and outputs, a fee needing a multi-byte varint, and
// a Bulletproof type without proofs; the model writes the base itself.
TEST(RctMessage, EveryTypeMatchesTheIndependentModel) {
  // The order of insertion matters below: with types 1 to 6 pushed first, type t sits at index t -
  // 1, so sigs[5] is the Bulletproof+ signature. The one without proofs follows at index 6 and the
  // stray one at index 7.
  std::vector<rct::rctSig> sigs;
  // The amounts balance: 5000 + 7000 = 12000 = 3000 + 8000 + 900 + 100. A fee of 100 still fits
  // one varint byte, as it is below 128.
  for (std::uint8_t type = rct::RctFull; type <= rct::RctBulletproofPlus; ++type)
    sigs.push_back(build({type, {5000, 7000}, {3000, 8000, 900}, 100, 3}).rv);
  // This one covers the longer fee: 1000 - 400 = 600 needs two varint bytes at seven bits each.
  // The proofs are removed after building, so the list is empty while the type still calls for
  // Bulletproofs.
  rct::rctSig no_proofs = build({rct::RctClsag, {1000}, {400}, 600, 2}).rv;
  no_proofs.p.bulletproofs.clear();
  sigs.push_back(no_proofs);
  // A type-6 signature's Bulletproofs and a type-3 signature's Borromean proofs are not
  // taken: the model ignores them as well.
  rct::rctSig stray = sigs[5];
  // The extra proof is a real one, so if it were hashed by mistake the message would change and
  // the last expectation of this test would catch it.
  stray.p.bulletproofs.push_back(rct::bulletproof_PROVE(std::uint64_t(1), rct::skGen()));
  sigs.push_back(stray);

  const std::vector<std::string> expected = model_messages(sigs);
  // Fatal on purpose: with fewer results than signatures, expected[i] in the loop would read past
  // the end.
  ASSERT_EQ(expected.size(), sigs.size());
  for (std::size_t i = 0; i < sigs.size(); ++i)
    EXPECT_EQ(hex(rct::get_pre_mlsag_hash(sigs[i])), expected[i]) << "signature " << i;
  // Compares the two hashes directly, so the stray proof is shown to have no effect even without
  // relying on the model.
  EXPECT_EQ(hex(rct::get_pre_mlsag_hash(stray)), hex(rct::get_pre_mlsag_hash(sigs[5])));
}

// One byte of each bound member changes the message; the proofs' V, the rings and the
// ring signatures do not enter it.
TEST(RctMessage, BindsPrefixBaseAndProofKeysButNotV) {
  // All three bases spend 900 as 500 + 300 + 100. Two outputs are needed because the table reaches
  // into outPk[1], rangeSigs[1] and V[1]; with a single output those indexes would be out of
  // range.
  const rct::rctSig bp = build({rct::RctBulletproof, {900}, {500, 300}, 100, 2}).rv;
  const rct::rctSig bpp = build({rct::RctBulletproofPlus, {900}, {500, 300}, 100, 2}).rv;
  const rct::rctSig boro = build({rct::RctSimple, {900}, {500, 300}, 100, 2}).rv;
  // One row of the table: apply edits a copy of *base, and changes says whether the message must
  // then differ. The base is held by pointer, so the signatures above have to outlive the table.
  struct change {
    const char* name;
    const rct::rctSig* base;
    std::function<void(rct::rctSig&)> apply;
    bool changes;
  };
  const std::vector<change> table = {
      {"message", &bp, [](rct::rctSig& r) { r.message = flipped(r.message, 31); }, true},
      {"fee", &bp, [](rct::rctSig& r) { r.txnFee += 1; }, true},
      {"commitment", &bp, [](rct::rctSig& r) { r.outPk[1].mask = flipped(r.outPk[1].mask, 5); }, true},
      {"ecdh amount", &bp, [](rct::rctSig& r) { r.ecdhInfo[0].amount = flipped(r.ecdhInfo[0].amount); }, true},
      {"type-2 pseudo output", &boro, [](rct::rctSig& r) { r.pseudoOuts[0] = flipped(r.pseudoOuts[0]); }, true},
      {"bulletproof L", &bp, [](rct::rctSig& r) { r.p.bulletproofs[0].L[3] = flipped(r.p.bulletproofs[0].L[3]); }, true},
      {"bulletproof t", &bp, [](rct::rctSig& r) { r.p.bulletproofs[0].t = flipped(r.p.bulletproofs[0].t); }, true},
      {"bulletproof+ d1", &bpp, [](rct::rctSig& r) { r.p.bulletproofs_plus[0].d1 = flipped(r.p.bulletproofs_plus[0].d1); }, true},
      {"range sig ee", &boro, [](rct::rctSig& r) { r.p.rangeSigs[1].asig.ee = flipped(r.p.rangeSigs[1].asig.ee); }, true},
      {"range sig Ci", &boro, [](rct::rctSig& r) { r.p.rangeSigs[0].Ci[63] = flipped(r.p.rangeSigs[0].Ci[63]); }, true},
      {"bulletproof V", &bp, [](rct::rctSig& r) { r.p.bulletproofs[0].V[0] = flipped(r.p.bulletproofs[0].V[0]); }, false},
      {"bulletproof+ V", &bpp, [](rct::rctSig& r) { r.p.bulletproofs_plus[0].V[1] = flipped(r.p.bulletproofs_plus[0].V[1]); }, false},
      {"ring member", &bp, [](rct::rctSig& r) { r.mixRing[0][1].dest = flipped(r.mixRing[0][1].dest); }, false},
      {"output key", &bp, [](rct::rctSig& r) { r.outPk[0].dest = flipped(r.outPk[0].dest); }, false},
      {"ring signature", &bp, [](rct::rctSig& r) { r.p.MGs[0].cc = flipped(r.p.MGs[0].cc); }, false},
  };
  for (const change& c : table) {
    // A fresh copy per row keeps the edits apart; otherwise a row that expects no change would
    // inherit the changes of earlier rows.
    rct::rctSig changed = *c.base;
    c.apply(changed);
    // Compares "did the hash move" with the expected flag, so a row fails both when a bound member
    // is ignored and when an unbound one leaks into the message.
    EXPECT_EQ(hex(rct::get_pre_mlsag_hash(changed)) != hex(rct::get_pre_mlsag_hash(*c.base)), c.changes) << c.name;
  }
}

// The input count: rows of mixRing for simple types, the first row's length for the
// full type (a first row of zero entries is written with no inputs).
TEST(RctMessage, RefusalsAndInputCounts) {
  rct::rctSig empty = build({rct::RctSimple, {900}, {800}, 100, 2}).rv;
  empty.mixRing.clear();
  rct::rctSig miscounted = build({rct::RctSimple, {500, 400}, {800}, 100, 2}).rv;
  // Leaves one mixRing row in a signature built for two inputs. The input count is then 1 while
  // the other members still describe two, and the base must refuse to serialize.
  miscounted.mixRing.pop_back();
  expect_errors({
      {[&] { rct::get_pre_mlsag_hash(empty); }, "Empty mixRing"},
      {[&] { rct::get_pre_mlsag_hash(miscounted); }, "Failed to serialize rctSigBase"},
  });

  rct::rctSig full = build({rct::RctFull, {500, 400}, {800}, 100, 3}).rv;
  EXPECT_EQ(rct::get_pre_mlsag_parts(full).inputs, 2u);
  // Emptying the first row, not the whole mixRing, is what gives a count of 0 without an
  // exception; a mixRing without rows is refused above.
  full.mixRing[0].clear();
  EXPECT_EQ(rct::get_pre_mlsag_parts(full).inputs, 0u);
  // Here the three inputs are three rows of mixRing, and 500 + 400 + 1 = 800 + 101 keeps the
  // amounts balanced.
  EXPECT_EQ(rct::get_pre_mlsag_parts(build({rct::RctClsag, {500, 400, 1}, {800}, 101, 4}).rv).inputs, 3u);
  EXPECT_EQ(rct::get_pre_mlsag_parts(build({rct::RctClsag, {500, 400, 1}, {800}, 101, 4}).rv).outputs, 1u);
}
