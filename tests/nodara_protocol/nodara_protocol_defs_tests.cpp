// The relay notifications on the wire: exact bytes of messages written by
// hand from the key maps, optional keys and their defaults, the two forms of
// a block's transactions, and what a peer's odd values do to a load.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "byte_stream.h"
#include "hex.h"
#include "nodara_protocol/defs/nodara_protocol_defs.h"
#include "storages/portable_storage.h"
#include "support/log_capture.h"

namespace {

using lattis::serialization::portable_storage;

// Sets each byte of the hash to one value, so a fixture's hash is easy to spot in hex:
// hash_of(0xaa) prints as 64 letters a. Distinct fills give distinct hashes, which the comparisons
// below rely on.
crypto::hash hash_of(unsigned char fill) {
  crypto::hash h;
  std::fill(std::begin(h.data), std::end(h.data), fill);
  return h;
}

template <typename Message>
std::string stored_hex(const Message& message) {
  // Goes through the same store and store_to_binary pair as round_trip but stops at the bytes, so
  // a test can pin the layout itself. A round trip alone would still pass if store and load
  // changed together.
  portable_storage storage;
  message.store(storage);
  lattis::byte_stream stream;
  EXPECT_TRUE(storage.store_to_binary(stream));
  return lattis::hex::encode_string(stream.data(), stream.size());
}

// The lower-case hex of a fixture written with blanks between its fields.
std::string spaced(const std::string& text) {
  // Decoding and encoding again gives the fixture the same spelling that stored_hex produces, so
  // the two strings compare directly.
  const std::vector<std::uint8_t> bytes = lattis::hex::decode_to_vector(text);
  return lattis::hex::encode_string(bytes.data(), bytes.size());
}

// Stores, writes, reads and loads back.
template <typename Message>
Message round_trip(const Message& message) {
  portable_storage storage;
  message.store(storage);
  lattis::byte_stream stream;
  EXPECT_TRUE(storage.store_to_binary(stream));
  // Reading into a second storage means that only what reached the bytes can come back; a key lost
  // on the way is not covered up by the storage that was written.
  portable_storage read;
  EXPECT_TRUE(read.load_from_binary({stream.data(), stream.size()}));
  Message loaded{};
  // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and so cannot
  // stand in a function that returns one. After a failure the caller still gets a message, perhaps
  // only partly loaded.
  EXPECT_TRUE(loaded.load(read));
  return loaded;
}

// Peers choose the message type by these numbers, so changing one breaks the exchange with nodes
// that keep the old one. The sequence skips 2005, which must stay unassigned: the handler's map
// test expects it to be an unknown command.
TEST(RelayMessages, CommandNumbers) {
  EXPECT_EQ(nodara::NOTIFY_NEW_BLOCK::ID, 2001);
  EXPECT_EQ(nodara::NOTIFY_NEW_TRANSACTIONS::ID, 2002);
  EXPECT_EQ(nodara::NOTIFY_REQUEST_GET_OBJECTS::ID, 2003);
  EXPECT_EQ(nodara::NOTIFY_RESPONSE_GET_OBJECTS::ID, 2004);
  EXPECT_EQ(nodara::NOTIFY_REQUEST_CHAIN::ID, 2006);
  EXPECT_EQ(nodara::NOTIFY_RESPONSE_CHAIN_ENTRY::ID, 2007);
  EXPECT_EQ(nodara::NOTIFY_NEW_WISPEN_BLOCK::ID, 2008);
  EXPECT_EQ(nodara::NOTIFY_REQUEST_WISPEN_MISSING_TX::ID, 2009);
  EXPECT_EQ(nodara::NOTIFY_GET_TXPOOL_COMPLEMENT::ID, 2010);
}

TEST(RelayMessages, BytesOnTheWire) {
  // These bytes open each expected message below. The byte after them is the number of root
  // entries shifted left by two, the low two bits telling how wide the number is: 08 is two
  // entries in one byte.
  const std::string header = "01 11 01 01 01 01 02 01 01";
  const std::string hash_a(64, 'a');
  const std::string hash_b(64, 'b');

  nodara::NOTIFY_REQUEST_CHAIN::request_t chain;
  chain.block_ids = {hash_of(0xaa), hash_of(0xbb)};
  chain.prune = true;
  // Each key is a length byte, the name, a type byte and the value. The two hashes are packed into
  // one string of 64 bytes: 64 shifted left by two is 256, plus 1 to mark a two-byte length gives
  // 257, written low byte first as 0101.
  EXPECT_EQ(stored_hex(chain), spaced(header + " 08" + " 09 626c6f636b5f696473 0a 0101" + hash_a + hash_b +
                                      " 05 7072756e65 0b 01"));

  nodara::NOTIFY_NEW_BLOCK::request_t block;
  block.b.pruned = true;
  block.b.block = "B";
  block.b.block_weight = 3;
  block.b.txs.emplace_back("T", hash_of(0xaa));
  block.current_blockchain_height = 5;
  // Keys stand in ascending order of name, not in the order the fields were set. In 8c the high
  // bit marks an array of type 0c, the object type; the 04 after it is one element. The 32-byte
  // hash needs only a one-byte length, 32 shifted left by two, or 80.
  EXPECT_EQ(stored_hex(block),
            spaced(header + " 08" +
                   " 01 62 0c 10"                                  // "b": an object of four entries
                   " 05 626c6f636b 0a 04 42"                       // "block": "B"
                   " 0c 626c6f636b5f776569676874 05 0300000000000000"  // "block_weight": 3
                   " 06 7072756e6564 0b 01"                        // "pruned": true
                   " 03 747873 8c 04"                              // "txs": one section
                   " 08 04 626c6f62 0a 04 54"                      // "blob": "T"
                   " 0d 7072756e61626c655f68617368 0a 80" + hash_a +  // "prunable_hash": 32 bytes
                   " 19 63757272656e745f626c6f636b636861696e5f686569676874 05 0500000000000000"));

  // Not pruned: the blobs alone, as strings; default weight and flag left out.
  nodara::NOTIFY_NEW_WISPEN_BLOCK::request_t full;
  full.b.block = "B";
  // The hash given here must not appear in the bytes: the form that is not pruned has no place for
  // it, so type 8a, an array of strings, carries just the blob. The height is written although it
  // is 0.
  full.b.txs.emplace_back("T", hash_of(0xaa));
  EXPECT_EQ(stored_hex(full), spaced(header + " 08 01 62 0c 08 05 626c6f636b 0a 04 42 03 747873 8a 04 04 54"
                                              " 19 63757272656e745f626c6f636b636861696e5f686569676874 05 0000000000000000"));
}

TEST(RelayMessages, OptionalKeys) {
  nodara::NOTIFY_NEW_TRANSACTIONS::request_t fluff;
  // True is the default for this flag, so store leaves the key out and load has to supply true
  // when it is missing. The stem message below takes the other path: its false differs from the
  // default and must be written.
  fluff.dandelionpp_fluff = true;
  portable_storage storage;
  fluff.store(storage);
  EXPECT_EQ(storage.root().m_entries_by_name.count("dandelionpp_fluff"), 0u);
  nodara::NOTIFY_NEW_TRANSACTIONS::request_t loaded{};
  ASSERT_TRUE(loaded.load(storage));
  EXPECT_TRUE(loaded.dandelionpp_fluff);

  nodara::NOTIFY_NEW_TRANSACTIONS::request_t stem;
  stem.txs = {"t1", ""};
  // Zero bytes check that the string travels by its length and is not cut at the first one; the
  // empty transaction in the list must likewise keep its place.
  stem._ = std::string(7, '\0');
  EXPECT_FALSE(round_trip(stem).dandelionpp_fluff);
  EXPECT_EQ(round_trip(stem).txs, stem.txs);
  EXPECT_EQ(round_trip(stem)._, stem._);

  portable_storage empty;
  nodara::NOTIFY_REQUEST_GET_OBJECTS::request_t objects{};
  // The field starts out different from its default, so the check fails if load merely leaves an
  // absent key's field alone. The chain and entry cases below work the same way.
  objects.prune = true;
  ASSERT_TRUE(objects.load(empty));
  EXPECT_FALSE(objects.prune);
  nodara::NOTIFY_REQUEST_CHAIN::request_t chain{};
  chain.prune = true;
  ASSERT_TRUE(chain.load(empty));
  EXPECT_FALSE(chain.prune);
  nodara::NOTIFY_RESPONSE_CHAIN_ENTRY::request_t entry{};
  entry.cumulative_difficulty_top64 = 9;
  ASSERT_TRUE(entry.load(empty));
  EXPECT_EQ(entry.cumulative_difficulty_top64, 0u);
  // Written even when 0, unlike the optional keys.
  portable_storage written;
  nodara::NOTIFY_RESPONSE_CHAIN_ENTRY::request_t{}.store(written);
  EXPECT_EQ(written.root().m_entries_by_name.count("cumulative_difficulty_top64"), 1u);

  nodara::NOTIFY_GET_TXPOOL_COMPLEMENT::request_t complement{};
  portable_storage nothing;
  complement.store(nothing);
  EXPECT_TRUE(nothing.root().m_entries_by_name.empty());
  // An empty list writes no key, so the storage is still empty here. Filling the list first shows
  // that a load with the key missing clears old contents.
  complement.hashes = {hash_of(1)};
  ASSERT_TRUE(complement.load(nothing));
  EXPECT_TRUE(complement.hashes.empty());
}

TEST(RelayMessages, BlockEntries) {
  nodara::block_complete_entry full;
  full.block = "block";
  full.txs.emplace_back("one", hash_of(1));
  full.txs.emplace_back("two", hash_of(2));
  portable_storage storage;
  full.store(storage);
  const auto& entries = storage.root().m_entries_by_name;
  EXPECT_EQ(entries.size(), 2u);  // "block" and "txs": no weight, no flag
  const nodara::block_complete_entry full_back = round_trip(full);
  ASSERT_EQ(full_back.txs.size(), 2u);
  EXPECT_EQ(full_back.txs[1].blob, "two");
  // The second hash went in as hash_of(2) but comes back null, since an entry that is not pruned
  // stores only the blobs.
  EXPECT_EQ(full_back.txs[1].prunable_hash, crypto::null_hash);

  nodara::block_complete_entry pruned = full;
  pruned.pruned = true;
  pruned.block_weight = 77;
  const nodara::block_complete_entry pruned_back = round_trip(pruned);
  EXPECT_TRUE(pruned_back.pruned);
  EXPECT_EQ(pruned_back.block_weight, 77u);
  ASSERT_EQ(pruned_back.txs.size(), 2u);
  EXPECT_EQ(pruned_back.txs[0].blob, "one");
  EXPECT_EQ(pruned_back.txs[1].prunable_hash, hash_of(2));

  nodara::block_complete_entry bare;
  bare.block = "b";
  portable_storage bare_storage;
  bare.store(bare_storage);
  // An empty transaction list leaves out its key altogether, so "block" is the one entry.
  EXPECT_EQ(bare_storage.root().m_entries_by_name.size(), 1u);

  // The flag decides the form: sections where strings belong fail the load,
  // strings where sections belong leave the list empty.
  nodara::NOTIFY_NEW_BLOCK::request_t message{};
  portable_storage wrapper;
  pruned.store(wrapper, wrapper.open_section("b", nullptr, true));
  // The entry was stored in the pruned form, with its transactions as sections; overwriting only
  // the flag makes load ask for strings and meet sections. The exception is caught inside load,
  // which logs it and returns false.
  wrapper.set_value("pruned", false, wrapper.open_section("b", nullptr));
  {
    test_support::log_capture log;
    EXPECT_FALSE(message.load(wrapper));
    EXPECT_TRUE(log.contains("Exception on unserializing: WRONG DATA CONVERSION: from type="));
  }
  portable_storage strings;
  full.store(strings);
  // The opposite mismatch: strings are stored, the flag now asks for sections, none are found, and
  // the load still succeeds.
  strings.set_value("pruned", true, nullptr);
  nodara::block_complete_entry strange{};
  ASSERT_TRUE(strange.load(strings));
  EXPECT_TRUE(strange.txs.empty());
}

TEST(RelayMessages, PeerValues) {
  struct Case {
    const char* name;
    std::function<void(portable_storage&)> fill;
    bool loads;
    const char* line;
  };
  // Each case sets one key and leaves the others absent. A value of the wrong type fails the load,
  // while a blob of the wrong size is logged and leaves its field empty: 31 bytes are not 32, and
  // 9 leaves a remainder of 1 when divided by 8. N6crypto4hashE and m are the compiler's own type
  // names, m being unsigned long, so these texts depend on the platform's ABI.
  const Case cases[] = {
      {"height as decimal text",
       [](portable_storage& s) { s.set_value("current_blockchain_height", std::string("123"), nullptr); }, true, ""},
      {"negative height",
       [](portable_storage& s) { s.set_value("current_blockchain_height", std::int64_t{-1}, nullptr); }, false,
       "Exception on unserializing: unexpected int value with signed storage value less than 0"},
      {"height as other text",
       [](portable_storage& s) { s.set_value("current_blockchain_height", std::string("12a"), nullptr); }, false,
       "Exception on unserializing: WRONG DATA CONVERSION"},
      {"31-byte block hash",
       [](portable_storage& s) { s.set_value("block_hash", std::string(31, 'h'), nullptr); }, true,
       "unserialize_t_val_as_blob: size of N6crypto4hashE = 32, but stored blod size = 31, value name = block_hash"},
      {"indices not a multiple of 8",
       [](portable_storage& s) { s.set_value("missing_tx_indices", std::string(9, 'i'), nullptr); }, true,
       "size in blob 9 not have not zero modulo for sizeof(value_type) = 8, type m"},
      {"block hash as a number",
       [](portable_storage& s) { s.set_value("block_hash", std::uint64_t{1}, nullptr); }, false,
       "Exception on unserializing: WRONG DATA CONVERSION: from type=m"},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case, so a line logged by an earlier one cannot satisfy the check.
    test_support::log_capture log;
    portable_storage storage;
    c.fill(storage);
    nodara::NOTIFY_REQUEST_WISPEN_MISSING_TX::request_t message{};
    EXPECT_EQ(message.load(storage), c.loads) << c.name;
    EXPECT_TRUE(log.contains(c.line)) << c.name << "\n" << log.text();
    // The fields are checked only after a successful load; nothing is promised about a message
    // whose load returned false.
    if (c.loads) {
      EXPECT_EQ(message.block_hash, crypto::null_hash) << c.name;
      EXPECT_TRUE(message.missing_tx_indices.empty()) << c.name;
    }
  }
  portable_storage text_height;
  // This is the largest 64-bit value, so the decimal text must be parsed as unsigned over the full
  // range. It is also what -1 would become if it wrapped, which the negative height case above
  // shows being refused instead.
  text_height.set_value("current_blockchain_height", std::string("18446744073709551615"), nullptr);
  nodara::NOTIFY_NEW_BLOCK::request_t block{};
  ASSERT_TRUE(block.load(text_height));
  EXPECT_EQ(block.current_blockchain_height, 18446744073709551615u);
}

TEST(RelayMessages, EveryMessageSurvivesTheWire) {
  nodara::NOTIFY_RESPONSE_GET_OBJECTS::request_t objects;
  // The first block stays at its defaults and must still come back as an element, or the count
  // would fall to 2 and the later blocks would shift.
  objects.blocks.resize(3);
  objects.blocks[1].pruned = true;
  objects.blocks[1].txs.emplace_back("x", hash_of(9));
  objects.blocks[2].block = "third";
  objects.missed_ids = {hash_of(4), hash_of(5)};
  // 2147483648 is one more than a signed 32-bit integer can hold, so narrowing on the way would
  // show.
  objects.current_blockchain_height = 1u << 31;
  const auto objects_back = round_trip(objects);
  ASSERT_EQ(objects_back.blocks.size(), 3u);
  EXPECT_EQ(objects_back.blocks[1].txs[0].prunable_hash, hash_of(9));
  EXPECT_EQ(objects_back.blocks[2].block, "third");
  EXPECT_EQ(objects_back.missed_ids, objects.missed_ids);
  EXPECT_EQ(objects_back.current_blockchain_height, objects.current_blockchain_height);

  nodara::NOTIFY_RESPONSE_CHAIN_ENTRY::request_t entry;
  entry.start_height = 1;
  entry.total_height = 2;
  entry.cumulative_difficulty = 3;
  entry.cumulative_difficulty_top64 = 4;
  entry.m_block_ids = {hash_of(6)};
  entry.m_block_weights = {7, 18446744073709551615u};
  // The length is passed explicitly because the text begins with a zero byte; built from the
  // literal alone, the string would be empty.
  entry.first_block = std::string("\0f", 2);
  const auto entry_back = round_trip(entry);
  EXPECT_EQ(entry_back.cumulative_difficulty_top64, 4u);
  EXPECT_EQ(entry_back.m_block_ids, entry.m_block_ids);
  EXPECT_EQ(entry_back.m_block_weights, entry.m_block_weights);
  EXPECT_EQ(entry_back.first_block, entry.first_block);

  nodara::NOTIFY_REQUEST_WISPEN_MISSING_TX::request_t missing;
  missing.block_hash = hash_of(8);
  missing.current_blockchain_height = 10;
  // Index 0 is a real position and must survive beside 5. The list travels as one blob of 8-byte
  // values, 16 bytes here, which is why a peer's 9-byte blob is turned down above.
  missing.missing_tx_indices = {0, 5};
  const auto missing_back = round_trip(missing);
  EXPECT_EQ(missing_back.block_hash, missing.block_hash);
  EXPECT_EQ(missing_back.missing_tx_indices, missing.missing_tx_indices);

  nodara::NOTIFY_REQUEST_GET_OBJECTS::request_t get;
  get.blocks = {hash_of(1), hash_of(2), hash_of(3)};
  get.prune = true;
  EXPECT_EQ(round_trip(get).blocks, get.blocks);
  EXPECT_TRUE(round_trip(get).prune);
}

}  // namespace
