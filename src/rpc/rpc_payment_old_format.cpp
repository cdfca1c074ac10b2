// The reader of payment state files written by older nodes: a serialization
// library archive over the portable binary archive. Nothing writes this
// format any more; a node that finds such a file reads it once and stores the
// current format next time.
//
// The framing is the library's for objects that are neither tracked through
// pointers nor polymorphic:
//   - an object of a class type is preceded, the first time its class occurs
//     in the file, by a class header: a tracking flag and the class version.
//     A version above the one this reader knows refuses the file;
//   - a list (and the hash-history map) is its element count, then an item
//     version, then the elements; a list of plain integers or bytes has no
//     class header of its own, any other list does;
//   - a fixed byte array is a count no larger than the array, then that many
//     raw bytes (the rest stay zero);
//   - a choice of types is its index (0 to 3), then the chosen object;
//   - an object of a class whose header says "tracked" (the library tracks
//     every choice object) is preceded by its object id.
// The classes are told apart by `old_class` below: one entry per type of the
// older program, so two fields of one type share a single class header.
//
// Everything read is untrusted: elements are appended one at a time as their
// bytes arrive, never reserved for from a count, so a false count ends with
// the input instead of one huge allocation.
#include <array>
#include <bitset>
#include <cstdint>
#include <istream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/archive/archive_exception.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/string.hpp>

#include "common/portable_binary_iarchive.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_binary_format.h"
#include "ringct/rctOps.h"
#include "rpc/rpc_payment.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "daemon.rpc.payment"

namespace nodara {

namespace {

using boost::archive::archive_exception;

enum class old_class : unsigned {
  state,
  client_map,
  public_key,
  client_info,
  block,
  hash,
  transaction,
  input_list,
  input,
  txin_gen,
  txin_to_script,
  txin_to_scripthash,
  txin_to_key,
  key_image,
  txout_to_script,
  public_key_list,
  output_list,
  tx_out,
  target,
  txout_to_scripthash,
  txout_to_key,
  txout_to_tagged_key,
  view_tag,
  signature_matrix,
  signature_list,
  signature,
  rct_base,
  rct_prunable,
  key_list,
  key,
  ecdh_list,
  ecdh,
  range_sig_list,
  range_sig,
  boro_sig,
  bulletproof_list,
  bulletproof,
  bulletproof_plus_list,
  bulletproof_plus,
  mg_list,
  mg,
  key_matrix,
  clsag_list,
  clsag,
  hash_list,
  nonce_set,
  hash_history,
  history_entry,
  none,  // lists of plain integers or bytes: no class header
};

// The older program's class version of its RingCT prunable part (1 added the
// CLSAG list, 2 the Bulletproof+ list); every other class is at version 0.
constexpr unsigned RCT_PRUNABLE_VERSION = 2;
// The highest RingCT type the older program knew.
constexpr std::uint8_t MAX_OLD_RCT_TYPE = 6;
// Choices of the input and output types are indices 0 to 3.
constexpr int MAX_CHOICE_INDEX = 3;

class old_state_reader {
 public:
  explicit old_state_reader(std::istream& in) : m_ar(in) {}

  void state(rpc_payment::records& out) {
    enter(old_class::state);
    enter(old_class::client_map);
    const std::uint64_t n = u64();
    for (std::uint64_t i = 0; i < n; ++i) {
      crypto::public_key client_key{};
      public_key(client_key);
      rpc_payment::client_info client;
      client_info(client);
      out.clients.emplace(client_key, std::move(client));  // a repeated key keeps its first record
    }
    hash_history(out.hash_history);
    out.credits_total = u64();
    out.credits_used = u64();
    out.nonces_good = u64();
    out.nonces_stale = u64();
    out.nonces_bad = u64();
    out.nonces_dupe = u64();
  }

 private:
  // Reads the class header at the first object of `c`, and the object id of
  // each object of a class the file says is tracked; returns the version the
  // file gives the class.
  unsigned enter(old_class c, unsigned program_version = 0) {
    const auto i = static_cast<std::size_t>(c);
    if (!m_seen[i]) {
      boost::archive::tracking_type tracking(false);
      boost::archive::version_type version(0);
      m_ar >> tracking;
      m_ar >> version;
      if (static_cast<unsigned>(version) > program_version)
        throw archive_exception(archive_exception::unsupported_class_version);
      m_seen[i] = true;
      m_tracked[i] = static_cast<bool>(tracking);
      m_version[i] = static_cast<unsigned>(version);
    }
    if (m_tracked[i]) {
      // Ids count the tracked objects of the file. A smaller id refers back
      // to an object already read, which only a pointer could share: no
      // field of a payment state is one.
      std::uint32_t id = 0;
      m_ar >> id;
      if (id < m_tracked_objects) throw archive_exception(archive_exception::other_exception, "object reference");
      ++m_tracked_objects;
    }
    return m_version[i];
  }

  std::uint64_t u64() {
    std::uint64_t v = 0;
    m_ar >> v;
    return v;
  }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    m_ar >> v;
    return v;
  }
  std::uint8_t byte() {
    std::uint8_t v = 0;
    m_ar >> v;
    return v;
  }

  void byte_array(unsigned char* bytes, std::size_t size) {
    boost::serialization::collection_size_type count;
    m_ar >> count;
    if (static_cast<std::size_t>(count) > size) throw archive_exception(archive_exception::array_size_too_short);
    m_ar.load_binary(bytes, count);
  }

  template <class Element, class ReadOne>
  void list(old_class c, std::vector<Element>& out, ReadOne read_one) {
    if (c != old_class::none) enter(c);
    boost::serialization::collection_size_type count;
    m_ar >> count;
    if (m_ar.get_library_version() > boost::archive::library_version_type(3)) {
      boost::serialization::item_version_type item_version(0);
      m_ar >> item_version;
    }
    out.clear();
    for (std::size_t i = 0; i < count; ++i) {
      out.emplace_back();
      read_one(out.back());
    }
  }

  void bytes(std::vector<std::uint8_t>& out) {
    list(old_class::none, out, [this](std::uint8_t& b) { b = byte(); });
  }

  int choice() {
    int which = 0;
    m_ar >> which;
    if (which < 0 || which > MAX_CHOICE_INDEX) throw archive_exception(archive_exception::unsupported_version);
    return which;
  }

  void hash(crypto::hash& h) {
    enter(old_class::hash);
    byte_array(h.data, sizeof(h.data));
  }
  void public_key(crypto::public_key& k) {
    enter(old_class::public_key);
    byte_array(k.data, sizeof(k.data));
  }
  void key_image(crypto::key_image& k) {
    enter(old_class::key_image);
    byte_array(k.data, sizeof(k.data));
  }
  void key(rct::key& k) {
    enter(old_class::key);
    byte_array(k.bytes, sizeof(k.bytes));
  }
  void keys(rct::keyV& v) {
    list(old_class::key_list, v, [this](rct::key& k) { key(k); });
  }
  void key64(rct::key64& keys64) {
    boost::serialization::collection_size_type count;
    m_ar >> count;
    if (static_cast<std::size_t>(count) > keys64.size())
      throw archive_exception(archive_exception::array_size_too_short);
    for (std::size_t i = 0; i < count; ++i) key(keys64[i]);
  }

  void txout_to_script(nodara::txout_to_script& s) {
    enter(old_class::txout_to_script);
    list(old_class::public_key_list, s.keys, [this](crypto::public_key& k) { public_key(k); });
    bytes(s.script);
  }

  void input(txin_variant& in) {
    enter(old_class::input);
    switch (choice()) {
      case 0: {
        txin_gen gen;
        enter(old_class::txin_gen);
        gen.height = u64();
        in = gen;
        break;
      }
      case 1: {
        txin_to_script s;
        enter(old_class::txin_to_script);
        hash(s.prev);
        s.prevout = u64();
        bytes(s.sigset);
        in = std::move(s);
        break;
      }
      case 2: {
        txin_to_scripthash s;
        enter(old_class::txin_to_scripthash);
        hash(s.prev);
        s.prevout = u64();
        txout_to_script(s.script);
        bytes(s.sigset);
        in = std::move(s);
        break;
      }
      default: {
        txin_to_key k;
        enter(old_class::txin_to_key);
        k.amount = u64();
        list(old_class::none, k.key_offsets, [this](std::uint64_t& offset) { offset = u64(); });
        key_image(k.k_image);
        in = std::move(k);
        break;
      }
    }
  }

  void output(tx_out& out) {
    enter(old_class::tx_out);
    out.amount = u64();
    enter(old_class::target);
    switch (choice()) {
      case 0: {
        nodara::txout_to_script s;
        txout_to_script(s);
        out.target = std::move(s);
        break;
      }
      case 1: {
        txout_to_scripthash s;
        enter(old_class::txout_to_scripthash);
        hash(s.hash);
        out.target = s;
        break;
      }
      case 2: {
        txout_to_key k;
        enter(old_class::txout_to_key);
        public_key(k.key);
        out.target = k;
        break;
      }
      default: {
        txout_to_tagged_key k;
        enter(old_class::txout_to_tagged_key);
        public_key(k.key);
        enter(old_class::view_tag);
        byte_array(&k.view_tag.data, sizeof(k.view_tag.data));
        out.target = k;
        break;
      }
    }
  }

  void signature(crypto::signature& s) {
    enter(old_class::signature);
    byte_array(reinterpret_cast<unsigned char*>(&s), sizeof(s));
  }

  void ecdh(rct::ecdhTuple& e) {
    enter(old_class::ecdh);
    key(e.mask);
    key(e.amount);
  }

  void rct_base(rct::rctSigBase& base) {
    enter(old_class::rct_base);
    base.type = byte();
    if (base.type > MAX_OLD_RCT_TYPE) throw archive_exception(archive_exception::other_exception, "Unsupported rct type");
    if (base.type == rct::RctNone) return;
    if (base.type == rct::RctSimple) keys(base.pseudoOuts);
    list(old_class::ecdh_list, base.ecdhInfo, [this](rct::ecdhTuple& e) { ecdh(e); });
    // Only the commitments were kept; every output key reads as the identity.
    rct::keyV commitments;
    keys(commitments);
    base.outPk.clear();
    for (const rct::key& mask : commitments) base.outPk.push_back(rct::ctkey{rct::identityKey, mask});
    base.txnFee = u64();
  }

  void range_sig(rct::rangeSig& r) {
    enter(old_class::range_sig);
    enter(old_class::boro_sig);
    key64(r.asig.s0);
    key64(r.asig.s1);
    key(r.asig.ee);
    key64(r.Ci);
  }

  void bulletproof(rct::Bulletproof& bp) {
    enter(old_class::bulletproof);
    keys(bp.V);
    for (rct::key* k : {&bp.A, &bp.S, &bp.T1, &bp.T2, &bp.taux, &bp.mu}) key(*k);
    keys(bp.L);
    keys(bp.R);
    for (rct::key* k : {&bp.a, &bp.b, &bp.t}) key(*k);
  }

  void bulletproof_plus(rct::BulletproofPlus& bp) {
    enter(old_class::bulletproof_plus);
    keys(bp.V);
    for (rct::key* k : {&bp.A, &bp.A1, &bp.B, &bp.r1, &bp.s1, &bp.d1}) key(*k);
    keys(bp.L);
    keys(bp.R);
  }

  void mg(rct::mgSig& m) {
    enter(old_class::mg);
    list(old_class::key_matrix, m.ss, [this](rct::keyV& row) { keys(row); });
    key(m.cc);
  }

  void clsag(rct::clsag& c) {
    enter(old_class::clsag);
    keys(c.s);
    key(c.c1);
    key(c.D);
  }

  void rct_prunable(rct::rctSigPrunable& p) {
    const unsigned version = enter(old_class::rct_prunable, RCT_PRUNABLE_VERSION);
    list(old_class::range_sig_list, p.rangeSigs, [this](rct::rangeSig& r) { range_sig(r); });
    if (p.rangeSigs.empty()) {
      list(old_class::bulletproof_list, p.bulletproofs, [this](rct::Bulletproof& bp) { bulletproof(bp); });
      if (version >= 2)
        list(old_class::bulletproof_plus_list, p.bulletproofs_plus,
             [this](rct::BulletproofPlus& bp) { bulletproof_plus(bp); });
    }
    list(old_class::mg_list, p.MGs, [this](rct::mgSig& m) { mg(m); });
    if (version >= 1) list(old_class::clsag_list, p.CLSAGs, [this](rct::clsag& c) { clsag(c); });
    if (p.rangeSigs.empty()) keys(p.pseudoOuts);
  }

  void transaction(nodara::transaction& tx) {
    enter(old_class::transaction);
    tx.version = u64();
    tx.unlock_time = u64();
    list(old_class::input_list, tx.vin, [this](txin_variant& in) { input(in); });
    list(old_class::output_list, tx.vout, [this](tx_out& out) { output(out); });
    bytes(tx.extra);
    if (tx.version == 1) {
      list(old_class::signature_matrix, tx.signatures, [this](std::vector<crypto::signature>& row) {
        list(old_class::signature_list, row, [this](crypto::signature& s) { signature(s); });
      });
      return;
    }
    rct_base(tx.rct_signatures);
    if (tx.rct_signatures.type != rct::RctNone) rct_prunable(tx.rct_signatures.p);
  }

  void block(nodara::block& b) {
    enter(old_class::block);
    b.major_version = byte();
    b.minor_version = byte();
    b.timestamp = u64();
    hash(b.prev_id);
    b.nonce = u32();
    transaction(b.miner_tx);
    list(old_class::hash_list, b.tx_hashes, [this](crypto::hash& h) { hash(h); });
  }

  void nonce_set(std::unordered_set<std::uint64_t>& set) {
    enter(old_class::nonce_set);
    const std::uint64_t n = u64();
    for (std::uint64_t i = 0; i < n; ++i) set.insert(u64());
  }

  void templates(rpc_payment::mining_templates& t) {
    block(t.template_block);
    block(t.previous_template_block);
    m_ar >> t.hashing_blob;
    m_ar >> t.previous_hashing_blob;
    t.seed_height = u64();
    t.previous_seed_height = u64();
    hash(t.seed_hash);
    hash(t.previous_seed_hash);
    t.cookie = u32();
  }

  void client_info(rpc_payment::client_info& c) {
    enter(old_class::client_info);
    c.templates.change([this](rpc_payment::mining_templates& t) { templates(t); });
    hash(c.top_hash);
    hash(c.previous_top_hash);
    c.credits = u64();
    nonce_set(c.nonces_seen);
    nonce_set(c.previous_nonces_seen);
    c.last_job_time = u64();
    c.last_charge_timestamp = u64();
    c.template_time = u64();
    c.credits_total = u64();
    c.credits_used = u64();
    c.nonces_good = u64();
    c.nonces_stale = u64();
    c.nonces_bad = u64();
    c.nonces_dupe = u64();
  }

  void hash_history(std::map<std::uint64_t, std::uint64_t>& history) {
    enter(old_class::hash_history);
    boost::serialization::collection_size_type count;
    m_ar >> count;
    if (m_ar.get_library_version() > boost::archive::library_version_type(3)) {
      boost::serialization::item_version_type item_version(0);
      m_ar >> item_version;
    }
    for (std::size_t i = 0; i < count; ++i) {
      enter(old_class::history_entry);
      const std::uint64_t second = u64();
      const std::uint64_t difficulty = u64();
      history.emplace(second, difficulty);  // a repeated second keeps its first value
    }
  }

  static constexpr std::size_t CLASS_COUNT = static_cast<std::size_t>(old_class::none);

  boost::archive::portable_binary_iarchive m_ar;
  std::bitset<CLASS_COUNT> m_seen;
  std::bitset<CLASS_COUNT> m_tracked;
  std::uint32_t m_tracked_objects = 0;
  std::array<unsigned, CLASS_COUNT> m_version{};
};

}  // namespace

bool read_old_rpc_payment_state(rpc_payment::records& out, const std::string& bytes) {
  std::istringstream in(bytes);
  try {
    rpc_payment::records fresh;
    old_state_reader(in).state(fresh);
    out = std::move(fresh);
    return true;
  } catch (const std::exception& e) {
    MDEBUG("Older-format RPC payments file refused at byte " << static_cast<long long>(in.tellg()) << ": "
                                                             << e.what());
    return false;
  }
}

namespace {

// The block as the current format stores it, read back whole.
bool survives_a_store(const nodara::block& b) {
  std::string blob;
  nodara::block again;
  return write_binary_to_blob(b, blob) && read_binary_from_blob(again, lattis::strspan(blob));
}

}  // namespace

void drop_unwritable_templates(rpc_payment::records& state) {
  for (auto& [key, client] : state.clients) {
    const rpc_payment::mining_templates& templates = client.templates.get();
    if (survives_a_store(templates.template_block) && survives_a_store(templates.previous_template_block)) continue;
    MCWARNING("daemon.rpc.payment.state", "Dropping an unwritable block template from the older RPC payments file");
    client.templates.change([](rpc_payment::mining_templates& t) {
      t.template_block = nodara::block{};
      t.previous_template_block = nodara::block{};
      t.hashing_blob.clear();
      t.previous_hashing_blob.clear();
    });
    client.nonces_seen.clear();
    client.previous_nonces_seen.clear();
  }
}

}  // namespace nodara
