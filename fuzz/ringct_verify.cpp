// Ring signatures and range proofs reach the verifiers from peers: every member of a
// signature, the ring sizes and the keys of the ring are untrusted. Whatever the bytes,
// each verifier must answer true or false without crashing, throwing or reading out of
// bounds; and a verdict must not change when the same input is verified twice.
//
// Input: byte 0 picks the verifier, byte 1 holds flags, bytes 2-5 the sizes (ring size,
// response count, rows and key-image rows), the rest the keys, 32 bytes each (zero
// bytes once the input runs out). Flag bit 0 turns point keys into multiples of G and
// flag bit 1 reduces scalars, so that the fuzzer also reaches the rounds of a ring
// instead of stopping at the first undecodable point or non-canonical scalar.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/crypto_ops.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs_borromean.h"
#include "ringct/rctSigs_clsag.h"
#include "ringct/rctSigs_mlsag.h"

namespace {

class key_reader {
 public:
  key_reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

  std::uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }

  rct::key raw() {
    rct::key k = rct::zeroKey;
    for (unsigned char& b : k.bytes) b = byte();
    return k;
  }
  rct::key point() {
    rct::key k = raw();
    return m_flags & 1 ? rct::scalarmultBase(k) : k;
  }
  rct::key scalar() {
    rct::key k = raw();
    if (m_flags & 2) sc_reduce32(k.bytes);
    return k;
  }
  rct::keyV points(std::size_t n) {
    rct::keyV v(n);
    for (rct::key& k : v) k = point();
    return v;
  }
  rct::keyV scalars(std::size_t n) {
    rct::keyV v(n);
    for (rct::key& k : v) k = scalar();
    return v;
  }
  rct::ctkeyV ring(std::size_t n) {
    rct::ctkeyV v(n);
    for (rct::ctkey& m : v) m = {point(), point()};
    return v;
  }
  void set_flags(std::uint8_t flags) { m_flags = flags; }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
  std::uint8_t m_flags = 0;
};

template <class F>
void twice_same(F verify) {
  const bool first = verify();
  if (verify() != first) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  key_reader in(data, size);
  const std::uint8_t which = in.byte();
  in.set_flags(in.byte());
  const std::size_t n = in.byte() % 18, responses = in.byte() % 18, rows = in.byte() % 4, ds = in.byte() % 4;
  switch (which % 6) {
    case 0: {
      const rct::key msg = in.raw();
      const rct::ctkeyV pubs = in.ring(n);
      const rct::key pseudo = in.point();
      rct::clsag sig;
      sig.s = in.scalars(responses);
      sig.c1 = in.scalar();
      sig.I = in.point();
      sig.D = in.point();
      twice_same([&] { return rct::verRctCLSAGSimple(msg, sig, pubs, pseudo); });
      break;
    }
    case 1: {
      const rct::key msg = in.raw();
      const rct::ctkeyV pubs = in.ring(n);
      const rct::key pseudo = in.point();
      rct::mgSig sig;
      for (std::size_t i = 0; i < responses; ++i) sig.ss.push_back(in.scalars(rows));
      sig.cc = in.scalar();
      sig.II = in.points(ds);
      twice_same([&] { return rct::verRctMGSimple(msg, sig, pubs, pseudo); });
      break;
    }
    case 2: {
      const rct::key msg = in.raw();
      rct::ctkeyM pubs(n % 6);
      for (rct::ctkeyV& member : pubs) member = in.ring(rows);
      const rct::ctkeyV out_pk = in.ring(ds);
      const rct::key fee_key = in.point();
      rct::mgSig sig;
      for (std::size_t i = 0; i < responses % 6; ++i) sig.ss.push_back(in.scalars(rows + 1));
      sig.cc = in.scalar();
      sig.II = in.points(rows);
      twice_same([&] { return rct::verRctMG(sig, pubs, out_pk, fee_key, msg); });
      break;
    }
    case 3: {
      const rct::key msg = in.raw();
      rct::keyM pk(n);
      for (rct::keyV& column : pk) column = in.points(rows);
      rct::mgSig sig;
      for (std::size_t i = 0; i < responses; ++i) sig.ss.push_back(in.scalars(rows));
      sig.cc = in.scalar();
      sig.II = in.points(ds);
      twice_same([&] { return rct::MLSAG_Ver(msg, pk, sig, ds); });
      break;
    }
    case 4: {
      const rct::key C = in.point();
      rct::rangeSig proof;
      for (rct::key& k : proof.Ci) k = in.point();
      for (rct::key& k : proof.asig.s0) k = in.scalar();
      for (rct::key& k : proof.asig.s1) k = in.scalar();
      proof.asig.ee = in.scalar();
      twice_same([&] { return rct::verRange(C, proof); });
      break;
    }
    default: {
      rct::key64 P1, P2;
      for (rct::key& k : P1) k = in.point();
      for (rct::key& k : P2) k = in.point();
      rct::boroSig sig;
      for (rct::key& k : sig.s0) k = in.scalar();
      for (rct::key& k : sig.s1) k = in.scalar();
      sig.ee = in.scalar();
      twice_same([&] { return rct::verifyBorromean(sig, P1, P2); });
      break;
    }
  }
  return 0;
}
