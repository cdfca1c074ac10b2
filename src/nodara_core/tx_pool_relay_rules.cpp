#include "nodara_core/tx_pool_relay_rules.h"

namespace nodara {

namespace {

constexpr std::int64_t RERELAY_STEP = 300;
constexpr std::int64_t MAX_RERELAY_DELAY = 14400;
// Half the lifetimes after which the stale-entry sweep removes entries.
constexpr std::uint64_t BLOCK_RELAY_AGE_LIMIT = 302400;
constexpr std::uint64_t RELAY_AGE_LIMIT = 129600;

}  // namespace

std::int64_t rerelay_delay(std::uint64_t last_relayed_time, std::uint64_t receive_time) {
  // Computed in unsigned arithmetic and read as signed: the same two's
  // complement result, without signed overflow for extreme stored times.
  const auto age_plus_step =
      static_cast<std::int64_t>(last_relayed_time - receive_time + static_cast<std::uint64_t>(RERELAY_STEP));
  const std::int64_t d = age_plus_step / RERELAY_STEP * RERELAY_STEP;
  return d < MAX_RERELAY_DELAY ? d : MAX_RERELAY_DELAY;
}

relay_check check_relay(const txpool_tx_meta_t& meta, std::uint64_t now) {
  relay_check check;
  if (meta.pruned || meta.fee == 0 || meta.do_not_relay) return check;
  const relay_method method = meta.get_relay_method();
  switch (method) {
    case relay_method::local:
    case relay_method::fluff:
    case relay_method::block:
      if (meta.relayed &&
          now - meta.last_relayed_time <=
              static_cast<std::uint64_t>(rerelay_delay(meta.last_relayed_time, meta.receive_time)))
        return check;
      break;
    case relay_method::forward:
    case relay_method::stem:
      if (meta.last_relayed_time > now) {
        check.embargoed = true;
        return check;
      }
      check.embargo_over = true;
      break;
    default:
      return check;
  }
  const std::uint64_t age_limit = method == relay_method::block ? BLOCK_RELAY_AGE_LIMIT : RELAY_AGE_LIMIT;
  check.relay = now - meta.receive_time <= age_limit;
  return check;
}

}  // namespace nodara
