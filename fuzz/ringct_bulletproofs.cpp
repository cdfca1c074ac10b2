// Range proofs from peers: a Bulletproof or Bulletproof+ as the transaction reader takes
// it, then through its batch verifier. Whatever the bytes, a proof that was read writes
// back to exactly the bytes read, and verification answers true or false, or throws
// std::runtime_error for a point that does not decode, without crashing or reading past
// a list; the verdict is the same when the proof is verified twice (the random weights
// differ) and when it is verified inside a batch with a good proof.
//
// Input: byte 0 picks the kind (bit 0: Bulletproof+) and flags (bit 1: turn every point
// into a multiple of G and reduce every scalar, so that the fuzzer also reaches the
// multi-exponentiation instead of stopping at an undecodable point); byte 1 the number
// of commitments (modulo 20), then 32 bytes per commitment, then the proof.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ringct/bulletproofs.h"
#include "ringct/bulletproofs_plus.h"
#include "ringct/rctOps.h"
#include "ringct/rctTypes_serialization.h"
#include "serialization/binary_archive.h"

namespace {

void make_point(rct::key& k) { k = rct::scalarmultBase(k); }
void make_scalar(rct::key& k) { sc_reduce32(k.bytes); }

void make_valid(rct::Bulletproof& p) {
  for (rct::key* k : {&p.A, &p.S, &p.T1, &p.T2}) make_point(*k);
  for (rct::keyV* v : {&p.V, &p.L, &p.R})
    for (rct::key& k : *v) make_point(k);
  for (rct::key* k : {&p.taux, &p.mu, &p.a, &p.b, &p.t}) make_scalar(*k);
}

void make_valid(rct::BulletproofPlus& p) {
  for (rct::key* k : {&p.A, &p.A1, &p.B}) make_point(*k);
  for (rct::keyV* v : {&p.V, &p.L, &p.R})
    for (rct::key& k : *v) make_point(k);
  for (rct::key* k : {&p.r1, &p.s1, &p.d1}) make_scalar(*k);
}

bool read_proof(binary_archive<false>& in, rct::Bulletproof& p) { return rct::detail::bulletproof(in, p); }
bool read_proof(binary_archive<false>& in, rct::BulletproofPlus& p) { return rct::detail::bulletproof_plus(in, p); }
bool write_proof(binary_archive<true>& out, rct::Bulletproof& p) { return rct::detail::bulletproof(out, p); }
bool write_proof(binary_archive<true>& out, rct::BulletproofPlus& p) { return rct::detail::bulletproof_plus(out, p); }

// 1 accepted, 0 refused, -1 thrown.
int verdict(const std::vector<const rct::Bulletproof*>& batch) {
  try {
    return rct::bulletproof_VERIFY(batch) ? 1 : 0;
  } catch (const std::runtime_error&) {
    return -1;
  }
}

int verdict(const std::vector<const rct::BulletproofPlus*>& batch) {
  try {
    return rct::bulletproof_plus_VERIFY(batch) ? 1 : 0;
  } catch (const std::runtime_error&) {
    return -1;
  }
}

rct::Bulletproof good(const rct::Bulletproof*) {
  static const rct::Bulletproof proof = rct::bulletproof_PROVE(std::uint64_t(5), rct::skGen());
  return proof;
}

rct::BulletproofPlus good(const rct::BulletproofPlus*) {
  static const rct::BulletproofPlus proof = rct::bulletproof_plus_PROVE(std::uint64_t(5), rct::skGen());
  return proof;
}

template <class Proof>
void run(const std::uint8_t* data, std::size_t size, std::size_t commitments, bool valid) {
  Proof proof;
  proof.V.resize(commitments);
  for (rct::key& v : proof.V) {
    std::memcpy(v.bytes, data, 32);
    data += 32, size -= 32;
  }
  binary_archive<false> in(lattis::span<const std::uint8_t>(data, size));
  if (!read_proof(in, proof) || !in.good()) return;

  std::ostringstream stream;
  binary_archive<true> out(stream);
  Proof copy = proof;
  if (!write_proof(out, copy)) std::abort();
  const std::string written = stream.str();
  if (written.size() != static_cast<std::size_t>(in.position()) || std::memcmp(written.data(), data, written.size()) != 0)
    std::abort();

  if (valid) make_valid(proof);
  const int alone = verdict({&proof});
  if (verdict({&proof}) != alone) std::abort();
  const Proof other = good(&proof);
  const int together = verdict({&other, &proof});
  // A batch with a good proof fails exactly as the proof alone; it passes only with it.
  if ((alone == 1) != (together == 1) || (alone == -1) != (together == -1)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool plus = data[0] & 1, valid = data[0] & 2;
  const std::size_t commitments = data[1] % 20;
  if (size < 2 + 32 * commitments) return 0;
  if (plus)
    run<rct::BulletproofPlus>(data + 2, size - 2, commitments, valid);
  else
    run<rct::Bulletproof>(data + 2, size - 2, commitments, valid);
  return 0;
}
