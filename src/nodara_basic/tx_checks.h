// Checks on the inputs and outputs of a transaction that consensus relies on:
// amount sums (plain, wrapping) and overflow tests (a sum that would pass
// 2^64 - 1 is refused), the input kinds allowed, outputs that carry valid
// keys, the output kinds allowed at each hard-fork version; the height a
// block's miner transaction names; filling and reading an output's target;
// and small helpers: the short text of a hash, ring member offsets in
// absolute and relative form, and the passphrase encryption of a secret key.
//
// A failed check is one log line in category "nd" and a false result (the
// block height answers 0). A message naming a transaction carries its hash
// through the transaction's hash cache, or "<?>" when it cannot be computed:
// these checks run on transactions from peers and never throw for a log line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "nodara_basic/nodara_basic.h"
#include "wipeable_string.h"

namespace nodara {

// The sum of the key inputs' amounts, wrapping; false at the first other
// input, `money` then holding the partial sum.
bool get_inputs_money_amount(const transaction& tx, std::uint64_t& money);
// The sum of the output amounts, wrapping.
std::uint64_t get_outs_money_amount(const transaction& tx);

// "wrong variant type: " with the run-time type names of the input's kind and
// of the key input: the line every check logs when it meets an input of
// another kind than the key input it needs.
std::string wrong_input_kind_message(const txin_variant& in);

// Every input is a key input.
bool check_inputs_types_supported(const transaction& tx);
// The input (output) amounts add up without passing 2^64 - 1.
bool check_inputs_overflow(const transaction& tx);
bool check_outs_overflow(const transaction& tx);
bool check_amounts_overflow(const transaction& tx);
// Every output has a key that is a curve point; version 1 also refuses a
// zero amount.
bool check_outs_valid(const transaction& tx);
// The output kinds a hard-fork version allows: plain keys up to 14, plain or
// tagged (all alike) at 15, tagged from 16 on.
bool check_output_types(const transaction& tx, std::uint8_t hf_version);

// The height in the miner transaction's one generation input; 0 when it has
// another shape.
std::uint64_t get_block_height(const block& b);

// The view tag of a tagged-key output; none for other kinds.
std::optional<crypto::view_tag> get_output_view_tag(const tx_out& out);
void set_tx_out(std::uint64_t amount, const crypto::public_key& output_public_key, bool use_view_tags,
                const crypto::view_tag& view_tag, tx_out& out);

// 8 hex digits, "....", the last 8 hex digits.
std::string short_hash_str(const crypto::hash& h);

// Relative offsets: the first absolute, each next the step from its
// predecessor. The absolute list is sorted first.
std::vector<std::uint64_t> absolute_offsets_to_relative(const std::vector<std::uint64_t>& offsets);
std::vector<std::uint64_t> relative_offsets_to_absolute(const std::vector<std::uint64_t>& offsets);

// key + H and key - H modulo the group order, H the slow hash of the
// passphrase; decrypting with the same passphrase undoes encrypting.
crypto::secret_key encrypt_secret_key(crypto::secret_key key, const lattis::wipeable_string& passphrase);
crypto::secret_key decrypt_secret_key(crypto::secret_key key, const lattis::wipeable_string& passphrase);

}  // namespace nodara
