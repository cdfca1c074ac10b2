/*
 * Turns heights into stripes and stripes into seeds, and walks forward from a height to the next
 * block a seed keeps or drops. A height's stripe is compared with the seed's only once the height
 * is known to lie below the tip. The search for a dropped block is answered by a search for a kept
 * one, made with the seed of the following stripe. No state is held between calls. Arguments that
 * make no valid seed throw, while the search for a kept block logs heights that are too large and
 * hands the height back.
 */
#include "common/pruning.h"

#include <stdexcept>

#include "crypto/random.h"
#include "log/misc_log_ex.h"

namespace tools
{
  namespace
  {
    [[noreturn]] void fail(const char *message)
    {
      MCERROR("default", message);
      throw std::runtime_error(message);
    }

    // Adding to the height instead of subtracting from the chain height keeps a chain shorter than
    // 5500 blocks from wrapping below zero: its blocks then all count as tip. At chain height
    // 20000 the tip begins at 14500.
    bool within_tip(std::uint64_t block_height, std::uint64_t blockchain_height)
    {
      return block_height + PRUNING_TIP_BLOCKS >= blockchain_height;
    }

    std::uint64_t stripe_index(std::uint64_t block_height)
    {
      return block_height >> PRUNING_STRIPE_SHIFT;
    }

    // The seed's log2 of stripes, with 0 read as the default.
    std::uint32_t log_stripes_or_default(std::uint32_t pruning_seed)
    {
      const std::uint32_t log_stripes = get_pruning_log_stripes(pruning_seed);
      return log_stripes ? log_stripes : PRUNING_LOG_STRIPES;
    }
  }

  std::uint32_t make_pruning_seed(std::uint32_t stripe, std::uint32_t log_stripes)
  {
    // Tested before the shift below uses it. The largest value let through, 7, gives 128 stripes,
    // whose highest stripe - 1 just fits bits 0-6.
    if (log_stripes >= 8)
      fail("log_stripes out of range");
    if (stripe == 0 || stripe > (1u << log_stripes))
      fail("stripe out of range");
    // Stripe 5 of 8 gives (3 << 7) | 4 = 388.
    return (log_stripes << 7) | (stripe - 1);
  }

  std::uint32_t get_pruning_stripe(std::uint64_t block_height, std::uint64_t blockchain_height,
                                   std::uint32_t log_stripes)
  {
    if (within_tip(block_height, blockchain_height))
      return 0;
    // The low log_stripes bits of the index are the place in the repeating pattern. With 8
    // stripes, height 40000 has index 9, and 9 & 7 = 1 makes it stripe 2.
    const std::uint64_t mask = (std::uint64_t(1) << log_stripes) - 1;
    return static_cast<std::uint32_t>(stripe_index(block_height) & mask) + 1;
  }

  std::uint32_t get_pruning_seed(std::uint64_t block_height, std::uint64_t blockchain_height,
                                 std::uint32_t log_stripes)
  {
    const std::uint32_t stripe = get_pruning_stripe(block_height, blockchain_height, log_stripes);
    if (stripe == 0)
      return 0;
    return make_pruning_seed(stripe, log_stripes);
  }

  bool has_unpruned_block(std::uint64_t block_height, std::uint64_t blockchain_height, std::uint32_t pruning_seed)
  {
    if (pruning_seed == 0)
      return true;
    const std::uint32_t stripe =
      get_pruning_stripe(block_height, blockchain_height, get_pruning_log_stripes(pruning_seed));
    // Stripe 0 can only mean the tip here, which is kept whatever the seed.
    return stripe == 0 || stripe == get_pruning_stripe(pruning_seed);
  }

  std::uint64_t get_next_unpruned_block_height(std::uint64_t block_height, std::uint64_t blockchain_height,
                                               std::uint32_t pruning_seed)
  {
    // Both heights are bounded before they enter a sum, so the additions and products below stay
    // far from overflowing 64 bits.
    if (block_height > PRUNING_MAX_HEIGHT)
    {
      MCERROR("default", "block_height too large");
      return block_height;
    }
    if (blockchain_height > PRUNING_MAX_HEIGHT)
    {
      MCERROR("default", "blockchain_height too large");
      return block_height;
    }
    if (pruning_seed == 0 || within_tip(block_height, blockchain_height))
      return block_height;

    const std::uint32_t log_stripes = log_stripes_or_default(pruning_seed);
    const std::uint64_t mask = (std::uint64_t(1) << log_stripes) - 1;
    const std::uint64_t height_stripe = stripe_index(block_height) & mask;  // stripe - 1
    const std::uint64_t seed_stripe = pruning_seed & 0x7f;                   // stripe - 1
    if (height_stripe == seed_stripe)
      return block_height;

    // The seed's stripe in this cycle has passed already: take the next cycle's.
    const std::uint64_t cycle = (stripe_index(block_height) >> log_stripes) + (height_stripe > seed_stripe ? 1 : 0);
    // Seed 388 (place 4) at height 10000 (place 2) stays in cycle 0, so h = 4 * 4096 = 16384. Seed
    // 384 (place 0) has passed already, so cycle 1 gives h = 32768.
    const std::uint64_t h = cycle * (PRUNING_STRIPE_SIZE << log_stripes) + seed_stripe * PRUNING_STRIPE_SIZE;
    // At chain height 20000 an h of 16384 falls inside the tip, so the answer is 14500. The
    // subtraction cannot wrap and its result is above block_height, because the within_tip test
    // has already returned for the other heights.
    if (h + PRUNING_TIP_BLOCKS > blockchain_height)
      return blockchain_height - PRUNING_TIP_BLOCKS;  // the tip, which every node keeps, starts first
    if (h >= block_height)
      return h;
    MCERROR("default", "h < block_height, unexpected");
    return block_height;
  }

  std::uint64_t get_next_pruned_block_height(std::uint64_t block_height, std::uint64_t blockchain_height,
                                             std::uint32_t pruning_seed)
  {
    if (within_tip(block_height, blockchain_height) || pruning_seed == 0)
      return blockchain_height;
    const std::uint32_t log_stripes = log_stripes_or_default(pruning_seed);
    const std::uint64_t mask = (std::uint64_t(1) << log_stripes) - 1;
    if ((stripe_index(block_height) & mask) != (pruning_seed & 0x7f))
      return block_height;  // a block this seed drops already
    // The seed keeps this block: the next dropped one starts where the seed's
    // stripe ends, which is where the following stripe (wrapping to stripe 1)
    // starts.
    const std::uint32_t next_stripe = 1 + static_cast<std::uint32_t>(get_pruning_stripe(pruning_seed) & mask);
    // Seed 388 at height 17000 searches for stripe 6 and finds 20480 if the chain is long enough.
    // For a seed of stripe 8, 8 & 7 = 0 leads to stripe 1, found in the next cycle.
    return get_next_unpruned_block_height(block_height, blockchain_height,
                                          make_pruning_seed(next_stripe, log_stripes));
  }

  std::uint32_t get_random_stripe()
  {
    // One random byte picks one of the default 8 stripes.
    std::uint8_t byte;
    // 256 is a multiple of 8, so the stripes are equally likely. The mask below has to match
    // PRUNING_LOG_STRIPES.
    crypto::generate_random_bytes_thread_safe(1, &byte);
    return (byte & 7) + 1;
  }
}
