/*
 * Translates between the relay method of a pool transaction and the marker fields of its stored
 * record, and tests methods against query categories. Reading, upgrading and matching all go
 * through get_relay_method, so a record with conflicting markers is treated alike everywhere.
 */
#include "blockchain_db/txpool_tx_meta.h"

namespace nodara {

bool relay_category_matches(relay_method method, relay_category category) noexcept {
  switch (category) {
    case relay_category::broadcasted:
      return method == relay_method::fluff || method == relay_method::block;
    case relay_category::relayable:
      return method != relay_method::none;
    case relay_category::legacy:
      return method == relay_method::fluff || method == relay_method::block || method == relay_method::none;
    case relay_category::all:
      return true;
  }
  return false;
}

void txpool_tx_meta_t::set_relay_method(relay_method method) noexcept {
  // All five markers are cleared first, so a record that held several ends with at most one. Fluff
  // has no marker of its own and is stored as all five at zero.
  kept_by_block = 0;
  do_not_relay = 0;
  is_local = 0;
  is_stem = 0;
  is_forward = 0;
  switch (method) {
    case relay_method::none:
      do_not_relay = 1;
      break;
    case relay_method::local:
      is_local = 1;
      break;
    case relay_method::forward:
      is_forward = 1;
      break;
    case relay_method::stem:
      is_stem = 1;
      break;
    case relay_method::block:
      kept_by_block = 1;
      break;
    case relay_method::fluff:
      break;
  }
}

relay_method txpool_tx_meta_t::get_relay_method() const noexcept {
  // The markers are summed as bits (in 8-bit arithmetic, as stored records may
  // hold any byte): exactly one set marker names a method; none, or several,
  // read as fluff.
  const std::uint8_t state = static_cast<std::uint8_t>(kept_by_block + 2 * do_not_relay + 4 * is_local +
                                                       8 * is_forward + 16 * is_stem);
  // With do_not_relay and is_local both 1 the sum is 2 + 4 = 6, which matches no case and reads as
  // fluff.
  switch (state) {
    case 1:
      return relay_method::block;
    case 2:
      return relay_method::none;
    case 4:
      return relay_method::local;
    case 8:
      return relay_method::forward;
    case 16:
      return relay_method::stem;
    default:
      return relay_method::fluff;
  }
}

bool txpool_tx_meta_t::upgrade_relay_method(relay_method method) noexcept {
  // The comparison uses the enumeration's numbers, so reordering them would change which moves are
  // allowed. Stem (3) to fluff (4) is taken; block (5) to fluff, or a method to itself, is refused
  // and the record stays as it was.
  if (get_relay_method() < method) {
    set_relay_method(method);
    return true;
  }
  return false;
}

}  // namespace nodara
