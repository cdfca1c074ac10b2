// A wallet for tests: an account with a few subaddresses, and the scan that
// finds which outputs of a transaction pay it and decodes their amounts and
// masks with the node's own output-scanning and amount-decoding code, as a
// receiving wallet would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/crypto.h"
#include "device/account_base.h"
#include "nodara_basic/account.h"
#include "nodara_basic/nodara_basic.h"
#include "nodara_basic/device/output_keys.h"
#include "ringct/rctTypes.h"

namespace test_support {

struct received_output {
  std::size_t index = 0;  // output index in its transaction
  nodara::subaddress_index subaddress;
  std::uint64_t amount = 0;
  rct::key mask{};  // the commitment mask: the scalar 1 for outputs with a visible amount
  crypto::public_key key{};
};

class test_wallet {
 public:
  // A new random account on the software device with the subaddresses
  // (0, 1), (0, 2) and (1, 0) besides its main address.
  test_wallet();
  // The account recovered from a spend secret: the same keys and addresses
  // in every process (a program that signs for outputs another process mined).
  explicit test_wallet(const crypto::secret_key& recovery_key);

  const nodara::account_keys& keys() const { return m_account.get_keys(); }
  nodara::account_public_address address(std::uint32_t major = 0, std::uint32_t minor = 0) const;
  const nodara::subaddress_map& subaddresses() const { return m_subaddresses; }

  // Every output of the transaction that pays this wallet, in output order.
  // Amounts of version-2 transactions other than miner transactions are
  // decoded from their RingCT signature.
  std::vector<received_output> scan(const nodara::transaction& tx) const;

 private:
  void add_subaddresses();

  nodara::account_base m_account;
  nodara::subaddress_map m_subaddresses;
};

}  // namespace test_support
