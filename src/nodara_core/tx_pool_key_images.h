// Which pool transactions spend each key image, so that a transaction
// spending an output a pool transaction already spends is found at once; and
// the key-image set of one block template, so that a template never holds two
// spends of one output.
//
// Every key input of every pool transaction has its transaction's id recorded
// under its key image; nothing else is recorded, and no key image is kept
// with an empty set of spenders.
#pragma once

#include <cstddef>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "blockchain_db/txpool_tx_meta.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "nodara_basic/nodara_basic.h"

namespace nodara {

class key_image_spenders {
 public:
  using id_set = std::unordered_set<crypto::hash>;
  using map_type = std::unordered_map<crypto::key_image, id_set>;
  // Whether the stored pool entry of an id is publicly visible (relay
  // methods none, fluff, block): such an entry may not be offered again.
  using visibility = std::function<bool(const crypto::hash&)>;

  // Records `id` under the key image of each input of `tx`. Refused (false)
  // for an input that is not a key input, for a key image another
  // transaction spends (unless `tx_relay` is block: a block's transactions
  // are recorded beside conflicting pool ones), and for an id recorded
  // already whose entry is publicly visible. A refusal leaves none of this
  // call's records behind. `recorded`, when given, receives the key images
  // under which `id` was newly recorded.
  bool insert(const transaction_prefix& tx, const crypto::hash& id, relay_method tx_relay,
              const visibility& is_public, std::vector<crypto::key_image>* recorded = nullptr);
  // Removes `id` from the key images of `tx`, stopping with false at the
  // first input that is not a key input or whose key image does not list
  // `id` (the inputs before it stay removed). `removed`, when given, receives
  // the key images `id` was removed from.
  bool remove(const transaction_prefix& tx, const crypto::hash& id,
              std::vector<crypto::key_image>* removed = nullptr);
  // Undo helpers for the pool's memory journal: `id` leaves (or joins) the
  // sets of exactly these key images.
  void forget(const std::vector<crypto::key_image>& images, const crypto::hash& id);
  void restore(const std::vector<crypto::key_image>& images, const crypto::hash& id);

  // Whether the key image counts as spent in the pool for the transaction
  // `id`: another transaction spends it, or `id` itself does and its entry is
  // publicly visible.
  bool spent_for(const crypto::key_image& image, const crypto::hash& id, const visibility& is_public) const;
  // The spenders of a key image, or null.
  const id_set* spenders(const crypto::key_image& image) const;

  const map_type& map() const noexcept { return m_spenders; }
  std::size_t size() const noexcept { return m_spenders.size(); }
  void clear() noexcept { m_spenders.clear(); }

 private:
  map_type m_spenders;
};

using key_image_set = std::unordered_set<crypto::key_image>;

// Whether `images` holds the key image of an input of `tx`; false, logged,
// at an input that is not a key input.
bool have_key_images(const key_image_set& images, const transaction_prefix& tx);
// Adds the key images of `tx`'s inputs to `images`; false, logged, at an input
// that is not a key input or a key image already there (the ones added before
// stay).
bool append_key_images(key_image_set& images, const transaction_prefix& tx);

}  // namespace nodara
