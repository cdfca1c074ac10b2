// BLAKE-224 and HMAC over both BLAKE widths, against the published BLAKE-224
// answers, the Python model of BLAKE and Python's own hmac module on it.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/hex_text.h"
#include "crypto/blake256.h"
#include "crypto/hmac_blake.h"
#include "crypto/test_support.h"
#include "hex.h"
#include "support/test_paths.h"

using test_support::from_hex;
using test_support::hex;

namespace {

using bytes = std::vector<std::uint8_t>;

// The digest is 28 bytes, and the one-call form takes the message length in bytes, unlike
// blake224_add_bits, which counts bits.
std::string blake224_of(const bytes& message) {
  std::uint8_t out[28];
  blake224_digest(out, message.data(), message.size());
  return hex(out, sizeof(out));
}


TEST(Blake224, ReproducesPublishedDigests) {
  std::ifstream file(test_support::test_data_dir() + "/blake224-known-answers.txt");
  ASSERT_TRUE(file) << "blake224-known-answers.txt missing";
  // The count makes an empty or shortened answer file fail, since the loop would otherwise pass
  // without comparing anything.
  int checked = 0;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string name, message, digest;
    in >> name >> message >> digest;
    ASSERT_EQ(name, "blake224");
    EXPECT_EQ(blake224_of(from_hex(message)), digest) << line;
    ++checked;
  }
  EXPECT_EQ(checked, 2);
}

TEST(Blake224, MatchesTheModelAroundEveryPaddingBoundary) {
  // Padding adds at least one byte and an 8-byte length to blocks of 64: 55 bytes still fit in one
  // block (55 + 1 + 8 = 64), while 56 need a second, and 119 and 120 repeat this one block later.
  // The leading space separates the list from the seed it is appended to.
  const std::string lengths = " 0 1 27 28 54 55 56 57 63 64 65 119 120 128 200 257 1000";
  const auto lines = test_support::run_python_script(
      "final_hash_models.py", test_support::words("digests blake224 " + std::to_string(test_support::test_seed()) + lengths));
  ASSERT_EQ(lines.size(), 17u);
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::size_t length;
    std::string message, digest;
    in >> length >> message >> digest;
    const bytes m = from_hex(message);
    ASSERT_EQ(m.size(), length);
    EXPECT_EQ(blake224_of(m), digest) << "length " << length;

    // The same bytes in two pieces at every position.
    for (std::size_t cut = 0; cut <= length && length <= 257; ++cut) {
      blake_state state;
      blake224_begin(&state);
      // Lengths are in bits here: a cut after 55 bytes passes 440, and the second call passes the
      // rest.
      blake224_add_bits(&state, m.data(), 8 * cut);
      blake224_add_bits(&state, m.data() + cut, 8 * (length - cut));
      std::uint8_t out[28];
      blake224_finish(&state, out);
      ASSERT_EQ(hex(out, sizeof(out)), digest) << "length " << length << " cut " << cut;
    }
  }
}

// One row for each hash width, so that the same test body runs both through function pointers. The
// model name goes to the Python script and size is the digest length in bytes. The lengths given
// to digest and begin are in bytes, those given to add_bits in bits.
struct hmac_kind {
  const char* model;
  std::size_t size;
  void (*digest)(std::uint8_t*, const std::uint8_t*, std::uint64_t, const std::uint8_t*, std::uint64_t);
  void (*begin)(hmac_blake_state*, const std::uint8_t*, std::uint64_t);
  void (*add_bits)(hmac_blake_state*, const std::uint8_t*, std::uint64_t);
  void (*finish)(hmac_blake_state*, std::uint8_t*);
};

const hmac_kind hmac_kinds[] = {
    {"blake256", 32, hmac_blake256_digest, hmac_blake256_begin, hmac_blake256_add_bits, hmac_blake256_finish},
    {"blake224", 28, hmac_blake224_digest, hmac_blake224_begin, hmac_blake224_add_bits, hmac_blake224_finish},
};

// Keys shorter than, equal to and longer than the 64-byte block (a long key
// is hashed first), with messages around the block boundaries.
TEST(HmacBlake, MatchesPythonsHmacOnTheModel) {
  std::string pairs;
  // Nine key lengths with six message lengths give the 54 lines expected from each run. A pair is
  // written as key:message, such as "65:200".
  for (int key : {0, 1, 28, 32, 63, 64, 65, 100, 200})
    for (int message : {0, 1, 55, 64, 65, 200}) pairs += " " + std::to_string(key) + ":" + std::to_string(message);
  for (const hmac_kind& kind : hmac_kinds) {
    SCOPED_TRACE(kind.model);
    const auto lines = test_support::run_python_script(
        "final_hash_models.py",
        test_support::words(std::string("hmac ") + kind.model + " " + std::to_string(test_support::test_seed()) + pairs));
    ASSERT_EQ(lines.size(), 54u);
    // The piece lengths come from the test seed, so a run with the same seed cuts the messages in
    // the same places.
    std::mt19937_64 rng(test_support::test_seed());
    for (const std::string& line : lines) {
      std::istringstream in(line);
      std::string key_hex, message_hex, expected;
      in >> key_hex >> message_hex >> expected;
      const bytes key = from_hex(key_hex), message = from_hex(message_hex);
      SCOPED_TRACE("key " + std::to_string(key.size()) + " message " + std::to_string(message.size()));

      // The buffer fits the wider digest; for BLAKE-224 only the first 28 bytes are compared.
      std::uint8_t out[32];
      kind.digest(out, key.data(), key.size(), message.data(), message.size());
      EXPECT_EQ(hex(out, kind.size), expected);

      // Streamed in random pieces, empty ones included.
      hmac_blake_state state;
      kind.begin(&state, key.data(), key.size());
      std::size_t at = 0;
      while (at < message.size()) {
        // A piece is 0 to 69 bytes, capped at what is left, so one can cross a 64-byte block
        // boundary. A zero draw adds nothing and the loop draws again; an empty message goes
        // straight from begin to finish.
        const std::size_t piece = std::min<std::size_t>(message.size() - at, rng() % 70);
        kind.add_bits(&state, message.data() + at, 8 * piece);
        at += piece;
      }
      kind.finish(&state, out);
      EXPECT_EQ(hex(out, kind.size), expected);
    }
  }
}

}  // namespace
