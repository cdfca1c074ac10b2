/*
 * Finds which subaddress an output pays by taking the derivation's share off the output key and
 * looking up what is left in a map, then builds the one-time key pair and key image.
 * generate_key_image_helper runs the whole path and hands the derivation and index that matched to
 * generate_key_image_helper_precomp; a caller that already holds those two can start there.
 * Nothing is kept between calls: keys come in as arguments, and results go out through
 * in_ephemeral and ki.
 */
#include "nodara_basic/device/output_keys.h"

#include <stdexcept>
#include <string>

#include "crypto/crypto_ops.h"
#include "device/device.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/device/output_scanning.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "nd"

namespace nodara {

namespace {

// The subaddress index of the spend key this derivation leaves of the output
// key; nothing (with `failed` set) when the device fails.
std::optional<subaddress_receive_info> lookup_subaddress(const subaddress_map& subaddresses,
                                                         const crypto::public_key& out_key,
                                                         const crypto::key_derivation& derivation,
                                                         std::size_t output_index, hw::device& hwdev, bool& failed) {
  // For an output built as P = Hs(R || 3)*G + D, calling with index 3 gives back D, the key the
  // map is searched for. A wrong derivation or index gives an unrelated point, which counts as a
  // miss and not as a failure. The main address is found only if the caller put its spend key in
  // the map as well.
  crypto::public_key spend_key;
  if (!hwdev.derive_subaddress_public_key(out_key, derivation, output_index, spend_key)) {
    MERROR("Failed to derive subaddress public key");
    failed = true;
    return std::nullopt;
  }
  const auto found = subaddresses.find(spend_key);
  if (found == subaddresses.end()) return std::nullopt;
  return subaddress_receive_info{found->second, derivation};
}

// The encoding of the identity point, which stands in for a derivation the
// device could not compute.
crypto::key_derivation identity_derivation() {
  crypto::key_derivation d{};
  // A compressed point holds y in little-endian order with the sign of x in the top bit. The
  // identity is x = 0, y = 1, hence a first byte of 1 and zeros after it.
  d.data[0] = 1;
  return d;
}

}  // namespace

std::optional<subaddress_receive_info> is_out_to_acc_precomp(
    const subaddress_map& subaddresses, const crypto::public_key& out_key, const crypto::key_derivation& derivation,
    const std::vector<crypto::key_derivation>& additional_derivations, std::size_t output_index, hw::device& hwdev,
    const std::optional<crypto::view_tag>& view_tag_opt) {
  bool failed = false;
  if (out_can_be_to_acc(view_tag_opt, derivation, output_index, &hwdev)) {
    auto found = lookup_subaddress(subaddresses, out_key, derivation, output_index, hwdev, failed);
    // A device failure ends the search here with nothing found; a plain miss goes on to the
    // additional derivations.
    if (found || failed) return found;
  }
  if (!additional_derivations.empty()) {
    // Reached only when the main derivation found nothing, so a list that is too short does no
    // harm to an output already matched. With two derivations, index 2 is refused.
    if (output_index >= additional_derivations.size()) {
      MERROR("wrong number of additional derivations");
      return std::nullopt;
    }
    const crypto::key_derivation& additional = additional_derivations[output_index];
    if (out_can_be_to_acc(view_tag_opt, additional, output_index, &hwdev))
      return lookup_subaddress(subaddresses, out_key, additional, output_index, hwdev, failed);
  }
  return std::nullopt;
}

bool generate_key_image_helper(const account_keys& ack, const subaddress_map& subaddresses,
                               const crypto::public_key& out_key, const crypto::public_key& tx_public_key,
                               const std::vector<crypto::public_key>& additional_tx_public_keys,
                               std::size_t real_output_index, keypair& in_ephemeral, crypto::key_image& ki,
                               hw::device& hwdev) {
  crypto::key_derivation derivation;
  if (!hwdev.generate_key_derivation(tx_public_key, ack.view_secret_key, derivation)) {
    MWARNING("key image helper: failed to generate_key_derivation(" << tx_public_key << ", <viewkey>)");
    derivation = identity_derivation();
  }
  std::vector<crypto::key_derivation> additional_derivations;
  for (const crypto::public_key& additional_key : additional_tx_public_keys) {
    crypto::key_derivation additional;
    if (!hwdev.generate_key_derivation(additional_key, ack.view_secret_key, additional)) {
      MWARNING("key image helper: failed to generate_key_derivation(" << additional_key << ", <viewkey>)");
      continue;
    }
    additional_derivations.push_back(additional);
  }

  // No view tag is passed, so the pre-test lets every derivation through and the map lookup alone
  // decides.
  const std::optional<subaddress_receive_info> received = is_out_to_acc_precomp(
      subaddresses, out_key, derivation, additional_derivations, real_output_index, hwdev, std::nullopt);
  if (!received) {
    MERROR("key image helper: given output pubkey doesn't seem to belong to this address");
    return false;
  }
  return generate_key_image_helper_precomp(ack, out_key, received->derivation, real_output_index, received->index,
                                           in_ephemeral, ki, hwdev);
}

bool generate_key_image_helper_precomp(const account_keys& ack, const crypto::public_key& out_key,
                                       const crypto::key_derivation& recv_derivation, std::size_t real_output_index,
                                       const subaddress_index& received_index, keypair& in_ephemeral,
                                       crypto::key_image& ki, hw::device& hwdev) {
  // When the device answers true, it has done the whole job and its results are returned unchecked
  // by the code below. Otherwise the steps are done one by one here.
  if (hwdev.derive_output_key_image(ack, out_key, recv_derivation, real_output_index, received_index, in_ephemeral,
                                    ki))
    return true;

  if (ack.spend_secret_key == crypto::zero_secret_key) {
    // A view-only account cannot know the one-time secret.
    in_ephemeral.public_key = out_key;
    // The comparison with out_key is skipped on this path, and ki is still computed below, from
    // the zero secret. It is therefore not the key image that the owner's real secret gives.
    in_ephemeral.secret_key = crypto::zero_secret_key;
  } else {
    // Every secret below is a crypto::secret_key: locked while alive and wiped
    // when it goes out of scope, whichever way this block is left.
    crypto::secret_key spend_secret;
    if (ack.multisig_keys.empty()) {
      spend_secret = ack.spend_secret_key;
    } else {
      // Sums the shares modulo the group order, using spend_secret as the running total.
      for (const crypto::secret_key& share : ack.multisig_keys) sc_add(spend_secret.data, spend_secret.data, share.data);
    }
    crypto::secret_key one_time_secret;
    hwdev.derive_secret_key(recv_derivation, real_output_index, spend_secret, one_time_secret);

    crypto::secret_key subaddress_secret;
    if (received_index.is_zero()) {
      in_ephemeral.secret_key = one_time_secret;
    } else {
      // A subaddress spend key is D = B + m*G, so its one-time secret needs m on top of Hs(R ||
      // index) + b. Index zero is the main address, which has no m. The secret is declared outside
      // this branch because the multisig path below needs it again.
      subaddress_secret = hwdev.get_subaddress_secret_key(ack.view_secret_key, received_index);
      hwdev.sc_secret_add(in_ephemeral.secret_key, one_time_secret, subaddress_secret);
    }

    crypto::public_key derived;
    if (ack.multisig_keys.empty()) {
      if (!hwdev.secret_key_to_public_key(in_ephemeral.secret_key, derived)) {
        MERROR("Failed to derive public key");
        return false;
      }
    } else {
      // The shares held here need not add up to the full spend secret, so the public key can't be
      // checked through in_ephemeral.secret_key. It is built from the account's public spend key
      // instead: Hs(R || index)*G + B, plus m*G for a subaddress.
      if (!hwdev.derive_public_key(recv_derivation, real_output_index, ack.account_address.spend_public_key,
                                   derived)) {
        MERROR("Failed to derive public key");
        return false;
      }
      if (!received_index.is_zero()) {
        crypto::public_key subaddress_public;
        if (!hwdev.secret_key_to_public_key(subaddress_secret, subaddress_public)) {
          MERROR("Failed to derive public key");
          return false;
        }
        add_public_key(derived, derived, subaddress_public);
      }
    }
    in_ephemeral.public_key = derived;
    // Catches a derivation, index or account that does not belong to this output before a key
    // image is made for the wrong key. By then in_ephemeral has been overwritten, so a caller must
    // not use it after false.
    if (in_ephemeral.public_key != out_key) {
      MERROR("key image helper precomp: given output pubkey doesn't match the derived one");
      return false;
    }
  }
  hwdev.generate_key_image(in_ephemeral.public_key, in_ephemeral.secret_key, ki);
  return true;
}

void add_public_key(crypto::public_key& sum, const crypto::public_key& first, const crypto::public_key& second) {
  ge_p3 first_point, second_point;
  // Both keys are decoded before sum is written, which is what lets sum share storage with an
  // input. The decoding takes time that depends on the data, so pass public values only. A bad key
  // throws, also out of generate_key_image_helper_precomp, which reports its own failures by
  // returning false.
  if (ge_frombytes_vartime(&second_point, second.data) != 0) {
    MWARNING("ge_frombytes_vartime failed at " << 96);
    throw std::runtime_error("ge_frombytes_vartime failed at " + std::to_string(96));
  }
  if (ge_frombytes_vartime(&first_point, first.data) != 0) {
    MWARNING("ge_frombytes_vartime failed at " << 97);
    throw std::runtime_error("ge_frombytes_vartime failed at " + std::to_string(97));
  }
  ge_cached second_cached;
  // ge_add takes its second operand in cached form and leaves a result that must be converted back
  // before it can be encoded.
  ge_p3_to_cached(&second_cached, &second_point);
  ge_p1p1 total;
  ge_add(&total, &first_point, &second_cached);
  ge_p3 total_point;
  ge_p1p1_to_p3(&total_point, &total);
  ge_p3_tobytes(sum.data, &total_point);
}

}  // namespace nodara
