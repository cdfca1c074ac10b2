// Blocks whose timestamps lie further ahead of this node's clock than a block
// may. They are refused; but when such a block's proof of work holds, its
// sender most likely did nothing a wait cannot mend: its clock or this node's
// is wrong, the block may be taken once the clock passes it, and the sender
// is not charged. Which clock looks wrong is for the protocol to judge, which
// knows what each peer sent.
#pragma once

#include <cstdint>
#include <optional>

#include "nodara_basic/block_verification_context.h"

namespace nodara {

class block;

// Seconds a block may lie ahead of the local clock.
constexpr std::uint64_t FUTURE_TIME_LIMIT = 7200;

// How many seconds the block's timestamp lies ahead of the local clock, when
// that is more than FUTURE_TIME_LIMIT; nothing otherwise.
std::optional<std::uint64_t> lead_beyond_future_limit(const block& b);

// Ends the refusal of a block whose timestamp lies too far ahead of the
// local clock, once the checks after the timestamp's were made (`pow_holds`:
// its checkpoint and proof of work held). When they held, the block is
// marked as ahead of the clock (failure_kind::clock), and not as failing
// its checks; otherwise it is refused as a bad timestamp, whatever those
// checks added. Always false.
bool refuse_ahead_of_clock(block_verification_context& bvc, bool pow_holds);

}  // namespace nodara
