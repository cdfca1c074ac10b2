/*
 * Generates an account, maps the spend public key of a few of its addresses to their indexes, and
 * uses that map to recognise and decode the outputs of a transaction. Each constructor generates
 * the keys first, because the addresses in the map derive from them. Scanning leaves the wallet
 * unchanged.
 */
#include "support/test_wallet.h"

#include <cstring>
#include <stdexcept>

#include "device/device.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_extra_utils.h"
#include "nodara_basic/tx_parse.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs_amounts.h"

namespace test_support {

test_wallet::test_wallet() {
  m_account.generate();
  add_subaddresses();
}

test_wallet::test_wallet(const crypto::secret_key& recovery_key) {
  m_account.generate(recovery_key, true);
  add_subaddresses();
}

void test_wallet::add_subaddresses() {
  // The main address (0, 0) is listed too, since scan looks for owners in this map alone. A
  // payment to an index missing here is not found.
  for (const nodara::subaddress_index index :
       {nodara::subaddress_index{0, 0}, nodara::subaddress_index{0, 1}, nodara::subaddress_index{0, 2},
        nodara::subaddress_index{1, 0}})
    m_subaddresses[address(index.major, index.minor).spend_public_key] = index;
}

nodara::account_public_address test_wallet::address(std::uint32_t major, std::uint32_t minor) const {
  return keys().get_device().get_subaddress(keys(), {major, minor});
}

std::vector<received_output> test_wallet::scan(const nodara::transaction& tx) const {
  hw::device& hwdev = keys().get_device();
  const crypto::public_key tx_pub = nodara::get_tx_pub_key_from_extra(tx);
  const std::vector<crypto::public_key> additional = nodara::get_additional_tx_pub_keys_from_extra(tx);
  crypto::key_derivation derivation{};
  if (!hwdev.generate_key_derivation(tx_pub, keys().view_secret_key, derivation))
    throw std::runtime_error("test_wallet: the transaction key is not a point");
  std::vector<crypto::key_derivation> additional_derivations(additional.size());
  for (std::size_t i = 0; i < additional.size(); ++i)
    if (!hwdev.generate_key_derivation(additional[i], keys().view_secret_key, additional_derivations[i]))
      throw std::runtime_error("test_wallet: an additional key is not a point");

  // The first input tells a miner transaction; one without inputs counts as an ordinary
  // transaction.
  const bool coinbase = !tx.vin.empty() && std::holds_alternative<nodara::txin_gen>(tx.vin[0]);
  std::vector<received_output> found;
  for (std::size_t i = 0; i < tx.vout.size(); ++i) {
    crypto::public_key out_key{};
    if (!nodara::get_output_public_key(tx.vout[i], out_key)) continue;
    const auto receive = nodara::is_out_to_acc_precomp(m_subaddresses, out_key, derivation, additional_derivations, i,
                                                       hwdev, nodara::get_output_view_tag(tx.vout[i]));
    if (!receive) continue;
    received_output out;
    out.index = i;
    out.subaddress = receive->index;
    out.key = out_key;
    if (tx.version == 1 || coinbase) {
      out.amount = tx.vout[i].amount;
      // With mask 1 the commitment to a visible amount a is G + aH, which anyone can compute.
      out.mask = rct::identityKey;
    } else {
      crypto::ec_scalar scalar{};
      // Uses the derivation that matched this output, which may come from an additional key
      // instead of the main one. The scalar depends on the output's position too, so i must be its
      // index in vout, counting the outputs skipped above.
      hwdev.derivation_to_scalar(receive->derivation, i, scalar);
      rct::key amount_key{};
      std::memcpy(amount_key.bytes, scalar.data, 32);
      const unsigned index = static_cast<unsigned>(i);
      // Only RctFull goes to decodeRct; every other type takes the simple decoder. Both also fill
      // in out.mask.
      out.amount = tx.rct_signatures.type == rct::RctFull
                       ? rct::decodeRct(tx.rct_signatures, amount_key, index, out.mask, hwdev)
                       : rct::decodeRctSimple(tx.rct_signatures, amount_key, index, out.mask, hwdev);
    }
    found.push_back(out);
  }
  return found;
}

}  // namespace test_support
