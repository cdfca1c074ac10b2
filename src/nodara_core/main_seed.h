// Moves the proof-of-work main seed: the chain announces the seed of its new
// top so that the RandomX cache for it is prepared in the background before
// the blocks that need it arrive.
#pragma once

#include "crypto/hash.h"

namespace nodara {

// Hands the seed to the RandomX glue, which re-keys its main cache on a
// thread of its own (with the process-wide thread limit for the dataset).
void announce_main_seed(const crypto::hash& seed);

// Test-only seam: while set, the seed goes to `hook` instead, so that tests
// of long chains do not build a RandomX cache; null restores the glue.
using main_seed_hook_for_tests = void (*)(const crypto::hash& seed);
void set_main_seed_hook_for_tests(main_seed_hook_for_tests hook);

}  // namespace nodara
