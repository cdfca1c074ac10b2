/*
 * Checks the Keccak permutation, the one-shot and batched hashes, the full-state output and the
 * incremental context against digests, states and lanes printed by a Python script. The script's
 * output is parsed into one shared table on first use, and the tests look up their expected values
 * there by message length or round count. Once fast_hash is held to that table, the batched and
 * incremental tests use it as their own yardstick, so a fault in fast_hash shows up in them too.
 * Misuse is tested last, by the exit code and message of a child process.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/hex_text.h"
#include "crypto/hash.h"
#include "crypto/keccak.h"
#include "crypto/keccak_test_seam.h"
#include "hex.h"
#include "support/python_oracle.h"

namespace {

// Since 131 is odd, the bytes run through all 256 values before repeating: 7, 138, 13 and so on. A
// byte depends only on its index, so the first n bytes of message(600) equal message(n), and the
// tests build one buffer and vary the length. The expected digests hold only for this pattern.
std::vector<std::uint8_t> message(std::size_t n) {
  std::vector<std::uint8_t> m(n);
  for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<std::uint8_t>((i * 131 + 7) % 256);
  return m;
}

using test_support::hex;

struct reference_vectors {
  std::map<std::size_t, std::vector<std::string>> digests;  // n -> keccak 256, 384, 512
  std::map<std::size_t, std::string> states;                // n -> full 200-byte state
  std::map<int, std::vector<std::string>> rounds;           // rounds -> 25 lanes in hex
};

// The static local makes the script run once, at the first call, and later calls return the same
// table.
const reference_vectors& references() {
  static const reference_vectors vectors = [] {
    reference_vectors v;
    for (const std::string& line : test_support::run_python_script("keccak_vectors.py")) {
      std::istringstream in(line);
      std::string kind;
      std::size_t n;
      in >> kind >> n;
      // A line starts with a kind and a number. For K and S the number is a message length; for
      // other kinds it is a round count, followed by lanes read until the line ends.
      if (kind == "K") {
        std::string d256, d384, d512;
        in >> d256 >> d384 >> d512;
        v.digests[n] = {d256, d384, d512};
      } else if (kind == "S") {
        in >> v.states[n];
      } else {
        std::string lane;
        auto& lanes = v.rounds[static_cast<int>(n)];
        while (in >> lane) lanes.push_back(lane);
      }
    }
    return v;
  }();
  return vectors;
}

TEST(Keccak, FastHashOfEmptyInputIsKeccak256) {
  crypto::hash h;
  // Keccak's original padding gives this digest. SHA3-256 pads differently and yields another
  // value for empty input, so a mix-up of the two fails here.
  fast_hash("", 0, h.data);
  EXPECT_EQ(hex(h.data, 32), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
}

TEST(Keccak, PermutationOfZeroStateMatchesPublishedLane) {
  std::uint64_t state[25] = {};
  keccak_f1600(state, 24);
  EXPECT_EQ(state[0], 0xF1258F7940E1DDE7ULL);
  EXPECT_EQ(state[24], 0xEAF1FF7B5CECA249ULL);
  // Zero and negative round counts must return without touching the state.
  std::uint64_t untouched[25] = {1, 2, 3};
  keccak_f1600(untouched, 0);
  keccak_f1600(untouched, -3);
  EXPECT_EQ(untouched[0], 1u);
  EXPECT_EQ(untouched[2], 3u);
}

// The selected permutation and both implementations behind it.
using permutation_fn = void (*)(std::uint64_t*, int);
std::vector<std::pair<const char*, permutation_fn>> implementations() {
  std::vector<std::pair<const char*, permutation_fn>> out{{"selected", keccak_f1600},
                                                          {"portable", keccak_test_seam::keccak_f1600_portable}};
  __builtin_cpu_init();
  // The BMI variant joins the list only when the processor reports both extensions, as running
  // unsupported instructions would kill the whole test binary.
  if (__builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2"))
    out.emplace_back("bmi", keccak_test_seam::keccak_f1600_bmi);
  return out;
}

TEST(Keccak, PermutationRunsExactlyTheRequestedRounds) {
  const auto& ref = references();
  // The loop below runs over what the script supplied, so this count keeps an empty or short table
  // from passing unnoticed.
  ASSERT_EQ(ref.rounds.size(), 5u);
  for (const auto& [name, permute] : implementations())
  for (const auto& [rounds, lanes] : ref.rounds) {
    SCOPED_TRACE(std::string(name) + " " + std::to_string(rounds));
    std::uint64_t state[25];
    // Each lane starts out different, so swapped lanes change the result: lane 0 is 0, lane 1 is
    // 0123456789abcdef and lane 2 is 02468acf13579bde.
    for (int i = 0; i < 25; ++i) state[i] = static_cast<std::uint64_t>(i) * 0x0123456789ABCDEFULL;
    permute(state, rounds);
    std::vector<std::string> got;
    for (std::uint64_t lane : state) {
      // Sixteen digits and the terminating null. Zero padding keeps the width fixed, which the
      // text comparison with the script's lanes relies on.
      char text[17];
      std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(lane));
      got.emplace_back(text);
    }
    EXPECT_EQ(got, lanes);
  }
}

TEST(Keccak, EveryLengthUpTo600MatchesReference) {
  const auto& ref = references();
  // Lengths 0 to 600 inclusive make 601 entries.
  ASSERT_EQ(ref.digests.size(), 601u);
  const std::vector<std::uint8_t> m = message(600);
  for (std::size_t n = 0; n <= 600; ++n) {
    SCOPED_TRACE(n);
    const auto& expected = ref.digests.at(n);
    // Sized for the longest digest, 64 bytes; shorter ones overwrite its start, and only the bytes
    // just written are compared.
    std::uint8_t out[64];
    fast_hash(m.data(), n, out);
    EXPECT_EQ(hex(out, 32), expected[0]);
    keccak(m.data(), n, out, 32);
    EXPECT_EQ(hex(out, 32), expected[0]);
    // A longer digest leaves a smaller rate, 200 - 2 * 48 = 104 bytes here and 72 for 64 bytes, so
    // block boundaries fall at other lengths than the 136 of the 32-byte digest.
    keccak(m.data(), n, out, 48);
    EXPECT_EQ(hex(out, 48), expected[1]);
    keccak(m.data(), n, out, 64);
    EXPECT_EQ(hex(out, 64), expected[2]);
  }
}

// Many messages of one length, each its own bytes, against fast_hash of each alone (which
// the test above holds to the reference): lengths around the rate and twice it, counts
// that fill eight lanes, leave some idle and leave a single message over.
TEST(Keccak, ManyMessagesHashAsEachAlone) {
  for (std::size_t length : {0u, 1u, 32u, 64u, 96u, 135u, 136u, 137u, 271u, 272u, 300u}) {
    for (std::size_t count : {1u, 2u, 7u, 8u, 9u, 16u, 17u}) {
      SCOPED_TRACE(testing::Message() << count << " messages of " << length << " bytes");
      std::vector<std::uint8_t> data(length * count);
      // The i / 97 term breaks the 256-byte period. Without it, 64-byte messages 0 and 4 would be
      // identical, as 4 * 64 = 256, and a mixed-up lane could go unseen; with it they begin with 7
      // and 9.
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 131 + 7 + i / 97) % 256);
      std::vector<std::uint8_t> hashes(32 * count);
      fast_hash_many(data.data(), length, count, hashes.data());
      for (std::size_t k = 0; k < count; ++k) {
        std::uint8_t alone[32];
        fast_hash(data.data() + k * length, length, alone);
        EXPECT_EQ(hex(hashes.data() + 32 * k, 32), hex(alone, 32)) << "message " << k;
      }
    }
  }
}

TEST(Keccak, FullStateOutputMatchesModel) {
  const std::vector<std::uint8_t> m = message(600);
  for (const auto& [n, state] : references().states) {
    SCOPED_TRACE(n);
    std::uint8_t out[200], via_state[200];
    keccak1600(m.data(), n, out);
    EXPECT_EQ(hex(out, 200), state);
    // This variant takes the output first, the reverse of keccak1600, and must fill the same 200
    // bytes.
    keccak1600_state(via_state, m.data(), n);
    EXPECT_EQ(hex(via_state, 200), state);
    crypto::hash h = crypto::fast_hash(m.data(), n);
    // The 32-byte digest is the start of the state, hence its first 64 hex digits.
    EXPECT_EQ(hex(h.data, 32), state.substr(0, 64));
  }
}

TEST(Keccak, IncrementalDigestMatchesForEverySplit) {
  const std::vector<std::uint8_t> m = message(600);
  for (std::size_t n : {0, 1, 135, 136, 137, 271, 272, 273, 600}) {
    std::uint8_t whole[32];
    fast_hash(m.data(), n, whole);
    // Splits at 0 and n make one of the updates empty. With n = 137 and a split at 135, the second
    // piece completes the 136-byte block and leaves one byte over.
    for (std::size_t split = 0; split <= n; ++split) {
      keccak_context ctx;
      keccak_init(&ctx);
      keccak_update(&ctx, m.data(), split);
      keccak_update(&ctx, m.data() + split, n - split);
      std::uint8_t digest[32];
      keccak_finish(&ctx, digest);
      ASSERT_EQ(hex(digest, 32), hex(whole, 32)) << "length " << n << " split at " << split;
    }
  }
}

TEST(Keccak, IncrementalDigestWithAssortedPieceSizes) {
  const std::vector<std::uint8_t> m = message(600);
  // The sizes in a row may add up to at most 600, the length of the message; the fourth row uses
  // all of it.
  const std::vector<std::vector<std::size_t>> pieces_table = {
      std::vector<std::size_t>(300, 1), {135, 1}, {136, 136}, {1, 135, 136, 137, 0, 191}, {0, 0, 7}};
  for (const auto& pieces : pieces_table) {
    keccak_context ctx;
    keccak_init(&ctx);
    std::size_t offset = 0;
    for (std::size_t piece : pieces) {
      keccak_update(&ctx, m.data() + offset, piece);
      offset += piece;
    }
    std::uint8_t digest[32], again[32], whole[32];
    keccak_finish(&ctx, digest);
    keccak_finish(&ctx, again);  // finishing twice gives the same digest
    fast_hash(m.data(), offset, whole);
    EXPECT_EQ(hex(digest, 32), hex(whole, 32)) << offset << " bytes";
    EXPECT_EQ(hex(again, 32), hex(whole, 32));
  }
}

TEST(Keccak, FinishWithoutOutputOnlyFinalizes) {
  keccak_context ctx;
  keccak_init(&ctx);
  keccak_update(&ctx, "abc", 3);
  // A null output still closes the context, and the digest can be fetched by a later call.
  keccak_finish(&ctx, nullptr);
  EXPECT_EQ(ctx.rest, keccak_finalized);
  std::uint8_t digest[32], whole[32];
  keccak_finish(&ctx, digest);
  fast_hash("abc", 3, whole);
  EXPECT_EQ(hex(digest, 32), hex(whole, 32));
}

TEST(KeccakDeathTest, BadOutputLengthsEndTheProcess) {
  std::uint8_t out[256];
  // Accepted lengths are the multiples of 8 from 32 to 96, and 200. So 24 is too short, 33 is not
  // a multiple of 8, 104 is too long, and 199 and 201 sit on either side of the full state.
  for (std::size_t mdlen : {0, 1, 24, 28, 33, 100, 104, 199, 201}) {
    SCOPED_TRACE(mdlen);
    // The statement runs in a child process, so its exit doesn't end the test run.
    EXPECT_EXIT(keccak("x", 1, out, mdlen), testing::ExitedWithCode(1), "^Bad keccak use\n$");
  }
  // These calls run in the test process itself, so a wrongly refused length would end the whole
  // binary.
  for (std::size_t mdlen : {32, 40, 48, 56, 64, 72, 80, 88, 96, 200}) keccak("x", 1, out, mdlen);
}

TEST(KeccakDeathTest, UpdateAfterFinishEndsTheProcess) {
  keccak_context ctx;
  keccak_init(&ctx);
  keccak_finish(&ctx, nullptr);
  EXPECT_EXIT(keccak_update(&ctx, "x", 1), testing::ExitedWithCode(1), "^Bad keccak use\n$");
}

TEST(Hash, PrintsFormattedHexAndHashesUnderProcessKey) {
  const crypto::hash h = crypto::fast_hash("", 0);
  std::ostringstream out;
  out << h;
  EXPECT_EQ(out.str(), "<c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470>");
  // Two hashes of equal values are compared with each other, with no fixed number expected.
  EXPECT_EQ(std::hash<crypto::hash>{}(h), std::hash<crypto::hash>{}(crypto::fast_hash("", 0)));
  EXPECT_NE(std::hash<crypto::hash>{}(h), std::hash<crypto::hash>{}(crypto::null_hash));
}

}  // namespace
