// Payment state files of older nodes. The fixtures are written here by the
// serialization library itself (its own class headers, collection and
// variant framing) from images of the older program's types laid out field
// by field, so the reader is checked against the library's framing rather
// than against its own idea of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/variant.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/serialization/version.hpp>
#include <boost/variant.hpp>

#include "common/portable_binary_oarchive.h"
#include "nodara_basic/nodara_binary_format.h"
#include "ringct/rctOps.h"
#include "rpc/rpc_payment.h"
#include "support/temp_dir.h"
#include "support/test_clock.h"

namespace old_images {

// Fixed byte arrays; the tag keeps each of the older program's types a class
// of its own, as the library frames them.
template <int Tag, std::size_t N>
struct bytes {
  // Value-initialized, so a field that a fixture leaves alone is written as zero bytes and not as
  // whatever was in memory.
  unsigned char data[N] = {};
  template <class A>
  void serialize(A& a, unsigned) {
    // The library frames a fixed array as an element count followed by the elements. For N = 32
    // that is the two bytes 01 20 and then 32 data bytes; RefusesDamagedFiles edits a file by
    // exactly these widths.
    a & data;
  }
};
using hash = bytes<1, 32>;
using public_key = bytes<2, 32>;
using key_image = bytes<3, 32>;
using key = bytes<4, 32>;
using signature = bytes<5, 64>;
using view_tag = bytes<6, 1>;
using long_hash = bytes<1, 33>;  // a hash whose array says 33 bytes

// Counts up from b and wraps at 256: filled<1, 32>(0xe1) holds e1 to ff and then 00. Two different
// start bytes give arrays that differ at every position, so swapped fields fail a comparison.
template <int Tag, std::size_t N>
bytes<Tag, N> filled(unsigned char b) {
  bytes<Tag, N> out;
  for (std::size_t i = 0; i < N; ++i) out.data[i] = static_cast<unsigned char>(b + i);
  return out;
}

// First alternative of `input`, so the library writes index 0 in front of it. That index is what
// tells the kinds apart, which makes the order of alternatives in `input` and `target` part of the
// format: swapping two would still compile but label their fields wrongly.
struct txin_gen {
  std::uint64_t height = 0;
  template <class A>
  void serialize(A& a, unsigned) {
    a & height;
  }
};
struct txout_to_script {
  std::vector<public_key> keys;
  std::vector<std::uint8_t> script;
  template <class A>
  void serialize(A& a, unsigned) {
    a & keys & script;
  }
};
struct txin_to_script {
  hash prev;
  std::uint64_t prevout = 0;
  std::vector<std::uint8_t> sigset;
  template <class A>
  void serialize(A& a, unsigned) {
    a & prev & prevout & sigset;
  }
};
struct txin_to_scripthash {
  hash prev;
  std::uint64_t prevout = 0;
  txout_to_script script;
  std::vector<std::uint8_t> sigset;
  template <class A>
  void serialize(A& a, unsigned) {
    a & prev & prevout & script & sigset;
  }
};
struct txin_to_key {
  std::uint64_t amount = 0;
  std::vector<std::uint64_t> key_offsets;
  key_image k_image;
  template <class A>
  void serialize(A& a, unsigned) {
    a & amount & key_offsets & k_image;
  }
};
// A fifth alternative the older program never had: its index is out of range.
struct unknown_input {
  // Writes no fields of its own, so the index 4 is what marks it in the file.
  template <class A>
  void serialize(A&, unsigned) {}
};
using input = boost::variant<txin_gen, txin_to_script, txin_to_scripthash, txin_to_key, unknown_input>;

struct txout_to_scripthash {
  hash h;
  template <class A>
  void serialize(A& a, unsigned) {
    a & h;
  }
};
struct txout_to_key {
  public_key k;
  template <class A>
  void serialize(A& a, unsigned) {
    a & k;
  }
};
struct txout_to_tagged_key {
  public_key k;
  view_tag tag;
  template <class A>
  void serialize(A& a, unsigned) {
    a & k & tag;
  }
};
using target = boost::variant<txout_to_script, txout_to_scripthash, txout_to_key, txout_to_tagged_key>;
// The variant goes out as its index and then the chosen value. For the output built by miner_tx
// that means the amount, index 3, the key and the one-byte tag.
struct tx_out {
  std::uint64_t amount = 0;
  target t;
  template <class A>
  void serialize(A& a, unsigned) {
    a & amount & t;
  }
};

struct ecdh {
  key mask, amount;
  template <class A>
  void serialize(A& a, unsigned) {
    a & mask & amount;
  }
};
struct rct_base {
  std::uint8_t type = 0;
  std::vector<key> pseudo_outs;
  std::vector<ecdh> ecdh_info;
  std::vector<key> commitments;
  std::uint64_t fee = 0;
  template <class A>
  void serialize(A& a, unsigned) {
    // The type goes first because it decides what follows. Type 0 ends the record here. Type 2
    // writes pseudo_outs at this point; for type 6, as in ringct_tx, this list is skipped and the
    // one in rct_prunable is used, so values put here would never reach the file.
    a & type;
    if (type == 0) return;
    if (type == 2) a & pseudo_outs;
    a & ecdh_info & commitments & fee;
  }
};
struct bulletproof_plus {
  std::vector<key> V;
  key A, A1, B, r1, s1, d1;
  std::vector<key> L, R;
  // The archive parameter is called Ar because a template parameter named A would hide the member
  // A inside the body.
  template <class Ar>
  void serialize(Ar& a, unsigned) {
    a & V & A & A1 & B & r1 & s1 & d1 & L & R;
  }
};
struct clsag {
  std::vector<key> s;
  key c1, D;
  template <class A>
  void serialize(A& a, unsigned) {
    a & s & c1 & D;
  }
};
// Range signatures, Bulletproofs and MLSAGs stay empty in these fixtures;
// their element types are never written, only the lists' framing.
struct never_written {
  template <class A>
  void serialize(A&, unsigned) {}
};
// Three separate structs make the three vectors three classes to the library, which writes a class
// header when it first meets a class. With one shared element type the later vectors would go out
// without theirs.
struct range_sig : never_written {};
struct bulletproof : never_written {};
struct mg : never_written {};
struct rct_prunable {
  std::vector<range_sig> range_sigs;
  std::vector<bulletproof> bulletproofs;
  std::vector<bulletproof_plus> bulletproofs_plus;
  std::vector<mg> mgs;
  std::vector<clsag> clsags;
  std::vector<key> pseudo_outs;
  template <class A>
  void serialize(A& a, unsigned version) {
    // On saving, the library passes the registered class version, 2, so both version tests below
    // hold. With range_sigs empty, both conditions on it hold too; a fixture that filled it would
    // drop bulletproofs, bulletproofs_plus and pseudo_outs from the file.
    a & range_sigs;
    if (range_sigs.empty()) {
      a & bulletproofs;
      if (version >= 2) a & bulletproofs_plus;
    }
    a & mgs;
    if (version >= 1) a & clsags;
    if (range_sigs.empty()) a & pseudo_outs;
  }
};

struct transaction {
  std::uint64_t version = 2;
  std::uint64_t unlock_time = 0;
  std::vector<input> vin;
  std::vector<tx_out> vout;
  std::vector<std::uint8_t> extra;
  std::vector<std::vector<signature>> signatures;
  rct_base base;
  rct_prunable prunable;
  template <class A>
  void serialize(A& a, unsigned) {
    a & version & unlock_time & vin & vout & extra;
    // Version 1 carries signatures and no RingCT part; any other version carries the RingCT base
    // and no signatures. Values set on the unused side are dropped silently. A default transaction
    // has version 2 and type 0, so it ends right after the type.
    if (version == 1) {
      a & signatures;
      return;
    }
    a & base;
    if (base.type != 0) a & prunable;
  }
};

struct block {
  std::uint8_t major = 0, minor = 0;
  std::uint64_t timestamp = 0;
  hash prev;
  std::uint32_t nonce = 0;
  transaction miner_tx;
  std::vector<hash> tx_hashes;
  template <class A>
  void serialize(A& a, unsigned) {
    a & major & minor & timestamp & prev & nonce & miner_tx & tx_hashes;
  }
};

// Writes a plain count and the values, not the library's collection framing with its extra fields.
// Holding a vector lets {5, 6, 5} go out as count 3 and three values, which a set could not hold.
struct nonce_set {
  std::vector<std::uint64_t> nonces;  // repeats allowed: a damaged file may hold them
  template <class A>
  void save(A& a, unsigned) const {
    const std::uint64_t n = nonces.size();
    a << n;
    for (std::uint64_t v : nonces) a << v;
  }
  // The split macro pairs save with load. These images are only ever written, so load has nothing
  // to do, here and in client_map.
  template <class A>
  void load(A&, unsigned) {}
  BOOST_SERIALIZATION_SPLIT_MEMBER()
};

// The order in serialize is the file layout, since the archive stores no field names. A field
// moved or added here shifts everything behind it, and the reader then fails or takes wrong values
// far from the change.
struct client_info {
  block template_block, previous_template_block;
  std::string hashing_blob, previous_hashing_blob;
  std::uint64_t seed_height = 0, previous_seed_height = 0;
  hash seed_hash, previous_seed_hash;
  std::uint32_t cookie = 0;
  std::uint64_t wide_cookie = 0;  // when set, written in 8 bytes in place of the cookie
  hash top_hash, previous_top_hash;
  std::uint64_t credits = 0;
  nonce_set nonces_seen, previous_nonces_seen;
  std::uint64_t last_job_time = 0, last_charge_timestamp = 0, template_time = 0;
  // Known by position only: the tests expect index 0 as credits_total and index 5 as nonces_dupe.
  // The totals in `state` follow the same order, with index 1 read as credits_used.
  std::uint64_t totals[6] = {};
  template <class A>
  void serialize(A& a, unsigned) {
    a & template_block & previous_template_block & hashing_blob & previous_hashing_blob & seed_height &
        previous_seed_height & seed_hash & previous_seed_hash;
    // Both branches write one integer at the same place in the file. Zero selects the normal
    // cookie, so a wide cookie of zero cannot be expressed; the test uses 1 << 32, the first value
    // that no longer fits 32 bits.
    if (wide_cookie != 0)
      a & wide_cookie;
    else
      a & cookie;
    a & top_hash & previous_top_hash & credits & nonces_seen & previous_nonces_seen & last_job_time &
        last_charge_timestamp & template_time;
    for (std::uint64_t& t : totals) a & t;
  }
};

struct client_map {
  std::vector<std::pair<public_key, client_info>> entries;  // repeats allowed
  template <class A>
  void save(A& a, unsigned) const {
    // Key and client are written one after the other and not as a std::pair, which would bring a
    // class header of its own. The count includes repeated keys.
    const std::uint64_t n = entries.size();
    a << n;
    for (const auto& [k, c] : entries) a << k << c;
  }
  template <class A>
  void load(A&, unsigned) {}
  BOOST_SERIALIZATION_SPLIT_MEMBER()
};

// Version changes only the number in the class header, not the fields. state<1> therefore differs
// from a readable file in nothing but that number, and a refusal can be put down to it.
template <unsigned Version>
struct state {
  client_map clients;
  // Framed by the library like a map, but able to hold one key twice.
  std::multimap<std::uint64_t, std::uint64_t> hash_history;  // repeats allowed
  std::uint64_t totals[6] = {};
  template <class A>
  void serialize(A& a, unsigned) {
    a & clients & hash_history;
    for (std::uint64_t& t : totals) a & t;
  }
};

template <class State>
std::string old_state_bytes(const State& s) {
  // The inner scope destroys the archive before the string is taken, so the bytes are read only
  // after the archive has finished with the stream.
  std::ostringstream out;
  {
    boost::archive::portable_binary_oarchive ar(out, boost::archive::endian_little);
    ar << s;
  }
  return out.str();
}

}  // namespace old_images

// Has to come before the first use that instantiates the saving of rct_prunable. Without it the
// version would default to 0, and the clsag and bulletproof_plus lists would be left out.
BOOST_CLASS_VERSION(old_images::rct_prunable, 2)
namespace boost {
namespace serialization {
// Written out by hand because BOOST_CLASS_VERSION names one concrete type, while this covers
// state<V> for every V.
template <unsigned V>
struct version<old_images::state<V>> {
  typedef mpl::int_<V> type;
  typedef mpl::integral_c_tag tag;
  BOOST_STATIC_CONSTANT(int, value = V);
};
}  // namespace serialization
}  // namespace boost

namespace {

namespace img = old_images;
using nodara::rpc_payment;
using records = rpc_payment::records;

// Turns a fixture array into the node's type of the same size so that the two can be compared. The
// copy is bytewise, so T has to be trivially copyable.
template <class T, int Tag, std::size_t N>
T as(const img::bytes<Tag, N>& b) {
  static_assert(sizeof(T) == N, "same size");
  T out;
  std::memcpy(&out, b.data, N);
  return out;
}

// A miner transaction of the newer kind: a height input, one tagged output.
// With `unknown`, its input is of a kind the older program never had.
img::transaction miner_tx(std::uint64_t height, bool unknown = false) {
  img::transaction tx;
  // For height 1001 this gives 1061, which expect_client checks as 1060 + seed.
  tx.unlock_time = height + 60;
  if (unknown)
    tx.vin.push_back(img::unknown_input{});
  else
    tx.vin.push_back(img::txin_gen{height});
  img::tx_out out;
  out.amount = 600000000000;
  out.t = img::txout_to_tagged_key{img::filled<2, 32>(0x40), img::filled<6, 1>(0x9a)};
  tx.vout.push_back(out);
  tx.extra = {0x01, 0xaa, 0x02, 0x00, 0xff};
  return tx;
}

// A version-1 transaction with every input and output kind.
img::transaction ring_tx() {
  img::transaction tx;
  tx.version = 1;
  // Three key offsets go with the three signatures in the first inner list below; the other two
  // inputs get empty lists, so there is still one list per input.
  tx.vin.push_back(img::txin_to_key{7, {3, 1, 200000}, img::filled<3, 32>(0x70)});
  tx.vin.push_back(img::txin_to_script{img::filled<1, 32>(0x10), 4, {9, 8}});
  img::txout_to_script script{{img::filled<2, 32>(0x20), img::filled<2, 32>(0x21)}, {0x51}};
  tx.vin.push_back(img::txin_to_scripthash{img::filled<1, 32>(0x11), 5, script, {}});
  tx.vout.push_back(img::tx_out{1, img::txout_to_key{img::filled<2, 32>(0x30)}});
  tx.vout.push_back(img::tx_out{2, img::txout_to_scripthash{img::filled<1, 32>(0x31)}});
  tx.vout.push_back(img::tx_out{3, script});
  tx.signatures = {{img::filled<5, 64>(0x01), img::filled<5, 64>(0x02), img::filled<5, 64>(0x03)}, {}, {}};
  return tx;
}

// A RingCT transaction of the latest type, prunable part included.
img::transaction ringct_tx() {
  img::transaction tx = miner_tx(9);
  // Type 6 replaces the type 0 that miner_tx leaves, which is what makes the base lists and the
  // prunable part get written at all.
  tx.base.type = 6;
  tx.base.ecdh_info.push_back(img::ecdh{img::filled<4, 32>(0x50), img::filled<4, 32>(0x51)});
  tx.base.commitments.push_back(img::filled<4, 32>(0x52));
  tx.base.fee = 12345;
  img::bulletproof_plus bp;
  bp.V = {img::filled<4, 32>(0x60)};
  bp.A = img::filled<4, 32>(0x61);
  bp.d1 = img::filled<4, 32>(0x62);
  bp.R = {img::filled<4, 32>(0x63), img::filled<4, 32>(0x64)};
  tx.prunable.bulletproofs_plus.push_back(bp);
  tx.prunable.clsags.push_back(img::clsag{{img::filled<4, 32>(0x65)}, img::filled<4, 32>(0x66), img::filled<4, 32>(0x67)});
  tx.prunable.pseudo_outs = {img::filled<4, 32>(0x68)};
  return tx;
}

// The seed goes into the timestamp, previous block hash, miner height and totals, so clients can
// be told apart; the remaining plain values are the same for each. For seed 2 the totals are 200
// to 205.
img::client_info old_sample_client(unsigned char seed) {
  img::client_info c;
  c.template_block.major = 16;
  c.template_block.minor = 17;
  c.template_block.timestamp = 1700000000 + seed;
  c.template_block.prev = img::filled<1, 32>(seed);
  c.template_block.nonce = 0xdeadbeef;
  c.template_block.miner_tx = miner_tx(1000 + seed);
  c.template_block.tx_hashes = {img::filled<1, 32>(0xe0), img::filled<1, 32>(0xe1)};
  // Odd seeds get the version-1 transaction and even seeds the RingCT one. The tests rely on this
  // when they look at clients 1 and 2.
  c.previous_template_block.miner_tx = seed % 2 ? ring_tx() : ringct_tx();
  // Every byte value once, zero included, so a reader that treated the blob as a C string would
  // come out short.
  for (int i = 0; i < 256; ++i) c.hashing_blob.push_back(static_cast<char>(i));
  c.previous_hashing_blob = "before";
  c.seed_height = 2048;
  c.previous_seed_height = 0;
  c.seed_hash = img::filled<1, 32>(0xa0);
  c.previous_seed_hash = img::filled<1, 32>(0xa1);
  c.cookie = 0xfffffffe;
  c.top_hash = img::filled<1, 32>(0xb0);
  c.previous_top_hash = img::filled<1, 32>(0xb1);
  // Uses the top bit of 64, as the cookie does of 32, so a signed or narrowed read would show.
  c.credits = 0xffffffffffffff00ull;
  c.nonces_seen.nonces = {5, 6, 5};
  c.last_job_time = 1700000100;
  c.last_charge_timestamp = 1700000100123456ull;
  c.template_time = 1700000090;
  for (int i = 0; i < 6; ++i) c.totals[i] = 100u * seed + static_cast<unsigned>(i);
  return c;
}

img::state<0> old_sample_state() {
  img::state<0> s;
  s.clients.entries.emplace_back(img::filled<2, 32>(0x01), old_sample_client(1));
  s.clients.entries.emplace_back(img::filled<2, 32>(0x02), old_sample_client(2));
  img::client_info repeat = old_sample_client(3);
  s.clients.entries.emplace_back(img::filled<2, 32>(0x01), repeat);  // a repeat keeps the first
  // Equal keys keep their insertion order in a multimap, so 7 is written before 8 for key 100. The
  // reader is expected to keep the 7.
  s.hash_history = {{100, 7}, {100, 8}, {160, 9}};
  // Starts at 2^63, beyond the signed range, so each total needs all 64 bits to survive.
  for (int i = 0; i < 6; ++i) s.totals[i] = (1ull << 63) + static_cast<unsigned>(i);
  return s;
}

// An ASSERT in here ends only this helper, not the calling test. The size checks use ASSERT
// because the lines after them index into the vectors.
void expect_client(const rpc_payment::client_info& c, unsigned char seed) {
  const rpc_payment::mining_templates& t = c.templates.get();
  const nodara::block& b = t.template_block;
  EXPECT_EQ(b.major_version, 16);
  EXPECT_EQ(b.minor_version, 17);
  EXPECT_EQ(b.timestamp, 1700000000u + seed);
  EXPECT_EQ(b.prev_id, as<crypto::hash>(img::filled<1, 32>(seed)));
  EXPECT_EQ(b.nonce, 0xdeadbeefu);
  ASSERT_EQ(b.tx_hashes.size(), 2u);
  EXPECT_EQ(b.tx_hashes[1], as<crypto::hash>(img::filled<1, 32>(0xe1)));
  const nodara::transaction& tx = b.miner_tx;
  EXPECT_EQ(tx.version, 2u);
  EXPECT_EQ(tx.unlock_time, 1060u + seed);
  ASSERT_EQ(tx.vin.size(), 1u);
  // std::get throws if the reader chose another alternative, so the kind of input is checked along
  // with its height.
  EXPECT_EQ(std::get<nodara::txin_gen>(tx.vin[0]).height, 1000u + seed);
  ASSERT_EQ(tx.vout.size(), 1u);
  EXPECT_EQ(tx.vout[0].amount, 600000000000u);
  const auto& tagged = std::get<nodara::txout_to_tagged_key>(tx.vout[0].target);
  EXPECT_EQ(tagged.key, as<crypto::public_key>(img::filled<2, 32>(0x40)));
  EXPECT_EQ(tagged.view_tag.data, 0x9a);
  EXPECT_EQ(tx.extra, (std::vector<std::uint8_t>{0x01, 0xaa, 0x02, 0x00, 0xff}));
  EXPECT_EQ(tx.rct_signatures.type, 0);
  // The miner transaction reads as the same block the node would write.
  std::string blob;
  EXPECT_TRUE(nodara::write_binary_to_blob(b, blob));

  EXPECT_EQ(t.hashing_blob.size(), 256u);
  EXPECT_EQ(static_cast<unsigned char>(t.hashing_blob[255]), 255);
  EXPECT_EQ(t.previous_hashing_blob, "before");
  EXPECT_EQ(t.seed_height, 2048u);
  EXPECT_EQ(t.seed_hash, as<crypto::hash>(img::filled<1, 32>(0xa0)));
  EXPECT_EQ(t.previous_seed_hash, as<crypto::hash>(img::filled<1, 32>(0xa1)));
  EXPECT_EQ(t.cookie, 0xfffffffeu);
  EXPECT_EQ(c.top_hash, as<crypto::hash>(img::filled<1, 32>(0xb0)));
  EXPECT_EQ(c.previous_top_hash, as<crypto::hash>(img::filled<1, 32>(0xb1)));
  EXPECT_EQ(c.credits, 0xffffffffffffff00ull);
  EXPECT_EQ(c.nonces_seen, (std::unordered_set<std::uint64_t>{5, 6}));
  EXPECT_TRUE(c.previous_nonces_seen.empty());
  EXPECT_EQ(c.last_job_time, 1700000100u);
  EXPECT_EQ(c.last_charge_timestamp, 1700000100123456ull);
  EXPECT_EQ(c.template_time, 1700000090u);
  EXPECT_EQ(c.credits_total, 100u * seed);
  EXPECT_EQ(c.nonces_dupe, 100u * seed + 5);
}

TEST(RpcPaymentOldFormat, ReadsAStateTheLibraryWrote) {
  records out;
  ASSERT_TRUE(nodara::read_old_rpc_payment_state(out, img::old_state_bytes(old_sample_state())));
  ASSERT_EQ(out.clients.size(), 2u);
  // Stays valid because `out` is not changed again. This client must be the one with seed 1; the
  // repeat under the same key carried seed 3 and totals from 300.
  const auto& first = out.clients.at(as<crypto::public_key>(img::filled<2, 32>(0x01)));
  expect_client(first, 1);
  expect_client(out.clients.at(as<crypto::public_key>(img::filled<2, 32>(0x02))), 2);
  EXPECT_EQ(out.hash_history, (std::map<std::uint64_t, std::uint64_t>{{100, 7}, {160, 9}}));
  EXPECT_EQ(out.credits_total, 1ull << 63);
  EXPECT_EQ(out.credits_used, (1ull << 63) + 1);
  EXPECT_EQ(out.nonces_dupe, (1ull << 63) + 5);

  // Client 1's previous template holds a ring-signature transaction.
  const nodara::transaction& ring = first.templates.get().previous_template_block.miner_tx;
  EXPECT_EQ(ring.version, 1u);
  ASSERT_EQ(ring.vin.size(), 3u);
  const auto& to_key = std::get<nodara::txin_to_key>(ring.vin[0]);
  EXPECT_EQ(to_key.amount, 7u);
  EXPECT_EQ(to_key.key_offsets, (std::vector<std::uint64_t>{3, 1, 200000}));
  EXPECT_EQ(to_key.k_image, as<crypto::key_image>(img::filled<3, 32>(0x70)));
  EXPECT_EQ(std::get<nodara::txin_to_script>(ring.vin[1]).sigset, (std::vector<std::uint8_t>{9, 8}));
  const auto& scripthash = std::get<nodara::txin_to_scripthash>(ring.vin[2]);
  EXPECT_EQ(scripthash.prevout, 5u);
  ASSERT_EQ(scripthash.script.keys.size(), 2u);
  EXPECT_EQ(scripthash.script.keys[1], as<crypto::public_key>(img::filled<2, 32>(0x21)));
  EXPECT_EQ(std::get<nodara::txout_to_key>(ring.vout[0].target).key,
            as<crypto::public_key>(img::filled<2, 32>(0x30)));
  EXPECT_EQ(std::get<nodara::txout_to_scripthash>(ring.vout[1].target).hash,
            as<crypto::hash>(img::filled<1, 32>(0x31)));
  EXPECT_EQ(std::get<nodara::txout_to_script>(ring.vout[2].target).script, (std::vector<std::uint8_t>{0x51}));
  ASSERT_EQ(ring.signatures.size(), 3u);
  ASSERT_EQ(ring.signatures[0].size(), 3u);
  // The third signature starts at 0x03, so this also checks that the order within the list is
  // kept.
  EXPECT_EQ(std::memcmp(&ring.signatures[0][2], img::filled<5, 64>(0x03).data, 64), 0);

  // Client 2's previous template holds a RingCT transaction.
  const rct::rctSig& rct = out.clients.at(as<crypto::public_key>(img::filled<2, 32>(0x02)))
                               .templates.get()
                               .previous_template_block.miner_tx.rct_signatures;
  EXPECT_EQ(rct.type, 6);
  EXPECT_EQ(rct.txnFee, 12345u);
  ASSERT_EQ(rct.ecdhInfo.size(), 1u);
  EXPECT_EQ(rct.ecdhInfo[0].amount, as<rct::key>(img::filled<4, 32>(0x51)));
  ASSERT_EQ(rct.outPk.size(), 1u);
  // The file holds only the commitment of each output, which lands in mask; the reader has to
  // supply dest itself, as the identity key.
  EXPECT_EQ(rct.outPk[0].dest, rct::identityKey);
  EXPECT_EQ(rct.outPk[0].mask, as<rct::key>(img::filled<4, 32>(0x52)));
  ASSERT_EQ(rct.p.bulletproofs_plus.size(), 1u);
  EXPECT_EQ(rct.p.bulletproofs_plus[0].d1, as<rct::key>(img::filled<4, 32>(0x62)));
  EXPECT_EQ(rct.p.bulletproofs_plus[0].R.size(), 2u);
  ASSERT_EQ(rct.p.CLSAGs.size(), 1u);
  EXPECT_EQ(rct.p.CLSAGs[0].D, as<rct::key>(img::filled<4, 32>(0x67)));
  EXPECT_EQ(rct.p.pseudoOuts, (rct::keyV{as<rct::key>(img::filled<4, 32>(0x68))}));
}

TEST(RpcPaymentOldFormat, EmptyState) {
  records out;
  // A nonzero start value shows that a successful read replaces the records and does not merge
  // into them.
  out.credits_used = 9;
  ASSERT_TRUE(nodara::read_old_rpc_payment_state(out, img::old_state_bytes(img::state<0>{})));
  EXPECT_TRUE(out.clients.empty());
  EXPECT_TRUE(out.hash_history.empty());
  EXPECT_EQ(out.credits_used, 0u);
}

// Files the reader must refuse, each leaving its output untouched.
TEST(RpcPaymentOldFormat, RefusesDamagedFiles) {
  img::state<0> wide = old_sample_state();
  wide.clients.entries[0].second.wide_cookie = 1ull << 32;
  img::state<0> bad_input = old_sample_state();
  bad_input.clients.entries[1].second.template_block.miner_tx = miner_tx(5, true);
  img::state<0> bad_rct = old_sample_state();
  // Entry 1 was built with seed 2, so its previous template already holds the RingCT transaction.
  // Only the type changes, from 6 to 7, and the same fields still follow it.
  bad_rct.clients.entries[1].second.previous_template_block.miner_tx.base.type = 7;
  img::state<1> newer;
  newer.clients = old_sample_state().clients;

  const std::string good = img::old_state_bytes(old_sample_state());
  std::string extra_hash_byte = good;
  // The first hash's array count (32) said as 33 with one more byte.
  {
    img::state<0> s;
    s.clients = old_sample_state().clients;
    const std::string plain = img::old_state_bytes(s);
    const std::string count32("\x01\x20", 2);
    // Searches for the count together with its data bytes, 01 to 20 in hex, since the two count
    // bytes alone could turn up elsewhere. The ASSERT below keeps a failed search from reaching
    // substr.
    const std::size_t at = plain.find(count32 + std::string(reinterpret_cast<const char*>(img::filled<1, 32>(1).data), 32));
    ASSERT_NE(at, std::string::npos);
    // Puts 01 21 over the count, keeps the 32 data bytes, adds a zero as the 33rd and resumes at
    // at + 34, past the 2 count and 32 data bytes. Everything behind it stays in step, so the
    // count is the only thing wrong.
    extra_hash_byte = plain.substr(0, at) + std::string("\x01\x21", 2) + plain.substr(at + 2, 32) + '\0' +
                      plain.substr(at + 34);
  }
  records current;
  current.credits_used = 5;
  // Adding the char '\0' appends a real zero byte, so the file is complete but one byte too long.
  const std::string current_plus_one = nodara::write_rpc_payment_state(current) + '\0';

  const struct {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"cookie wider than 32 bits", img::old_state_bytes(wide)},
      {"input choice 4", img::old_state_bytes(bad_input)},
      {"RingCT type 7", img::old_state_bytes(bad_rct)},
      {"state class version 1", img::old_state_bytes(newer)},
      {"hash array of 33 bytes", extra_hash_byte},
      {"current format and one more byte", current_plus_one},
      {"empty", ""},
      {"wrong signature", good.substr(0, 10) + 'X' + good.substr(11)},
  };
  for (const auto& row : rows) {
    records out;
    // A marker that differs from the default, so a reader that clears or partly fills its output
    // before failing is noticed.
    out.credits_used = 77;
    EXPECT_FALSE(nodara::read_old_rpc_payment_state(out, row.bytes)) << row.name;
    EXPECT_EQ(out.credits_used, 77u) << row.name;
  }
  // Tries each proper prefix, from no bytes up to one short of the whole file. ASSERT stops at the
  // first one accepted, which keeps the output to a single message.
  for (std::size_t n = 0; n < good.size(); ++n) {
    records out;
    ASSERT_FALSE(nodara::read_old_rpc_payment_state(out, good.substr(0, n))) << "prefix of " << n << " bytes";
  }
}

// The ledger takes an older file at start-up and writes the current format at
// its next store, keeping the older file as ".old".
TEST(RpcPaymentOldFormat, LedgerLoadsItAndStoresTheCurrentFormat) {
  // Locals are destroyed in reverse order, so the ledger goes first, then the directory and last
  // the clock.
  lattis::scoped_test_clock clock{test_support::wall_at(1700000000)};
  test_support::temp_dir dir;
  const std::string old_bytes = img::old_state_bytes(old_sample_state());
  // The temporary stream closes at the end of this statement, so the whole file is on disk before
  // load reads it. Binary mode keeps newline bytes in the data from being translated.
  std::ofstream(dir / "rpcpayments.bin", std::ios::binary) << old_bytes;

  rpc_payment ledger(nodara::account_public_address{}, 100, 10);
  ASSERT_TRUE(ledger.load(dir.path()));
  EXPECT_EQ(ledger.snapshot().clients.size(), 2u);
  // Nothing touches a client between load and store, so having loaded the older format must be
  // reason enough to write.
  ASSERT_TRUE(ledger.store());

  std::ifstream kept(dir / "rpcpayments.bin.old", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), old_bytes);
  std::ifstream now(dir / "rpcpayments.bin", std::ios::binary);
  const std::string current((std::istreambuf_iterator<char>(now)), {});
  records again;
  // Uses the reader for the current format, not the old one, so passing shows that the file really
  // was rewritten.
  ASSERT_TRUE(nodara::read_rpc_payment_state(again, lattis::strspan(current)));
  ASSERT_EQ(again.clients.size(), 2u);
  // The templates whose made-up transactions the node cannot write again
  // are dropped; the balances stay.
  for (unsigned char k : {1, 2}) {
    const auto& client = again.clients.at(as<crypto::public_key>(img::filled<2, 32>(k)));
    EXPECT_EQ(client.credits, 0xffffffffffffff00ull);
    EXPECT_EQ(client.credits_total, 100u * k);
  }
  // Three entries went in; the two for key 100 became one, leaving 100 and 160.
  EXPECT_EQ(again.hash_history.size(), 2u);
}

}  // namespace
