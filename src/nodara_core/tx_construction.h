// Construction of an ordinary signed transaction from the sender's account
// keys, the outputs it spends (each with its ring of other outputs), the
// destinations it pays, an optional change address and caller-supplied extra
// bytes: version 1 with ring signatures, or version 2 with a RingCT signature.
//
// The builder decides the order of inputs (by key image, greatest first) and
// outputs (shuffled when asked), the transaction public key (r times the
// spend key of a lone subaddress destination, r*G otherwise) with one
// additional public key per output when subaddresses and other addresses
// mix, the payment id in the extra (an 8-byte id is encrypted for the one
// paid address; with at most two destinations and no id a dummy encrypted id
// is added so such transactions look alike), and whether amounts are hidden.
//
// Every failure logs one message in category "serialization" and returns
// false; the only exceptions are those of the RingCT builder and a broken
// permutation. On false, or when an exception leaves, the caller's
// transaction is exactly as it was passed: the builder works on its own copy.
// Sums of amounts that would pass 2^64 - 1 are refused rather than wrapped.
//
// Secrets (the transaction keys, the input key pairs, the RingCT builder's
// secret list) stay in locked memory and are wiped on every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "crypto/crypto.h"
#include "nodara_basic/account.h"
#include "nodara_basic/nodara_basic.h"
#include "nodara_basic/device/output_keys.h"
#include "nodara_basic/tx_destination_entry.h"
#include "ringct/rctTypes.h"

namespace nodara {

// One output being spent, with its ring.
struct tx_source_entry {
  using output_entry = std::pair<std::uint64_t, rct::ctkey>;  // global index, {one-time key, commitment}

  std::vector<output_entry> outputs;  // the ring, sorted by global index
  std::size_t real_output = 0;        // position in `outputs` of the output really spent
  crypto::public_key real_tx_pub_key{};                          // public key of the spent output's transaction
  std::vector<crypto::public_key> real_additional_tx_pub_keys;  // its additional public keys, may be empty
  std::size_t real_output_in_tx_index = 0;                      // index of the spent output in its transaction
  std::uint64_t amount = 0;
  bool rct = false;  // the spent output is a RingCT output (amount hidden)
  rct::key mask{};   // the spent output's commitment mask

  // Four keys that other signing schemes carry along with the entry; the
  // builder neither reads nor writes them. The first is a secret nonce, wiped
  // whenever a copy of it goes away (so also by the temporary of a swap).
  struct signer_keys {
    rct::key k{}, L{}, R{}, ki{};
    signer_keys() = default;
    signer_keys(const signer_keys&) = default;
    signer_keys& operator=(const signer_keys&) = default;
    ~signer_keys();
  } signer;
};

// Counts the distinct destination addresses that are not the change address:
// standard addresses and subaddresses; the last subaddress seen is returned.
void classify_addresses(const std::vector<tx_destination_entry>& destinations,
                        const std::optional<account_public_address>& change_addr, std::size_t& num_stdaddresses,
                        std::size_t& num_subaddresses, account_public_address& single_dest_subaddress);

// The view key of the one address paid a non-zero amount (the change address
// aside; the change address itself when nothing else is paid); 32 zero bytes
// when more than one distinct address is paid, or none.
crypto::public_key single_destination_view_key(const std::vector<tx_destination_entry>& destinations,
                                               const std::optional<account_public_address>& change_addr);

// The subaddress index of the account that the address is, if it is one of
// the account's (its main address is index (0, 0)).
std::optional<subaddress_index> owned_subaddress_index(const account_public_address& address,
                                                       const subaddress_map& subaddresses,
                                                       const account_keys& sender_account_keys);

// `sources` and `destinations` come back in their final order (inputs and
// outputs). One additional secret key per destination must be given when
// additional keys are needed, none otherwise.
bool construct_tx_with_tx_key(const account_keys& sender_account_keys, const subaddress_map& subaddresses,
                              std::vector<tx_source_entry>& sources, std::vector<tx_destination_entry>& destinations,
                              const std::optional<account_public_address>& change_addr,
                              const std::vector<std::uint8_t>& extra, transaction& tx,
                              const crypto::secret_key& tx_key,
                              const std::vector<crypto::secret_key>& additional_tx_keys, bool rct,
                              const rct::RCTConfig& rct_config, bool shuffle_outs, bool use_view_tags);

// Draws the transaction secret key (and the additional ones when needed)
// through the account's device, then builds with shuffled outputs.
bool construct_tx_generating_keys(const account_keys& sender_account_keys, const subaddress_map& subaddresses,
                                  std::vector<tx_source_entry>& sources,
                                  std::vector<tx_destination_entry>& destinations,
                                  const std::optional<account_public_address>& change_addr,
                                  const std::vector<std::uint8_t>& extra, transaction& tx, crypto::secret_key& tx_key,
                                  std::vector<crypto::secret_key>& additional_tx_keys, bool rct,
                                  const rct::RCTConfig& rct_config, bool use_view_tags);

// A version-1 transaction from the account's main address, without view
// tags; the caller's destinations are left in their order.
bool construct_tx_v1(const account_keys& sender_account_keys, std::vector<tx_source_entry>& sources,
                     const std::vector<tx_destination_entry>& destinations,
                     const std::optional<account_public_address>& change_addr,
                     const std::vector<std::uint8_t>& extra, transaction& tx);

}  // namespace nodara
