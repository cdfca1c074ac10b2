// Helpers of the ring-signature and range-proof tests: rings with a real signer, the
// text lines of the independent Python model (rct_sigs_model.py), and a key with one
// byte changed.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ringct/rctOps.h"
#include "ringct/rct_test_util.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"

namespace rct_test {

// One input's ring of n members with the real one at index: its secrets, and a pseudo
// output to the same amount under mask a.
struct ring_case {
  rct::ctkeyV pubs;
  rct::ctkey in_sk;
  rct::key a, pseudo;
  std::uint32_t index;

  ring_case(std::size_t n, std::uint32_t signer, kvl_amount amount = 1000) : pubs(n), index(signer) {
    for (rct::ctkey& member : pubs) {
      member.dest = rct::pkGen();
      member.mask = rct::pkGen();
    }
    rct::skpkGen(in_sk.dest, pubs[signer].dest);
    in_sk.mask = rct::skGen();
    pubs[signer].mask = rct::commitAmount(in_sk.mask, amount);
    a = rct::skGen();
    pseudo = rct::commitAmount(a, amount);
  }
};

inline rct::key flipped(rct::key k, std::size_t byte = 0) {
  k.bytes[byte] ^= 1;
  return k;
}

// A key that no curve point encodes (y = 2 has no x on the curve).
inline rct::key not_a_point() {
  rct::key k = rct::zeroKey;
  k.bytes[0] = 2;
  return k;
}

// s + l: the same value as s modulo l, but not in canonical form.
inline rct::key plus_order(const rct::key& s) {
  rct::key out;
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned sum = unsigned(s.bytes[i]) + rct::groupOrderKey.bytes[i] + carry;
    out.bytes[i] = static_cast<unsigned char>(sum);
    carry = sum >> 8;
  }
  return out;
}

// One way to spoil a signature (or its ring or pseudo output) and the log line the
// verifier must write when it refuses the result.
template <class Sig>
struct malformed_case {
  const char* name;
  std::function<void(Sig&, rct::ctkeyV&, rct::key&)> apply;
  const char* log_text;
};

// Every case applied to a copy of a good signature: the verifier answers false, throws
// nothing and logs the case's text.
template <class Sig, class Verify>
void expect_refused(const std::vector<malformed_case<Sig>>& cases, const Sig& good, const rct::ctkeyV& good_pubs,
                    const rct::key& good_pseudo, Verify verify) {
  for (const malformed_case<Sig>& c : cases) {
    Sig sig = good;
    rct::ctkeyV pubs = good_pubs;
    rct::key pseudo = good_pseudo;
    c.apply(sig, pubs, pseudo);
    test_support::log_capture log;
    bool verdict = true;
    EXPECT_NO_THROW(verdict = verify(sig, pubs, pseudo)) << c.name;
    EXPECT_FALSE(verdict) << c.name;
    EXPECT_TRUE(log.contains(c.log_text)) << c.name << ": " << log.text();
  }
}

// A call that must throw std::runtime_error with exactly this text.
struct error_case {
  std::function<void()> call;
  const char* text;
};

inline void expect_errors(const std::vector<error_case>& cases) {
  for (const error_case& c : cases) {
    std::string thrown = "(nothing thrown)";
    try {
      c.call();
    } catch (const std::runtime_error& e) {
      thrown = e.what();
    }
    EXPECT_EQ(thrown, c.text);
  }
}

// Builds one line of the model's input.
class line {
 public:
  explicit line(const std::string& kind) { m_out << kind; }
  line& operator<<(const rct::key& k) {
    m_out << ' ' << hex(k);
    return *this;
  }
  line& operator<<(const rct::keyV& keys) {
    for (const rct::key& k : keys) *this << k;
    return *this;
  }
  line& operator<<(std::size_t n) {
    m_out << ' ' << n;
    return *this;
  }
  std::string str() const { return m_out.str(); }

 private:
  std::ostringstream m_out;
};

inline std::string mlsag_simple_line(const rct::key& msg, const rct::mgSig& sig, const rct::ctkeyV& pubs,
                                     const rct::key& pseudo) {
  line l("mlsag_simple");
  l << msg << pubs.size();
  for (const rct::ctkey& m : pubs) l << m.dest;
  for (const rct::ctkey& m : pubs) l << m.mask;
  l << pseudo;
  for (const rct::keyV& column : sig.ss) l << column;
  l << sig.cc << sig.II;
  return l.str();
}

inline std::string clsag_line(const rct::key& msg, const rct::clsag& sig, const rct::ctkeyV& pubs,
                              const rct::key& pseudo) {
  line l("clsag");
  l << msg << pubs.size();
  for (const rct::ctkey& m : pubs) l << m.dest;
  for (const rct::ctkey& m : pubs) l << m.mask;
  l << pseudo << sig.s << sig.c1 << sig.I << sig.D;
  return l.str();
}

// The model's verdict (true = accepted) on every line, in order.
inline std::vector<bool> model_verdicts(const std::vector<std::string>& lines) {
  std::vector<bool> verdicts;
  for (const std::string& v : test_support::run_python_script_on_lines("rct_sigs_model.py", lines, {"verify"}))
    verdicts.push_back(v == "1");
  EXPECT_EQ(verdicts.size(), lines.size());
  return verdicts;
}

// Signatures the model made: the whitespace-separated fields of each line.
inline std::vector<std::vector<std::string>> model_signatures(std::uint64_t seed) {
  std::vector<std::vector<std::string>> out;
  for (const std::string& l : test_support::run_python_script("rct_sigs_model.py", {"make", std::to_string(seed)})) {
    std::istringstream in(l);
    std::vector<std::string> fields;
    for (std::string f; in >> f;) fields.push_back(f);
    out.push_back(fields);
  }
  return out;
}

// Reads fields as keys from pos on, advancing pos.
inline rct::keyV keys_at(const std::vector<std::string>& fields, std::size_t& pos, std::size_t count) {
  rct::keyV out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(k(fields.at(pos++)));
  return out;
}

}  // namespace rct_test
