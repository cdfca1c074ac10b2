// How an account recognises its outputs in a transaction: the view-tag
// pre-test (one byte of a hash that rules out most foreign outputs before
// any curve work), the ownership test of one output against the account's
// main address, and the collection of every output of a transaction that
// pays the account. Every operation on the account's keys goes through its
// key device, so the secret view key never leaves a hardware device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "crypto/crypto.h"
#include "nodara_basic/account.h"
#include "nodara_basic/nodara_basic.h"

namespace hw {
class device;
}

namespace nodara {

// True when the output has no view tag, or when its tag is the one derived
// from the derivation and the output index (by the device when one is given,
// else by the curve library).
bool out_can_be_to_acc(const std::optional<crypto::view_tag>& view_tag_opt, const crypto::key_derivation& derivation,
                       std::size_t output_index, hw::device* hwdev);

// Whether the output key pays the account's main address, through the
// transaction key or the additional key at the output's index.
bool is_out_to_acc(const account_keys& acc, const crypto::public_key& output_public_key,
                   const crypto::public_key& tx_pub_key, const std::vector<crypto::public_key>& additional_tx_pub_keys,
                   std::size_t output_index, const std::optional<crypto::view_tag>& view_tag_opt);

// Appends the indices of the outputs that pay the account and sets `money`
// to the (wrapping) sum of their amounts.
bool lookup_acc_outs(const account_keys& acc, const transaction& tx, const crypto::public_key& tx_pub_key,
                     const std::vector<crypto::public_key>& additional_tx_pub_keys, std::vector<std::size_t>& outs,
                     std::uint64_t& money);
// The same with the keys read from the transaction's extra; false when it
// names no transaction key.
bool lookup_acc_outs(const account_keys& acc, const transaction& tx, std::vector<std::size_t>& outs,
                     std::uint64_t& money);

}  // namespace nodara
