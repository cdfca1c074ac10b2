// Which of an account's subaddresses an output pays, and, for an output the
// account owns, its one-time key pair and key image (the value that marks the
// output spent once it is used as an input).
//
// An output key P pays subaddress spend key D under derivation R when
// P - Hs(R || index)*G == D. The one-time secret is then
// Hs(R || index) + b (+ m for a subaddress, m its secret offset), b the spend
// secret (or the sum of the multisig keys). Every operation on the account's
// secrets goes through the key device the caller passes, which may take the
// whole key-image computation over; intermediate secrets live in locked
// memory and are wiped on every path.
#pragma once

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <vector>

#include "crypto/crypto.h"
#include "nodara_basic/account.h"

namespace hw {
class device;
}

namespace nodara {

// The subaddress an output was found to pay and the derivation that found it.
struct subaddress_receive_info {
  subaddress_index index;
  crypto::key_derivation derivation;
};

using subaddress_map = std::unordered_map<crypto::public_key, subaddress_index>;

// Tries the main derivation, then the additional derivation at the output's
// index; each only when the view tag (if any) allows it.
std::optional<subaddress_receive_info> is_out_to_acc_precomp(
    const subaddress_map& subaddresses, const crypto::public_key& out_key, const crypto::key_derivation& derivation,
    const std::vector<crypto::key_derivation>& additional_derivations, std::size_t output_index, hw::device& hwdev,
    const std::optional<crypto::view_tag>& view_tag_opt);

// Derives from the transaction keys, finds the subaddress the output pays and
// computes its key pair and key image.
bool generate_key_image_helper(const account_keys& ack, const subaddress_map& subaddresses,
                               const crypto::public_key& out_key, const crypto::public_key& tx_public_key,
                               const std::vector<crypto::public_key>& additional_tx_public_keys,
                               std::size_t real_output_index, keypair& in_ephemeral, crypto::key_image& ki,
                               hw::device& hwdev);

// The key pair and key image of an output known to pay `received_index`
// under `recv_derivation`. A view-only account gets (out_key, zero secret).
bool generate_key_image_helper_precomp(const account_keys& ack, const crypto::public_key& out_key,
                                       const crypto::key_derivation& recv_derivation, std::size_t real_output_index,
                                       const subaddress_index& received_index, keypair& in_ephemeral,
                                       crypto::key_image& ki, hw::device& hwdev);

// sum = first + second as curve points; `sum` may be `first`. Throws
// std::runtime_error "ge_frombytes_vartime failed at 96" (second) or "... 97"
// (first) for a key that is not a point; the second is decoded first.
void add_public_key(crypto::public_key& sum, const crypto::public_key& first, const crypto::public_key& second);

}  // namespace nodara
