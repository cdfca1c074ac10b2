/*
 * Checks the binary layout of transactions and blocks in both directions: what the writer
 * produces, what the reader accepts, and what each refuses. Two hand-built transactions are paired
 * with byte strings spelled out from the layout. These fix the exact encoding and also supply the
 * valid blobs that the reader tests corrupt at computed offsets, so a change to a fixture shifts
 * those offsets too. The other tests use seeded random samples for round trips, truncation,
 * pruning and concurrent writing, or short handmade heads that probe the count limits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/filled_value.h"
#include "support/hex_text.h"
#include "hex.h"
#include "nodara_basic/json_format.h"
#include "nodara_basic/nodara_binary_format.h"
#include "nodara_basic/sample_transactions.h"
#include "support/seeded_random.h"

namespace {

using nodara::blobdata;
using nodara::transaction;

// Fills a whole 32-byte field, or several in a row, with one repeated value. The fixtures give
// neighbouring fields different values, so swapped or missing fields show up in the hex
// comparison.
std::string run(unsigned char byte, std::size_t n) { return std::string(n, static_cast<char>(byte)); }

using test_support::hex;

using test_support::filled;

// Succeeds only when the blob is used up exactly: the tests below rely on it to refuse both a
// truncated blob and one with a trailing byte. Several tests preset fields of `tx` first, because
// what the reader leaves alone matters as well.
bool read_tx(const std::string& blob, transaction& tx) {
  return nodara::read_binary_from_blob(tx, lattis::strspan(blob));
}

// A version-1 transaction with one input of two ring members, one output and
// two extra bytes, as the layout spells it out.
transaction v1_fixture() {
  transaction tx;
  tx.version = 1;
  nodara::txin_to_key in;
  in.amount = 5;
  // The offset 300 takes two varint bytes: its low seven bits, 0x2c, carry the continuation bit
  // and become ac, and 300 >> 7 gives 02. The offset 1 stays a single byte.
  in.key_offsets = {1, 300};
  in.k_image = filled<crypto::key_image>(0x11);
  tx.vin.push_back(in);
  tx.vout.push_back({7, nodara::txout_to_key{filled<crypto::public_key>(0x22)}});
  tx.extra = {0x01, 0xaa};
  crypto::signature sig;
  sig.c = filled<crypto::ec_scalar>(0x33);
  sig.r = filled<crypto::ec_scalar>(0x44);
  // One inner list per input and one signature per ring member, so two signatures here. No count
  // is stored for either level; the reader has to derive both from the prefix.
  tx.signatures = {{sig, sig}};
  return tx;
}

// Literals holding a zero byte need the explicit length, since conversion from a plain literal
// stops at the first zero. Read in order: version 1, unlock time 0, one input, tag 02, amount 5,
// two offsets, the key image, then one output with amount 7, tag 02 and its key, and last two
// extra bytes. That is 9 + 32 + 3 + 32 + 3 = 79 bytes.
const std::string v1_fixture_prefix = std::string("\x01\x00\x01\x02\x05\x02\x01\xac\x02", 9) + run(0x11, 32) +
                                      std::string("\x01\x07\x02", 3) + run(0x22, 32) + "\x02\x01\xaa";
const std::string v1_fixture_bytes = v1_fixture_prefix + run(0x33, 32) + run(0x44, 32) + run(0x33, 32) + run(0x44, 32);

// Version 2, RingCT type 6, one input with one ring member, one tagged output.
transaction v2_fixture() {
  transaction tx;
  tx.version = 2;
  nodara::txin_to_key in;
  in.key_offsets = {3};
  in.k_image = filled<crypto::key_image>(0x11);
  tx.vin.push_back(in);
  tx.vout.push_back({0, nodara::txout_to_tagged_key{filled<crypto::public_key>(0x22), crypto::view_tag{0x5a}}});
  rct::rctSig& rv = tx.rct_signatures;
  rv.type = rct::RctBulletproofPlus;
  rv.txnFee = 1000;
  rct::ecdhTuple e{};
  // Eight distinct bytes, because this type stores just the first eight of the 32-byte amount.
  // Distinct values also reveal a wrong byte order when the amount is read back as a number.
  for (int i = 0; i < 8; ++i) e.amount.bytes[i] = static_cast<unsigned char>(i + 1);
  rv.ecdhInfo = {e};
  rct::ctkey out{};
  out.dest = filled<rct::key>(0xee);  // not encoded
  out.mask = filled<rct::key>(0x66);
  rv.outPk = {out};
  rct::BulletproofPlus bp;
  bp.A = filled<rct::key>(0xa0), bp.A1 = filled<rct::key>(0xa1), bp.B = filled<rct::key>(0xa2);
  bp.r1 = filled<rct::key>(0xa3), bp.s1 = filled<rct::key>(0xa4), bp.d1 = filled<rct::key>(0xa5);
  // Six rounds are what one output needs: a proof covers 2^rounds bits and an amount has 64, so
  // 2^6 = 64. Each added round doubles the number of amounts covered.
  bp.L = rct::keyV(6, filled<rct::key>(0x70));
  bp.R = rct::keyV(6, filled<rct::key>(0x71));
  bp.V = {filled<rct::key>(0xcc)};  // not encoded
  rv.p.bulletproofs_plus = {bp};
  rct::clsag sig;
  sig.s = {filled<rct::key>(0x80)};
  sig.c1 = filled<rct::key>(0x81);
  sig.I = filled<rct::key>(0xdd);  // not encoded
  sig.D = filled<rct::key>(0x82);
  rv.p.CLSAGs = {sig};
  rv.p.pseudoOuts = {filled<rct::key>(0x90)};
  return tx;
}

const std::string v2_fixture_prefix = std::string("\x02\x00\x01\x02\x00\x01\x03", 7) + run(0x11, 32) +
                                      std::string("\x01\x00\x03", 3) + run(0x22, 32) + std::string("\x5a\x00", 2);
// Type 06, then the fee 1000 as e8 07 (0x68 with the continuation bit, then 1000 >> 7 = 7), the
// eight amount bytes and the commitment mask. Neither list has a count, as the number of outputs
// is known from the prefix.
const std::string v2_fixture_base = std::string("\x06\xe8\x07\x01\x02\x03\x04\x05\x06\x07\x08", 11) + run(0x66, 32);
// Counts appear for the proofs and for the L and R lists only. The ring signature's scalars and
// the pseudo-outputs follow without one, since the ring size and the number of inputs are already
// known from the prefix.
const std::string v2_fixture_prunable = std::string("\x01") + run(0xa0, 32) + run(0xa1, 32) + run(0xa2, 32) +
                                        run(0xa3, 32) + run(0xa4, 32) + run(0xa5, 32) + "\x06" + run(0x70, 32 * 6) +
                                        "\x06" + run(0x71, 32 * 6) + run(0x80, 32) + run(0x81, 32) + run(0x82, 32) +
                                        run(0x90, 32);

TEST(BinaryFormat, VersionOneFixtureByteForByte) {
  const transaction tx = v1_fixture();
  blobdata blob;
  ASSERT_TRUE(nodara::write_binary_to_blob(tx, blob));
  EXPECT_EQ(hex(blob), hex(v1_fixture_bytes));
  EXPECT_EQ(tx.prefix_size.load(), v1_fixture_prefix.size());
  // In version 1 the signatures are the prunable part, so the unprunable size ends where the
  // prefix ends.
  EXPECT_EQ(tx.unprunable_size.load(), v1_fixture_prefix.size());

  transaction back;
  ASSERT_TRUE(read_tx(blob, back));
  EXPECT_EQ(back.signatures, tx.signatures);
  EXPECT_EQ(std::get<nodara::txin_to_key>(back.vin[0]).key_offsets, (std::vector<std::uint64_t>{1, 300}));
  EXPECT_EQ(back.extra, tx.extra);
}

TEST(BinaryFormat, RingCtFixtureByteForByte) {
  const transaction tx = v2_fixture();
  blobdata blob;
  ASSERT_TRUE(nodara::write_binary_to_blob(tx, blob));
  EXPECT_EQ(hex(blob), hex(v2_fixture_prefix + v2_fixture_base + v2_fixture_prunable));
  EXPECT_EQ(tx.prefix_size.load(), v2_fixture_prefix.size());
  EXPECT_EQ(tx.unprunable_size.load(), v2_fixture_prefix.size() + v2_fixture_base.size());

  transaction back;
  // The record is sized and its mask set before reading, so the check below can tell a mask left
  // as it was from one that is cleared. The reader must therefore reuse an existing record rather
  // than replace it with a fresh one.
  back.rct_signatures.ecdhInfo.resize(1);
  back.rct_signatures.ecdhInfo[0].mask = filled<rct::key>(0x5c);  // not encoded: kept
  ASSERT_TRUE(read_tx(blob, back));
  const rct::rctSig& rv = back.rct_signatures;
  EXPECT_EQ(rv.txnFee, 1000u);
  // The stored bytes 01 to 08 are little-endian, which puts 08 at the top of the number. The loop
  // after this checks that the 24 bytes the blob does not carry come back as zero.
  EXPECT_EQ(rct::keyToAmount(rv.ecdhInfo[0].amount), 0x0807060504030201u);
  for (int i = 8; i < 32; ++i) EXPECT_EQ(rv.ecdhInfo[0].amount.bytes[i], 0);
  EXPECT_EQ(rv.ecdhInfo[0].mask, filled<rct::key>(0x5c));
  EXPECT_EQ(rv.outPk[0].mask, filled<rct::key>(0x66));
  EXPECT_TRUE(rv.p.bulletproofs_plus[0].V.empty());
  EXPECT_EQ(rv.p.CLSAGs[0].D, filled<rct::key>(0x82));
  EXPECT_EQ(std::get<nodara::txout_to_tagged_key>(back.vout[0].target).view_tag.data, 0x5a);
}

TEST(BinaryFormat, MinerTransactionAndBlockFixture) {
  nodara::block b;
  b.major_version = 1;
  b.minor_version = 200;
  b.timestamp = 300;
  b.prev_id = filled<crypto::hash>(0x55);
  b.nonce = 0x01020304;
  b.miner_tx.version = 2;
  b.miner_tx.vin.push_back(nodara::txin_gen{202612});
  b.miner_tx.vout.push_back({1, nodara::txout_to_key{filled<crypto::public_key>(0x22)}});
  b.tx_hashes = {filled<crypto::hash>(0x77)};
  // The height 202612 is written as f4 ae 0c: 0x74 + 0x2e * 128 + 0x0c * 16384 = 116 + 5888 +
  // 196608. The tag ff before it marks the miner input.
  const std::string miner = std::string("\x02\x00\x01\xff\xf4\xae\x0c\x01\x01\x02", 10) + run(0x22, 32) +
                            std::string("\x00\x00", 2);  // no extra; RingCT type 0 is the single byte 00
  // The header mixes two encodings: versions and timestamp are varints (200 is c8 01, 300 is ac
  // 02), while the nonce is four fixed little-endian bytes. The miner transaction follows without
  // a length, then come the count of transaction hashes and the hashes.
  const std::string expected = std::string("\x01\xc8\x01\xac\x02", 5) + run(0x55, 32) + "\x04\x03\x02\x01" + miner +
                               "\x01" + run(0x77, 32);
  blobdata blob;
  ASSERT_TRUE(nodara::write_binary_to_blob(b, blob));
  EXPECT_EQ(hex(blob), hex(expected));
  EXPECT_EQ(hex(nodara::make_block_blob(b)), hex(expected));

  nodara::block back;
  // A cached hash from earlier contents must not survive a read, or the block would go on
  // reporting the identity of data it no longer holds.
  back.set_hash(filled<crypto::hash>(1));
  ASSERT_TRUE(nodara::read_binary_from_blob(back, lattis::strspan(blob)));
  EXPECT_FALSE(back.is_hash_valid());
  EXPECT_EQ(back.minor_version, 200);
  EXPECT_EQ(back.nonce, 0x01020304u);
  EXPECT_EQ(std::get<nodara::txin_gen>(back.miner_tx.vin[0]).height, 202612u);
}

// Checks the two places where the RingCT type changes the field widths. RctBulletproof writes its
// proof count as four little-endian bytes and 64 bytes per amount record; the three later types
// use a one-byte count and 8 bytes. For three outputs the base is thus 289 bytes plus the fee
// varint in the first case and 121 plus the fee varint in the others.
TEST(BinaryFormat, ProofCountWidthAndAmountRecordSizeFollowTheType) {
  auto rng = test_support::seeded_rng("BinaryFormat.ProofCountWidthAndAmountRecordSizeFollowTheType");
  struct type_case {
    std::uint8_t type;
    std::string count;    // the proof count right after the base
    std::size_t ecdh;     // bytes per amount record
  };
  const type_case cases[] = {
      {rct::RctBulletproof, std::string("\x01\x00\x00\x00", 4), 64},
      {rct::RctBulletproofCompact, "\x01", 8},
      {rct::RctClsag, "\x01", 8},
      {rct::RctBulletproofPlus, "\x01", 8},
  };
  for (const auto& c : cases) {
    transaction tx = sample::rct_transaction(rng, c.type, 2, 3, 2);
    const std::string blob = sample::to_blob(tx);
    ASSERT_FALSE(blob.empty());
    // Read after to_blob, because writing is what records the sizes. The prunable part starts at
    // this offset, with the proof count as its first field.
    const std::uint32_t base_end = tx.unprunable_size.load();
    EXPECT_EQ(hex(blob.substr(base_end, c.count.size())), hex(c.count)) << int(c.type);
    // base: type, fee varint, 3 amount records, 3 commitments
    const std::size_t fee_bytes = lattis::varint::to_string(tx.rct_signatures.txnFee).size();
    EXPECT_EQ(base_end - tx.prefix_size.load(), 1 + fee_bytes + 3 * c.ecdh + 3 * 32) << int(c.type);
  }
}

TEST(BinaryFormat, EveryKindRoundTripsByteIdentical) {
  auto rng = test_support::seeded_rng("BinaryFormat.EveryKindRoundTripsByteIdentical");
  for (int round = 0; round < 40; ++round) {
    for (const transaction& tx : sample::one_of_each(rng)) {
      const std::string blob = sample::to_blob(tx);
      ASSERT_FALSE(blob.empty()) << "type " << int(tx.rct_signatures.type);
      transaction back;
      ASSERT_TRUE(read_tx(blob, back)) << "type " << int(tx.rct_signatures.type);
      // The reader has to record the same two boundaries as the writer, since code that cuts a
      // blob into its parts relies on them whichever way the object was filled.
      EXPECT_EQ(back.prefix_size.load(), tx.prefix_size.load());
      EXPECT_EQ(back.unprunable_size.load(), tx.unprunable_size.load());
      EXPECT_EQ(hex(sample::to_blob(back)), hex(blob));
    }
    const nodara::block b = sample::random_block(rng, rng() % 4);
    const std::string blob = nodara::make_block_blob(b);
    nodara::block back;
    ASSERT_TRUE(nodara::read_binary_from_blob(back, lattis::strspan(blob)));
    EXPECT_EQ(hex(nodara::make_block_blob(back)), hex(blob));
  }
}

// Writers only read what they write: threads write the same const
// transactions and block, in binary and as text, all at once, and each gets
// what was written before. Under ThreadSanitizer (this suite runs there) a
// store into the shared objects while writing is reported as a race.
TEST(BinaryFormatConcurrency, ThreadsWriteTheSameConstObjectsAtOnce) {
  auto rng = test_support::seeded_rng("BinaryFormatConcurrency.ThreadsWriteTheSameConstObjectsAtOnce");
  const std::vector<transaction> kinds = sample::one_of_each(rng);
  const nodara::block b = sample::random_block(rng, 2);
  std::vector<std::string> blobs, texts;
  for (const transaction& tx : kinds) {
    blobs.push_back(sample::to_blob(tx));
    texts.push_back(nodara::obj_to_json_str(tx));
    // An empty baseline would let a writer that fails the same way in the threads compare equal,
    // so the test stops before starting them.
    ASSERT_FALSE(blobs.back().empty() || texts.back().empty()) << "type " << int(tx.rct_signatures.type);
  }
  const std::string block_blob = nodara::make_block_blob(b), block_text = nodara::obj_to_json_str(b);

  std::atomic<int> differences{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The lambda captures everything by reference, so the threads must be joined before these
    // locals go out of scope. The threads only count mismatches in the atomic, and the one
    // assertion on it runs after the joins.
    threads.emplace_back([&] {
      for (int round = 0; round < 10; ++round) {
        for (std::size_t i = 0; i < kinds.size(); ++i) {
          blobdata blob;
          if (!nodara::write_binary_to_blob(kinds[i], blob) || blob != blobs[i]) ++differences;
          if (nodara::obj_to_json_str(kinds[i]) != texts[i]) ++differences;
          // The pruned view has no baseline text to compare with, so here only an empty result
          // counts as a difference.
          if (nodara::obj_to_json_str(nodara::pruned_transaction{kinds[i]}).empty()) ++differences;
        }
        if (nodara::make_block_blob(b) != block_blob || nodara::obj_to_json_str(b) != block_text) ++differences;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(differences.load(), 0);
}

TEST(BinaryFormat, EveryTruncationIsRefused) {
  auto rng = test_support::seeded_rng("BinaryFormat.EveryTruncationIsRefused");
  for (const transaction& tx : sample::one_of_each(rng)) {
    const std::string blob = sample::to_blob(tx);
    // Starts at 0, so the empty blob is covered, and stops one byte short of the full size. No
    // proper prefix of a valid blob may parse, which means that no trailing field can be optional.
    // The cost grows with the square of the blob size.
    for (std::size_t cut = 0; cut < blob.size(); ++cut) {
      transaction back;
      EXPECT_FALSE(read_tx(blob.substr(0, cut), back)) << "type " << int(tx.rct_signatures.type) << " cut " << cut;
    }
    transaction back;
    EXPECT_FALSE(read_tx(blob + '\0', back)) << "a trailing byte";
  }
}

TEST(BinaryFormat, PrunedTransactionsSkipThePrunablePart) {
  auto rng = test_support::seeded_rng("BinaryFormat.PrunedTransactionsSkipThePrunablePart");
  for (transaction tx : {sample::v1_transaction(rng, 2, 2, 3), sample::rct_transaction(rng, rct::RctClsag, 2, 2, 3)}) {
    const std::string full = sample::to_blob(tx);
    // Taken from the full write, before the pruned flag is set. It marks where the prunable part
    // begins, and the pruned blob must equal the full one cut at exactly that point.
    const std::uint32_t unprunable = tx.unprunable_size.load();
    tx.pruned = true;
    const std::string pruned = sample::to_blob(tx);
    EXPECT_EQ(hex(pruned), hex(full.substr(0, unprunable)));

    transaction back;
    back.pruned = true;  // a full read into a pruned object skips the same parts
    ASSERT_TRUE(read_tx(pruned, back));
    // A successful read clears the flag, so an object reused for another pruned blob needs it set
    // again first.
    EXPECT_FALSE(back.pruned);
  }
}

// Without inputs there is no RingCT part at all, not even a type byte, although the object says
// RctClsag. The reader likewise leaves the RingCT fields untouched, so a reused object keeps its
// earlier fee and type; the presets 77 and RctSimple prove this.
TEST(BinaryFormat, VersionTwoWithoutInputsIsItsPrefixAlone) {
  transaction tx;
  tx.version = 2;
  tx.vout.push_back({1, nodara::txout_to_key{}});
  tx.rct_signatures.type = rct::RctClsag;
  const std::string blob = sample::to_blob(tx);
  EXPECT_EQ(blob.size(), tx.prefix_size.load());
  EXPECT_EQ(tx.unprunable_size.load(), 0u);  // never recorded without a base

  transaction back;
  back.rct_signatures.txnFee = 77;
  back.rct_signatures.type = rct::RctSimple;
  ASSERT_TRUE(read_tx(blob, back));
  EXPECT_EQ(back.rct_signatures.txnFee, 77u);
  EXPECT_EQ(back.rct_signatures.type, rct::RctSimple);
}

// Writer refusals: the in-memory transaction does not fit the layout.
TEST(BinaryFormat, WriterRefusesWhatTheLayoutCannotCarry) {
  auto rng = test_support::seeded_rng("BinaryFormat.WriterRefusesWhatTheLayoutCannotCarry");
  struct writer_case {
    const char* name;
    transaction tx;
  };
  std::vector<writer_case> cases;
  // Takes the transaction by value, so a block can add a case, change its `tx` further and add
  // another without altering the first. Such changes pile up: the pruned case below still has the
  // missing signature list.
  auto add = [&](const char* name, transaction tx) { cases.push_back({name, std::move(tx)}); };
  {
    transaction tx = sample::v1_transaction(rng, 1, 1, 1);
    tx.version = 0;
    add("version 0", tx);
    tx.version = 3;
    add("version 3", tx);
  }
  {
    transaction tx = sample::v1_transaction(rng, 2, 1, 2);
    tx.signatures.pop_back();
    add("signature lists fewer than inputs", tx);
    tx.pruned = true;
    // Pruned output carries no signatures, yet their number is still checked against the inputs.
    add("signature lists fewer than inputs, pruned", tx);
  }
  {
    transaction tx = sample::v1_transaction(rng, 1, 1, 2);
    tx.signatures[0].pop_back();
    add("signatures fewer than ring members", tx);
    tx.signatures.clear();
    add("no signatures for ring members", tx);
  }
  {
    transaction tx = sample::rct_transaction(rng, rct::RctClsag, 1, 1, 1);
    std::get<nodara::txin_to_key>(tx.vin[0]).key_offsets.resize(31251);
    add("31251 key offsets", tx);
  }
  {
    transaction tx = sample::rct_transaction(rng, rct::RctClsag, 1, 1, 1);
    tx.rct_signatures.type = 7;
    add("RingCT type 7", tx);
  }
  {
    transaction tx = sample::rct_transaction(rng, rct::RctSimple, 2, 1, 1);
    // RctSimple keeps its pseudo-outputs in the base, directly in `rct_signatures`.
    // RctBulletproofPlus keeps them in the prunable part `p`, which the last case covers, so each
    // place needs its own length check.
    tx.rct_signatures.pseudoOuts.pop_back();
    add("type 2 pseudo-outputs fewer than inputs", tx);
  }
  {
    transaction tx = sample::rct_transaction(rng, rct::RctClsag, 1, 2, 1);
    tx.rct_signatures.ecdhInfo.pop_back();
    add("amount records fewer than outputs", tx);
  }
  {
    transaction tx = sample::rct_transaction(rng, rct::RctClsag, 1, 2, 1);
    tx.rct_signatures.outPk.pop_back();
    add("commitments fewer than outputs", tx);
  }
  {
    transaction tx = sample::rct_transaction(rng, rct::RctBulletproofPlus, 1, 1, 1);
    tx.rct_signatures.p.bulletproofs_plus.push_back(tx.rct_signatures.p.bulletproofs_plus[0]);
    add("more proofs than outputs", tx);
  }
  {
    transaction tx = sample::rct_transaction(rng, rct::RctClsag, 1, 1, 1);
    // Both lists are cleared so that their lengths still match, and the refusal has to come from
    // the missing rounds rather than from the L and R comparison tested next.
    tx.rct_signatures.p.bulletproofs[0].L.clear();
    tx.rct_signatures.p.bulletproofs[0].R.clear();
    add("proof without rounds", tx);
  }
  {
    transaction tx = sample::rct_transaction(rng, rct::RctClsag, 1, 1, 1);
    tx.rct_signatures.p.bulletproofs[0].R.pop_back();
    add("proof with L and R of different lengths", tx);
  }
  {
    transaction tx = sample::rct_transaction(rng, rct::RctBulletproofPlus, 1, 2, 1);
    // Two outputs need seven rounds, since 2^7 = 2 * 64 bits. Six rounds cover a single amount, so
    // the proof is too small even though L and R agree.
    tx.rct_signatures.p.bulletproofs_plus[0].L.resize(6);
    tx.rct_signatures.p.bulletproofs_plus[0].R.resize(6);
    add("padded amounts below the outputs", tx);
  }
  {
    transaction tx = sample::rct_transaction(rng, rct::RctClsag, 2, 1, 3);
    std::get<nodara::txin_to_key>(tx.vin[1]).key_offsets.push_back(9);
    // The scalar is added along with the ring member so that the second signature still fits its
    // own ring of four. What is wrong is that the first input has three members, and the layout
    // allows just one ring size per transaction.
    tx.rct_signatures.p.CLSAGs[1].s.push_back(rct::key{});
    add("second input with another ring size", tx);
  }
  {
    transaction tx = sample::rct_transaction(rng, rct::RctClsag, 1, 1, 1);
    // The mixin is the first ring's size minus one, so an empty ring wraps round to 2^64 - 1 and
    // must be refused before it serves as a length.
    std::get<nodara::txin_to_key>(tx.vin[0]).key_offsets.clear();
    add("first input without ring members (mixin 2^64 - 1)", tx);
  }
  {
    transaction tx = sample::rct_transaction(rng, rct::RctBulletproof, 2, 1, 2);
    tx.rct_signatures.p.MGs.pop_back();
    add("MLSAGs fewer than inputs", tx);
  }
  {
    transaction tx = sample::rct_transaction(rng, rct::RctFull, 2, 1, 2);
    // RctFull has one MLSAG spanning all inputs, with a row per ring member and a column per input
    // plus one. Two inputs need rows of three; this one is left with two.
    tx.rct_signatures.p.MGs[0].ss[0].pop_back();
    add("full MLSAG row narrower than inputs + 1", tx);
  }
  {
    transaction tx = sample::rct_transaction(rng, rct::RctSimple, 1, 2, 1);
    tx.rct_signatures.p.rangeSigs.pop_back();
    add("range proofs fewer than outputs", tx);
  }
  {
    transaction tx = sample::rct_transaction(rng, rct::RctBulletproofPlus, 2, 1, 1);
    tx.rct_signatures.p.pseudoOuts.pop_back();
    add("prunable pseudo-outputs fewer than inputs", tx);
  }
  for (const auto& c : cases) {
    blobdata blob;
    EXPECT_FALSE(nodara::write_binary_to_blob(c.tx, blob)) << c.name;
  }
  // The writer accepts script inputs, which the reader refuses.
  transaction scripted = sample::v1_transaction(rng, 1, 1, 0);
  scripted.vin[0] = nodara::txin_to_script{};
  // No signature lists at all are accepted here because a script input has no ring members. With
  // ring members present the same empty list is refused, as a case above shows.
  scripted.signatures.clear();
  blobdata blob;
  EXPECT_TRUE(nodara::write_binary_to_blob(scripted, blob));
  transaction back;
  EXPECT_FALSE(read_tx(blob, back));
}

// Reader refusals, each a malformed blob made by editing a valid one.
TEST(BinaryFormat, ReaderRefusesMalformedBlobs) {
  const std::string v1 = v1_fixture_bytes;
  const std::string v2 = v2_fixture_prefix + v2_fixture_base + v2_fixture_prunable;
  const std::size_t v2_prunable_at = v2_fixture_prefix.size() + v2_fixture_base.size();
  // Overwrites bytes in place and keeps the length, so offsets computed from the fixtures stay
  // valid.
  auto with = [](std::string blob, std::size_t at, const std::string& bytes) {
    return blob.replace(at, bytes.size(), bytes);
  };
  const std::string gen_input = std::string("\xff\x05", 2);
  const std::string key_input = std::string("\x02\x00\x01\x03", 4) + run(0x11, 32);
  // Builds a version-1 blob with unlock time 0, the given inputs, no outputs and no extra. The
  // count is written as one raw byte, which equals its varint only below 128.
  auto v1_with_inputs = [&](std::size_t count, const std::string& inputs, const std::string& sigs) {
    return std::string("\x01\x00", 2) + static_cast<char>(count) + inputs + std::string("\x00\x00", 2) + sigs;
  };
  struct refusal_case {
    const char* name;
    std::string blob;
  };
  // Offset 3 is the first input's tag, and 3 + 6 + 32 + 2 = 43 is the output's tag: six bytes of
  // input before the key image, then output count and amount. In the proof, L's count follows the
  // proof count and six 32-byte fields. The five-round case removes the last L key first, so R's
  // count has moved 32 bytes forward when it is edited. The varint ff ff ff ff 10 has bit 32 set,
  // beyond what a 32-bit count can hold.
  const refusal_case cases[] = {
      {"version 0", with(v1, 0, std::string(1, '\0'))},
      {"version 3", with(v1, 0, "\x03")},
      {"input tag 03", with(v1, 3, "\x03")},
      {"input tag fe", with(v1, 3, "\xfe")},
      {"output tag 04", with(v1, 3 + 6 + 32 + 2, "\x04")},
      {"output tag ff", with(v1, 3 + 6 + 32 + 2, "\xff")},
      {"script input", v1_with_inputs(1, std::string("\x00", 1) + run(0, 32) + std::string("\x00\x00", 2), "")},
      {"miner input then key input", v1_with_inputs(2, gen_input + key_input, run(0, 64))},
      {"key input then miner input", v1_with_inputs(2, key_input + gen_input, run(0, 64))},
      {"two miner inputs", v1_with_inputs(2, gen_input + gen_input, "")},
      {"one signature short", v1.substr(0, v1.size() - 64)},
      {"trailing byte", v1 + '\0'},
      {"RingCT type 7", with(v2, v2_fixture_prefix.size(), "\x07")},
      {"RingCT type ff", with(v2, v2_fixture_prefix.size(), "\xff")},
      {"two proofs for one output", with(v2, v2_prunable_at, "\x02")},
      {"proof count as a 5-byte varint32 overflow",
       with(v2, v2_prunable_at, "\xff") .insert(v2_prunable_at + 1, "\xff\xff\xff\x10")},
      {"proof without L rounds", with(v2, v2_prunable_at + 1 + 6 * 32, std::string(1, '\0'))},
      {"proof with more R than L rounds", with(v2, v2_prunable_at + 1 + 6 * 32 + 1 + 6 * 32, "\x07")},
      {"proof with 5 rounds each", std::string(v2).erase(v2_prunable_at + 1 + 6 * 32 + 1 + 5 * 32, 32)
                                       .replace(v2_prunable_at + 1 + 6 * 32, 1, "\x05")
                                       .erase(v2_prunable_at + 1 + 6 * 32 + 1 + 5 * 32 + 1 + 5 * 32, 32)
                                       .replace(v2_prunable_at + 1 + 6 * 32 + 1 + 5 * 32, 1, "\x05")},
  };
  for (const auto& c : cases) {
    transaction tx;
    EXPECT_FALSE(read_tx(c.blob, tx)) << c.name;
  }
  // The unedited version-2 blob must parse; otherwise the refusals above could come from the
  // fixture itself instead of the edits.
  transaction fixture;
  EXPECT_TRUE(read_tx(v2, fixture));
}

// The reader's count limits, seen through how far it reads: a count over the
// limit stops right after it, an allowed one goes on into the elements.
TEST(BinaryFormat, CountLimitsOfTheReader) {
  struct limit_case {
    const char* name;
    std::string head;   // the blob up to and including the count
    bool allowed;
  };
  auto count_of = [](std::uint64_t n) { return lattis::varint::to_string(n); };
  const std::string key_input = std::string("\x02\x00\x01\x03", 4) + run(0x11, 32);
  const std::string prefix_to_vin = std::string("\x02\x00", 2);
  // Inputs and key offsets stop at 31250. Outputs share that limit after a key input, but may
  // reach 3125000, a hundred times as many, in a miner transaction or when there are no inputs.
  const limit_case cases[] = {
      {"31250 inputs", prefix_to_vin + count_of(31250), true},
      {"31251 inputs", prefix_to_vin + count_of(31251), false},
      {"31250 outputs after a key input", prefix_to_vin + "\x01" + key_input + count_of(31250), true},
      {"31251 outputs after a key input", prefix_to_vin + "\x01" + key_input + count_of(31251), false},
      {"3125000 outputs of a miner transaction", prefix_to_vin + "\x01\xff\x05" + count_of(3125000), true},
      {"3125001 outputs of a miner transaction", prefix_to_vin + "\x01\xff\x05" + count_of(3125001), false},
      {"3125000 outputs without inputs", prefix_to_vin + std::string(1, '\0') + count_of(3125000), true},
      {"31250 key offsets", prefix_to_vin + std::string("\x01\x02\x00", 3) + count_of(31250), true},
      {"31251 key offsets", prefix_to_vin + std::string("\x01\x02\x00", 3) + count_of(31251), false},
  };
  for (const auto& c : cases) {
    // Enough bytes behind the count that the bytes-left test never decides.
    const std::string blob = c.head + std::string(3200000, '\x01');
    binary_archive<false> ar(lattis::strspan(blob));
    transaction tx;
    // None of these blobs is a complete transaction, so even the allowed counts fail in the end.
    // That is why the verdict is taken from the read position rather than from the result.
    EXPECT_FALSE(nodara::read_binary(tx, ar) && ar.bytes_left() == 0) << c.name;
    // position() counts what was consumed; a refused count consumed nothing more.
    EXPECT_EQ(ar.position() > static_cast<std::int64_t>(c.head.size()), c.allowed) << c.name;
  }
}

// The sum of all ring sizes must stay strictly below 31250: 15625 + 15624 = 31249 passes and one
// more member fails. This is tighter than the limit on a single list, whose count of 31250 is let
// through when it is read.
TEST(BinaryFormat, RingMembersSummedOverInputsStayBelowTheLimit) {
  // Version 2 with RingCT type 0 carries no signatures, so only the prefix counts.
  auto blob_with_rings = [](std::size_t first, std::size_t second) {
    std::string blob("\x02\x00\x02", 3);
    for (std::size_t ring : {first, second}) {
      blob += std::string("\x02\x00", 2) + lattis::varint::to_string(ring) + std::string(ring, '\x01') + run(0x11, 32);
    }
    return blob + std::string("\x00\x00\x00", 3);  // no outputs, no extra, RingCT type 0
  };
  transaction tx;
  EXPECT_TRUE(read_tx(blob_with_rings(15625, 15624), tx));
  EXPECT_FALSE(read_tx(blob_with_rings(15625, 15625), tx));
}

}  // namespace
