// Reading, writing, sorting and editing the fields of a transaction's `extra`.
//
// The readers never trust a count or length inside `extra`: each is bounded by
// the bytes that remain before anything is allocated. A parse that meets a bad
// field keeps the fields read before it, because callers that only look for a
// transaction public key use that partial list. Failures are reported by false
// (or an empty or all-zero result) and one log line in the category "nd";
// nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <typeinfo>
#include <variant>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "nodara_basic/blobdatatype.h"
#include "nodara_basic/nodara_basic.h"
#include "nodara_basic/tx_extra.h"
#include "serialization/binary_archive.h"

namespace nodara {

// One field: its tag byte, then its body. An unknown tag or a bad body fails
// and leaves the reader failed.
bool read_tx_extra_field(binary_archive<false>& ar, tx_extra_field& field);
// One field in its canonical layout. A nonce over 255 bytes or a padding over
// 255 bytes cannot be written: the writer's stream is then failed.
bool write_tx_extra_field(binary_archive<true>& ar, const tx_extra_field& field);

// Splits `extra` into fields. On a bad field: false, with every field read
// before it left in `fields`.
bool parse_tx_extra(const std::vector<std::uint8_t>& tx_extra, std::vector<tx_extra_field>& fields);

// Rewrites `extra` with its fields in the order pub key, additional pub keys,
// nonce, merge-mining tag, minergate, padding (fields of one type keep their
// order). With allow_partial, a bad field ends the reading and the bytes from
// it on are appended unchanged after the sorted fields; without it, a bad field
// makes the sort fail and `sorted` is left untouched.
bool sort_tx_extra(const std::vector<std::uint8_t>& tx_extra, std::vector<std::uint8_t>& sorted,
                   bool allow_partial = false);

// Drops every field whose type is `type` (one of the six field types) and
// rewrites the rest in canonical layout. On a bad field `extra` is unchanged.
bool remove_field_from_tx_extra(std::vector<std::uint8_t>& tx_extra, const std::type_info& type);

// Writes every field of type T in `fields` (in order) and removes them from the
// list; `tag` must be T's tag byte.
template <typename T>
bool pick(binary_archive<true>& ar, std::vector<tx_extra_field>& fields, std::uint8_t tag);

// Appenders: each adds one field after whatever `extra` already holds; a
// refused input leaves `extra` unchanged. The prefix form (a transaction is
// one) appends to its `extra`.
bool add_tx_pub_key_to_extra(std::vector<std::uint8_t>& tx_extra, const crypto::public_key& tx_pub_key);
bool add_tx_pub_key_to_extra(transaction_prefix& tx, const crypto::public_key& tx_pub_key);
bool add_additional_tx_pub_keys_to_extra(std::vector<std::uint8_t>& tx_extra,
                                         const std::vector<crypto::public_key>& additional_pub_keys);
bool add_extra_nonce_to_tx_extra(std::vector<std::uint8_t>& tx_extra, const blobdata& extra_nonce);
// Merge-mining trees are less than 32 levels deep.
bool add_mm_merkle_root_to_tx_extra(std::vector<std::uint8_t>& tx_extra, const crypto::hash& mm_merkle_root,
                                    std::uint64_t mm_merkle_tree_depth);

// The key of the pk_index-th pub key field (from 0); 32 zero bytes when there
// is none. A bad field does not hide the keys before it.
crypto::public_key get_tx_pub_key_from_extra(const std::vector<std::uint8_t>& tx_extra, std::size_t pk_index = 0);
crypto::public_key get_tx_pub_key_from_extra(const transaction_prefix& tx, std::size_t pk_index = 0);
// The keys of the first additional-pub-keys field; empty when there is none.
std::vector<crypto::public_key> get_additional_tx_pub_keys_from_extra(const std::vector<std::uint8_t>& tx_extra);
std::vector<crypto::public_key> get_additional_tx_pub_keys_from_extra(const transaction_prefix& tx);

// Copies the index-th field of type T (from 0) into `field`; false when the
// list holds fewer.
template <typename T>
bool find_tx_extra_field_by_type(const std::vector<tx_extra_field>& fields, T& field, std::size_t index = 0) {
  for (const tx_extra_field& candidate : fields) {
    const T* typed = std::get_if<T>(&candidate);
    if (typed == nullptr) continue;
    if (index == 0) {
      field = *typed;
      return true;
    }
    --index;
  }
  return false;
}

}  // namespace nodara
