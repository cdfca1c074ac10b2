// The core's semantic rules of one transaction: those that need no chain data.
// They run before the inputs of a transaction are checked against the chain,
// for every transaction entering the pool and every one arriving in a block.
#pragma once

#include <cstdint>

#include "nodara_basic/nodara_basic.h"
#include "nodara_core/tx_verification_context.h"

namespace nodara {

class core {
 public:
  // The rules in this order, the first failure logged in "verify" and
  // reported by the failure flag with one reason flag: inputs present
  // (invalid input) and all key inputs (invalid input); outputs valid
  // (invalid output) and, from transaction version 2, one commitment each
  // (invalid output); no amount sum overflowing (overspend); a version-1
  // transaction paying a fee (overspend); no key image twice, no ring
  // member twice from hard-fork version 6, every key image in the
  // prime-order subgroup (invalid input); output kinds allowed at the
  // hard-fork version (invalid output).
  static bool check_tx_semantic(const transaction& tx, tx_verification_context& tvc, std::uint8_t hf_version);

  // False when a key image occurs twice.
  static bool check_tx_inputs_keyimages_diff(const transaction& tx);
  // False when a ring names a member twice (a relative offset of 0 after the
  // first); always true below hard-fork version 6.
  static bool check_tx_inputs_ring_members_diff(const transaction& tx, std::uint8_t hf_version);
  // False when a key image is the identity, lies outside the prime-order
  // subgroup, or is no point at all.
  static bool check_tx_inputs_keyimages_domain(const transaction& tx);
};

}  // namespace nodara
