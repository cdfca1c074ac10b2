// Transactions and blocks as indented JSON text, for people and RPC clients:
// the same serialization routines as the binary form (nodara_binary_format.h)
// run on the text writer, so the text has exactly the binary form's fields,
// in its order, and refuses what it refuses.
#pragma once

#include <string>

#include "nodara_basic/nodara_basic.h"
#include "nodara_basic/nodara_binary_format.h"
#include "serialization/json_archive.h"

namespace nodara {

// A transaction shown without its prunable part: the prefix and, for
// version 2, the RingCT base.
struct pruned_transaction {
  const transaction& tx;
};

// The routine of `T` run by the text writer.
template <typename T>
bool write_json(const T& value, json_archive<true>& ar) {
  return serialize_object(ar, value) && ar.good();
}

// "signatures": an array of one string per input holding that input's
// signatures run together. A lone empty entry (a miner transaction's) writes
// nothing; among several entries an empty one is an empty string, so the
// entries stay aligned with the inputs and the text stays valid. Refuses what
// the binary writer refuses.
bool serialize_v1_signatures(json_archive<true>& ar, const transaction& tx);

// The pruned form opens and closes its own object.
template <class Archive>
bool serialize_object(Archive& ar, const pruned_transaction& pruned) {
  static_assert(Archive::is_saving, "the pruned form is only written");
  const transaction& tx = pruned.tx;
  return detail::object(ar, [&] {
    if (!serialize_object(ar, static_cast<const transaction_prefix&>(tx))) return false;
    if (tx.version == 1 || tx.vin.empty()) return true;
    return detail::serialize_rct_base(ar, tx);
  });
}

// The indented text, starting with "{" and ending with a line break and "}";
// empty when the object cannot be written (logged).
std::string obj_to_json_str(const transaction& tx);
std::string obj_to_json_str(const pruned_transaction& tx);
std::string obj_to_json_str(const block& b);

}  // namespace nodara
