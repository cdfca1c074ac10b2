// One-time ring signatures of transactions before RingCT. For every ring member i
// other than the signer,
//   a_i = c_i*P_i + r_i*G,   b_i = r_i*Hp(P_i) + c_i*I,
// the signer's pair is a_s = k*G, b_s = k*Hp(P_s), and the c_i must add up to
// Hs(message || a_0 || b_0 || ... || a_{n-1} || b_{n-1}). The layout of that hashed
// buffer and the member equations are consensus rules.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

#include "crypto/crypto.h"
#include "crypto/crypto_internal.h"

namespace crypto {

[[noreturn]] void fatal_misuse(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  _exit(1);
}

namespace {

struct rs_member {
  ec_point a, b;
};

// The hashed buffer: the message hash, then one (a_i, b_i) pair per member.
struct rs_comm {
  hash message;
  rs_member& ab(std::size_t i) {
    return reinterpret_cast<rs_member*>(reinterpret_cast<unsigned char*>(this) + sizeof(hash))[i];
  }
};
static_assert(sizeof(rs_comm) == 32 && sizeof(rs_member) == 64, "the buffer is hashed as laid out");

std::size_t rs_comm_size(std::size_t pubs_count) { return sizeof(hash) + pubs_count * sizeof(rs_member); }

// The work buffer, released on every path. Null when the size overflows or the heap
// refuses it.
std::shared_ptr<rs_comm> allocate_rs_comm(std::size_t pubs_count) {
  if (pubs_count > (SIZE_MAX - sizeof(hash)) / sizeof(rs_member)) return nullptr;
  rs_comm* buf = static_cast<rs_comm*>(std::malloc(rs_comm_size(pubs_count)));
  if (!buf) return nullptr;
  return std::shared_ptr<rs_comm>(buf, std::free);
}

// a = c*P + r*G and b = r*Hp(P) + c*I for a non-signing member.
void member_pair(rs_member& out, const ge_p3& P, const public_key& P_bytes, const ec_scalar& c, const ec_scalar& r,
                 const ge_dsmp image_table) {
  ge_p2 point;
  ge_double_scalarmult_base_vartime(&point, c.data, &P, r.data);
  ge_tobytes(out.a.data, &point);
  const ge_p3 hashed = hash_to_ec(P_bytes);
  ge_double_scalarmult_precomp_vartime(&point, r.data, &hashed, c.data, image_table);
  ge_tobytes(out.b.data, &point);
}

}  // namespace

bool ring_signature_inputs_valid(const key_image& image, const public_key* const* pubs, std::size_t pubs_count,
                                 std::size_t sec_index) {
  if (pubs_count == 0 || sec_index >= pubs_count) return false;
  ge_p3 point;
  if (ge_frombytes_vartime(&point, image.data) != 0) return false;
  for (std::size_t i = 0; i < pubs_count; ++i)
    if (ge_frombytes_vartime(&point, pubs[i]->data) != 0) return false;
  return true;
}

void generate_ring_signature(const hash& prefix_hash, const key_image& image, const public_key* const* pubs,
                             std::size_t pubs_count, const secret_key& sec, std::size_t sec_index,
                             signature* sig) {
  // Misuse is detected before any random draw or output: a signer index outside the
  // ring would otherwise write past the caller's signature array.
  if (pubs_count == 0 || sec_index >= pubs_count) fatal_misuse("invalid ring");
  ge_p3 image_point;
  if (ge_frombytes_vartime(&image_point, image.data) != 0) fatal_misuse("invalid key image");
  for (std::size_t i = 0; i < pubs_count; ++i) {
    ge_p3 point;
    if (i != sec_index && ge_frombytes_vartime(&point, pubs[i]->data) != 0) fatal_misuse("invalid pubkey");
  }
  const std::shared_ptr<rs_comm> buf = allocate_rs_comm(pubs_count);
  if (!buf) fatal_misuse("malloc failure");

  ge_dsmp image_table;
  ge_dsm_precomp(image_table, &image_point);
  ec_scalar sum;
  sc_0(sum.data);
  buf->message = prefix_hash;
  lattis::scrubbed<ec_scalar> k;
  for (std::size_t i = 0; i < pubs_count; ++i) {
    if (i == sec_index) {
      random32_unbiased(k.data);
      ge_p3 commitment;
      ge_scalarmult_base(&commitment, k.data);
      ge_p3_tobytes(buf->ab(i).a.data, &commitment);
      const ge_p3 hashed = hash_to_ec(*pubs[i]);
      ge_p2 product;
      ge_scalarmult(&product, k.data, &hashed);
      ge_tobytes(buf->ab(i).b.data, &product);
    } else {
      random32_unbiased(sig[i].c.data);
      random32_unbiased(sig[i].r.data);
      ge_p3 P;
      ge_frombytes_vartime(&P, pubs[i]->data);  // checked above
      member_pair(buf->ab(i), P, *pubs[i], sig[i].c, sig[i].r, image_table);
      sc_add(sum.data, sum.data, sig[i].c.data);
    }
  }
  ec_scalar h;
  hash_to_scalar(buf.get(), rs_comm_size(pubs_count), h);
  sc_sub(sig[sec_index].c.data, h.data, sum.data);
  sc_mulsub(sig[sec_index].r.data, sig[sec_index].c.data, sec.data, k.data);
}

bool check_ring_signature(const hash& prefix_hash, const key_image& image, const public_key* const* pubs,
                          std::size_t pubs_count, const signature* sig) {
  if (pubs_count == 0) return false;
  const std::shared_ptr<rs_comm> buf = allocate_rs_comm(pubs_count);
  if (!buf) return false;
  ge_p3 image_point;
  if (ge_frombytes_vartime(&image_point, image.data) != 0) return false;
  ge_dsmp image_table;
  ge_dsm_precomp(image_table, &image_point);
  ec_scalar sum;
  sc_0(sum.data);
  buf->message = prefix_hash;
  for (std::size_t i = 0; i < pubs_count; ++i) {
    if (sc_check(sig[i].c.data) != 0 || sc_check(sig[i].r.data) != 0) return false;
    ge_p3 P;
    if (ge_frombytes_vartime(&P, pubs[i]->data) != 0) return false;
    member_pair(buf->ab(i), P, *pubs[i], sig[i].c, sig[i].r, image_table);
    sc_add(sum.data, sum.data, sig[i].c.data);
  }
  ec_scalar h;
  hash_to_scalar(buf.get(), rs_comm_size(pubs_count), h);
  sc_sub(h.data, h.data, sum.data);
  return sc_isnonzero(h.data) == 0;
}

}  // namespace crypto
