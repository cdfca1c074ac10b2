/*
 * Pins the byte layout of the saved payment ledger and checks that storing and loading keep it
 * whole. A state is written as a version, the clients, the hash history and six totals. The layout
 * tests build the expected bytes by hand with varint() and default_block_bytes(); the others
 * mostly draw records from sample_state, send them through memory or a scratch directory and
 * compare them with the expect_same overloads. Damaged input, stores that fail and a store killed
 * midway are covered as well, and there the test looks at what is left on disk or in the records.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "nodara_basic/nodara_binary_format.h"
#include "rpc/rpc_payment.h"
#include "rpc_payment_templates.h"
#include "support/filled_value.h"
#include "support/temp_dir.h"
#include "support/scratch_files.h"
#include "support/seeded_random.h"
#include "support/test_clock.h"

namespace {

using nodara::rpc_payment;
using records = rpc_payment::records;

// A new client record takes its last_job_time from the clock, so a fixed wall time of 1234567 s
// makes default records the same on each run.
struct RpcPaymentFile : ::testing::Test {
  lattis::scoped_test_clock clock{test_support::wall_at(1234567)};
};

using test_support::filled;

// Returns the whole state in one string, which is empty when some record can't be written.
std::string write_state(const records& state) { return nodara::write_rpc_payment_state(state); }

bool read_state(records& state, const std::string& bytes) {
  return nodara::read_rpc_payment_state(state, lattis::strspan(bytes));
}

// Builds expected bytes without using the writer under test. Seven bits go into each byte, lowest
// first, and the top bit says that more follow: 300 becomes ac 02, 0 is a single 00, and 2^64 - 1
// takes ten bytes.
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
  // The length 5 is passed because the literal holds zero bytes, at the first of which a plain C
  // string would end. The sum is 3 + 32 + 4 + 5 + 1 = 45 bytes.
  return std::string(3, '\0') + std::string(32, '\0') + std::string(4, '\0') + std::string("\x01\x00\x00\x00\x00", 5) +
         std::string(1, '\0');
}

rpc_payment::client_info sample_client(std::mt19937_64& rng) {
  rpc_payment::client_info c;
  // Templates are edited through change() because the record keeps their encoded bytes beside
  // them, and the two have to stay in step.
  c.templates.change([&rng](rpc_payment::mining_templates& t) {
    t.template_block.major_version = 16;
    t.template_block.timestamp = rng() >> 20;
    t.template_block.prev_id = filled<crypto::hash>(static_cast<unsigned char>(rng()));
    std::get<nodara::txin_gen>(t.template_block.miner_tx.vin.emplace_back(std::in_place_type<nodara::txin_gen>))
        .height = rng() >> 40;
    t.template_block.tx_hashes.push_back(filled<crypto::hash>(7));
    t.previous_template_block.nonce = static_cast<std::uint32_t>(rng());
    t.hashing_blob = std::string(76, static_cast<char>(rng()));
    t.previous_hashing_blob = "x";
    t.seed_height = rng() >> 30;
    t.previous_seed_height = rng() >> 30;
    t.seed_hash = filled<crypto::hash>(1);
    t.previous_seed_hash = filled<crypto::hash>(2);
    t.cookie = static_cast<std::uint32_t>(rng());
  });
  c.top_hash = filled<crypto::hash>(3);
  c.previous_top_hash = filled<crypto::hash>(4);
  c.credits = rng();
  for (int i = 0; i < 3; ++i) c.nonces_seen.insert(rng());
  c.previous_nonces_seen.insert(rng());
  // The largest value, which takes all eight bytes of this fixed-width field.
  c.last_job_time = ~std::uint64_t(0);
  c.last_charge_timestamp = rng();
  c.template_time = rng() >> 33;
  // The comma operator runs its operands from left to right, so the random draws land in the same
  // fields each time; function arguments would give no such order.
  c.credits_total = rng(), c.credits_used = rng(), c.nonces_good = rng() >> 50;
  c.nonces_stale = 1, c.nonces_bad = 2, c.nonces_dupe = 3;
  return c;
}

records sample_state(std::mt19937_64& rng, int n_clients) {
  records state;
  // Keys are 32 equal bytes, 0x40 for the first client, 0x41 for the next, so no emplace meets a
  // key already present.
  for (int i = 0; i < n_clients; ++i) state.clients.emplace(filled<crypto::public_key>(0x40 + i), sample_client(rng));
  state.hash_history = {{1700000000, 5}, {1700000001, rng()}};
  state.credits_total = rng(), state.credits_used = 9, state.nonces_good = 10;
  state.nonces_stale = 11, state.nonces_bad = 12, state.nonces_dupe = rng();
  return state;
}

// The six totals a client record and the ledger both keep.
template <typename T>
auto totals(const T& x) {
  // std::tie holds references, so the result is good just as long as x lives; don't pass a
  // temporary and keep the tuple.
  return std::tie(x.credits_total, x.credits_used, x.nonces_good, x.nonces_stale, x.nonces_bad, x.nonces_dupe);
}

// Blocks are compared through their serialized form, which covers the nested miner transaction and
// hashes in one comparison.
std::string block_bytes(const nodara::block& b) {
  std::string blob;
  EXPECT_TRUE(nodara::write_binary_to_blob(b, blob));
  return blob;
}

void expect_same(const rpc_payment::mining_templates& a, const rpc_payment::mining_templates& b) {
  EXPECT_EQ(block_bytes(a.template_block), block_bytes(b.template_block));
  EXPECT_EQ(block_bytes(a.previous_template_block), block_bytes(b.previous_template_block));
  EXPECT_EQ(a.hashing_blob, b.hashing_blob);
  EXPECT_EQ(a.previous_hashing_blob, b.previous_hashing_blob);
  EXPECT_EQ(a.seed_height, b.seed_height);
  EXPECT_EQ(a.previous_seed_height, b.previous_seed_height);
  EXPECT_EQ(a.seed_hash, b.seed_hash);
  EXPECT_EQ(a.previous_seed_hash, b.previous_seed_hash);
  EXPECT_EQ(a.cookie, b.cookie);
}

// Checks the decoded templates and also the encoded bytes kept with them, so a load that restored
// one but not the other would show.
void expect_same(const rpc_payment::client_info& a, const rpc_payment::client_info& b) {
  expect_same(a.templates.get(), b.templates.get());
  EXPECT_EQ(a.templates.bytes(), b.templates.bytes());
  EXPECT_EQ(a.top_hash, b.top_hash);
  EXPECT_EQ(a.previous_top_hash, b.previous_top_hash);
  EXPECT_EQ(a.credits, b.credits);
  EXPECT_EQ(a.nonces_seen, b.nonces_seen);
  EXPECT_EQ(a.previous_nonces_seen, b.previous_nonces_seen);
  EXPECT_EQ(a.last_job_time, b.last_job_time);
  EXPECT_EQ(a.last_charge_timestamp, b.last_charge_timestamp);
  EXPECT_EQ(a.template_time, b.template_time);
  EXPECT_TRUE(totals(a) == totals(b));
}

void expect_same(const records& a, const records& b) {
  // With equal sizes, finding each key of `a` in `b` is enough to show that the key sets match. A
  // failed ASSERT leaves this helper only; the calling test runs on.
  ASSERT_EQ(a.clients.size(), b.clients.size());
  for (const auto& [key, client] : a.clients) {
    auto it = b.clients.find(key);
    ASSERT_NE(it, b.clients.end());
    expect_same(client, it->second);
  }
  EXPECT_EQ(a.hash_history, b.hash_history);
  EXPECT_TRUE(totals(a) == totals(b));
}

// The nine bytes are the version, the client count, the history count and the six totals, each a
// one-byte varint of zero.
TEST_F(RpcPaymentFile, EmptyStateIsNineZeroBytes) {
  records state;
  EXPECT_EQ(write_state(state), std::string(9, '\0'));
  records read;
  // Set beforehand to show that a read replaces old contents instead of adding to them.
  read.credits_used = 5;
  EXPECT_TRUE(read_state(read, std::string(9, '\0')));
  EXPECT_EQ(read.credits_used, 0u);
}

// The history's pairs in ascending seconds, then the totals, with varints of
// one to ten bytes.
TEST_F(RpcPaymentFile, HistoryAndTotalsByteByByte) {
  records state;
  // Given out of order to show the sorting: 0, 300 and 2^35 must come out in that order. In the
  // expected bytes each pair is preceded by its own element count, 2.
  state.hash_history = {{300, 1}, {0, ~std::uint64_t(0)}, {std::uint64_t(1) << 35, 127}};
  state.credits_total = 128, state.credits_used = ~std::uint64_t(0), state.nonces_good = 0;
  state.nonces_stale = 1, state.nonces_bad = 16384, state.nonces_dupe = std::uint64_t(1) << 63;
  // Reads as version 0, no clients, three history entries, then the totals. The widths vary on
  // purpose of coverage: 127 fits one byte, 128 needs two, 16384 three, 2^35 six and 2^63 ten.
  const std::string expected = varint(0) + varint(0) + varint(3) + varint(2) + varint(0) + varint(~std::uint64_t(0)) +
                               varint(2) + varint(300) + varint(1) + varint(2) + varint(std::uint64_t(1) << 35) +
                               varint(127) + varint(128) + varint(~std::uint64_t(0)) + varint(0) + varint(1) +
                               varint(16384) + varint(std::uint64_t(1) << 63);
  EXPECT_EQ(write_state(state), expected);
  records read;
  ASSERT_TRUE(read_state(read, expected));
  EXPECT_EQ(read.hash_history, state.hash_history);
  EXPECT_TRUE(totals(read) == totals(state));
}

TEST_F(RpcPaymentFile, ClientLayoutByteByByte) {
  records state;
  rpc_payment::client_info c;
  EXPECT_EQ(c.last_job_time, 1234567u);
  c.last_job_time = ~std::uint64_t(0);
  // Eight different bytes, so the expected 08 07 06 05 04 03 02 01 proves that the times are
  // stored in fixed width with the low byte first, not as varints.
  c.last_charge_timestamp = 0x0102030405060708;
  c.template_time = 1;
  c.templates.change([](rpc_payment::mining_templates& t) { t.cookie = 0xffffffffu; });
  c.nonces_seen = {300};
  state.clients.emplace(filled<crypto::public_key>(0xaa), c);

  const std::string default_block = default_block_bytes();
  ASSERT_EQ(default_block.size(), 45u);
  // Takes the cookie as encoded bytes because its width changes: 0xffffffff needs five bytes as a
  // varint, 0 needs one. The rest of the record is the same in both uses.
  const auto with_cookie = [&default_block](const std::string& cookie) {
    const std::string record = varint(0) + default_block + default_block + varint(0) + varint(0) + varint(0) +
                               varint(0) + std::string(64, '\0') + cookie + std::string(64, '\0') + varint(0) +
                               varint(1) + varint(300) + varint(0) + std::string(8, '\xff') +
                               std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8) +
                               std::string("\x01\0\0\0\0\0\0\0", 8) + std::string(6, '\0');
    // Around the record stand version 0, one client, a pair count of 2 and the 32-byte key, then
    // an empty history and six zero totals.
    return varint(0) + varint(1) + varint(2) + std::string(32, '\xaa') + record + varint(0) + std::string(6, '\0');
  };
  const std::string expected = with_cookie(varint(0xffffffffu));
  EXPECT_EQ(write_state(state), expected);
  // A record that never had templates stores empty ones.
  state.clients.begin()->second.templates = rpc_payment::encoded_templates();
  EXPECT_EQ(write_state(state), with_cookie(varint(0)));

  records read;
  ASSERT_TRUE(read_state(read, expected));
  const auto& got = read.clients.at(filled<crypto::public_key>(0xaa));
  EXPECT_EQ(got.last_job_time, ~std::uint64_t(0));
  EXPECT_EQ(got.last_charge_timestamp, 0x0102030405060708u);
  EXPECT_EQ(got.templates.get().cookie, 0xffffffffu);
  EXPECT_EQ(got.nonces_seen, std::unordered_set<std::uint64_t>{300});
}

TEST_F(RpcPaymentFile, RoundTripOfRandomStates) {
  auto rng = test_support::seeded_rng("RpcPaymentFile.RoundTripOfRandomStates");
  // Starts at 0, so a state with history and totals but no clients makes the trip too.
  for (int n = 0; n < 4; ++n) {
    const records state = sample_state(rng, n);
    const std::string bytes = write_state(state);
    records read;
    ASSERT_TRUE(read_state(read, bytes));
    expect_same(state, read);
    // Only the sizes are compared: the nonces sit in unordered sets, and a set rebuilt by reading
    // may list them in another order.
    EXPECT_EQ(write_state(read).size(), bytes.size());
  }
}

// Owns a temporary folder for one test. `folder` must stay declared before `path`, since members
// are initialized in that order and `path` is taken from it.
struct scratch_dir {
  test_support::temp_dir folder;
  const std::string path = folder.path();
  std::string file() const { return path + "/rpcpayments.bin"; }
};

// Binary mode keeps each byte as stored. A file that can't be opened gives an empty string, not an
// error.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// `state` with every client's templates encoded from scratch, as a store
// would write it had no record ever kept its templates' bytes.
records encoded_afresh(records state) {
  for (auto& [key, client] : state.clients) {
    rpc_payment::encoded_templates fresh;
    // `client` is a structured binding, which a C++17 lambda can't capture by name alone, hence
    // the init-capture. Assigning the whole struct inside change() makes `fresh` encode it without
    // help from the old bytes.
    fresh.change([&client = client](rpc_payment::mining_templates& t) { t = client.templates.get(); });
    client.templates = fresh;
  }
  return state;
}

// Stores `state` in `dir` and loads it back: the file holds the bytes of
// the same records encoded from scratch, and loads as them.
void expect_stored_as_afresh(const scratch_dir& dir, const records& state, const std::string& change) {
  SCOPED_TRACE(change);
  ASSERT_TRUE(nodara::store_rpc_payment_file(dir.path, state));
  EXPECT_EQ(slurp(dir.file()), write_state(encoded_afresh(state)));
  records loaded;
  nodara::load_rpc_payment_file(dir.path, loaded);
  expect_same(state, loaded);
}

// A record keeps its templates' bytes beside them. A change of any field
// of a record, of its templates or of the ledger, each on top of the ones
// before, must store exactly as the same records encoded from scratch; so
// must a record that gets its first templates, a template change that
// throws halfway and the templates the ledger rotates when it makes a job.
TEST_F(RpcPaymentFile, ChangedRecordsStoreAsEncodedAfresh) {
  auto rng = test_support::seeded_rng("RpcPaymentFile.ChangedRecordsStoreAsEncodedAfresh");
  const auto byte = [&rng] { return static_cast<std::uint8_t>(rng()); };
  using templates = rpc_payment::mining_templates;
  using record = rpc_payment::client_info;
  // The lambdas capture `rng` and `byte` by reference and draw their values when they are run in
  // the loop below, not when this table is built.
  const std::pair<const char*, std::function<void(templates&)>> template_changes[] = {
      {"template timestamp", [&](templates& t) { t.template_block.timestamp = rng() >> 1; }},
      {"template miner transaction", [&](templates& t) { t.template_block.miner_tx.extra.push_back(byte()); }},
      {"template hashes", [&](templates& t) { t.template_block.tx_hashes.push_back(filled<crypto::hash>(byte())); }},
      {"previous template nonce", [&](templates& t) { t.previous_template_block.nonce = static_cast<std::uint32_t>(rng()); }},
      {"previous template version", [&](templates& t) { t.previous_template_block.major_version = byte(); }},
      {"hashing blob", [&](templates& t) { t.hashing_blob.append(1 + rng() % 100, static_cast<char>(byte())); }},
      {"previous hashing blob", [&](templates& t) { t.previous_hashing_blob.clear(); }},
      {"seed height", [&](templates& t) { t.seed_height = rng(); }},
      {"previous seed height", [&](templates& t) { t.previous_seed_height = rng() >> 40; }},
      {"seed hash", [&](templates& t) { t.seed_hash.data[rng() % 32] ^= 0x80; }},
      {"previous seed hash", [&](templates& t) { t.previous_seed_hash = filled<crypto::hash>(byte()); }},
      {"cookie", [&](templates& t) { ++t.cookie; }},
  };
  // Not among the keys 0x40 to 0x42 that sample_state(rng, 3) uses, so the emplace below does add
  // a record.
  const crypto::public_key newcomer = filled<crypto::public_key>(0x99);
  // The last three rows depend on their order: one adds the newcomer, the next looks it up with
  // at(), which throws if it is absent, and the last erases it.
  const std::pair<const char*, std::function<void(records&, record&)>> record_changes[] = {
      {"top hash", [&](records&, record& c) { c.top_hash.data[rng() % 32] ^= 1; }},
      {"previous top hash", [&](records&, record& c) { c.previous_top_hash = filled<crypto::hash>(byte()); }},
      {"credits", [&](records&, record& c) { c.credits = rng(); }},
      {"a nonce seen", [&](records&, record& c) { c.nonces_seen.insert(rng()); }},
      {"previous nonces seen", [&](records&, record& c) { c.previous_nonces_seen.clear(); }},
      {"last job time", [&](records&, record& c) { c.last_job_time = rng(); }},
      {"last charge timestamp", [&](records&, record& c) { c.last_charge_timestamp = rng() >> 3; }},
      {"template time", [&](records&, record& c) { c.template_time = rng() >> 20; }},
      {"credits total", [&](records&, record& c) { c.credits_total = rng(); }},
      {"credits used", [&](records&, record& c) { ++c.credits_used; }},
      {"good nonces", [&](records&, record& c) { c.nonces_good = rng() >> 1; }},
      {"stale nonces", [&](records&, record& c) { c.nonces_stale += 200; }},
      {"bad nonces", [&](records&, record& c) { c.nonces_bad = 0; }},
      {"duplicate nonces", [&](records&, record& c) { c.nonces_dupe = rng(); }},
      {"hash history", [&](records& s, record&) { s.hash_history[rng() >> 30] = rng(); }},
      {"ledger totals", [&](records& s, record&) { s.credits_total = rng(), ++s.nonces_dupe; }},
      {"a record without templates", [&](records& s, record&) { s.clients.emplace(newcomer, record{}); }},
      {"its first templates", [&](records& s, record&) {
         s.clients.at(newcomer).templates.change([](templates& t) { t.hashing_blob = "first"; });
       }},
      {"a record removed", [&](records& s, record&) { s.clients.erase(newcomer); }},
  };
  scratch_dir dir;
  records state = sample_state(rng, 3);
  // This reference is used while other records are added and erased, so the client map has to keep
  // its elements in place, as the standard node-based maps do.
  record& client = state.clients.begin()->second;
  for (const auto& [name, change] : template_changes) {
    // Changes pile up on one record, so each store also carries what earlier rows left; kept bytes
    // that had gone stale would differ from the fresh encoding.
    client.templates.change(change);
    expect_stored_as_afresh(dir, state, name);
  }
  for (const auto& [name, change] : record_changes) {
    change(state, client);
    expect_stored_as_afresh(dir, state, name);
  }
  // The field is set before the throw and the change isn't rolled back, so the bytes kept with the
  // record must match the half-changed templates.
  EXPECT_THROW(client.templates.change([](templates& t) {
    t.hashing_blob = "half";
    throw std::runtime_error("halfway");
  }),
               std::runtime_error);
  EXPECT_EQ(client.templates.get().hashing_blob, "half");
  expect_stored_as_afresh(dir, state, "throwing change");

  rpc_payment ledger(nodara::account_public_address{}, 1, 1);
  // maker() hands out a lambda that points back at this counter, so the counter must outlive the
  // jobs. The templates differ by their number: the second one made has timestamp 1700000002 and
  // seed height 128.
  test_support::template_counter maker;
  std::string blob;
  std::uint64_t seed_height = 0, diff = 0, per_hash = 0, credits = 0;
  crypto::hash seed{};
  std::uint32_t cookie = 0;
  // One client asks three times, each time with a new top hash, so the later jobs work on a record
  // that already holds templates.
  for (const crypto::hash& top : {filled<crypto::hash>(1), filled<crypto::hash>(2), filled<crypto::hash>(3)}) {
    ASSERT_TRUE(ledger.get_hashing_job(filled<crypto::public_key>(9), maker.maker(), blob, seed_height, seed, top,
                                       diff, per_hash, credits, cookie));
    expect_stored_as_afresh(dir, ledger.snapshot(), "job " + std::to_string(cookie));
  }
}

// Every proper prefix of a valid file, and the file with a byte appended, is
// refused; nothing is read past the end. The last counter takes several bytes
// so that cuts inside it are among the cases.
TEST_F(RpcPaymentFile, TruncatedOrExtendedFilesAreRefused) {
  auto rng = test_support::seeded_rng("RpcPaymentFile.TruncatedOrExtendedFilesAreRefused");
  const std::string bytes = write_state(sample_state(rng, 1));
  // Begins at 0, so an empty input is refused as well. Each cut gets a fresh `read`, so nothing
  // carries over from the one before.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    records read;
    EXPECT_FALSE(read_state(read, bytes.substr(0, cut))) << "cut at " << cut;
  }
  records read;
  EXPECT_FALSE(read_state(read, bytes + '\0'));
}

TEST_F(RpcPaymentFile, DamagedCountsAndPairsAreRefused) {
  // Stands for the six totals that end a state.
  const std::string zeros6(6, '\0');
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Counts are set against what is left to read: 1000 clients can't fit in 100 bytes, and a blob
  // length of 2^63 - 1 can't fit in 50. A pair count other than 2 is refused for clients and
  // history alike, and so is a version of 2^40, which doesn't fit in 32 bits.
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
    records read;
    EXPECT_FALSE(read_state(read, c.bytes)) << c.name;
  }
}

TEST_F(RpcPaymentFile, RepeatedKeysKeepTheFirstEntry) {
  records one;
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
  records read;
  ASSERT_TRUE(read_state(read, both));
  ASSERT_EQ(read.clients.size(), 1u);
  // Credits of 1 mark the first of the two entries; 2 would mean that the later one had replaced
  // it.
  EXPECT_EQ(read.clients.begin()->second.credits, 1u);
}


using test_support::write_file;

TEST_F(RpcPaymentFile, StoreAndLoadThroughTheFile) {
  auto rng = test_support::seeded_rng("RpcPaymentFile.StoreAndLoadThroughTheFile");
  scratch_dir dir;
  // Filled before the load, so that the empty result shows the old contents being dropped when
  // there is no file.
  records absent = sample_state(rng, 1);
  nodara::load_rpc_payment_file(dir.path, absent);
  EXPECT_TRUE(absent.clients.empty());
  EXPECT_EQ(absent.credits_total, 0u);

  const records first = sample_state(rng, 2);
  ASSERT_TRUE(nodara::store_rpc_payment_file(dir.path, first));
  EXPECT_EQ(slurp(dir.file()), write_state(first));
  EXPECT_NE(::access((dir.path + "/rpcpayments.bin.tmp").c_str(), F_OK), 0) << "no temporary left behind";
  records loaded;
  nodara::load_rpc_payment_file(dir.path, loaded);
  expect_same(first, loaded);

  // Each store keeps the file it replaces as ".old", replacing an older one.
  const records second = sample_state(rng, 1);
  ASSERT_TRUE(nodara::store_rpc_payment_file(dir.path, second));
  EXPECT_EQ(slurp(dir.file()), write_state(second));
  EXPECT_EQ(slurp(dir.file() + ".old"), write_state(first));
  const records third = sample_state(rng, 0);
  // A state without clients still rotates the files: ".old" now holds the second state, and the
  // first is gone.
  ASSERT_TRUE(nodara::store_rpc_payment_file(dir.path, third));
  EXPECT_EQ(slurp(dir.file() + ".old"), write_state(second));

  // A store that cannot write leaves the file whole.
  const std::string good = slurp(dir.file());
  // A path below a regular file can't be opened or created by any user, so this store fails even
  // when the tests run as root, whom permission bits wouldn't stop.
  EXPECT_FALSE(nodara::store_rpc_payment_file(dir.file() + "/below-a-file", first));
  EXPECT_EQ(slurp(dir.file()), good);
}

// A state of `n` copies of one sample record under random keys.
records many_clients(std::mt19937_64& rng, int n) {
  // The sample itself counts as the first of the `n`. The others are copies of it, encoded bytes
  // included, so a large state is cheap to build.
  records state = sample_state(rng, 1);
  const rpc_payment::client_info sample = state.clients.begin()->second;
  for (int i = 1; i < n; ++i) {
    crypto::public_key key;
    for (auto& b : key.data) b = static_cast<char>(rng());
    state.clients.emplace(key, sample);
  }
  return state;
}

// A large state goes to a sink in several pieces that make the same bytes;
// a sink that refuses a piece stops the writing there.
TEST_F(RpcPaymentFile, PiecesMakeTheSameBytes) {
  auto rng = test_support::seeded_rng("RpcPaymentFile.PiecesMakeTheSameBytes");
  const records state = many_clients(rng, 3000);
  const std::string whole = write_state(state);
  std::vector<std::string> pieces;
  ASSERT_TRUE(nodara::write_rpc_payment_state(state, [&pieces](const char* bytes, std::size_t size) {
    pieces.emplace_back(bytes, size);
    return true;
  }));
  // With a single piece the joined comparison would say nothing about where pieces are split, so
  // the state must be big enough for two.
  EXPECT_GE(pieces.size(), 2u) << whole.size() << " bytes";
  std::string joined;
  for (const std::string& piece : pieces) joined += piece;
  EXPECT_EQ(joined, whole);

  int offered = 0;
  // The sink refuses the first piece and would accept later ones, so a writer that ignored the
  // refusal would push `offered` above 1.
  EXPECT_FALSE(nodara::write_rpc_payment_state(state, [&offered](const char*, std::size_t) { return ++offered > 1; }));
  EXPECT_EQ(offered, 1);
}

// A record whose templates cannot be written (an older node's file may hold
// one) fails the store before it touches the file or the one kept beside it.
TEST_F(RpcPaymentFile, UnwritableRecordLeavesTheFilesAsTheyWere) {
  auto rng = test_support::seeded_rng("RpcPaymentFile.UnwritableRecordLeavesTheFilesAsTheyWere");
  scratch_dir dir;
  // Two stores are needed before the failing one, so that both the file and its ".old" exist and
  // can be compared afterwards.
  ASSERT_TRUE(nodara::store_rpc_payment_file(dir.path, sample_state(rng, 1)));
  ASSERT_TRUE(nodara::store_rpc_payment_file(dir.path, sample_state(rng, 2)));
  const std::string file = slurp(dir.file()), old = slurp(dir.file() + ".old");

  // Enough records that pieces are on their way to the disk when the
  // writer reaches the last one.
  records state = many_clients(rng, 3000);
  rpc_payment::encoded_templates unwritable;
  // A miner transaction of version 3 can't be serialized. change() doesn't report this; it shows
  // as empty bytes, which the next line makes sure of before the test relies on it.
  unwritable.change([](rpc_payment::mining_templates& t) { t.previous_template_block.miner_tx.version = 3; });
  ASSERT_TRUE(unwritable.bytes().empty());
  // Last in the map's own iteration order, so the records before it are writable ones.
  std::next(state.clients.begin(), static_cast<long>(state.clients.size() - 1))->second.templates = unwritable;
  EXPECT_TRUE(write_state(state).empty());

  EXPECT_FALSE(nodara::store_rpc_payment_file(dir.path, state));
  EXPECT_EQ(slurp(dir.file()), file);
  EXPECT_EQ(slurp(dir.file() + ".old"), old);
  EXPECT_NE(::access((dir.path + "/rpcpayments.bin.tmp").c_str(), F_OK), 0) << "no temporary left behind";
}

// A damaged file is logged and read as an empty ledger: start-up goes on,
// and nothing the failed parse had read survives.
TEST_F(RpcPaymentFile, DamagedFilesLoadEmpty) {
  auto rng = test_support::seeded_rng("RpcPaymentFile.DamagedFilesLoadEmpty");
  scratch_dir dir;
  const std::string good = write_state(sample_state(rng, 2));
  // Four kinds of damage: half of the file, one byte too many, a lone 05, and a run of ff, in
  // which the first varint never ends.
  const std::string damaged[] = {good.substr(0, good.size() / 2), good + '\0', std::string("\x05", 1),
                                 std::string(good.size(), '\xff')};
  for (const std::string& bytes : damaged) {
    write_file(dir.file(), bytes);
    // Starts from a filled state on purpose of the checks below: the load has to clear it, not
    // just leave it alone.
    records state = sample_state(rng, 1);
    nodara::load_rpc_payment_file(dir.path, state);
    EXPECT_TRUE(state.clients.empty());
    EXPECT_TRUE(state.hash_history.empty());
    EXPECT_EQ(state.credits_used, 0u);
    EXPECT_EQ(slurp(dir.file()), bytes) << "the file stays as it was";
  }
}

TEST_F(RpcPaymentFile, LedgerLoadsAndStoresWhereItWasLoadedFrom) {
  scratch_dir dir;
  rpc_payment ledger(nodara::account_public_address{}, 100, 10);
  ASSERT_TRUE(ledger.load(dir.path));
  // The second argument is added to the client's credits and the new balance is returned, so an
  // unknown client goes from nothing to 42. Called without it further down, balance() just reads.
  EXPECT_EQ(ledger.balance(filled<crypto::public_key>(1), 42), 42u);
  // store() takes no path: it writes to the directory that load() was given, so load() has to come
  // first even when there is no file yet.
  ASSERT_TRUE(ledger.store());
  rpc_payment again(nodara::account_public_address{}, 100, 10);
  ASSERT_TRUE(again.load(dir.path));
  EXPECT_EQ(again.balance(filled<crypto::public_key>(1)), 42u);
  write_file(dir.file(), "damaged");
  // Returns true for a damaged file too, and the client held from the earlier load is gone
  // afterwards.
  ASSERT_TRUE(again.load(dir.path));
  EXPECT_TRUE(again.snapshot().clients.empty());
}

// A process storing in a loop and killed at a random moment always leaves a
// file that loads whole as one of the states it stored.
TEST_F(RpcPaymentFile, KilledStoreLeavesAWholeFile) {
  auto rng = test_support::seeded_rng("RpcPaymentFile.KilledStoreLeavesAWholeFile");
  scratch_dir dir;
  const records states[2] = {sample_state(rng, 3), sample_state(rng, 1)};
  const std::string images[2] = {write_state(states[0]), write_state(states[1])};
  // Stored before the first fork, so a child killed before it finishes a single store still leaves
  // a file to check.
  ASSERT_TRUE(nodara::store_rpc_payment_file(dir.path, states[0]));
  constexpr int TRIALS = 50;
  for (int trial = 0; trial < TRIALS; ++trial) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never leaves this loop; it ends by the signal, so it can't return into the test
      // runner as a second copy of it.
      for (unsigned i = 0;; ++i) nodara::store_rpc_payment_file(dir.path, states[i % 2]);
    }
    // A random moment inside the child's loop: the kill is the event under
    // test, not something the test waits for.
    ::usleep(static_cast<useconds_t>(rng() % 20000));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    // Waiting until the child is gone ensures that nothing is still writing when the file is read.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string bytes = slurp(dir.file());
    EXPECT_TRUE(bytes == images[0] || bytes == images[1]) << "trial " << trial << ": " << bytes.size() << " bytes";
    records loaded;
    // Calls the reader itself, because load_rpc_payment_file turns a damaged file into an empty
    // ledger and would hide the failure.
    EXPECT_TRUE(nodara::read_rpc_payment_state(loaded, lattis::strspan(bytes))) << "trial " << trial;
    ::unlink((dir.file() + ".tmp").c_str());
  }
}

}  // namespace
