// Blocks whose timestamps lie further ahead of this node's clock than a block
// may. They are refused; but when such a block's proof of work holds, its
// sender most likely did nothing wrong and this node's clock is behind: the
// block may be taken once the clock passes it, the sender is not charged, and
// the operator is told once what is likely wrong.
#pragma once

#include <cstdint>
#include <optional>

#include "crypto/hash.h"
#include "nodara_basic/block_verification_context.h"

namespace nodara {

class block;

// Seconds a block may lie ahead of the local clock.
constexpr std::uint64_t FUTURE_TIME_LIMIT = 7200;

// How many seconds the block's timestamp lies ahead of the local clock, when
// that is more than FUTURE_TIME_LIMIT; nothing otherwise.
std::optional<std::uint64_t> lead_beyond_future_limit(const block& b);

// Ends the refusal of the block `id`, whose timestamp lies `lead` seconds
// ahead of the local clock, once the checks after the timestamp's were made
// (`pow_holds`: its checkpoint and proof of work held). The refusal is the
// timestamp's, whatever those checks added; when they held, the block is
// marked as ahead of the clock and the operator is told, once per process in
// a line the default log rules show, that peers' blocks lie in this node's
// future. Always false.
bool refuse_ahead_of_clock(block_verification_context& bvc, const crypto::hash& id, std::uint64_t lead,
                           bool pow_holds);

}  // namespace nodara
