// The ring-signature steps of a signer that holds its secrets in process: the same
// computations as the software key device, for the signers called without a device.
#include <cstddef>

#include "crypto/crypto_ops.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs_failures.h"
#include "ringct/rctSigs_secrets.h"
#include "ringct/rctSigs_signing.h"

namespace rct {
namespace sig_detail {

// The nonce a must be drawn before aH is computed, because both commitments have to carry the same
// a: aG = a*G and aH = a*H. The key image is xx*H and does not depend on the nonce.
bool software_ring_steps::mlsag_prepare(const key& H, const key& xx, key& a, key& aG, key& aH, key& image) {
  skpkGen(a, aG);
  scalarmultKey(aH, H, a);
  scalarmultKey(image, H, xx);
  return true;
}

bool software_ring_steps::mlsag_hash(const keyV& keys, key& c) {
  c = hash_to_scalar(keys);
  return true;
}

// Each response is ss[j] = alpha[j] - c*xx[j] modulo the group order; with c = 2, xx = 3 and alpha
// = 10 it is 4. The caller sizes ss beforehand, since the loop writes into existing entries.
// dsRows is only checked against rows and does not change the responses.
bool software_ring_steps::mlsag_sign(const key& c, const keyV& xx, const keyV& alpha, std::size_t rows,
                                     std::size_t dsRows, keyV& ss) {
  if (dsRows > rows) fail("dsRows greater than rows");
  if (xx.size() != rows) fail("xx size does not match rows");
  if (alpha.size() != rows) fail("alpha size does not match rows");
  if (ss.size() != rows) fail("ss size does not match rows");
  for (std::size_t j = 0; j < rows; ++j) sc_mulsub(ss[j].bytes, c.bytes, xx[j].bytes, alpha[j].bytes);
  return true;
}

bool software_ring_steps::clsag_prepare(const key& p, const key& z, key& I, key& D, const key& H, key& a, key& aG,
                                        key& aH) {
  skpkGen(a, aG);
  scalarmultKey(aH, H, a);
  scalarmultKey(I, H, p);
  scalarmultKey(D, H, z);
  return true;
}

bool software_ring_steps::clsag_hash(const keyV& keys, key& c) {
  c = hash_to_scalar(keys);
  return true;
}

bool software_ring_steps::clsag_sign(const key& c, const key& a, const key& p, const key& z, const key& mu_P,
                                     const key& mu_C, key& s) {
  secret_scalar weighted;  // mu_P*p + mu_C*z
  sc_mul(weighted.bytes, mu_P.bytes, p.bytes);
  // The destination is also the addend, so mu_C*z is added onto the product from the line above.
  // With mu_P = 3, p = 4, mu_C = 5, z = 1, the sum is 17; c = 2 and a = 50 then give s = 50 - 34 =
  // 16.
  sc_muladd(weighted.bytes, mu_C.bytes, z.bytes, weighted.bytes);
  sc_mulsub(s.bytes, c.bytes, weighted.bytes, a.bytes);
  return true;
}

}  // namespace sig_detail
}  // namespace rct
