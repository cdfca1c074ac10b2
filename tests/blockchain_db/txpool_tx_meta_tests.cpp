/*
 * Checks the pool's metadata record on its own, without opening a store: where its fields lie in
 * memory, and how its relay method is encoded, decoded, upgraded and matched to categories. Two
 * helpers cross between the record and its raw bytes, so a test can set a field and inspect the
 * byte, or plant a byte and read the method back. Each test starts from zeroed records, which lets
 * whole bytes be compared exactly.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "blockchain_db/txpool_tx_meta.h"

namespace {

using nodara::relay_category;
using nodara::relay_method;
using nodara::txpool_tx_meta_t;

constexpr std::size_t MARKER_BYTE = 115;

// Copies the record out rather than casting its pointer; the offset is not checked and must be
// below sizeof(meta).
std::uint8_t byte_at(const txpool_tx_meta_t& meta, std::size_t offset) {
  std::uint8_t bytes[sizeof(meta)];
  std::memcpy(bytes, &meta, sizeof(meta));
  return bytes[offset];
}

// The reverse of byte_at: builds a record that is zero except for one byte, including marker
// combinations the setter would not leave behind.
txpool_tx_meta_t from_bytes(std::size_t offset, std::uint8_t value) {
  std::uint8_t bytes[sizeof(txpool_tx_meta_t)] = {};
  bytes[offset] = value;
  txpool_tx_meta_t meta;
  std::memcpy(&meta, bytes, sizeof(meta));
  return meta;
}

// The record is stored byte for byte: each flag must land on its own bit of
// byte 115 and each marker byte at its offset, as stores written earlier hold.
TEST(TxpoolTxMeta, FlagsSitAtTheirStoredBits) {
  // The last two cases locate multi-byte fields by their lowest byte: 0x0102030405060708 shows
  // 0x08 at offset 104 only on a little-endian machine.
  struct case_t {
    void (*set)(txpool_tx_meta_t&);
    std::size_t offset;
    std::uint8_t value;
  } cases[] = {
      {[](txpool_tx_meta_t& m) { m.double_spend_seen = 1; }, MARKER_BYTE, 0x01},
      {[](txpool_tx_meta_t& m) { m.pruned = 1; }, MARKER_BYTE, 0x02},
      {[](txpool_tx_meta_t& m) { m.is_local = 1; }, MARKER_BYTE, 0x04},
      {[](txpool_tx_meta_t& m) { m.is_stem = 1; }, MARKER_BYTE, 0x08},
      {[](txpool_tx_meta_t& m) { m.is_forward = 1; }, MARKER_BYTE, 0x10},
      {[](txpool_tx_meta_t& m) { m.kept_by_block = 1; }, 112, 0x01},
      {[](txpool_tx_meta_t& m) { m.relayed = 1; }, 113, 0x01},
      {[](txpool_tx_meta_t& m) { m.do_not_relay = 1; }, 114, 0x01},
      {[](txpool_tx_meta_t& m) { m.last_relayed_time = 0x0102030405060708; }, 104, 0x08},
      {[](txpool_tx_meta_t& m) { m.weight = 0xab; }, 64, 0xab},
  };
  for (const case_t& c : cases) {
    txpool_tx_meta_t meta;
    std::memset(&meta, 0, sizeof(meta));
    c.set(meta);
    EXPECT_EQ(byte_at(meta, c.offset), c.value) << "offset " << c.offset;
  }
}

TEST(TxpoolTxMeta, RelayMethodRoundTripsThroughItsMarker) {
  const relay_method methods[] = {relay_method::none, relay_method::local, relay_method::forward,
                                  relay_method::stem, relay_method::fluff, relay_method::block};
  for (relay_method method : methods) {
    txpool_tx_meta_t meta;
    std::memset(&meta, 0, sizeof(meta));
    // If this bit survived, setting local would give 0x08 | 0x04 = 0x0c, which reads back as
    // fluff.
    meta.is_stem = 1;  // a marker left from before must go
    // These three fields make up the mask 0xe3: 0x01, 0x02, and 7 in the top three bits, 0xe0. The
    // remaining bits, 0x1c, are the local, stem and forward markers.
    meta.double_spend_seen = 1;
    meta.pruned = 1;
    meta.bf_padding = 7;
    meta.set_relay_method(method);
    EXPECT_EQ(meta.get_relay_method(), method) << static_cast<int>(method);
    // The other bits of the flag byte keep their values.
    EXPECT_EQ(byte_at(meta, MARKER_BYTE) & 0xe3, 0xe3) << static_cast<int>(method);
  }
}

// Stored records are read as they are: several markers, or none, read as fluff.
TEST(TxpoolTxMeta, RecordsWithoutOneMarkerReadAsFluff) {
  struct case_t {
    std::size_t offset;
    std::uint8_t value;
    relay_method expected;
  } cases[] = {
      {MARKER_BYTE, 0x00, relay_method::fluff},   {MARKER_BYTE, 0x04, relay_method::local},
      {MARKER_BYTE, 0x10, relay_method::forward}, {MARKER_BYTE, 0x08, relay_method::stem},
      {MARKER_BYTE, 0x0c, relay_method::fluff},   {MARKER_BYTE, 0xe3, relay_method::fluff},
      {112, 0x01, relay_method::block},           {114, 0x01, relay_method::none},
  };
  for (const case_t& c : cases)
    EXPECT_EQ(from_bytes(c.offset, c.value).get_relay_method(), c.expected) << int(c.offset) << " " << int(c.value);
  // The markers at 112 and 114 each name a method alone, block and none; set together, neither
  // wins and the result is fluff.
  txpool_tx_meta_t both = from_bytes(112, 1);
  both.do_not_relay = 1;
  EXPECT_EQ(both.get_relay_method(), relay_method::fluff);
}

TEST(TxpoolTxMeta, UpgradeOnlyMovesForward) {
  txpool_tx_meta_t meta;
  std::memset(&meta, 0, sizeof(meta));
  meta.set_relay_method(relay_method::local);
  EXPECT_TRUE(meta.upgrade_relay_method(relay_method::stem));
  EXPECT_EQ(meta.get_relay_method(), relay_method::stem);
  // Exactly 0x08 shows that the upgrade also cleared the local bit; otherwise the byte would be
  // 0x0c.
  EXPECT_EQ(byte_at(meta, MARKER_BYTE), 0x08);
  EXPECT_FALSE(meta.upgrade_relay_method(relay_method::local));
  // Upgrading to the current method counts as no upgrade: it returns false and changes nothing.
  EXPECT_FALSE(meta.upgrade_relay_method(relay_method::stem));
  EXPECT_EQ(meta.get_relay_method(), relay_method::stem);
}

TEST(TxpoolTxMeta, CategoryTable) {
  // Rows: none, local, forward, stem, fluff, block; columns: broadcasted,
  // relayable, legacy, all, and a value outside the enumeration.
  const bool expected[6][5] = {
      {false, false, true, true, false}, {false, true, false, true, false}, {false, true, false, true, false},
      {false, true, false, true, false}, {true, true, true, true, false},   {true, true, true, true, false},
  };
  // The casts tie rows and columns to the numeric values of both enumerations, so reordering
  // either one breaks this table. Column 4 is the value outside the enumeration and must match no
  // method.
  for (int m = 0; m < 6; ++m)
    for (int c = 0; c < 5; ++c)
      EXPECT_EQ(nodara::relay_category_matches(static_cast<relay_method>(m), static_cast<relay_category>(c)),
                expected[m][c])
          << "method " << m << " category " << c;
}

}  // namespace
