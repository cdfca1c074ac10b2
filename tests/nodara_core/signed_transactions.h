// Whole version-2 transactions whose RingCT signatures sign their own prefix:
// real key inputs with their rings, outputs with the type's range proofs, and
// the signature as the wire carries it (no message, rings or key images in
// the ring signatures), so that expansion has everything to fill in; and a
// small version-1 transaction for the rules that look at its shape only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/crypto.h"
#include "nodara_basic/nodara_basic.h"
#include "nodara_basic/nodara_format_utils.h"
#include "ringct/rct_verify_test_util.h"

namespace nodara_core_test {

struct signed_tx {
  nodara::transaction tx;
  rct::ctkeyM rings;  // one per input
};

// Inputs of 1000 each; two outputs taking everything but a fee of 100.
inline signed_tx make_signed_tx(std::uint8_t type, std::size_t n_inputs = 2, std::size_t ring_size = 3) {
  signed_tx out;
  nodara::transaction& tx = out.tx;
  tx.version = 2;
  rct_test::signature_spec spec{type, std::vector<kvl_amount>(n_inputs, 1000), {}, 100, ring_size};
  const kvl_amount total = 1000 * n_inputs - 100;
  spec.outputs = {total / 2, total - total / 2};

  std::vector<rct_test::ring_case> rings;
  for (std::size_t i = 0; i < n_inputs; ++i) {
    rings.emplace_back(ring_size, static_cast<std::uint32_t>((i + 1) % ring_size), 1000);
    nodara::txin_to_key in;
    in.key_offsets.assign(ring_size, 1);
    crypto::generate_key_image(rct::rct2pk(rings.back().pubs[rings.back().index].dest),
                               rct::rct2sk(rings.back().in_sk.dest), in.k_image);
    tx.vin.emplace_back(in);
    out.rings.push_back(rings.back().pubs);
  }

  rct_test::built_signature s;
  s.rv.type = type;
  s.rv.txnFee = spec.fee;
  const rct::keyV out_masks = rct_test::add_outputs(s, spec);
  for (const rct::ctkey& pk : s.rv.outPk) {
    nodara::tx_out o;
    o.target = nodara::txout_to_key{rct::rct2pk(pk.dest)};
    tx.vout.push_back(o);
  }

  rct::keyV pseudo_masks;
  for (const rct_test::ring_case& r : rings) pseudo_masks.push_back(r.a);
  pseudo_masks.pop_back();
  rings.back().a = rct_test::sc_minus(rct_test::sc_sum(out_masks), rct_test::sc_sum(pseudo_masks));
  rings.back().pseudo = rct::commitAmount(rings.back().a, 1000);

  rct::rctSig& rv = s.rv;
  rct::keyV& pseudo = type == rct::RctSimple ? rv.pseudoOuts : rv.p.pseudoOuts;
  for (const rct_test::ring_case& r : rings) {
    rv.mixRing.push_back(r.pubs);
    pseudo.push_back(r.pseudo);
  }
  rv.message = rct::hash2rct(nodara::get_transaction_prefix_hash(tx));
  const rct::key message = rct::get_pre_mlsag_hash(rv);
  for (const rct_test::ring_case& r : rings) {
    if (rct::is_rct_clsag(type)) {
      rv.p.CLSAGs.push_back(rct::proveRctCLSAGSimple(message, r.pubs, r.in_sk, r.a, r.pseudo, r.index));
      rv.p.CLSAGs.back().I = rct::zeroKey;
    } else {
      rv.p.MGs.push_back(rct::proveRctMGSimple(message, r.pubs, r.in_sk, r.a, r.pseudo, r.index));
      rv.p.MGs.back().II.clear();
    }
  }
  rv.mixRing.clear();
  rv.message = rct::zeroKey;
  tx.rct_signatures = rv;
  return out;
}

// A version-1 transaction with one real key input and one output.
inline nodara::transaction v1_tx() {
  nodara::transaction tx;
  tx.version = 1;
  crypto::public_key pub;
  crypto::secret_key sec;
  crypto::generate_keys(pub, sec);
  nodara::txin_to_key in;
  in.amount = 20;
  in.key_offsets = {7};
  crypto::generate_key_image(pub, sec, in.k_image);
  tx.vin.emplace_back(in);
  nodara::tx_out o;
  o.amount = 10;
  o.target = nodara::txout_to_key{rct::rct2pk(rct::pkGen())};
  tx.vout.push_back(o);
  tx.signatures.assign(1, std::vector<crypto::signature>(1));
  return tx;
}

}  // namespace nodara_core_test
