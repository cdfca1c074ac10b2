// MLSAG ring signatures: signatures we make verify here and in the independent model,
// every member of a signature matters, and malformed signatures are refused cleanly.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ringct/rctOps.h"
#include "ringct/rctSigs_mlsag.h"
#include "ringct/rct_sigs_test_util.h"
#include "support/seeded_random.h"

using namespace rct_test;

namespace {

// A key matrix of cols x rows with known secrets in column index.
struct matrix_case {
  // Indexed as pk[column][row]: a column is one ring member and a row is one key of that member.
  // xx[row] is the secret of pk[index][row].
  rct::keyM pk;
  rct::keyV xx;
  matrix_case(std::size_t cols, std::size_t rows, std::size_t index) : pk(cols, rct::keyV(rows)), xx(rows) {
    // The random fill has to come first, because the next loop overwrites the signer's column with
    // keys whose secrets are known. In the opposite order xx would no longer match pk. The index
    // is not checked and must be below cols.
    for (auto& column : pk)
      for (auto& key : column) key = rct::pkGen();
    for (std::size_t j = 0; j < rows; ++j) rct::skpkGen(xx[j], pk[index][j]);
  }
};

// Writes one signature as a model input line. The three counts (key-image rows, columns, rows)
// come ahead of the keys, which are then written column by column without further lengths. pk must
// have at least one column, since the row count is read from pk[0].
std::string mlsag_line(const rct::key& msg, const rct::keyM& pk, const rct::mgSig& sig, std::size_t ds) {
  line l("mlsag");
  l << msg << ds << pk.size() << pk[0].size();
  for (const auto& column : pk) l << column;
  for (const auto& column : sig.ss) l << column;
  l << sig.cc << sig.II;
  return l.str();
}

}  // namespace

// Every signer position of rings of 2, 11 and 16 members signs and verifies; a sample of
// positions per size also goes to the model, which must accept them too.
TEST(MlsagSimple, EverySignerIndexVerifiesHereAndInTheModel) {
  // Lines are collected so that the model is called once for all of them. The sampled positions
  // are 0 and 1 for a ring of 2, then 0, 5, 10 for 11 and 0, 8, 15 for 16, eight lines in total.
  std::vector<std::string> lines;
  for (std::size_t n : {2u, 11u, 16u}) {
    for (std::uint32_t index = 0; index < n; ++index) {
      ring_case ring(n, index, 123456789 + index);
      const rct::key msg = rct::skGen();
      const rct::mgSig sig = rct::proveRctMGSimple(msg, ring.pubs, ring.in_sk, ring.a, ring.pseudo, index);
      // There is one column of scalars per ring member but a single key image: the row of
      // destination keys has one, the row of commitment differences does not.
      ASSERT_EQ(sig.ss.size(), n);
      ASSERT_EQ(sig.II.size(), 1u);
      EXPECT_TRUE(rct::verRctMGSimple(msg, sig, ring.pubs, ring.pseudo)) << "ring " << n << " index " << index;
      if (index == 0 || index == n - 1 || index == n / 2) lines.push_back(mlsag_simple_line(msg, sig, ring.pubs, ring.pseudo));
    }
  }
  for (bool accepted : model_verdicts(lines)) EXPECT_TRUE(accepted);
}

// The generic signer with no key-image rows, some, and only key-image rows.
TEST(Mlsag, KeyImageRowCountsFromNoneToAll) {
  std::vector<std::string> lines;
  // The matrix has three rows, so these values cover no linkable row, one of them and all of them.
  for (std::size_t ds : {0u, 1u, 3u}) {
    matrix_case m(4, 3, 2);
    const rct::key msg = rct::skGen();
    const rct::mgSig sig = rct::MLSAG_Gen(msg, m.pk, m.xx, 2, ds);
    EXPECT_EQ(sig.II.size(), ds);
    EXPECT_TRUE(rct::MLSAG_Ver(msg, m.pk, sig, ds)) << ds;
    // Verifies with a neighbouring row count, which must fail: 0 becomes 1, 1 becomes 0 and 3
    // becomes 2. Zero is handled apart because ds is unsigned and 0 - 1 would wrap to a huge
    // number.
    EXPECT_FALSE(rct::MLSAG_Ver(msg, m.pk, sig, ds == 0 ? 1 : ds - 1)) << ds;
    lines.push_back(mlsag_line(msg, m.pk, sig, ds));
  }
  for (bool accepted : model_verdicts(lines)) EXPECT_TRUE(accepted);
}

// The key image is the signer's secret times the hashed point of its key.
TEST(Mlsag, KeyImageLinksTheSecret) {
  matrix_case m(3, 1, 1);
  const rct::mgSig one = rct::MLSAG_Gen(rct::skGen(), m.pk, m.xx, 1, 1);
  matrix_case other(3, 1, 0);
  // Moves the same signer into another ring at another position. The public column and its secrets
  // must be replaced together, or the second signature would be made with secrets that do not
  // belong to its column. Message, decoys and index all differ from the first signature, so an
  // equal key image can come from the signer's key alone.
  other.pk[0] = m.pk[1];
  other.xx = m.xx;
  const rct::mgSig two = rct::MLSAG_Gen(rct::skGen(), other.pk, other.xx, 0, 1);
  EXPECT_TRUE(rct::equalKeys(one.II[0], two.II[0]));
}

// A signer in the last column stores its first round hash as cc: with the ring closing
// after one decoy, the decoy's column starts from cc.
TEST(Mlsag, SignerInLastColumnVerifies) {
  matrix_case m(2, 2, 1);
  const rct::key msg = rct::skGen();
  EXPECT_TRUE(rct::MLSAG_Ver(msg, m.pk, rct::MLSAG_Gen(msg, m.pk, m.xx, 1, 1), 1));
}

// Signs one transaction with two inputs and one shared ring position, so pubs is indexed as
// pubs[member][input]. The amounts balance, 5000 + 7000 = 11000 + 900 + 100, so in the signer's
// column the input commitments minus outputs and fee lose their H part. What remains is a multiple
// of G whose factor, the difference of the masks, the signer knows; this forms an additional row
// beside the inputs.
TEST(MlsagFull, BalancedTransactionVerifiesHereAndInTheModel) {
  const std::size_t cols = 3, inputs = 2;
  const std::uint32_t index = 1;
  rct::ctkeyM pubs(cols, rct::ctkeyV(inputs));
  rct::ctkeyV in_sk(inputs);
  // Decoys and signer alike get random points first; the loop below then replaces the signer's
  // member with keys and commitments it can open.
  for (auto& member : pubs)
    for (auto& k : member) k = {rct::pkGen(), rct::pkGen()};
  const kvl_amount in_amounts[] = {5000, 7000}, fee = 100;
  for (std::size_t j = 0; j < inputs; ++j) {
    rct::skpkGen(in_sk[j].dest, pubs[index][j].dest);
    in_sk[j].mask = rct::skGen();
    // The public mask is a commitment to the amount, while the secret mask is its blinding factor.
    // Both are needed to open the balance row.
    pubs[index][j].mask = rct::commitAmount(in_sk[j].mask, in_amounts[j]);
  }
  const kvl_amount out_amounts[] = {11000, 900};
  rct::ctkeyV out_sk(2), out_pk(2);
  for (int k = 0; k < 2; ++k) {
    out_sk[k].mask = rct::skGen();
    out_pk[k].mask = rct::commitAmount(out_sk[k].mask, out_amounts[k]);
    out_pk[k].dest = rct::pkGen();
  }
  // The fee is public, so it enters as a plain multiple of H without a blinding factor and can be
  // subtracted from the commitments directly.
  const rct::key fee_key = rct::scalarmultH(rct::amountToKey(fee));
  const rct::key msg = rct::skGen();
  const rct::mgSig sig = rct::proveRctMG(msg, pubs, in_sk, out_sk, out_pk, index, fee_key);
  // One image per input; the balance row adds a row of scalars but no image.
  EXPECT_EQ(sig.II.size(), inputs);
  EXPECT_TRUE(rct::verRctMG(sig, pubs, out_pk, fee_key, msg));

  // Inputs that do not balance the outputs and fee cannot make a valid signature.
  const rct::key wrong_fee = rct::scalarmultH(rct::amountToKey(fee + 1));
  EXPECT_FALSE(rct::verRctMG(sig, pubs, out_pk, wrong_fee, msg));
  // Signing itself does not object to the wrong fee. With 101 in place of 100 the balance is off
  // by one, 12000 - 11000 - 900 - 101 = -1, so a multiple of H stays in the row and the masks no
  // longer open it.
  const rct::mgSig unbalanced = rct::proveRctMG(msg, pubs, in_sk, out_sk, out_pk, index, wrong_fee);
  EXPECT_FALSE(rct::verRctMG(unbalanced, pubs, out_pk, wrong_fee, msg));

  // The model expects all destinations first, member by member, and then all commitments in the
  // same order, so the two loops must not be merged into one.
  line l("mlsag_full");
  l << msg << cols << inputs;
  for (const auto& member : pubs)
    for (const auto& k : member) l << k.dest;
  for (const auto& member : pubs)
    for (const auto& k : member) l << k.mask;
  l << out_pk.size() << out_pk[0].mask << out_pk[1].mask << fee_key;
  for (const auto& column : sig.ss) l << column;
  l << sig.cc << sig.II;
  const std::vector<bool> verdicts = model_verdicts({l.str()});
  // at() throws if the model returned no verdict, where plain indexing would be undefined.
  EXPECT_TRUE(verdicts.at(0));
}

// Changing any one member of a signature or of what it signs makes it fail.
TEST(MlsagSimple, EveryMemberMatters) {
  ring_case ring(3, 1);
  const rct::key msg = rct::skGen();
  const rct::mgSig sig = rct::proveRctMGSimple(msg, ring.pubs, ring.in_sk, ring.a, ring.pseudo, ring.index);
  ASSERT_TRUE(rct::verRctMGSimple(msg, sig, ring.pubs, ring.pseudo));

  EXPECT_FALSE(rct::verRctMGSimple(flipped(msg), sig, ring.pubs, ring.pseudo));
  EXPECT_FALSE(rct::verRctMGSimple(msg, sig, ring.pubs, rct::pkGen()));
  for (std::size_t i = 0; i < ring.pubs.size(); ++i) {
    for (bool dest : {true, false}) {
      // Copied inside the loop, so that exactly one key differs from the signed ring each time.
      rct::ctkeyV pubs = ring.pubs;
      (dest ? pubs[i].dest : pubs[i].mask) = rct::pkGen();
      EXPECT_FALSE(rct::verRctMGSimple(msg, sig, pubs, ring.pseudo)) << i << dest;
    }
  }
  for (std::size_t i = 0; i < sig.ss.size(); ++i) {
    for (std::size_t j = 0; j < sig.ss[i].size(); ++j) {
      rct::mgSig bad = sig;
      // The replacement is a proper scalar, so the failure has to come from the ring not closing
      // and not from the test for canonical form.
      bad.ss[i][j] = rct::skGen();
      EXPECT_FALSE(rct::verRctMGSimple(msg, bad, ring.pubs, ring.pseudo)) << i << ',' << j;
    }
  }
  rct::mgSig bad = sig;
  bad.cc = rct::skGen();
  EXPECT_FALSE(rct::verRctMGSimple(msg, bad, ring.pubs, ring.pseudo));
  // Restores the good cc before the key image is changed. Without this line the next expectation
  // would pass because of the bad cc and say nothing about II.
  bad = sig;
  bad.II[0] = rct::pkGen();
  EXPECT_FALSE(rct::verRctMGSimple(msg, bad, ring.pubs, ring.pseudo));
}

// Untrusted signatures of every malformed shape: false with the expected log line,
// never a crash or an exception.
TEST(MlsagSimple, MalformedSignaturesAreRefused) {
  ring_case ring(3, 0);
  const rct::key msg = rct::skGen();
  const rct::mgSig good = rct::proveRctMGSimple(msg, ring.pubs, ring.in_sk, ring.a, ring.pseudo, ring.index);
  // Each entry damages one thing and names the log text that must result, which also fixes the
  // order of the tests in the verifier. Cutting the ring to one member, for example, leaves three
  // columns in ss, yet the expected complaint is about the number of public keys and not the
  // matrix dimensions. In the same way an empty ring has its own text.
  const std::vector<malformed_case<rct::mgSig>> cases = {
      {"one member", [](rct::mgSig&, rct::ctkeyV& p, rct::key&) { p.resize(1); },
       "Signature must contain more than one public key"},
      {"no members", [](rct::mgSig&, rct::ctkeyV& p, rct::key&) { p.clear(); }, "Empty pubs"},
      {"ss column missing", [](rct::mgSig& s, rct::ctkeyV&, rct::key&) { s.ss.pop_back(); },
       "Bad scalar matrix dimensions"},
      {"ss column extra", [](rct::mgSig& s, rct::ctkeyV&, rct::key&) { s.ss.push_back(s.ss[0]); },
       "Bad scalar matrix dimensions"},
      {"ss row short", [](rct::mgSig& s, rct::ctkeyV&, rct::key&) { s.ss[2].pop_back(); },
       "Bad scalar matrix dimensions"},
      {"no key image", [](rct::mgSig& s, rct::ctkeyV&, rct::key&) { s.II.clear(); },
       "Wrong number of key images present"},
      {"two key images", [](rct::mgSig& s, rct::ctkeyV&, rct::key&) { s.II.push_back(s.II[0]); },
       "Wrong number of key images present"},
      {"ss not canonical", [](rct::mgSig& s, rct::ctkeyV&, rct::key&) { s.ss[1][0] = plus_order(s.ss[1][0]); },
       "Bad signature scalar"},
      {"cc not canonical", [](rct::mgSig& s, rct::ctkeyV&, rct::key&) { s.cc = plus_order(s.cc); },
       "Bad initial signature hash"},
      {"key image identity", [](rct::mgSig& s, rct::ctkeyV&, rct::key&) { s.II[0] = rct::identityKey; },
       "Bad key image"},
      {"key image not a point", [](rct::mgSig& s, rct::ctkeyV&, rct::key&) { s.II[0] = not_a_point(); },
       "ge_frombytes_vartime failed"},
      {"pseudo output not a point", [](rct::mgSig&, rct::ctkeyV&, rct::key& o) { o = not_a_point(); },
       "point conv failed"},
      {"commitment not a point", [](rct::mgSig&, rct::ctkeyV& p, rct::key&) { p[1].mask = not_a_point(); },
       "point conv failed"},
      {"destination not a point", [](rct::mgSig&, rct::ctkeyV& p, rct::key&) { p[2].dest = not_a_point(); },
       "ge_frombytes_vartime failed"},
  };
  expect_refused(cases, good, ring.pubs, ring.pseudo, [&](const rct::mgSig& sig, const rct::ctkeyV& pubs, const rct::key& pseudo) {
    // The message stays the signed one, so a refusal stems from the damaged signature, ring or
    // pseudo output passed in.
    return rct::verRctMGSimple(msg, sig, pubs, pseudo);
  });
}

TEST(Mlsag, GenericVerifierRefusesBadShapes) {
  matrix_case m(3, 2, 0);
  const rct::key msg = rct::skGen();
  const rct::mgSig sig = rct::MLSAG_Gen(msg, m.pk, m.xx, 0, 1);
  // Column 1 now has one row while the others have two. The next call passes three columns without
  // any rows, which is rectangular but empty.
  rct::keyM ragged = m.pk;
  ragged[1].pop_back();
  EXPECT_FALSE(rct::MLSAG_Ver(msg, ragged, sig, 1));
  EXPECT_FALSE(rct::MLSAG_Ver(msg, rct::keyM(3), sig, 1));
  EXPECT_FALSE(rct::MLSAG_Ver(msg, m.pk, sig, 3));  // more key-image rows than rows
  // Keeps the shape and the key image, so the zeros get past the dimension tests. The ring would
  // have to close on cc = 0, which a non-zero round hash cannot do.
  rct::mgSig zero = sig;
  for (auto& column : zero.ss)
    for (auto& s : column) s = rct::zeroKey;
  zero.cc = rct::zeroKey;
  EXPECT_FALSE(rct::MLSAG_Ver(msg, m.pk, zero, 1));
}

TEST(MlsagFull, MalformedRingsAreRefused) {
  const rct::key msg = rct::skGen();
  rct::mgSig sig;
  // The signature is left empty throughout, since these rings must be refused whatever comes with
  // them. First no members at all, then one member with no inputs.
  EXPECT_FALSE(rct::verRctMG(sig, {}, {}, rct::zeroKey, msg));
  EXPECT_FALSE(rct::verRctMG(sig, {{}}, {}, rct::zeroKey, msg));
  rct::ctkeyM ragged = {{{rct::pkGen(), rct::pkGen()}}, {}};
  EXPECT_FALSE(rct::verRctMG(sig, ragged, {}, rct::zeroKey, msg));
  // Rectangular, with two members of one input each, so the shape is fine and the bad commitment
  // is the fault in the ring. The nested macros require both that false is returned and that no
  // exception escapes.
  rct::ctkeyM bad_point = {{{rct::pkGen(), not_a_point()}}, {{rct::pkGen(), rct::pkGen()}}};
  EXPECT_NO_THROW(EXPECT_FALSE(rct::verRctMG(sig, bad_point, {}, rct::identityKey, msg)));
}

// Each signing error, with its text in the exception.
TEST(Mlsag, SigningRefusesBadArguments) {
  matrix_case m(3, 2, 0);
  const rct::key msg = rct::skGen();
  rct::keyM ragged = m.pk;
  ragged[2].pop_back();
  // Still has two rows to match the two secrets in xx, so the column count is the one thing wrong
  // with it.
  rct::keyM one_column(1, m.pk[0]);
  rct::keyM empty_rows(3);
  // The valid call has 3 columns, 2 rows and 2 secrets, so index 3 is the first one out of range
  // and 3 key-image rows are one too many. In the proveRctMG calls {{}} depends on the parameter:
  // for the ring it is one member without inputs, for a key list it is one default key. That is
  // how the inSk and outSk cases get a list of length one set against a length of zero or one.
  expect_errors({
      {[&] { rct::MLSAG_Gen(msg, one_column, m.xx, 0, 1); }, "Error! What is c if cols = 1!"},
      {[&] { rct::MLSAG_Gen(msg, m.pk, m.xx, 3, 1); }, "Index out of range"},
      {[&] { rct::MLSAG_Gen(msg, empty_rows, {}, 0, 0); }, "Empty pk"},
      {[&] { rct::MLSAG_Gen(msg, ragged, m.xx, 0, 1); }, "pk is not rectangular"},
      {[&] { rct::MLSAG_Gen(msg, m.pk, {m.xx[0]}, 0, 1); }, "Bad xx size"},
      {[&] { rct::MLSAG_Gen(msg, m.pk, m.xx, 0, 3); }, "Bad dsRows size"},
      {[&] { rct::proveRctMGSimple(msg, {}, {}, rct::zeroKey, rct::H, 0); }, "Empty pubs"},
      {[&] {
         // A ring of one is well formed for the simple signer, so the error expected here has the
         // same text as the generic signer's for a single column.
         ring_case ring(1, 0);
         rct::proveRctMGSimple(msg, ring.pubs, ring.in_sk, ring.a, ring.pseudo, 0);
       },
       "Error! What is c if cols = 1!"},
      {[&] { rct::proveRctMG(msg, {}, {}, {}, {}, 0, rct::H); }, "Empty pubs"},
      {[&] { rct::proveRctMG(msg, {{}}, {}, {}, {}, 0, rct::H); }, "Empty pubs"},
      {[&] { rct::proveRctMG(msg, {{{rct::G, rct::H}}, {}}, {{}}, {}, {}, 0, rct::H); }, "pubs is not rectangular"},
      {[&] { rct::proveRctMG(msg, {{{rct::G, rct::H}}, {{rct::G, rct::H}}}, {}, {}, {}, 0, rct::H); },
       "Bad inSk size"},
      {[&] { rct::proveRctMG(msg, {{{rct::G, rct::H}}, {{rct::G, rct::H}}}, {{}}, {{}}, {}, 0, rct::H); },
       "Bad outSk/outPk size"},
  });
}

// Signatures the model made with its own nonces verify here.
TEST(MlsagSimple, ModelSignaturesVerify) {
  // Counted separately, because a model that stopped producing one kind would otherwise leave its
  // branch unrun and the test green.
  std::size_t seen_simple = 0, seen_full = 0;
  for (const auto& f : model_signatures(test_support::test_seed("MlsagSimple.ModelSignaturesVerify"))) {
    // pos is a cursor over the fields, moved by k(f[pos++]) and by keys_at, so the reads must stay
    // in the order in which the model writes them. Field 0 is the kind; kinds other than the two
    // handled here are skipped.
    std::size_t pos = 1;
    if (f[0] == "mlsag_simple") {
      const rct::key msg = k(f[pos++]);
      const std::size_t n = std::stoul(f[pos++]);
      ++pos;  // signer index
      // Two declarators in one statement are evaluated left to right, so the destinations are read
      // before the commitments.
      const rct::keyV dest = keys_at(f, pos, n), mask = keys_at(f, pos, n);
      const rct::key pseudo = k(f[pos++]);
      rct::mgSig sig;
      // Two scalars per member, one for the destination row and one for the commitment row.
      for (std::size_t i = 0; i < n; ++i) sig.ss.push_back(keys_at(f, pos, 2));
      sig.cc = k(f[pos++]);
      sig.II = keys_at(f, pos, 1);
      rct::ctkeyV pubs(n);
      for (std::size_t i = 0; i < n; ++i) pubs[i] = {dest[i], mask[i]};
      EXPECT_TRUE(rct::verRctMGSimple(msg, sig, pubs, pseudo)) << "ring " << n;
      sig.cc = flipped(sig.cc, 5);
      EXPECT_FALSE(rct::verRctMGSimple(msg, sig, pubs, pseudo));
      ++seen_simple;
    } else if (f[0] == "mlsag_full") {
      const rct::key msg = k(f[pos++]);
      const std::size_t cols = std::stoul(f[pos++]), rows = std::stoul(f[pos++]);
      ++pos;
      // Both lists are flat, cols * rows keys each, and are cut into members further down.
      const rct::keyV dest = keys_at(f, pos, cols * rows), mask = keys_at(f, pos, cols * rows);
      const std::size_t nout = std::stoul(f[pos++]);
      const rct::keyV out = keys_at(f, pos, nout);
      const rct::key fee_key = k(f[pos++]);
      rct::mgSig sig;
      // One scalar per input plus one for the balance row: with 2 inputs a column holds 3. The key
      // images below number just rows, as the balance row has none.
      for (std::size_t i = 0; i < cols; ++i) sig.ss.push_back(keys_at(f, pos, rows + 1));
      sig.cc = k(f[pos++]);
      sig.II = keys_at(f, pos, rows);
      rct::ctkeyM pubs(cols, rct::ctkeyV(rows));
      // Member i starts at i * rows: with 2 inputs, input 1 of member 2 is entry 2 * 2 + 1 = 5.
      // Using cols as the stride would mix up members whenever the two counts differ.
      for (std::size_t i = 0; i < cols; ++i)
        for (std::size_t j = 0; j < rows; ++j) pubs[i][j] = {dest[i * rows + j], mask[i * rows + j]};
      rct::ctkeyV out_pk(nout);
      // The model supplies commitments only, so the output destinations keep their default value;
      // the balance needs nothing but the masks.
      for (std::size_t j = 0; j < nout; ++j) out_pk[j].mask = out[j];
      EXPECT_TRUE(rct::verRctMG(sig, pubs, out_pk, fee_key, msg)) << cols << "x" << rows;
      EXPECT_FALSE(rct::verRctMG(sig, pubs, out_pk, fee_key, flipped(msg)));
      ++seen_full;
    }
  }
  // Guards against an empty pass: with no signature of a kind, none of the expectations in its
  // branch would have run.
  EXPECT_GT(seen_simple, 0u);
  EXPECT_GT(seen_full, 0u);
}
