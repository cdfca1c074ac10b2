/*
 * Scans a transaction for outputs that pay an account's main address. The shorter lookup_acc_outs
 * reads the keys from the transaction's extra and passes them to the longer one, which runs
 * is_out_to_acc on each output; that in turn uses the view tag to avoid deriving a public key
 * where it can. No state is kept here, and the device comes from the account.
 */
#include "nodara_basic/device/output_scanning.h"

#include "device/device.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_extra_utils.h"
#include "nodara_basic/tx_parse.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "nd"

namespace nodara {

bool out_can_be_to_acc(const std::optional<crypto::view_tag>& view_tag_opt, const crypto::key_derivation& derivation,
                       std::size_t output_index, hw::device* hwdev) {
  // True means only that the output may be ours: a one-byte tag lets about 1 in 256 foreign
  // outputs through by chance, so callers must still compare the full key.
  if (!view_tag_opt) return true;
  crypto::view_tag derived{};
  if (hwdev) {
    if (!hwdev->derive_view_tag(derivation, output_index, derived)) {
      MERROR("Failed to derive view tag");
      return false;
    }
  } else {
    crypto::derive_view_tag(derivation, output_index, derived);
  }
  return derived == *view_tag_opt;
}

namespace {

// Whether the output key is the one-time key of the main address under this
// derivation. Returns nothing when the device failed (already logged).
std::optional<bool> derived_key_matches(hw::device& hwdev, const account_keys& acc,
                                        const crypto::key_derivation& derivation, std::size_t output_index,
                                        const crypto::public_key& output_public_key) {
  // Computes Hs(derivation || index)*G + B with B the main spend key, so outputs to subaddresses
  // do not match.
  crypto::public_key derived;
  if (!hwdev.derive_public_key(derivation, output_index, acc.account_address.spend_public_key, derived)) {
    MERROR("Failed to derive public key");
    return std::nullopt;
  }
  return derived == output_public_key;
}

}  // namespace

bool is_out_to_acc(const account_keys& acc, const crypto::public_key& output_public_key,
                   const crypto::public_key& tx_pub_key, const std::vector<crypto::public_key>& additional_tx_pub_keys,
                   std::size_t output_index, const std::optional<crypto::view_tag>& view_tag_opt) {
  hw::device& hwdev = acc.get_device();
  crypto::key_derivation derivation;
  if (!hwdev.generate_key_derivation(tx_pub_key, acc.view_secret_key, derivation)) {
    MERROR("Failed to generate key derivation");
    return false;
  }
  if (out_can_be_to_acc(view_tag_opt, derivation, output_index, &hwdev)) {
    const std::optional<bool> matches = derived_key_matches(hwdev, acc, derivation, output_index, output_public_key);
    // Nothing means the device failed, which ends the test; a mere mismatch falls through to the
    // additional keys.
    if (!matches) return false;
    if (*matches) return true;
  }
  if (additional_tx_pub_keys.empty()) return false;
  if (output_index >= additional_tx_pub_keys.size()) {
    MERROR("wrong number of additional tx pubkeys");
    return false;
  }
  // Derived only now, so an output matched through the transaction key costs a single derivation.
  // The main derivation is overwritten, as it is no longer needed.
  if (!hwdev.generate_key_derivation(additional_tx_pub_keys[output_index], acc.view_secret_key, derivation)) {
    MERROR("Failed to generate key derivation");
    return false;
  }
  if (!out_can_be_to_acc(view_tag_opt, derivation, output_index, &hwdev)) return false;
  const std::optional<bool> matches = derived_key_matches(hwdev, acc, derivation, output_index, output_public_key);
  return matches.value_or(false);
}

bool lookup_acc_outs(const account_keys& acc, const transaction& tx, const crypto::public_key& tx_pub_key,
                     const std::vector<crypto::public_key>& additional_tx_pub_keys, std::vector<std::size_t>& outs,
                     std::uint64_t& money) {
  // Checked once before any output is scanned: three outputs with two additional keys are refused
  // with outs and money untouched. It also keeps i within the list in each is_out_to_acc call
  // below.
  if (!additional_tx_pub_keys.empty() && additional_tx_pub_keys.size() != tx.vout.size()) {
    MERROR("wrong number of additional pubkeys");
    return false;
  }
  // The sum starts afresh but outs is only appended to, so a caller reusing the vector must clear
  // it for the two to agree.
  money = 0;
  for (std::size_t i = 0; i < tx.vout.size(); ++i) {
    crypto::public_key output_public_key;
    if (!get_output_public_key(tx.vout[i], output_public_key)) {
      MERROR("unable to get output public key from transaction out");
      // Outputs found before this one stay in outs and money, so both are partial after false.
      return false;
    }
    const std::optional<crypto::view_tag> view_tag_opt = get_output_view_tag(tx.vout[i]);
    if (is_out_to_acc(acc, output_public_key, tx_pub_key, additional_tx_pub_keys, i, view_tag_opt)) {
      outs.push_back(i);
      money += tx.vout[i].amount;
    }
  }
  return true;
}

bool lookup_acc_outs(const account_keys& acc, const transaction& tx, std::vector<std::size_t>& outs,
                     std::uint64_t& money) {
  const crypto::public_key tx_pub_key = get_tx_pub_key_from_extra(tx);
  // Returns before the scan, leaving outs and money as the caller passed them.
  if (tx_pub_key == crypto::public_key{}) return false;
  const std::vector<crypto::public_key> additional_tx_pub_keys = get_additional_tx_pub_keys_from_extra(tx);
  return lookup_acc_outs(acc, tx, tx_pub_key, additional_tx_pub_keys, outs, money);
}

}  // namespace nodara
