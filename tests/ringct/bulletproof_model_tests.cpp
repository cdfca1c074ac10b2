// Both range-proof kinds against the independent model (bulletproof_model.py, written
// from the description of the proofs alone): the model's proofs verify here, ours verify
// in the model, spoiled ones are refused by both, and the challenges the model
// recomputes from our proofs' bytes are the ones our verifier draws.
//
// The model's proofs are a fixture, tests/data/bulletproof_model_proofs.txt, made by
//   /usr/bin/python3 tests/models/bulletproof_model.py dataset > tests/data/bulletproof_model_proofs.txt
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ringct/bulletproofs.h"
#include "ringct/bulletproofs_internal.h"
#include "ringct/bulletproofs_plus.h"
#include "ringct/bulletproofs_plus_internal.h"
#include "ringct/rctOps.h"
#include "ringct/rct_sigs_test_util.h"
#include "ringct/scalar_ops.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"
#include "support/test_paths.h"

using namespace rct_test;

namespace {

constexpr std::uint64_t MAX_AMOUNT = std::numeric_limits<std::uint64_t>::max();
const char* const MODEL = "bulletproof_model.py";

// One block of the model's proof text: its key lines by field, and its amounts.
struct block {
  std::map<std::string, rct::keyV> fields;
  std::vector<std::uint64_t> amounts;

  bool is_plus() const { return fields.count("A1") != 0; }
  const rct::key& one(const std::string& name) const {
    static const rct::key none{};
    const auto it = fields.find(name);
    EXPECT_TRUE(it != fields.end() && it->second.size() == 1) << name;
    return it != fields.end() && !it->second.empty() ? it->second[0] : none;
  }
  const rct::keyV& list(const std::string& name) const { return fields.at(name); }
};

std::vector<block> parse_blocks(std::istream& in) {
  std::vector<block> out(1);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      if (!out.back().fields.empty()) out.emplace_back();
      continue;
    }
    std::istringstream fields(line);
    std::string name, value;
    fields >> name >> value;
    if (name == "amount")
      out.back().amounts.push_back(std::stoull(value));
    else
      out.back().fields[name].push_back(k(value));
  }
  if (out.back().fields.empty()) out.pop_back();
  return out;
}

rct::Bulletproof bulletproof_of(const block& b) {
  return rct::Bulletproof(b.list("V"), b.one("A"), b.one("S"), b.one("T1"), b.one("T2"), b.one("taux"),
                          b.one("mu"), b.list("L"), b.list("R"), b.one("a"), b.one("b"), b.one("t"));
}

rct::BulletproofPlus bulletproof_plus_of(const block& b) {
  return rct::BulletproofPlus(b.list("V"), b.one("A"), b.one("A1"), b.one("B"), b.one("r1"), b.one("s1"),
                              b.one("d1"), b.list("L"), b.list("R"));
}

void write_field(std::ostringstream& out, const char* name, const rct::key& value) {
  out << name << ' ' << hex(value) << '\n';
}
void write_field(std::ostringstream& out, const char* name, const rct::keyV& values) {
  for (const rct::key& value : values) write_field(out, name, value);
}

std::string text_of(const rct::Bulletproof& p) {
  std::ostringstream out;
  write_field(out, "V", p.V), write_field(out, "A", p.A), write_field(out, "S", p.S);
  write_field(out, "T1", p.T1), write_field(out, "T2", p.T2), write_field(out, "taux", p.taux);
  write_field(out, "mu", p.mu), write_field(out, "L", p.L), write_field(out, "R", p.R);
  write_field(out, "a", p.a), write_field(out, "b", p.b), write_field(out, "t", p.t);
  return out.str();
}

std::string text_of(const rct::BulletproofPlus& p) {
  std::ostringstream out;
  write_field(out, "V", p.V), write_field(out, "A", p.A), write_field(out, "A1", p.A1);
  write_field(out, "B", p.B), write_field(out, "r1", p.r1), write_field(out, "s1", p.s1);
  write_field(out, "d1", p.d1), write_field(out, "L", p.L), write_field(out, "R", p.R);
  return out.str();
}

template <class Proof>
std::string text_of(const std::vector<Proof>& proofs) {
  std::string out;
  for (const Proof& p : proofs) out += text_of(p) + "\n";
  return out;
}

// The model's answer (one line per block) to `args` on a proof text.
std::vector<std::string> run_model(const std::string& args, const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return test_support::run_python_script_on_lines(MODEL, lines, test_support::words(args));
}

// Our challenges as name=hex pairs, in the model's order.
std::string challenges_of(const rct::Bulletproof& p) {
  const rct::bp::proof_transcript t = rct::bp::transcript_of(p);
  std::string out = "y=" + hex(t.y) + " z=" + hex(t.z) + " x=" + hex(t.x) + " x_ip=" + hex(t.x_ip);
  for (std::size_t j = 0; j < t.w.size(); ++j) out += " w" + std::to_string(j) + "=" + hex(t.w[j]);
  return out;
}

std::string challenges_of(const rct::BulletproofPlus& p) {
  rct::bpp::init_exponents();  // the transcript starts at a point the set-up derives
  const rct::bpp::proof_transcript t = rct::bpp::transcript_of(p);
  std::string out = "y=" + hex(t.y) + " z=" + hex(t.z);
  for (std::size_t j = 0; j < t.challenges.size(); ++j) out += " w" + std::to_string(j) + "=" + hex(t.challenges[j]);
  return out + " e=" + hex(t.e);
}

const std::vector<std::vector<std::uint64_t>> AMOUNT_SETS = {
    {0}, {MAX_AMOUNT}, {1, MAX_AMOUNT}, {0, 1, MAX_AMOUNT}, {MAX_AMOUNT, 1, 0, 77},
    {0, 1, 2, 3, 4, 5, 6, MAX_AMOUNT, 8, 9, 10, 11, 12, 13, 14, 1}};

template <class Prove>
auto our_proofs(Prove prove) {
  std::vector<decltype(prove(std::vector<std::uint64_t>{}, rct::keyV{}))> out;
  for (const auto& amounts : AMOUNT_SETS) {
    rct::keyV masks(amounts.size());
    for (rct::key& m : masks) m = rct::skGen();
    out.push_back(prove(amounts, masks));
  }
  return out;
}

std::vector<rct::Bulletproof> our_bulletproofs() {
  return our_proofs([](const std::vector<std::uint64_t>& v, const rct::keyV& g) { return rct::bulletproof_PROVE(v, g); });
}

std::vector<rct::BulletproofPlus> our_bulletproofs_plus() {
  return our_proofs(
      [](const std::vector<std::uint64_t>& v, const rct::keyV& g) { return rct::bulletproof_plus_PROVE(v, g); });
}

}  // namespace

// Every proof of the fixture verifies alone and with the others of its kind, and its
// V are the commitments of its amounts under its masks; the fixture covers 1, 2, 3, 4
// and 16 amounts and the amounts 0, 1 and 2^64 - 1 for both kinds.
TEST(BulletproofModel, TheModelsProofsVerifyHere) {
  std::ifstream file(test_support::test_data_dir() + "/bulletproof_model_proofs.txt");
  ASSERT_TRUE(file) << "the fixture is missing";
  const std::vector<block> blocks = parse_blocks(file);
  std::vector<rct::Bulletproof> bp;
  std::vector<rct::BulletproofPlus> bpp;
  std::set<std::size_t> bp_sizes, bpp_sizes;
  std::set<std::uint64_t> amounts;
  for (const block& b : blocks) {
    const rct::keyV& V = b.list("V");
    const rct::keyV& gamma = b.list("gamma");
    ASSERT_EQ(b.amounts.size(), V.size());
    ASSERT_EQ(gamma.size(), V.size());
    for (std::size_t i = 0; i < V.size(); ++i)
      EXPECT_EQ(hex(rct::scalarmult8(V[i])), hex(rct::commitAmount(gamma[i], b.amounts[i])));
    amounts.insert(b.amounts.begin(), b.amounts.end());
    if (b.is_plus()) {
      bpp.push_back(bulletproof_plus_of(b));
      bpp_sizes.insert(V.size());
      EXPECT_TRUE(rct::bulletproof_plus_VERIFY(bpp.back())) << V.size() << " amounts";
    } else {
      bp.push_back(bulletproof_of(b));
      bp_sizes.insert(V.size());
      EXPECT_TRUE(rct::bulletproof_VERIFY(bp.back())) << V.size() << " amounts";
    }
  }
  EXPECT_TRUE(rct::bulletproof_VERIFY(bp));
  EXPECT_TRUE(rct::bulletproof_plus_VERIFY(bpp));
  const std::set<std::size_t> sizes = {1, 2, 3, 4, 16};
  EXPECT_EQ(bp_sizes, sizes);
  EXPECT_EQ(bpp_sizes, sizes);
  for (std::uint64_t a : {std::uint64_t(0), std::uint64_t(1), MAX_AMOUNT}) EXPECT_EQ(amounts.count(a), 1u) << a;

  // Both kinds' challenges as the model recomputes them from its own proofs.
  std::vector<std::string> ours;
  for (const auto& p : bp) ours.push_back(challenges_of(p));
  for (const auto& p : bpp) ours.push_back(challenges_of(p));
  EXPECT_EQ(run_model("challenges any", text_of(bp) + text_of(bpp)), ours);
}

// Our proofs of 1, 2, 3, 4 and 16 amounts (0, 1 and 2^64 - 1 among them) verify in the
// model, the same proofs spoiled do not, and the model's challenges from their bytes are
// ours.
TEST(BulletproofModel, OurProofsVerifyInTheModel) {
  const std::vector<rct::Bulletproof> bp = our_bulletproofs();
  const std::vector<rct::BulletproofPlus> bpp = our_bulletproofs_plus();
  // Spoiled copies of the small proofs (the model's verification is slow).
  std::vector<rct::Bulletproof> bad_bp(bp.begin(), bp.begin() + 4);
  std::vector<rct::BulletproofPlus> bad_bpp(bpp.begin(), bpp.begin() + 4);
  bad_bp[0].t = rct::sc::add(bad_bp[0].t, rct::identityKey);
  bad_bp[1].L[3] = rct::pkGen();
  bad_bp[2].taux = plus_order(bad_bp[2].taux);
  bad_bp[3].V[0] = not_a_point();
  bad_bpp[0].r1 = rct::sc::add(bad_bpp[0].r1, rct::identityKey);
  bad_bpp[1].R.back() = rct::pkGen();
  bad_bpp[2].d1 = plus_order(bad_bpp[2].d1);
  bad_bpp[3].B = not_a_point();

  const std::vector<std::string> verdicts = run_model(
      "verify any", text_of(bp) + text_of(bpp) + text_of(bad_bp) + text_of(bad_bpp));
  std::vector<std::string> expected(2 * AMOUNT_SETS.size(), "ok");
  expected.resize(expected.size() + bad_bp.size() + bad_bpp.size(), "bad");
  EXPECT_EQ(verdicts, expected);

  std::vector<std::string> ours;
  for (const auto& p : bp) ours.push_back(challenges_of(p));
  for (const auto& p : bpp) ours.push_back(challenges_of(p));
  EXPECT_EQ(run_model("challenges any", text_of(bp) + text_of(bpp)), ours);
}

// A fresh proof of the model's (any seed) verifies here too.
TEST(BulletproofModel, FreshModelProofsVerifyHere) {
  const std::uint64_t seed = test_support::test_seed("BulletproofModel.FreshModelProofsVerifyHere");
  for (const char* kind : {"bp", "bpp"}) {
    std::ostringstream text;
    for (const std::string& line :
         test_support::run_python_script(MODEL, {"prove", kind, "--seed", std::to_string(seed), "--amounts",
                                                   "3,0,18446744073709551615"}))
      text << line << '\n';
    std::istringstream in(text.str());
    const std::vector<block> blocks = parse_blocks(in);
    ASSERT_EQ(blocks.size(), 1u);
    if (blocks[0].is_plus())
      EXPECT_TRUE(rct::bulletproof_plus_VERIFY(bulletproof_plus_of(blocks[0])));
    else
      EXPECT_TRUE(rct::bulletproof_VERIFY(bulletproof_of(blocks[0])));
  }
}
