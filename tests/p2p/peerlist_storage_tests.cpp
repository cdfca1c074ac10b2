// The peer-list state file: its bytes for empty and small lists, a fixed file
// written by hand from the layout, round trips, refusals of damaged files,
// the older native form with its backup copy, and zones kept for later.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <boost/archive/binary_oarchive.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include "net/i2p_address.h"
#include "net/tor_address.h"

#include "p2p/peerlist_manager.h"
#include "p2p/peerlist_serialization.h"
#include "p2p/peerlist_storage.h"
#include "p2p_test_addresses.h"
#include "support/hex_text.h"
#include "support/log_capture.h"
#include "support/seeded_random.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

using lattis::net_utils::zone;
using nodetool::anchor_peerlist_entry;
using nodetool::peerlist_entry;
using nodetool::peerlist_storage;
using nodetool::peerlist_types;
using p2p_test::entry;
using p2p_test::ipv4;
using test_support::hex;
using test_support::string_from_hex;

// The portable archive's header: the signature as a string (length 22, then
// its bytes), library version 0, little-endian flag.
const std::string HEADER = "0116" + hex(std::string("serialization::archive")) + "0080";

std::string read_file_or_throw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string file_bytes(const std::string& name) { return read_file_or_throw(test_support::test_data_dir() + "/p2p/" + name); }

std::string stored(const peerlist_types& lists, const peerlist_storage& storage = peerlist_storage()) {
  std::ostringstream out;
  EXPECT_TRUE(storage.store(out, lists));
  return out.str();
}

boost::optional<peerlist_types> loaded(const std::string& bytes) {
  std::istringstream in(bytes);
  return nodetool::load_peerlist(in, true);
}

void expect_same(const peerlist_entry& a, const peerlist_entry& b, const std::string& what) {
  EXPECT_EQ(a.adr.str(), b.adr.str()) << what;
  EXPECT_EQ(a.id, b.id) << what;
  EXPECT_EQ(a.last_seen, b.last_seen) << what;
  EXPECT_EQ(a.pruning_seed, b.pruning_seed) << what;
  EXPECT_EQ(a.rpc_port, b.rpc_port) << what;
  EXPECT_EQ(a.rpc_credits_per_hash, b.rpc_credits_per_hash) << what;
}

void expect_same(const peerlist_types& a, const peerlist_types& b) {
  ASSERT_EQ(a.white.size(), b.white.size());
  ASSERT_EQ(a.gray.size(), b.gray.size());
  ASSERT_EQ(a.anchor.size(), b.anchor.size());
  for (std::size_t i = 0; i < a.white.size(); ++i) expect_same(a.white[i], b.white[i], "white " + std::to_string(i));
  for (std::size_t i = 0; i < a.gray.size(); ++i) expect_same(a.gray[i], b.gray[i], "gray " + std::to_string(i));
  for (std::size_t i = 0; i < a.anchor.size(); ++i) {
    EXPECT_EQ(a.anchor[i].adr.str(), b.anchor[i].adr.str()) << i;
    EXPECT_EQ(a.anchor[i].id, b.anchor[i].id) << i;
    EXPECT_EQ(a.anchor[i].first_seen, b.anchor[i].first_seen) << i;
  }
}

using p2p_test::TOR_HOST;
using p2p_test::I2P_HOST;

using p2p_test::ipv6;

lattis::net_utils::network_address tor(const std::string& host, std::uint16_t port) {
  return net::tor_address::make(host, port).value();
}

lattis::net_utils::network_address i2p(const std::string& host) { return net::i2p_address::make(host).value(); }

// One entry of each address kind after a first IPv4 entry, so every class
// preamble appears once: the bytes of each entry after the first.
std::string entry_after_first(const std::string& address_object) {
  return address_object + "0110" "00" "00" "00" "00";
}

// What tests/data/p2p/p2pstate-v6.bin holds: two white entries (the second
// without class preambles, with a peer id above 2^63 and every optional
// field), one gray entry whose address ends in a zero octet, one anchor.
peerlist_types fixture_lists() {
  peerlist_types lists;
  lists.white.push_back(entry(ipv4("1.2.3.4", 18080), 0, 0x10));
  peerlist_entry second = entry(ipv4("5.6.7.200", 28080), 1700000000, 0xfffffffffffffffeu);
  second.pruning_seed = 0x181;
  second.rpc_port = 18089;
  second.rpc_credits_per_hash = 100;
  lists.white.push_back(second);
  lists.gray.push_back(entry(ipv4("9.9.9.0", 1), -5, 0));
  lists.anchor.push_back({ipv4("8.8.4.4", 18080), 7, 1600000000});
  return lists;
}

TEST(PeerlistStorage, ANodeWithoutPeersWritesTheHeaderAndThreeEmptyLists) {
  EXPECT_EQ(hex(stored({})), HEADER + "000106" "00" "00" "00");
}

TEST(PeerlistStorage, OneWhiteEntryByteForByte) {
  peerlist_types lists;
  lists.white.push_back(entry(ipv4("1.2.3.4", 18080), 0, 0x10));
  EXPECT_EQ(hex(stored(lists)), HEADER + "000106"
                                         "0101"         // white count
                                         "000103"       // entry preamble: tracking 0, version 3
                                         "0000"         // address preamble
                                         "01"           // type id: IPv4
                                         "0000"         // IPv4 preamble
                                         "0401020304"   // 1.2.3.4
                                         "02a046"       // port 18080
                                         "0110"         // peer id
                                         "00" "00" "00" "00"  // last_seen, seed, rpc port, credits
                                         "00" "00");    // gray and anchor counts
}

TEST(PeerlistStorage, TheFixedFileReadsAndIsWrittenAgainByteForByte) {
  const std::string bytes = file_bytes("p2pstate-v6.bin");
  const boost::optional<peerlist_types> lists = loaded(bytes);
  ASSERT_TRUE(lists);
  expect_same(*lists, fixture_lists());
  EXPECT_EQ(hex(stored(fixture_lists())), hex(bytes));
}

TEST(PeerlistStorage, RandomListsComeBackWhole) {
  std::mt19937_64 rng = test_support::seeded_rng("PeerlistStorage.RandomListsComeBackWhole");
  for (int round = 0; round < 20; ++round) {
    peerlist_types lists;
    const std::uint64_t edges[] = {0, 1, 255, 256, 0x7fffffffffffffffu, 0x8000000000000000u, ~std::uint64_t(0)};
    auto value = [&](std::uint64_t mask) { return (rng() % 4 == 0 ? edges[rng() % 7] : rng()) & mask; };
    auto random_entry = [&] {
      peerlist_entry e = entry(lattis::net_utils::ipv4_network_address(static_cast<std::uint32_t>(value(0xffffffff)),
                                                                        static_cast<std::uint16_t>(value(0xffff))),
                               static_cast<std::int64_t>(value(~std::uint64_t(0))), value(~std::uint64_t(0)));
      e.pruning_seed = static_cast<std::uint32_t>(value(0xffffffff));
      e.rpc_port = static_cast<std::uint16_t>(value(0xffff));
      e.rpc_credits_per_hash = static_cast<std::uint32_t>(value(0xffffffff));
      return e;
    };
    for (std::uint64_t i = rng() % 30; i > 0; --i) lists.white.push_back(random_entry());
    for (std::uint64_t i = rng() % 30; i > 0; --i) lists.gray.push_back(random_entry());
    for (std::uint64_t i = rng() % 5; i > 0; --i) {
      const peerlist_entry e = random_entry();
      lists.anchor.push_back({e.adr, e.id, e.last_seen});
    }
    const boost::optional<peerlist_types> back = loaded(stored(lists));
    ASSERT_TRUE(back) << round;
    expect_same(*back, lists);
  }
}

TEST(PeerlistStorage, EveryAddressKindByteForByte) {
  const std::string first = "000103" "0000" "01" "0000" "0401020304" "02a046" "0110" "00" "00" "00" "00";
  const struct {
    const char* name;
    lattis::net_utils::network_address adr;
    std::string object;  // type id, preamble(s), value
  } cases[] = {
      {"IPv6", ipv6("2001:db8::1", 18080),
       "02" "0000" "0000" "20010db8000000000000000000000001" "02a046"},
      {"Tor", tor(TOR_HOST, 18083), "04" "0000" "02a346" "3e" + hex(TOR_HOST)},
      {"Tor without port", tor(TOR_HOST, 0), "04" "0000" "00" "3e" + hex(TOR_HOST)},
      {"I2P", i2p(I2P_HOST), "03" "0000" "0101" "3c" + hex(I2P_HOST)},
      {"Tor placeholder", net::tor_address::unknown(), "04" "0000" "00" "12" + hex(std::string("<unknown tor host>"))},
      {"I2P placeholder", net::i2p_address::unknown(), "03" "0000" "0101" "12" + hex(std::string("<unknown i2p host>"))},
  };
  for (const auto& c : cases) {
    peerlist_types lists;
    lists.white.push_back(entry(ipv4("1.2.3.4", 18080), 0, 0x10));
    lists.white.push_back(entry(c.adr, 0, 0x10));
    const std::string expected = HEADER + "000106" "0102" + first + entry_after_first(c.object) + "00" "00";
    EXPECT_EQ(hex(stored(lists)), expected) << c.name;
    const boost::optional<peerlist_types> back = loaded(string_from_hex(expected));
    ASSERT_TRUE(back) << c.name;
    ASSERT_EQ(back->white.size(), 2u) << c.name;
    EXPECT_EQ(back->white[0].adr.str(), "1.2.3.4:18080");
    EXPECT_TRUE(back->white[1].adr == c.adr) << c.name << ": " << back->white[1].adr.str();
  }
}

TEST(PeerlistStorage, NamedHostsAreChecked) {
  const std::string first = "000103" "0000" "01" "0000" "0401020304" "02a046" "0110" "00" "00" "00" "00";
  auto file = [&](const std::string& object) {
    return string_from_hex(HEADER + "000106" "0102" + first + entry_after_first(object) + "00" "00");
  };
  const struct {
    const char* name;
    std::string object;
    const char* reason;
  } cases[] = {
      {"Tor host of 64 characters", "04" "0000" "00" "40" + hex(std::string(64, 'a')), "Tor address too long"},
      {"I2P host of 62 characters", "03" "0000" "0101" "3e" + hex(std::string(62, 'a')), "i2p address too long"},
      {"Tor host that is no onion name", "04" "0000" "00" "0b" + hex(std::string("example.com")), "Invalid Tor address"},
      {"I2P host that is no b32 name", "03" "0000" "0101" "0b" + hex(std::string("example.i2p")), "Invalid i2p address"},
      {"Tor host cut short", "04" "0000" "00" "3e" + hex(TOR_HOST.substr(0, 20)), "input stream error"},
  };
  for (const auto& c : cases) {
    test_support::log_capture log;
    EXPECT_FALSE(loaded(file(c.object))) << c.name;
    EXPECT_TRUE(log.contains(c.reason)) << c.name << ": " << log.text();
  }
  // An I2P destination has no port: whatever is stored reads as 1.
  const boost::optional<peerlist_types> back = loaded(file("03" "0000" "0109" "3c" + hex(I2P_HOST)));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->white.at(1).adr.port(), 1);
}

// The same lists with every integer's bytes most significant first.
TEST(PeerlistStorage, BigEndianFilesRead) {
  const std::string big = "0116" + hex(std::string("serialization::archive")) + "0040" "000106" "0101" "000103" "0000"
                          "01" "0000" "0404030201" "0246a0" "0110" "046553f100" "00" "00" "00" "00" "00";
  const boost::optional<peerlist_types> lists = loaded(string_from_hex(big));
  ASSERT_TRUE(lists);
  ASSERT_EQ(lists->white.size(), 1u);
  expect_same(lists->white[0], entry(ipv4("1.2.3.4", 18080), 1700000000, 0x10), "entry");
}

// Files of older versions: entries of versions 0 to 2 lack the later
// fields; a state of version 5 or below holds no usable lists at all.
TEST(PeerlistStorage, OlderVersionsRead) {
  const struct {
    const char* name;
    std::string bytes;  // after the header
    std::size_t white;
    std::uint32_t seed;
    std::uint16_t rpc_port;
  } cases[] = {
      {"entry version 0", "000106" "0101" "000100" "0000" "01" "0000" "0401020304" "02a046" "0110" "00" "00" "00", 1, 0, 0},
      {"entry version 1", "000106" "0101" "000101" "0000" "01" "0000" "0401020304" "02a046" "0110" "00" "0105" "00" "00", 1, 5, 0},
      {"entry version 2", "000106" "0101" "000102" "0000" "01" "0000" "0401020304" "02a046" "0110" "00" "0105" "0109" "00" "00", 1, 5, 9},
      {"state version 5", "000105", 0, 0, 0},
      {"state version 1", "000101", 0, 0, 0},
      {"state version 0 with its one number", "000100" "0401020304", 0, 0, 0},
  };
  for (const auto& c : cases) {
    test_support::log_capture log;
    const boost::optional<peerlist_types> lists = loaded(string_from_hex(HEADER + c.bytes));
    ASSERT_TRUE(lists) << c.name;
    ASSERT_EQ(lists->white.size(), c.white) << c.name;
    EXPECT_TRUE(lists->gray.empty() && lists->anchor.empty()) << c.name;
    if (c.white) {
      EXPECT_EQ(lists->white[0].pruning_seed, c.seed) << c.name;
      EXPECT_EQ(lists->white[0].rpc_port, c.rpc_port) << c.name;
      EXPECT_EQ(lists->white[0].rpc_credits_per_hash, 0u) << c.name;
    }
    EXPECT_FALSE(log.contains("WARN")) << c.name << log.text();
  }
}

TEST(PeerlistStorage, DamagedFilesAreRefused) {
  const std::string good = HEADER + "000106" "0101" "000103" "0000" "01" "0000" "0401020304" "02a046" "0110" "00" "00" "00" "00";
  ASSERT_TRUE(loaded(string_from_hex(good + "0000")));
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"another signature", "0116" + hex(std::string("serialization::archivf")) + "0080000106000000"},
      {"state of a newer version", HEADER + "000107000000"},
      {"entry of a newer version", HEADER + "000106" "0101" "000104" "0000" "01" "0000" "0401020304" "02a046" "0110" "00" "00" "00" "00" "0000"},
      {"address of a newer version", HEADER + "000106" "0101" "000103" "0001" "01" "0000" "0401020304" "02a046" "0110" "00" "00" "00" "00" "0000"},
      {"IPv4 address of a newer version", HEADER + "000106" "0101" "000103" "0000" "01" "0001" "0401020304" "02a046" "0110" "00" "00" "00" "00" "0000"},
      {"address type 0", HEADER + "000106" "0101" "000103" "0000" "00" "0000" "0401020304" "02a046" "0110" "00" "00" "00" "00" "0000"},
      {"address type 5", HEADER + "000106" "0101" "000103" "0000" "05" "0000" "0401020304" "02a046" "0110" "00" "00" "00" "00" "0000"},
      {"address type 255", HEADER + "000106" "0101" "000103" "0000" "ff" "0000" "0401020304" "02a046" "0110" "00" "00" "00" "00" "0000"},
      {"port wider than 2 bytes", HEADER + "000106" "0101" "000103" "0000" "01" "0000" "0401020304" "03a04600" "0110" "00" "00" "00" "00" "0000"},
      {"IPv4 address wider than 4 bytes", HEADER + "000106" "0101" "000103" "0000" "01" "0000" "050102030405" "02a046" "0110" "00" "00" "00" "00" "0000"},
      {"size byte -128", HEADER + "000106" "0101" "000103" "0000" "01" "0000" "80" "02a046" "0110" "00" "00" "00" "00" "0000"},
      {"count beyond the bytes", HEADER + "000106" "08ffffffffffffff7f" "000103" "0000" "01" "0000" "0401020304" "02a046" "0110" "00000000"},
      {"huge count, no entries", HEADER + "000106" "f801"},
      // The address class marked as tracked: each address then carries an
      // object id, and the second entry's names the first one's again, so
      // its address comes without data.
      {"tracked address", HEADER + "000106" "0102" "000103" "0101" "00" "00" "01" "0000" "0401020304" "02a046" "0110"
                                   "00" "00" "00" "00" "00" "0110" "00" "00" "00" "00" "0000"},
  };
  for (const auto& c : cases) {
    test_support::log_capture log(test_support::DEFAULT_LOG_RULES);
    EXPECT_FALSE(loaded(string_from_hex(c.bytes))) << c.name;
    EXPECT_TRUE(log.contains("Peer list state refused (portable form)") || log.contains("Peer list state ends early"))
        << c.name << ": " << log.text();
  }
  // Every proper prefix of a good file is refused.
  const std::string bytes = string_from_hex(good + "0000");
  for (std::size_t n = 0; n < bytes.size(); ++n) EXPECT_FALSE(loaded(bytes.substr(0, n))) << n << " bytes";
}

// The native reader is only handed a stream that starts with its own
// signature, so a stray length cannot make it allocate that much.
TEST(PeerlistStorage, NativeHeadersAreCheckedFirst) {
  const std::string signature = hex(std::string("serialization::archive"));
  for (const std::string& bytes : {"1600000000000000" + signature.substr(0, 40),
                                   "ffffffffffff0000" + signature, "1600000000000001" + signature,
                                   std::string("1602736572")}) {
    test_support::log_capture log;
    std::istringstream in(string_from_hex(bytes));
    EXPECT_FALSE(nodetool::load_peerlist(in, false)) << bytes;
    EXPECT_TRUE(log.contains("Peer list state refused (native form)")) << log.text();
  }
}

// Writing refuses an address it cannot describe, and an empty one.
TEST(PeerlistStorage, AnAddressWithoutTypeCannotBeWritten) {
  peerlist_types lists;
  lists.gray.push_back(entry(lattis::net_utils::network_address(), 1, 1));
  std::ostringstream out;
  try {
    peerlist_storage().store(out, lists);
    ADD_FAILURE() << "stored";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unsupported network address type");
  }
}

TEST(PeerlistStorage, OpeningFiles) {
  test_support::temp_dir dir;
  const std::string path = dir / "p2pstate.bin";

  {  // No file yet: no storage, nothing said.
    test_support::log_capture log;
    EXPECT_FALSE(peerlist_storage::open(path));
    EXPECT_EQ(log.text(), "");
    EXPECT_FALSE(std::filesystem::exists(path + ".unportable"));
  }
  {  // The fixed file.
    std::ofstream(path, std::ios::binary) << file_bytes("p2pstate-v6.bin");
    boost::optional<peerlist_storage> storage = peerlist_storage::open(path);
    ASSERT_TRUE(storage);
    expect_same(storage->take_zone(zone::public_), fixture_lists());
    EXPECT_FALSE(std::filesystem::exists(path + ".unportable"));
  }
  // Damaged (cut short, or a state of a newer version): kept as a backup,
  // read once more in the native form, then the node starts with empty
  // lists; the lists it already holds in memory are not touched.
  std::string newer = file_bytes("p2pstate-v6.bin");
  newer[26 + 2] = 7;
  for (const std::string& damaged : {file_bytes("p2pstate-v6.bin").substr(0, 60), newer}) {
    nodetool::peerlist_manager in_memory;
    in_memory.init(fixture_lists(), false);
    std::ofstream(path, std::ios::binary) << damaged;
    test_support::log_capture log(test_support::DEFAULT_LOG_RULES);
    boost::optional<peerlist_storage> storage = peerlist_storage::open(path);
    ASSERT_TRUE(storage);
    const peerlist_types taken = storage->take_zone(zone::public_);
    EXPECT_TRUE(taken.white.empty() && taken.gray.empty() && taken.anchor.empty());
    EXPECT_TRUE(log.contains("Failed to load p2p config file, falling back to default config")) << log.text();
    EXPECT_TRUE(log.contains("Peer list state refused (portable form)")) << log.text();
    EXPECT_EQ(read_file_or_throw(path + ".unportable"), damaged);
    EXPECT_EQ(in_memory.get_white_peers_count(), 2u);
    EXPECT_EQ(in_memory.get_gray_peers_count(), 1u);
  }
}

// A file of the older native form is read after the portable reading
// fails, and kept as it was under the backup name.
TEST(PeerlistStorage, NativeFilesRead) {
  test_support::temp_dir dir;
  const std::string path = dir / "p2pstate.bin";
  const peerlist_types lists = fixture_lists();
  {
    std::ofstream out(path, std::ios::binary);
    boost::archive::binary_oarchive ar(out);
    const peerlist_types none;
    nodetool::serialized::state_image image;
    image.first = &none;
    image.second = &lists;
    ar << image;
  }
  const std::string native = read_file_or_throw(path);
  test_support::log_capture log;
  boost::optional<peerlist_storage> storage = peerlist_storage::open(path);
  ASSERT_TRUE(storage);
  expect_same(storage->take_zone(zone::public_), lists);
  EXPECT_FALSE(log.contains("falling back to default config")) << log.text();
  EXPECT_EQ(read_file_or_throw(path + ".unportable"), native);

  // The next store writes the portable form.
  ASSERT_TRUE(storage->store(path, lists).replaced());
  EXPECT_EQ(hex(read_file_or_throw(path)), hex(file_bytes("p2pstate-v6.bin")));
}

// Entries of zones the node does not take stay in the storage and are
// written in front of the node's own lists every time.
TEST(PeerlistStorage, EntriesNotTakenAreWrittenFirst) {
  std::istringstream in(file_bytes("p2pstate-v6.bin"));
  boost::optional<peerlist_storage> storage = peerlist_storage::open(in);
  ASSERT_TRUE(storage);
  for (zone z : {zone::invalid, zone::tor, zone::i2p}) {
    const peerlist_types none = storage->take_zone(z);
    EXPECT_TRUE(none.white.empty() && none.gray.empty() && none.anchor.empty());
  }
  peerlist_types own;
  own.white.push_back(entry(ipv4("7.7.7.7", 7), 7, 7));
  own.anchor.push_back({ipv4("6.6.6.6", 6), 6, 6});
  for (int twice = 0; twice < 2; ++twice) {
    const boost::optional<peerlist_types> back = loaded(stored(own, *storage));
    ASSERT_TRUE(back);
    peerlist_types expected = fixture_lists();
    expected.white.push_back(own.white[0]);
    expected.anchor.push_back(own.anchor[0]);
    expect_same(*back, expected);
  }
  // Once taken, they are the zone's and no longer written by the storage.
  expect_same(storage->take_zone(zone::public_), fixture_lists());
  const boost::optional<peerlist_types> back = loaded(stored(own, *storage));
  ASSERT_TRUE(back);
  expect_same(*back, own);
}

// A file written while the node ran Tor and I2P zones, read by a node that
// runs the public zone alone: the other zones' entries come back first in
// every list of every file it writes.
TEST(PeerlistStorage, ZonesTheNodeDoesNotRunSurvive) {
  peerlist_types written;
  written.white = {entry(tor(TOR_HOST, 18083), 5, 1), entry(ipv4("1.1.1.1", 1), 5, 2), entry(i2p(I2P_HOST), 5, 3),
                   entry(ipv6("2001:db8::2", 2), 5, 4)};
  written.gray = {entry(i2p(I2P_HOST), 6, 5), entry(ipv4("2.2.2.2", 2), 6, 6)};
  written.anchor = {{tor(TOR_HOST, 1), 7, 7}, {ipv4("3.3.3.3", 3), 8, 8}};
  std::istringstream in(stored(written));
  boost::optional<peerlist_storage> storage = peerlist_storage::open(in);
  ASSERT_TRUE(storage);

  const peerlist_types mine = storage->take_zone(zone::public_);
  ASSERT_EQ(mine.white.size(), 2u);
  EXPECT_EQ(mine.white[0].id, 2u);  // the file's order within a zone stays
  EXPECT_EQ(mine.white[1].id, 4u);
  ASSERT_EQ(mine.gray.size(), 1u);
  ASSERT_EQ(mine.anchor.size(), 1u);

  peerlist_types now;
  now.white = {entry(ipv4("9.9.9.9", 9), 9, 9)};
  const boost::optional<peerlist_types> back = loaded(stored(now, *storage));
  ASSERT_TRUE(back);
  std::vector<std::uint64_t> white_ids, gray_ids, anchor_ids;
  for (const auto& e : back->white) white_ids.push_back(e.id);
  for (const auto& e : back->gray) gray_ids.push_back(e.id);
  for (const auto& e : back->anchor) anchor_ids.push_back(e.id);
  // Read back sorted by zone: I2P (2) before Tor (3), the public zone (1) first.
  EXPECT_EQ(white_ids, (std::vector<std::uint64_t>{9, 3, 1}));
  EXPECT_EQ(gray_ids, (std::vector<std::uint64_t>{5}));
  EXPECT_EQ(anchor_ids, (std::vector<std::uint64_t>{7}));

  // In the file itself the kept entries come first: the Tor and I2P hosts
  // before the node's own 9.9.9.9.
  const std::string bytes = hex(stored(now, *storage));
  EXPECT_LT(bytes.find(hex(TOR_HOST)), bytes.find("0409090909"));
  EXPECT_LT(bytes.find(hex(I2P_HOST)), bytes.find("0409090909"));
}

TEST(PeerlistStorage, StoringToAFile) {
  test_support::temp_dir dir;
  const std::string path = dir / "p2pstate.bin";
  ASSERT_TRUE(peerlist_storage().store(path, fixture_lists()).replaced());
  EXPECT_EQ(hex(read_file_or_throw(path)), hex(file_bytes("p2pstate-v6.bin")));
  ASSERT_TRUE(peerlist_storage().store(path, {}).replaced());
  EXPECT_EQ(hex(read_file_or_throw(path)), HEADER + "000106000000");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  const std::string missing = dir / "no-such-folder/p2pstate.bin";
  EXPECT_EQ(peerlist_storage().store(missing, fixture_lists()).failure,
            "Failed to create " + missing + ".tmp: No such file or directory");
}

}  // namespace
