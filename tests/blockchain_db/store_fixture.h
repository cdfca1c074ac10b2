// What the chain store's tests build on: a scratch directory, a store opened
// in it with a hard-fork tracker, and blocks and transactions of the chain's
// own types whose fields are random bytes of the right shapes (the store does
// not verify consensus; it stores).
#pragma once

#include <boost/filesystem.hpp>
#include <cstdint>
#include <cstring>
#include <map>
#include <variant>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "ringct/rctOps.h"

namespace store_test {

// The text of the exception of class E that `f` throws.
template <typename E, typename F>
std::string message_of(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "nothing thrown";
}

// A value of type T stored at byte `at` of `bytes` (a data file's, say).
template <typename T>
T value_at(const std::string& bytes, std::size_t at) {
  T v;
  std::memcpy(&v, bytes.data() + at, sizeof(v));
  return v;
}

// Writes one record behind the store's back, in a transaction of its own, as
// damage to test against: `table` is opened by name with `cmp` as its key
// comparator (none for integer keys).
inline void raw_put(MDB_env* env, const char* table, const void* key, std::size_t key_size, const void* value,
                    std::size_t value_size, MDB_cmp_func* cmp = nullptr) {
  MDB_txn* txn;
  if (mdb_txn_begin(env, nullptr, 0, &txn)) throw std::runtime_error("raw_put: begin");
  MDB_dbi dbi;
  if (mdb_dbi_open(txn, table, 0, &dbi)) throw std::runtime_error("raw_put: open");
  if (cmp) mdb_set_compare(txn, dbi, cmp);
  MDB_val k{key_size, const_cast<void*>(key)};
  MDB_val v{value_size, const_cast<void*>(value)};
  if (mdb_put(txn, dbi, &k, &v, 0) || mdb_txn_commit(txn)) throw std::runtime_error("raw_put: put");
}

// A fresh directory under the system's temporary directory (TMPDIR),
// removed with everything in it at the end.
class scratch_dir {
 public:
  scratch_dir() : scratch_dir(boost::filesystem::temp_directory_path()) {}
  // Under `base` instead.
  explicit scratch_dir(const boost::filesystem::path& base) {
    m_path = base / boost::filesystem::unique_path("kavrel-store-%%%%-%%%%-%%%%");
    boost::filesystem::create_directories(m_path);
  }
  ~scratch_dir() {
    boost::system::error_code ec;
    boost::filesystem::remove_all(m_path, ec);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const boost::filesystem::path& path() const { return m_path; }
  std::string str(const std::string& child = "") const { return child.empty() ? m_path.string() : (m_path / child).string(); }

 private:
  boost::filesystem::path m_path;
};

// Reaches the store's primitives and internals.
class store_probe : public nodara::BlockchainLMDB {
 public:
  using nodara::BlockchainLMDB::BlockchainLMDB;
  using nodara::BlockchainLMDB::add_block;
  using nodara::BlockchainLMDB::add_output;
  using nodara::BlockchainLMDB::add_spent_key;
  using nodara::BlockchainLMDB::add_transaction_data;
  using nodara::BlockchainLMDB::add_tx_amount_output_indices;
  using nodara::BlockchainLMDB::m_environment;
  using nodara::BlockchainLMDB::m_properties;
  using nodara::BlockchainLMDB::migrate;
  using nodara::BlockchainLMDB::prune_outputs;
  using nodara::BlockchainLMDB::remove_block;
  using nodara::BlockchainLMDB::remove_output;
  using nodara::BlockchainLMDB::remove_spent_key;
  using nodara::BlockchainLMDB::remove_transaction_data;
  using nodara::BlockchainLMDB::table_handle;
  using nodara::BlockchainDB::fixup_spent_keys;
  using nodara::BlockchainDB::num_calls;
  using nodara::BlockchainDB::spent_key_fixup_list;
};

// Stands for the hard-fork tracker (which lies above the store): records each
// added block's major version as its fork version, as the tracker records the
// fork in force.
class version_recorder final : public nodara::hard_fork_tracker {
 public:
  explicit version_recorder(nodara::BlockchainDB& db) : m_db(db) {}
  bool add(const nodara::block& b, std::uint64_t height) override {
    m_db.set_hard_fork_version(height, b.major_version);
    return true;
  }

 private:
  nodara::BlockchainDB& m_db;
};

// A block with its blob and its transactions with theirs, ready for add_block.
struct built_block {
  nodara::block blk;
  nodara::blobdata blob;
  std::vector<std::pair<nodara::transaction, nodara::blobdata>> txs;
  crypto::hash hash{};
};

class chain_builder {
 public:
  explicit chain_builder(std::uint64_t seed) : m_rng(seed) {}

  template <typename T>
  T random_pod() {
    T value;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&value);
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<unsigned char>(m_rng());
    return value;
  }

  // A miner transaction: version 2 stores its outputs as RingCT outputs.
  nodara::transaction miner_tx(std::uint64_t height, const std::vector<std::uint64_t>& amounts,
                               std::uint64_t version = 2) {
    nodara::transaction tx;
    tx.version = version;
    tx.unlock_time = height + 60;
    tx.vin.push_back(nodara::txin_gen{height});
    for (std::uint64_t amount : amounts) tx.vout.push_back(output(amount));
    tx.extra = {0x01};
    const crypto::public_key pub = random_pod<crypto::public_key>();
    tx.extra.insert(tx.extra.end(), pub.data, pub.data + sizeof(pub.data));
    tx.rct_signatures.type = rct::RctNone;
    return tx;
  }

  // A RingCT transaction shaped as a Bulletproof+/CLSAG one, every key random.
  nodara::transaction rct_tx(std::size_t n_in, std::size_t n_out, std::size_t ring = 16) {
    nodara::transaction tx;
    tx.version = 2;
    for (std::size_t i = 0; i < n_in; ++i) {
      nodara::txin_to_key in;
      for (std::size_t r = 0; r < ring; ++r) in.key_offsets.push_back(1 + m_rng() % 1000);
      in.k_image = random_pod<crypto::key_image>();
      tx.vin.push_back(in);
    }
    for (std::size_t o = 0; o < n_out; ++o) tx.vout.push_back(output(0));
    tx.extra.assign(33, 0x01);
    rct::rctSig& rv = tx.rct_signatures;
    rv.type = rct::RctBulletproofPlus;
    rv.txnFee = 30000000 + m_rng() % 1000;
    for (std::size_t o = 0; o < n_out; ++o) {
      rct::ecdhTuple e{};
      e.amount = random_pod<rct::key>();
      rv.ecdhInfo.push_back(e);
      rct::ctkey k{};
      k.mask = random_point();  // parsing decodes the commitments
      rv.outPk.push_back(k);
    }
    rct::BulletproofPlus proof;
    std::size_t rounds = 6;
    while ((std::size_t{1} << (rounds - 6)) < n_out) ++rounds;
    proof.A = random_pod<rct::key>();
    proof.A1 = random_pod<rct::key>();
    proof.B = random_pod<rct::key>();
    proof.r1 = random_pod<rct::key>();
    proof.s1 = random_pod<rct::key>();
    proof.d1 = random_pod<rct::key>();
    for (std::size_t i = 0; i < rounds; ++i) {
      proof.L.push_back(random_pod<rct::key>());
      proof.R.push_back(random_pod<rct::key>());
    }
    rv.p.bulletproofs_plus.push_back(proof);
    for (std::size_t i = 0; i < n_in; ++i) {
      rct::clsag sig;
      for (std::size_t r = 0; r < ring; ++r) sig.s.push_back(random_pod<rct::key>());
      sig.c1 = random_pod<rct::key>();
      sig.D = random_pod<rct::key>();
      rv.p.CLSAGs.push_back(sig);
      rv.p.pseudoOuts.push_back(random_pod<rct::key>());
    }
    return tx;
  }

  // A version-1 transaction spending outputs of the given amounts.
  nodara::transaction v1_tx(const std::vector<std::uint64_t>& in_amounts, const std::vector<std::uint64_t>& out_amounts,
                            std::size_t ring = 3) {
    nodara::transaction tx;
    tx.version = 1;
    for (std::uint64_t amount : in_amounts) {
      nodara::txin_to_key in;
      in.amount = amount;
      for (std::size_t r = 0; r < ring; ++r) in.key_offsets.push_back(r);
      in.k_image = random_pod<crypto::key_image>();
      tx.vin.push_back(in);
      tx.signatures.emplace_back();
      for (std::size_t r = 0; r < ring; ++r) tx.signatures.back().push_back(random_pod<crypto::signature>());
    }
    for (std::uint64_t amount : out_amounts) tx.vout.push_back(output(amount, false));
    return tx;
  }

  // A block on `prev` at `height` holding `txs` after its miner transaction.
  built_block block_on(const crypto::hash& prev, std::uint64_t height, std::vector<nodara::transaction> txs,
                       std::uint8_t major_version = 1, std::uint64_t miner_version = 2) {
    built_block out;
    out.blk.major_version = major_version;
    out.blk.minor_version = major_version;
    out.blk.timestamp = 1600000000 + height * 120;
    out.blk.prev_id = prev;
    out.blk.nonce = static_cast<std::uint32_t>(m_rng());
    out.blk.miner_tx = miner_tx(height, {600000000000ull + height, 1000 + height}, miner_version);
    for (nodara::transaction& tx : txs) {
      nodara::blobdata blob = nodara::tx_to_blob(tx);
      out.blk.tx_hashes.push_back(nodara::get_transaction_hash(tx));
      out.txs.emplace_back(std::move(tx), std::move(blob));
    }
    out.blob = nodara::block_to_blob(out.blk);
    out.hash = nodara::get_block_hash(out.blk);
    return out;
  }
  // `length` blocks from genesis, each holding one RingCT transfer of `n_in`
  // inputs and `n_out` outputs with rings of `ring`.
  std::vector<built_block> chain_of_transfers(std::uint64_t length, std::size_t n_in, std::size_t n_out,
                                              std::size_t ring) {
    std::vector<built_block> blocks;
    crypto::hash prev = crypto::null_hash;
    for (std::uint64_t h = 0; h < length; ++h) {
      std::vector<nodara::transaction> txs;
      txs.push_back(rct_tx(n_in, n_out, ring));
      blocks.push_back(block_on(prev, h, std::move(txs)));
      prev = blocks.back().hash;
    }
    return blocks;
  }


  // A valid curve point: a random multiple of the base point.
  rct::key random_point() { return rct::scalarmultBase(random_pod<rct::key>()); }

  std::mt19937_64& rng() { return m_rng; }

 private:
  nodara::tx_out output(std::uint64_t amount, bool tagged = true) {
    nodara::tx_out out;
    out.amount = amount;
    if (tagged) {
      nodara::txout_to_tagged_key target;
      target.key = random_pod<crypto::public_key>();
      target.view_tag = random_pod<crypto::view_tag>();
      out.target = target;
    } else {
      out.target = nodara::txout_to_key{random_pod<crypto::public_key>()};
    }
    return out;
  }

  std::mt19937_64 m_rng;
};

// What the test put into the chain, in storage order: every transaction with
// its id and parts, every output with its numbers, every key image.
struct model_output {
  std::uint64_t amount;  // as stored: 0 for RingCT outputs and those of a RingCT miner transaction
  std::uint64_t amount_index;
  std::uint64_t global_id;
  crypto::public_key key;
  rct::key mask;                 // a RingCT transaction's own commitment
  std::uint64_t miner_rct_amount = 0;
  bool of_rct_miner_tx = false;  // then the commitment hides miner_rct_amount with a zero mask
  crypto::hash tx_hash;
  std::uint64_t local_index;
  std::uint64_t height;
  std::uint64_t unlock_time;

  // Worked out only when a test asks: a curve multiplication for every miner
  // output would dominate the building of long chains.
  rct::key commitment() const { return of_rct_miner_tx ? rct::zeroCommit(miner_rct_amount) : mask; }
};

struct model_tx {
  crypto::hash hash;
  std::uint64_t id;
  std::uint64_t height;
  std::uint64_t version;
  nodara::blobdata blob;
  std::size_t unprunable;
  std::vector<std::uint64_t> amount_indices;
  std::vector<crypto::key_image> key_images;
};

class chain_model {
 public:
  void add(const built_block& b) {
    const std::uint64_t height = blocks.size();
    std::size_t tx_count = 0, output_count = 0;
    auto add_tx = [&](const nodara::transaction& tx, const nodara::blobdata& blob) {
      model_tx mt;
      mt.hash = nodara::get_transaction_hash(tx);
      mt.id = txs.size();
      mt.height = height;
      mt.version = tx.version;
      mt.blob = blob;
      mt.unprunable = tx.unprunable_size.load();
      const bool miner = std::holds_alternative<nodara::txin_gen>(tx.vin[0]);
      for (const auto& in : tx.vin)
        if (const auto* k = std::get_if<nodara::txin_to_key>(&in)) mt.key_images.push_back(k->k_image);
      for (std::size_t i = 0; i < tx.vout.size(); ++i) {
        model_output o;
        o.amount = (tx.version >= 2) ? 0 : tx.vout[i].amount;
        o.amount_index = next_index[o.amount]++;
        o.global_id = outputs.size();
        nodara::get_output_public_key(tx.vout[i], o.key);
        o.of_rct_miner_tx = tx.version >= 2 && miner;
        o.miner_rct_amount = o.of_rct_miner_tx ? tx.vout[i].amount : 0;
        o.mask = tx.version >= 2 && !miner ? tx.rct_signatures.outPk[i].mask : rct::key{};
        o.tx_hash = mt.hash;
        o.local_index = i;
        o.height = height;
        o.unlock_time = tx.unlock_time;
        mt.amount_indices.push_back(o.amount_index);
        outputs.push_back(o);
        ++output_count;
      }
      txs.push_back(mt);
      ++tx_count;
    };
    add_tx(b.blk.miner_tx, nodara::tx_to_blob(b.blk.miner_tx));
    for (const auto& tx : b.txs) add_tx(tx.first, tx.second);
    blocks.push_back(b);
    per_block.emplace_back(tx_count, output_count);
  }

  void pop() {
    const auto counts = per_block.back();
    for (std::size_t i = 0; i < counts.second; ++i) {
      --next_index[outputs.back().amount];
      outputs.pop_back();
    }
    txs.resize(txs.size() - counts.first);
    blocks.pop_back();
    per_block.pop_back();
  }

  std::vector<crypto::key_image> key_images() const {
    std::vector<crypto::key_image> all;
    for (const model_tx& t : txs) all.insert(all.end(), t.key_images.begin(), t.key_images.end());
    return all;
  }
  std::uint64_t outputs_of(std::uint64_t amount) const {
    auto it = next_index.find(amount);
    return it == next_index.end() ? 0 : it->second;
  }

  std::vector<built_block> blocks;
  std::vector<model_tx> txs;
  std::vector<model_output> outputs;

 private:
  std::map<std::uint64_t, std::uint64_t> next_index;
  std::vector<std::pair<std::size_t, std::size_t>> per_block;
};

// A store open in a scratch directory with a version recorder for a tracker.
class open_store {
 public:
  explicit open_store(int flags = nodara::DBF_FAST, const std::string& child = "lmdb")
      : m_path(m_dir.str(child)), m_db(std::make_unique<store_probe>()) {
    open(flags);
  }

  void open(int flags = nodara::DBF_FAST) {
    m_db->open(m_path, flags);
    m_hf = std::make_unique<version_recorder>(*m_db);
    m_db->set_hard_fork(m_hf.get());
  }
  void close() {
    if (m_db->is_open()) m_db->close();
  }
  void reopen(int flags = nodara::DBF_FAST) {
    close();
    m_db = std::make_unique<store_probe>();
    open(flags);
  }

  // Adds the block in a batch of its own; answers the new chain height.
  std::uint64_t add(const built_block& b, std::uint64_t weight = 1000, nodara::difficulty_type cumulative = 1000) {
    m_db->batch_start(1, 0);
    try {
      const std::uint64_t h = m_db->add_block({b.blk, b.blob}, weight, weight, cumulative, 600000000000ull, b.txs);
      m_db->batch_stop();
      return h;
    } catch (...) {
      m_db->batch_abort();
      throw;
    }
  }

  store_probe& db() { return *m_db; }
  store_probe* operator->() { return m_db.get(); }
  const std::string& path() const { return m_path; }
  const scratch_dir& dir() const { return m_dir; }

 private:
  scratch_dir m_dir;
  std::string m_path;
  std::unique_ptr<store_probe> m_db;
  std::unique_ptr<version_recorder> m_hf;
};

}  // namespace store_test
