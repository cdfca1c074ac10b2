#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "rpc/rpc_payment.h"
#include "support/temp_dir.h"
#include "support/seeded_random.h"
#include "support/test_clock.h"

namespace {

using nodara::rpc_payment;

struct clock_fixture : ::testing::Test {
  lattis::scoped_test_clock clock{test_support::wall_at(1234567)};
};

template <typename T>
T filled(unsigned char byte) {
  T value;
  std::memset(&value, byte, sizeof(value));
  return value;
}

std::string write_state(const rpc_payment& state) {
  std::ostringstream stream;
  binary_archive<true> ar(stream);
  EXPECT_TRUE(nodara::serialize_object(ar, const_cast<rpc_payment&>(state)));
  return stream.str();
}

bool read_state(rpc_payment& state, const std::string& bytes) {
  return nodara::read_rpc_payment_state(state, lattis::strspan(bytes));
}

std::string varint(std::uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
  return out;
}

// A default block: header 00 00 00, 32 zero bytes, 4 zero bytes; miner
// transaction 01 00 00 00 00; no hashes.
std::string default_block_bytes() {
  return std::string(3, '\0') + std::string(32, '\0') + std::string(4, '\0') + std::string("\x01\x00\x00\x00\x00", 5) +
         std::string(1, '\0');
}

rpc_payment::client_info sample_client(std::mt19937_64& rng) {
  rpc_payment::client_info c;
  c.block.major_version = 16;
  c.block.timestamp = rng() >> 20;
  c.block.prev_id = filled<crypto::hash>(static_cast<unsigned char>(rng()));
  std::get<nodara::txin_gen>(c.block.miner_tx.vin.emplace_back(std::in_place_type<nodara::txin_gen>)).height = rng() >> 40;
  c.block.tx_hashes.push_back(filled<crypto::hash>(7));
  c.previous_block.nonce = static_cast<std::uint32_t>(rng());
  c.hashing_blob = std::string(76, static_cast<char>(rng()));
  c.previous_hashing_blob = "x";
  c.seed_height = rng() >> 30;
  c.previous_seed_height = rng() >> 30;
  c.seed_hash = filled<crypto::hash>(1);
  c.previous_seed_hash = filled<crypto::hash>(2);
  c.cookie = static_cast<std::uint32_t>(rng());
  c.top_hash = filled<crypto::hash>(3);
  c.previous_top_hash = filled<crypto::hash>(4);
  c.credits = rng();
  for (int i = 0; i < 3; ++i) c.submitted_nonces.insert(rng());
  c.previous_submitted_nonces.insert(rng());
  c.last_info_time = -1;
  c.last_payment_timestamp = static_cast<std::int64_t>(rng());
  c.template_time = static_cast<std::int64_t>(rng() >> 33);
  c.credits_total = rng(), c.credits_used = rng(), c.nonces_good = rng() >> 50;
  c.nonces_stale = 1, c.nonces_bad = 2, c.nonces_dupe = 3;
  return c;
}

rpc_payment sample_state(std::mt19937_64& rng, int n_clients) {
  rpc_payment state;
  for (int i = 0; i < n_clients; ++i) state.clients.emplace(filled<crypto::public_key>(0x40 + i), sample_client(rng));
  state.hashes_by_time = {{1700000000, 5}, {1700000001, rng()}};
  state.credits_total = rng(), state.credits_used = 9, state.nonces_good = 10;
  state.nonces_stale = 11, state.nonces_bad = 12, state.nonces_dupe = rng();
  return state;
}

// The six totals a client record and the ledger both keep.
template <typename T>
auto totals(const T& x) {
  return std::tie(x.credits_total, x.credits_used, x.nonces_good, x.nonces_stale, x.nonces_bad, x.nonces_dupe);
}

std::string block_bytes(const nodara::block& b) {
  std::string blob;
  EXPECT_TRUE(nodara::write_binary_to_blob(b, blob));
  return blob;
}

void expect_same(const rpc_payment::client_info& a, const rpc_payment::client_info& b) {
  EXPECT_EQ(block_bytes(a.block), block_bytes(b.block));
  EXPECT_EQ(block_bytes(a.previous_block), block_bytes(b.previous_block));
  EXPECT_EQ(a.hashing_blob, b.hashing_blob);
  EXPECT_EQ(a.previous_hashing_blob, b.previous_hashing_blob);
  EXPECT_EQ(a.seed_height, b.seed_height);
  EXPECT_EQ(a.previous_seed_height, b.previous_seed_height);
  EXPECT_EQ(a.seed_hash, b.seed_hash);
  EXPECT_EQ(a.previous_seed_hash, b.previous_seed_hash);
  EXPECT_EQ(a.cookie, b.cookie);
  EXPECT_EQ(a.top_hash, b.top_hash);
  EXPECT_EQ(a.previous_top_hash, b.previous_top_hash);
  EXPECT_EQ(a.credits, b.credits);
  EXPECT_EQ(a.submitted_nonces, b.submitted_nonces);
  EXPECT_EQ(a.previous_submitted_nonces, b.previous_submitted_nonces);
  EXPECT_EQ(a.last_info_time, b.last_info_time);
  EXPECT_EQ(a.last_payment_timestamp, b.last_payment_timestamp);
  EXPECT_EQ(a.template_time, b.template_time);
  EXPECT_TRUE(totals(a) == totals(b));
}

void expect_same(const rpc_payment& a, const rpc_payment& b) {
  ASSERT_EQ(a.clients.size(), b.clients.size());
  for (const auto& [key, client] : a.clients) {
    auto it = b.clients.find(key);
    ASSERT_NE(it, b.clients.end());
    expect_same(client, it->second);
  }
  EXPECT_EQ(a.hashes_by_time, b.hashes_by_time);
  EXPECT_TRUE(totals(a) == totals(b));
}

TEST_F(clock_fixture, EmptyStateIsNineZeroBytes) {
  rpc_payment state;
  EXPECT_EQ(write_state(state), std::string(9, '\0'));
  rpc_payment read;
  read.credits_used = 5;
  EXPECT_TRUE(read_state(read, std::string(9, '\0')));
  EXPECT_EQ(read.credits_used, 0u);
}

TEST_F(clock_fixture, ClientLayoutByteByByte) {
  rpc_payment state;
  rpc_payment::client_info c;
  EXPECT_EQ(c.last_info_time, 1234567);
  c.last_info_time = -1;
  c.last_payment_timestamp = 0x0102030405060708;
  c.template_time = 1;
  c.cookie = 0xffffffffu;
  c.submitted_nonces = {300};
  state.clients.emplace(filled<crypto::public_key>(0xaa), c);

  const std::string default_block = default_block_bytes();
  ASSERT_EQ(default_block.size(), 45u);
  const std::string record = varint(0) + default_block + default_block + varint(0) + varint(0) + varint(0) +
                             varint(0) + std::string(64, '\0') + varint(0xffffffffu) + std::string(64, '\0') +
                             varint(0) + varint(1) + varint(300) + varint(0) + std::string(8, '\xff') +
                             std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8) + std::string("\x01\0\0\0\0\0\0\0", 8) +
                             std::string(6, '\0');
  const std::string expected = varint(0) + varint(1) + varint(2) + std::string(32, '\xaa') + record + varint(0) +
                               std::string(6, '\0');
  EXPECT_EQ(write_state(state), expected);

  rpc_payment read;
  ASSERT_TRUE(read_state(read, expected));
  const auto& got = read.clients.at(filled<crypto::public_key>(0xaa));
  EXPECT_EQ(got.last_info_time, -1);
  EXPECT_EQ(got.last_payment_timestamp, 0x0102030405060708);
  EXPECT_EQ(got.cookie, 0xffffffffu);
  EXPECT_EQ(got.submitted_nonces, std::unordered_set<std::uint64_t>{300});
}

TEST_F(clock_fixture, RoundTripOfRandomStates) {
  auto rng = test_support::seeded_rng("RpcPayment.RoundTripOfRandomStates");
  for (int n = 0; n < 4; ++n) {
    const rpc_payment state = sample_state(rng, n);
    const std::string bytes = write_state(state);
    rpc_payment read;
    ASSERT_TRUE(read_state(read, bytes));
    expect_same(state, read);
    EXPECT_EQ(write_state(read).size(), bytes.size());
  }
}

// Every proper prefix of a valid file, and the file with a byte appended, is
// refused; nothing is read past the end. The last counter takes several bytes
// so that cuts inside it are among the cases.
TEST_F(clock_fixture, TruncatedOrExtendedFilesAreRefused) {
  auto rng = test_support::seeded_rng("RpcPayment.TruncatedOrExtendedFilesAreRefused");
  const std::string bytes = write_state(sample_state(rng, 1));
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    rpc_payment read;
    EXPECT_FALSE(read_state(read, bytes.substr(0, cut))) << "cut at " << cut;
  }
  rpc_payment read;
  EXPECT_FALSE(read_state(read, bytes + '\0'));
}

TEST_F(clock_fixture, DamagedCountsAndPairsAreRefused) {
  const std::string zeros6(6, '\0');
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"client count near 2^64", varint(0) + varint(~std::uint64_t(0)) + zeros6},
      {"client count above bytes left", varint(0) + varint(1000) + std::string(100, '\0')},
      {"hash count near 2^64", varint(0) + varint(0) + varint(std::uint64_t(1) << 62) + zeros6},
      {"client pair count 1", varint(0) + varint(1) + varint(1) + std::string(400, '\0')},
      {"client pair count 3", varint(0) + varint(1) + varint(3) + std::string(400, '\0')},
      {"hash pair count 3", varint(0) + varint(0) + varint(1) + varint(3) + std::string(10, '\0')},
      {"version wider than 32 bits", varint(std::uint64_t(1) << 40) + std::string(8, '\0')},
      {"hashing blob longer than the file",
       varint(0) + varint(1) + varint(2) + std::string(32, '\x01') + varint(0) + default_block_bytes() + default_block_bytes() +
           varint(~std::uint64_t(0) >> 1) + std::string(50, '\0')},
  };
  for (const Case& c : cases) {
    rpc_payment read;
    EXPECT_FALSE(read_state(read, c.bytes)) << c.name;
  }
}

TEST_F(clock_fixture, RepeatedKeysKeepTheFirstEntry) {
  rpc_payment one;
  rpc_payment::client_info first, second;
  first.credits = 1;
  second.credits = 2;
  one.clients.emplace(filled<crypto::public_key>(5), first);
  const std::string a = write_state(one);
  one.clients.begin()->second = second;
  const std::string b = write_state(one);
  // Splice the second record after the first: count 2, two entries.
  const std::size_t head = 2, entries_end = a.size() - 7;
  std::string both = varint(0) + varint(2) + a.substr(head, entries_end - head) + b.substr(head, entries_end - head) +
                     a.substr(entries_end);
  rpc_payment read;
  ASSERT_TRUE(read_state(read, both));
  ASSERT_EQ(read.clients.size(), 1u);
  EXPECT_EQ(read.clients.begin()->second.credits, 1u);
}

struct scratch_dir {
  test_support::temp_dir folder;
  const std::string path = folder.path();
  std::string file() const { return path + "/rpcpayments.bin"; }
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(clock_fixture, StoreAndLoadThroughTheFile) {
  auto rng = test_support::seeded_rng("RpcPayment.StoreAndLoadThroughTheFile");
  scratch_dir dir;
  rpc_payment absent;
  EXPECT_TRUE(absent.load(dir.path));
  EXPECT_TRUE(absent.clients.empty());

  rpc_payment state = sample_state(rng, 2);
  ASSERT_TRUE(state.store(dir.path));
  EXPECT_EQ(slurp(dir.file()), write_state(state));
  EXPECT_NE(::access((dir.path + "/rpcpayments.bin.tmp").c_str(), F_OK), 0) << "no temporary left behind";

  rpc_payment loaded;
  ASSERT_TRUE(loaded.load(dir.path));
  expect_same(state, loaded);
  // An empty directory argument stores where the state was loaded from.
  loaded.credits_used = 77;
  ASSERT_TRUE(loaded.store());
  rpc_payment again;
  ASSERT_TRUE(again.load(dir.path));
  EXPECT_EQ(again.credits_used, 77u);

  // A damaged file is refused and changes nothing in memory.
  const std::string good = slurp(dir.file());
  std::ofstream(dir.file(), std::ios::binary | std::ios::trunc) << good.substr(0, good.size() / 2);
  EXPECT_FALSE(again.load(dir.path));
  EXPECT_EQ(again.credits_used, 77u);
  EXPECT_EQ(again.clients.size(), 2u);

  // A store that cannot write its temporary leaves the old file whole.
  std::ofstream(dir.file(), std::ios::binary | std::ios::trunc) << good;
  rpc_payment nowhere = sample_state(rng, 1);
  EXPECT_FALSE(nowhere.store(dir.path + "/missing-subdir"));
  EXPECT_EQ(slurp(dir.file()), good);
}

}  // namespace
