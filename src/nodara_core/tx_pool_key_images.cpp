/*
 * Maps each key image to the ids of the pool transactions that spend it, so that a second spender
 * is noticed. insert and remove walk a transaction's inputs and can report the images they
 * changed; forget and restore take such lists and reverse the change. An image that loses its last
 * spender is erased rather than left with an empty set, which remove treats as an error. The free
 * functions at the end work on a plain set of images without ids.
 */
#include "nodara_core/tx_pool_key_images.h"

#include <variant>

#include "log/misc_log_ex.h"
#include "nodara_basic/tx_checks.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "txpool"

namespace nodara {

namespace {

// Null means that the input is of another kind and carries no key image here; callers give up on
// the whole transaction then.
const txin_to_key* key_input(const txin_variant& in) {
  const txin_to_key* key = std::get_if<txin_to_key>(&in);
  if (!key) MERROR(wrong_input_kind_message(in));
  return key;
}

}  // namespace

// Enters all inputs of the transaction or none: a refusal takes back what this call added.
// `recorded` receives only images newly entered for `id`, so undoing with that list spares those
// it held before.
bool key_image_spenders::insert(const transaction_prefix& tx, const crypto::hash& id, relay_method tx_relay,
                                const visibility& is_public, std::vector<crypto::key_image>* recorded) {
  // A refusal half-way would otherwise leave the earlier inputs recorded for a
  // transaction the pool does not hold, and make later offers of their
  // rightful spenders look like double spends.
  std::vector<crypto::key_image> added;
  added.reserve(tx.vin.size());  // so that noting an insertion cannot fail after it
  auto refuse = [&] {
    forget(added, id);
    return false;
  };
  const crypto::key_image* current = nullptr;
  try {
    for (const txin_variant& in : tx.vin) {
      const txin_to_key* key = key_input(in);
      if (!key) return refuse();
      current = &key->k_image;
      // Creates an empty set for an unknown image. The refusals below happen only when the set
      // already has a member, so just an exception can leave an empty one behind.
      id_set& ids = m_spenders[key->k_image];
      // Only a transaction that came with a block may join another spender. With {A} recorded, B
      // by relay is refused, while B by block gives {A, B}; A itself passes this test and is
      // judged by the insertion below.
      if (tx_relay != relay_method::block && !ids.empty() && (ids.size() > 1 || ids.count(id) == 0)) {
        MERROR("internal error: tx_relay=" << static_cast<unsigned>(tx_relay) << ", kei_image_set.size()="
                                           << ids.size() << "\ntxin.k_image=" << key->k_image << "\ntx_id=" << id);
        return refuse();
      }
      // An id that is already present is accepted again as long as it is not public, and is not
      // noted in `added`, so a later refusal leaves that older record in place.
      if (ids.insert(id).second) {
        added.push_back(key->k_image);
      } else if (is_public(id)) {
        MERROR("internal error: try to insert duplicate iterator in key_image set");
        return refuse();
      }
    }
  } catch (...) {
    // Out of memory: the set made for the current key image may be empty.
    if (current) {
      const auto found = m_spenders.find(*current);
      if (found != m_spenders.end() && found->second.empty()) m_spenders.erase(found);
    }
    forget(added, id);
    throw;
  }
  if (recorded) recorded->insert(recorded->end(), added.begin(), added.end());
  return true;
}

// Stops at the first input that does not match the map, with the earlier inputs already removed.
// Those are listed in `removed`, so the caller can hand them to restore.
bool key_image_spenders::remove(const transaction_prefix& tx, const crypto::hash& id,
                                std::vector<crypto::key_image>* removed) {
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key = key_input(in);
    if (!key) return false;
    const auto found = m_spenders.find(key->k_image);
    if (found == m_spenders.end()) {
      MERROR("failed to find transaction input in key images. img=" << key->k_image << "\ntransaction id = " << id);
      return false;
    }
    if (found->second.empty()) {
      MERROR("empty key_image set, img=" << key->k_image << "\ntransaction id = " << id);
      return false;
    }
    if (found->second.count(id) == 0) {
      MERROR("transaction id not found in key_image set, img=" << key->k_image << "\ntransaction id = " << id);
      return false;
    }
    // Noted before the erasure, so that running out of memory here cannot lose an image that was
    // removed but not reported.
    if (removed) removed->push_back(key->k_image);
    found->second.erase(id);
    if (found->second.empty()) m_spenders.erase(found);
  }
  return true;
}

// Images or ids that are already gone are passed over, so repeating the call changes nothing.
void key_image_spenders::forget(const std::vector<crypto::key_image>& images, const crypto::hash& id) {
  for (const crypto::key_image& image : images) {
    const auto found = m_spenders.find(image);
    if (found == m_spenders.end()) continue;
    found->second.erase(id);
    if (found->second.empty()) m_spenders.erase(found);
  }
}

void key_image_spenders::restore(const std::vector<crypto::key_image>& images, const crypto::hash& id) {
  for (const crypto::key_image& image : images) m_spenders[image].insert(id);
}

// With {A} recorded, a question from B gets true, while one from A gets true only if A is public.
// A transaction that is still hidden is thus not reported as its own double spend.
bool key_image_spenders::spent_for(const crypto::key_image& image, const crypto::hash& id,
                                   const visibility& is_public) const {
  const id_set* ids = spenders(image);
  if (!ids || ids->empty()) return false;
  if (ids->size() > 1 || ids->count(id) == 0) return true;
  return is_public(id);
}

// The pointer refers into the map and is valid only until that image's entry is erased.
const key_image_spenders::id_set* key_image_spenders::spenders(const crypto::key_image& image) const {
  const auto found = m_spenders.find(image);
  return found == m_spenders.end() ? nullptr : &found->second;
}

bool have_key_images(const key_image_set& images, const transaction_prefix& tx) {
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key = key_input(in);
    if (!key) return false;
    if (images.count(key->k_image)) return true;
  }
  return false;
}

// An image already in the set is an error, whether it came from an earlier transaction or is
// repeated within this one. After a false return, the images inserted before the failing input
// remain in `images`.
bool append_key_images(key_image_set& images, const transaction_prefix& tx) {
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key = key_input(in);
    if (!key) return false;
    if (!images.insert(key->k_image).second) {
      MERROR("internal error: key images pool cache - inserted duplicate image in set: " << key->k_image);
      return false;
    }
  }
  return true;
}

}  // namespace nodara
