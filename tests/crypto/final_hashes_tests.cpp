/*
 * Checks the four 256-bit final hashes, and the block and digest functions beneath them, against
 * expectations from separate sources: a data file of digests, a Python model script, and padding
 * rules spelled out here by hand. The file and script tests decode a message from hex, hash it and
 * compare hex text. The block-level tests build the padded blocks themselves, drive a state
 * through the compression functions, and compare its final bytes with the one-shot digest. Random
 * messages come from seeded generators or from a seed passed to the script.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/hex_text.h"
#include "crypto/final_hashes.h"
#include "crypto/test_support.h"
#include "support/test_paths.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using test_support::from_hex;

using test_support::hex;

// Ties the name used in text, by the data file and the script, to the function under test; a wrong
// pairing shows up as digest mismatches.
struct algorithm {
  const char* name;  // as in final-hashes.txt and the model script
  final_hash_fn hash;
};

// The slow hash's table, in its order.
const std::vector<algorithm>& algorithms() {
  // The names are matched by position to final_hashes, so reordering that table means reordering
  // these entries too.
  static const std::vector<algorithm> all{{"blake256", final_hashes[0]},
                                          {"groestl256", final_hashes[1]},
                                          {"jh256", final_hashes[2]},
                                          {"skein512_256", final_hashes[3]}};
  return all;
}

// The buffer is fixed at 32 bytes, so this fits functions that write a 256-bit digest and no more.
std::string digest_of(final_hash_fn hash, const bytes& message) {
  std::uint8_t out[32];
  hash(message.data(), message.size(), out);
  return hex(out, 32);
}

TEST(FinalHashes, ReproducePublishedDigests) {
  std::ifstream file(test_support::test_data_dir() + "/final-hashes.txt");
  ASSERT_TRUE(file) << "final-hashes.txt missing";
  std::map<std::string, int> checked;
  for (std::string line; std::getline(file, line);) {
    // Blank lines and lines starting with # carry no case; the others are read as three
    // whitespace-separated fields.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string name, message, digest;
    in >> name >> message >> digest;
    // A name that matches no algorithm is passed over silently here, which is why the cases that
    // did run are counted.
    for (const algorithm& a : algorithms())
      if (name == a.name) {
        EXPECT_EQ(digest_of(a.hash, from_hex(message)), digest) << line;
        ++checked[name];
      }
  }
  // Looking up a name that never occurred yields 0, so an algorithm missing from the file, or
  // misspelt in it, fails here instead of going untested.
  for (const algorithm& a : algorithms()) EXPECT_GE(checked[a.name], 2) << a.name;
}

// Lengths around every block and padding boundary of the four hashes (their
// blocks are all 64 bytes), the slow hash's 200-byte state, and longer inputs.
const std::vector<std::size_t> model_lengths{0,   1,   2,   3,   7,   8,   31,  32,  33,  54,  55,  56,   57,   63,  64,
                                             65,  100, 111, 112, 119, 120, 127, 128, 129, 191, 192, 193, 199, 200,
                                             201, 255, 256, 257, 511, 512, 513, 1000, 4095, 4096, 4097};

// The script returns each message together with its digest, so this side never has to reproduce
// the script's way of generating messages from the seed.
TEST(FinalHashes, MatchIndependentModelsOnRandomMessages) {
  const std::uint64_t seed = test_support::test_seed();
  std::string lengths;
  for (std::size_t n : model_lengths) lengths += " " + std::to_string(n);
  for (const algorithm& a : algorithms()) {
    SCOPED_TRACE(a.name);
    const auto lines = test_support::run_python_script(
        "final_hash_models.py", test_support::words(std::string("digests ") + a.name + " " + std::to_string(seed) + lengths));
    // One line per requested length; without this check a script that printed too little would
    // leave the loop below with fewer comparisons and still pass.
    ASSERT_EQ(lines.size(), model_lengths.size());
    for (const std::string& line : lines) {
      std::istringstream in(line);
      std::size_t length;
      std::string message, digest;
      in >> length >> message >> digest;
      const bytes m = from_hex(message);
      // Confirms that the hex text decoded to the stated length before the digest is compared, so
      // a garbled message is not mistaken for a hash error.
      ASSERT_EQ(m.size(), length);
      EXPECT_EQ(digest_of(a.hash, m), digest) << "length " << length;
    }
  }
}

TEST(FinalHashes, OutputMayBeTheInput) {
  std::mt19937_64 rng = test_support::seeded_rng("FinalHashes.OutputMayBeTheInput");
  for (const algorithm& a : algorithms()) {
    std::uint8_t buffer[32];
    for (auto& b : buffer) b = static_cast<std::uint8_t>(rng());
    // The expected digest is taken from a copy, and before the in-place call, because that call
    // overwrites the message.
    const std::string expected = digest_of(a.hash, bytes(buffer, buffer + 32));
    a.hash(buffer, sizeof(buffer), buffer);
    EXPECT_EQ(hex(buffer, 32), expected) << a.name;
  }
}

// Compares the tables compiled into the program with values the script derives, as text: both
// sides must use the same digit width, lower case and single spaces.
TEST(FinalHashes, ConstantsMatchTheirDefinitions) {
  std::map<std::string, std::string> derived;
  for (const std::string& line : test_support::run_python_script("final_hash_models.py", {"constants"})) {
    // Only the first space separates the name from its value; the value may hold further spaces,
    // as the word lists do.
    const auto space = line.find(' ');
    derived[line.substr(0, space)] = line.substr(space + 1);
  }
  auto words32 = [](const std::uint32_t* w, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
      // Room for a space, eight hex digits and the terminating zero; the first word goes without
      // the space.
      char part[10];
      std::snprintf(part, sizeof(part), i ? " %08x" : "%08x", w[i]);
      text += part;
    }
    return text;
  };
  EXPECT_EQ(words32(blake_constants::pi_words, 16), derived["blake_pi"]);
  EXPECT_EQ(words32(blake_constants::initial_value, 8), derived["blake_iv"]);
  EXPECT_EQ(words32(blake_constants::initial_value_224, 8), derived["blake224_iv"]);
  std::string groestl;
  for (std::uint64_t entry : groestl_tables::t0.entry) {
    // A space, 16 hex digits and the terminating zero make 18. Every entry gets a leading space,
    // and substr(1) drops the first one before the comparison.
    char part[18];
    std::snprintf(part, sizeof(part), " %016llx", static_cast<unsigned long long>(entry));
    groestl += part;
  }
  EXPECT_EQ(groestl.substr(1), derived["groestl_t0"]);
  struct iv_case {
    const char* name;
    const skein512_iv& iv;
  };
  for (const iv_case& c : {iv_case{"skein512_iv_224", SKEIN_512_IV_224}, iv_case{"skein512_iv_256", SKEIN_512_IV_256},
                           iv_case{"skein512_iv_384", SKEIN_512_IV_384}, iv_case{"skein512_iv_512", SKEIN_512_IV_512}}) {
    std::string words;
    for (std::uint64_t w : c.iv.word) {
      char part[18];
      std::snprintf(part, sizeof(part), " %016llx", static_cast<unsigned long long>(w));
      words += part;
    }
    EXPECT_EQ(words.substr(1), derived[c.name]) << c.name;
  }
  struct h0_case {
    const char* name;
    const jh_tables::initial_value& h0;
  };
  for (const h0_case& c : {h0_case{"jh_h0_224", jh_tables::H0_224}, h0_case{"jh_h0_256", jh_tables::H0_256},
                           h0_case{"jh_h0_384", jh_tables::H0_384}, h0_case{"jh_h0_512", jh_tables::H0_512}})
    EXPECT_EQ(hex(c.h0.bytes, 128), derived[c.name]) << c.name;
  std::string constants;
  for (const auto& constant : jh_tables::round_constants.bytes) constants += " " + hex(constant, 32);
  EXPECT_EQ(constants.substr(1), derived["jh_round_constants"]);
  // These two prefixes are written out as literals, so they hold the tables to fixed values
  // independently of the script.
  EXPECT_EQ(hex(jh_tables::round_constants.bytes[0], 8), "72d5dea2df15f867");
  EXPECT_EQ(hex(jh_tables::H0_256.bytes, 8), "eb98a3412c20d3eb");
  for (const auto& row : blake_constants::sigma) {
    // A repeated index would leave some other slot false, so 16 marked slots mean that each of 0
    // to 15 occurs in the row.
    bool seen[16] = {};
    for (std::uint8_t i : row) seen[i] = true;
    EXPECT_EQ(std::count(seen, seen + 16, true), 16) << "each sigma row is a permutation";
  }
}

// The padding and counters of BLAKE-256, spelled out block by block through
// the compression function: what each message length must compress.
TEST(Blake256, PaddingBlocksAndCounters) {
  struct padding_case {
    std::size_t length;
    std::vector<std::uint32_t> counters;  // one per compressed block; 0 for a block without message bits
  };
  // 55 bytes plus the 0x80 byte and 8 length bytes fill exactly 64, giving one block with counter
  // 440. With 56 bytes the length no longer fits, so a second block follows that holds no message
  // bits and has counter 0. 65 bytes give 512, then 520: padding is never counted.
  const std::vector<padding_case> cases{
      {0, {0}}, {1, {8}}, {55, {440}}, {56, {448, 0}}, {63, {504, 0}}, {64, {512, 0}}, {65, {512, 520}},
      {200, {512, 1024, 1536, 1600}}};
  std::mt19937_64 rng = test_support::seeded_rng("Blake256.PaddingBlocksAndCounters");
  for (const padding_case& c : cases) {
    SCOPED_TRACE(c.length);
    bytes message(c.length);
    for (auto& b : message) b = static_cast<std::uint8_t>(rng());
    // Padded message: a 1 bit, zeros, a 1 bit at bit 447 mod 512, the 64-bit length.
    bytes padded = message;
    padded.push_back(0x80);
    while (padded.size() % 64 != 56) padded.push_back(0);
    // This is an OR and not another byte because, at length 55, the 0x80 just pushed is already
    // the last byte before the length; it becomes 0x81 and carries both marker bits.
    padded.back() |= 0x01;
    for (int i = 7; i >= 0; --i) padded.push_back(static_cast<std::uint8_t>((8 * c.length) >> (8 * i)));
    // Ties the hand-written counters to the padding: one counter for each 64-byte block built
    // above.
    ASSERT_EQ(padded.size(), 64 * c.counters.size());

    blake_state state;
    blake256_begin(&state);
    for (std::size_t b = 0; b < c.counters.size(); ++b) {
      // The counter is set by hand before each compression, as the block function is called
      // directly here. The messages are far below 2^32 bits, so the high word stays 0.
      state.t[0] = c.counters[b];
      state.t[1] = 0;
      state.nullt = 0;
      blake_compress_block(&state, &padded[64 * b]);
    }
    std::uint8_t expected[32];
    // Writes the state words out big-endian: for each word, k = 0 takes the top byte (shift 24)
    // and k = 3 the lowest (shift 0).
    for (int i = 0; i < 8; ++i)
      for (int k = 0; k < 4; ++k) expected[4 * i + k] = static_cast<std::uint8_t>(state.h[i] >> (24 - 8 * k));
    std::uint8_t digest[32];
    blake256_digest(digest, message.data(), message.size());
    EXPECT_EQ(hex(digest, 32), hex(expected, 32));
  }
}

TEST(Blake256, UpdatesAtAnyBoundariesGiveTheOneShotDigest) {
  std::mt19937_64 rng = test_support::seeded_rng("Blake256.UpdatesAtAnyBoundariesGiveTheOneShotDigest");
  for (std::size_t length : {0, 1, 55, 56, 63, 64, 65, 127, 128, 129, 200, 300}) {
    bytes message(length);
    for (auto& b : message) b = static_cast<std::uint8_t>(rng());
    std::uint8_t whole[32];
    blake256_digest(whole, message.data(), length);
    for (int trial = 0; trial < 40; ++trial) {
      blake_state state;
      blake256_begin(&state);
      std::size_t at = 0;
      while (at < length) {
        // Pieces run from 0 to 79 bytes, so one can be empty, stay inside a block, or be longer
        // than a whole 64-byte block. The cap at length - at keeps the last piece inside the
        // message.
        const std::size_t piece = std::min<std::size_t>(length - at, rng() % 80);  // empty pieces included
        blake_add_bits(&state, message.data() + at, 8 * piece);
        at += piece;
      }
      // An update of zero bits after the whole message must leave the digest unchanged; for length
      // 0 it is the only update made.
      blake_add_bits(&state, message.data() + at, 0);
      std::uint8_t split[32];
      blake256_finish(&state, split);
      ASSERT_EQ(hex(split, 32), hex(whole, 32)) << "length " << length << " trial " << trial;
    }
  }
}

// Every split position: around each block and padding boundary, the message
// fed in two pieces at every byte position, and (up to two blocks) in three
// pieces at every pair of positions, gives the one-shot digest.
TEST(Blake256, EverySplitPositionGivesTheOneShotDigest) {
  std::mt19937_64 rng = test_support::seeded_rng("Blake256.EverySplitPositionGivesTheOneShotDigest");
  // Needs first_cut <= second_cut <= message.size(); the differences are unsigned and would wrap
  // around otherwise. Lengths are passed in bits, hence the factor 8.
  auto digest_in_pieces = [](const bytes& message, std::size_t first_cut, std::size_t second_cut) {
    blake_state state;
    blake256_begin(&state);
    blake_add_bits(&state, message.data(), 8 * first_cut);
    blake_add_bits(&state, message.data() + first_cut, 8 * (second_cut - first_cut));
    blake_add_bits(&state, message.data() + second_cut, 8 * (message.size() - second_cut));
    std::uint8_t out[32];
    blake256_finish(&state, out);
    return hex(out, 32);
  };
  for (std::size_t length : {0, 1, 54, 55, 56, 63, 64, 65, 118, 119, 120, 127, 128, 129, 191, 192, 193, 199, 200, 201,
                             255, 256, 257}) {
    SCOPED_TRACE(length);
    bytes message(length);
    for (auto& b : message) b = static_cast<std::uint8_t>(rng());
    std::uint8_t whole[32];
    blake256_digest(whole, message.data(), length);
    const std::string expected = hex(whole, 32);
    // Equal cuts make the middle piece empty, so this is the two-piece split with an empty update
    // at the cut.
    for (std::size_t cut = 0; cut <= length; ++cut) ASSERT_EQ(digest_in_pieces(message, cut, cut), expected) << cut;
    // The number of pairs grows with the square of the length: 129 bytes already give 130 * 131 /
    // 2 = 8515 digests.
    if (length > 129) continue;
    for (std::size_t first = 0; first <= length; ++first)
      for (std::size_t second = first; second <= length; ++second)
        ASSERT_EQ(digest_in_pieces(message, first, second), expected) << first << " " << second;
  }
}

// Groestl and Skein have no streaming update, only block functions that the
// one-shot digests call once for all whole blocks. Those carry their state
// (chaining value, block counter or position) across calls: four blocks fed
// in every composition of calls give the state of one call.
TEST(FinalHashes, BlockFunctionsCarryTheirStateAcrossCalls) {
  std::mt19937_64 rng = test_support::seeded_rng("FinalHashes.BlockFunctionsCarryTheirStateAcrossCalls");
  constexpr std::size_t BLOCKS = 4;
  bytes message(64 * BLOCKS);
  for (auto& b : message) b = static_cast<std::uint8_t>(rng());
  // With cuts = 2 (binary 010) a call ends after block 2 and the last one after block 4: two calls
  // of two blocks. The final block always ends a call, so three bits describe every split.
  auto groestl_after = [&](unsigned cuts) {  // bit i set: a call ends after block i + 1
    groestl_state state{};
    // Groestl-256 starts from its digest size, 256 = 0x0100, as a big-endian number at the end of
    // the chaining value; byte 62 therefore holds 0x01 and byte 63 stays 0.
    state.chaining[62] = 0x01;
    std::size_t from = 0;
    for (std::size_t block = 1; block <= BLOCKS; ++block)
      if (block == BLOCKS || (cuts >> (block - 1)) & 1) {
        groestl_compress(&state, message.data() + 64 * from, 64 * (block - from));
        from = block;
      }
    return hex(state.chaining, 64) + " counter " + std::to_string(state.block_counter[0]);
  };
  auto skein_after = [&](unsigned cuts) {
    skein_state state{};
    std::memcpy(state.chaining, SKEIN_512_IV_256.word, sizeof(state.chaining));
    // The first-block flag is set once, before any call. Since t1 is part of the returned text, a
    // call that treated the flag differently after a split would show.
    state.t1 = SKEIN_T1_FLAG_FIRST | skein_t1_type(SKEIN_BLOCK_TYPE_MESSAGE);
    std::size_t from = 0;
    for (std::size_t block = 1; block <= BLOCKS; ++block)
      if (block == BLOCKS || (cuts >> (block - 1)) & 1) {
        // The last argument is the number of bytes each block adds to the position: four blocks of
        // 64 end at 256, the value checked below.
        skein512_ubi_blocks(&state, message.data() + 64 * from, block - from, 64);
        from = block;
      }
    return hex(reinterpret_cast<const std::uint8_t*>(state.chaining), 64) + " position " + std::to_string(state.t0) +
           " t1 " + std::to_string(state.t1);
  };
  const std::string groestl_whole = groestl_after(0), skein_whole = skein_after(0);
  // Comparing splits with each other would also succeed if nothing were counted at all, so the
  // counter and the position are first checked against known numbers.
  EXPECT_NE(groestl_whole.find("counter 4"), std::string::npos);
  EXPECT_NE(skein_whole.find("position 256"), std::string::npos);
  // Masks 1 to 7 are the remaining splits of four blocks; mask 0 is the single call used as the
  // reference.
  for (unsigned cuts = 1; cuts < (1u << (BLOCKS - 1)); ++cuts) {
    EXPECT_EQ(groestl_after(cuts), groestl_whole) << "cuts " << cuts;
    EXPECT_EQ(skein_after(cuts), skein_whole) << "cuts " << cuts;
  }
}

// Groestl-256's padding spelled out: the message, 0x80, zeros, and the
// number of blocks as a 64-bit big-endian number, compressed block by block,
// then the output transformation P(h) ^ h from ten single rounds of P.
TEST(Groestl256, PaddingBlocksAndOutputTransformation) {
  struct padding_case {
    std::size_t length, blocks;
  };
  std::mt19937_64 rng = test_support::seeded_rng("Groestl256.PaddingBlocksAndOutputTransformation");
  // 55 + 1 + 8 = 64 bytes fit one block, while 56 needs a second; 200 + 9 = 209 bytes round up to
  // four blocks.
  for (const padding_case& c : {padding_case{0, 1}, padding_case{55, 1}, padding_case{56, 2}, padding_case{64, 2},
                                padding_case{200, 4}}) {
    SCOPED_TRACE(c.length);
    bytes message(c.length);
    for (auto& b : message) b = static_cast<std::uint8_t>(rng());
    bytes padded = message;
    padded.push_back(0x80);
    while (padded.size() % 64 != 56) padded.push_back(0);
    for (int i = 7; i >= 0; --i) padded.push_back(static_cast<std::uint8_t>(c.blocks >> (8 * i)));
    ASSERT_EQ(padded.size(), 64 * c.blocks);

    groestl_state state{};
    state.chaining[62] = 0x01;
    groestl_compress(&state, padded.data(), padded.size() + 63);  // a tail under 64 bytes is left alone
    // The length passed was 64 * blocks + 63, so this count also shows that the extra 63 bytes
    // were not taken for a block.
    EXPECT_EQ(state.block_counter[0], c.blocks);
    std::uint8_t x[64], next[64];
    std::memcpy(x, state.chaining, 64);
    // Each round reads x and writes next, then the result is copied back for the following round;
    // the round number is passed in because it enters the round's constants.
    for (int r = 0; r < 10; ++r) {
      groestl_round_p(x, next, r);
      std::memcpy(x, next, 64);
    }
    // The chaining value must still be the one from before the rounds, which is why they work on a
    // copy. The digest is then the last 32 of these 64 bytes.
    for (int i = 0; i < 64; ++i) x[i] ^= state.chaining[i];
    std::uint8_t digest[32];
    final_hash_groestl(message.data(), message.size(), digest);
    EXPECT_EQ(hex(digest, 32), hex(x + 32, 32));
  }
}

// Skein's message blocks spelled out through the UBI block function: every
// block but the last with its full position, the last one (possibly empty)
// zero-filled with the final flag and its byte count, then the output block.
TEST(Skein512, MessageBlocksPositionsAndOutputBlock) {
  struct block_case {
    std::size_t length;
    std::vector<std::uint64_t> positions;  // position after each message block
  };
  // A message of 128 bytes ends with its second full block and gets no empty one after it; only
  // the empty message has a block without data, at position 0. For 65 bytes the second block
  // carries one byte and moves the position from 64 to 65.
  const std::vector<block_case> cases{{0, {0}}, {1, {1}}, {63, {63}}, {64, {64}}, {65, {64, 65}},
                                      {128, {64, 128}}, {200, {64, 128, 192, 200}}};
  std::mt19937_64 rng = test_support::seeded_rng("Skein512.MessageBlocksPositionsAndOutputBlock");
  for (const block_case& c : cases) {
    SCOPED_TRACE(c.length);
    bytes message(c.length);
    for (auto& b : message) b = static_cast<std::uint8_t>(rng());
    skein_state state{};
    std::memcpy(state.chaining, SKEIN_512_IV_256.word, sizeof(state.chaining));
    state.t1 = SKEIN_T1_FLAG_FIRST | skein_t1_type(SKEIN_BLOCK_TYPE_MESSAGE);
    std::uint64_t previous = 0;
    for (std::size_t b = 0; b < c.positions.size(); ++b) {
      std::uint8_t block[64] = {};
      // For the empty message there is nothing to copy, and the vector's data pointer may be null,
      // so memcpy is skipped.
      if (c.positions[b] > previous) std::memcpy(block, message.data() + previous, c.positions[b] - previous);
      // The final flag has to be in place before the last block is processed, since it is part of
      // that block's tweak.
      if (b + 1 == c.positions.size()) state.t1 |= SKEIN_T1_FLAG_FINAL;
      skein512_ubi_blocks(&state, block, 1, c.positions[b] - previous);
      EXPECT_EQ(state.t0, c.positions[b]);
      // The block function clears the first-block flag itself, so the loop sets it only once,
      // before the first block.
      EXPECT_EQ(state.t1 & SKEIN_T1_FLAG_FIRST, 0u);
      previous = c.positions[b];
    }
    const std::uint8_t output_block[64] = {};
    // The output block starts a new UBI sequence: position and flags are set afresh, while the
    // chaining value from the message carries over. Its input is an 8-byte zero counter, hence the
    // byte count 8.
    state.t0 = 0;
    state.t1 = SKEIN_T1_FLAG_FIRST | SKEIN_T1_FLAG_FINAL | skein_t1_type(SKEIN_BLOCK_TYPE_OUTPUT);
    skein512_ubi_blocks(&state, output_block, 1, 8);
    std::uint8_t digest[32];
    final_hash_skein(message.data(), message.size(), digest);
    EXPECT_EQ(hex(digest, 32), hex(state.chaining, 32));
  }
}


// JH's padding spelled out: whole blocks as they come; a tail is completed
// by a 1 bit and zeros and followed by a block holding only the length; a
// message of whole blocks gets one block of 0x80, zeros and the length.
TEST(Jh256, PaddingBlocks) {
  std::mt19937_64 rng = test_support::seeded_rng("Jh256.PaddingBlocks");
  for (std::size_t length : {0, 1, 55, 63, 64, 65, 128, 200}) {
    SCOPED_TRACE(length);
    bytes message(length);
    for (auto& b : message) b = static_cast<std::uint8_t>(rng());
    std::vector<bytes> blocks;
    for (std::size_t at = 0; at + 64 <= length; at += 64) blocks.emplace_back(message.begin() + at, message.begin() + at + 64);
    bytes last(64, 0);
    // 65 bytes give one whole block, a tail block of one message byte and padding, and a block
    // with only the length: 65 / 64 + 2 = 3. For 64 bytes, or none, the 0x80 opens the length
    // block instead.
    if (length % 64) {
      bytes tail(message.end() - static_cast<std::ptrdiff_t>(length % 64), message.end());
      tail.push_back(0x80);
      tail.resize(64, 0);
      blocks.push_back(tail);
    } else {
      last[0] = 0x80;
    }
    // Stores the length in bits big-endian in the last eight bytes: i = 0 puts the lowest byte at
    // index 63.
    for (int i = 0; i < 8; ++i) last[63 - i] = static_cast<std::uint8_t>((8 * length) >> (8 * i));
    blocks.push_back(last);
    EXPECT_EQ(blocks.size(), length / 64 + (length % 64 ? 2 : 1));

    jh_state state{};
    std::memcpy(state.x, jh_tables::H0_256.bytes, 128);
    for (const bytes& block : blocks) {
      // jh_compress takes its block from the state's own buffer, so each block must be copied
      // there before the call.
      std::memcpy(state.buffer, block.data(), 64);
      jh_compress(&state);
    }
    std::uint8_t digest[32];
    final_hash_jh(message.data(), message.size(), digest);
    // The digest is the last 32 bytes of the 128-byte state, hence the offset 96.
    EXPECT_EQ(hex(digest, 32), hex(reinterpret_cast<const std::uint8_t*>(state.x) + 96, 32));
  }
}


// JH and Skein take the digest size as an argument: every size the slow hash
// does not use matches the model, and a size they do not have writes nothing.
TEST(FinalHashes, OtherDigestSizesMatchTheModelAndBadSizesAreRefused) {
  using sized_digest = int (*)(int bits, const std::uint8_t* in, std::uint64_t message_bits, std::uint8_t* out);
  struct sized_case {
    const char* model;  // the model's name without the size
    sized_digest digest;
    std::vector<int> sizes;
    std::vector<int> refused;
  };
  const sized_case cases[] = {
      {"skein512_",
       [](int bits, const std::uint8_t* in, std::uint64_t n, std::uint8_t* out) {
         // The wrapper gives skein_digest the common signature of the table, converting the size
         // from int.
         return skein_digest(static_cast<std::size_t>(bits), in, n, out);
       },
       {160, 224, 384, 512},
       {0, 1024}},
      {"jh", jh_digest, {224, 384, 512}, {300, 0}},
  };
  const std::uint64_t seed = test_support::test_seed();
  for (const sized_case& c : cases) {
    for (int bits : c.sizes) {
      SCOPED_TRACE(std::string(c.model) + std::to_string(bits));
      const auto lines = test_support::run_python_script(
          "final_hash_models.py",
          test_support::words("digests " + std::string(c.model) + std::to_string(bits) + " " + std::to_string(seed) + " 0 3 64 65 200"));
      ASSERT_EQ(lines.size(), 5u);
      for (const std::string& line : lines) {
        std::istringstream in(line);
        std::size_t length;
        std::string message, digest;
        in >> length >> message >> digest;
        const bytes m = from_hex(message);
        // 64 bytes hold the largest size in the lists, 512 bits.
        std::uint8_t out[64];
        ASSERT_EQ(c.digest(bits, m.data(), 8 * m.size(), out), 0);
        EXPECT_EQ(hex(out, static_cast<std::size_t>(bits) / 8), digest) << "length " << length;
      }
    }
    for (int bits : c.refused) {
      // A refusal must return 2 and leave the marker 0xAA in the first byte. The buffer is 128
      // bytes, as long as a 1024-bit digest, and doubles as the input, of which zero bits are to
      // be read.
      std::uint8_t out[128];
      std::memset(out, 0xAA, sizeof(out));
      EXPECT_EQ(c.digest(bits, out, 0, out), 2) << c.model << bits;
      EXPECT_EQ(out[0], 0xAA) << "nothing written";
    }
  }
}

// Messages that end inside a byte (no caller uses them, but the digest
// functions take bit lengths): the high bits of the last byte count, the
// rest is ignored, and each algorithm's own padding rule applies.
TEST(FinalHashes, BitLengthMessagesMatchTheModels) {
  using bit_digest = std::string (*)(const bytes&, std::uint64_t);
  struct bit_case {
    const char* name;
    bit_digest digest;
  };
  // The wrappers bring the three digest functions to one form that returns hex; the two that
  // report a status are also checked for 0.
  const bit_case cases[] = {
      {"groestl256",
       [](const bytes& m, std::uint64_t bits) {
         std::uint8_t out[32];
         groestl256_digest(m.data(), bits, out);
         return hex(out, 32);
       }},
      {"jh256",
       [](const bytes& m, std::uint64_t bits) {
         std::uint8_t out[32];
         EXPECT_EQ(jh_digest(256, m.data(), bits, out), 0);
         return hex(out, 32);
       }},
      {"skein512_256", [](const bytes& m, std::uint64_t bits) {
         std::uint8_t out[32];
         EXPECT_EQ(skein_digest(256, m.data(), bits, out), 0);
         return hex(out, 32);
       }}};
  const std::uint64_t seed = test_support::test_seed();
  for (const bit_case& c : cases) {
    SCOPED_TRACE(c.name);
    // These lengths are in bits and lie around byte and block boundaries: 9 bits take two bytes,
    // of which only the top bit of the second counts, and 511, 512 and 513 straddle the end of a
    // block.
    const auto lines = test_support::run_python_script(
        "final_hash_models.py",
        test_support::words(std::string("bits ") + c.name + " " + std::to_string(seed) + " 1 7 8 9 255 447 449 511 512 513 1599 1601"));
    ASSERT_EQ(lines.size(), 12u);
    for (const std::string& line : lines) {
      std::istringstream in(line);
      std::uint64_t bits;
      std::string message, digest;
      in >> bits >> message >> digest;
      EXPECT_EQ(c.digest(from_hex(message), bits), digest) << bits << " bits";
    }
  }
}

}  // namespace
