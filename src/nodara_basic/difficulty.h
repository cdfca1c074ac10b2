// The proof-of-work difficulty of the chain.
//
// A hash meets a difficulty when hash x difficulty, taken exactly with the
// hash read as one little-endian 256-bit number, still fits in 256 bits. So
// every hash meets difficulties 0 and 1 and the zero hash meets every
// difficulty. The miner tests every nonce it tries, so difficulties below 2^64
// are decided in 64-bit arithmetic; the top word alone rejects almost every
// random hash.
//
// The difficulty of the next block comes from the timestamps and cumulative
// difficulties of the blocks before it (oldest first): at most
// DIFFICULTY_WINDOW entries are used, the timestamps are sorted, the extreme
// ones cut so that DIFFICULTY_WINDOW - 2 * DIFFICULTY_CUT remain, and the work
// done over that span is scaled to the target block time, rounded up.
//
// Every function is pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>

#include "crypto/hash.h"

namespace nodara {

// Difficulties and cumulative difficulties.
using difficulty_type = boost::multiprecision::uint128_t;

// Entries of the chain that the difficulty rule takes into account; the chain
// may pass more, and the rest is ignored.
constexpr std::size_t DIFFICULTY_WINDOW = 720;
// Timestamps cut from each end of a full window once sorted.
constexpr std::size_t DIFFICULTY_CUT = 60;
// Entries that remain after the cut.
constexpr std::size_t DIFFICULTY_KEPT = DIFFICULTY_WINDOW - 2 * DIFFICULTY_CUT;

// True when the hash meets the difficulty. Difficulties below 2^64 go to
// check_hash_64, the others to check_hash_128.
bool check_hash(const crypto::hash& hash, const difficulty_type& difficulty);
bool check_hash_64(const crypto::hash& hash, std::uint64_t difficulty);
bool check_hash_128(const crypto::hash& hash, const difficulty_type& difficulty);

// The difficulty the next block must meet. Both sequences hold one entry per
// block in chain order and are copied (the rule sorts its own timestamps);
// cumulative difficulties must not decrease. Zero or one entry gives 1.
// Returns 0, which callers treat as failure, when the result does not fit in
// 128 bits, when target_seconds is 0, or when fewer cumulative difficulties
// than timestamps are given.
difficulty_type next_difficulty(std::vector<std::uint64_t> timestamps,
                                std::vector<difficulty_type> cumulative_difficulties,
                                std::uint64_t target_seconds);

// The same rule over 64-bit cumulative difficulties; returns 0 when the work
// scaled to the target or its rounding does not fit in 64 bits, and when
// fewer cumulative difficulties than timestamps are given.
std::uint64_t next_difficulty_64(std::vector<std::uint64_t> timestamps,
                                 std::vector<std::uint64_t> cumulative_difficulties,
                                 std::uint64_t target_seconds);

// "0x" and the lowercase hexadecimal digits without leading zeros; 0 is "0x0".
std::string hex(difficulty_type value);

}  // namespace nodara
