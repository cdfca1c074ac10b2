// The pool on a real chain store.
// Admitting one transaction, with its input check already cached and its
// other checks done (as a transaction that comes back from a block, or is
// offered by another peer) and with nothing known (a new transaction:
// non-input checks, ring signature, range proof). Each round takes the
// transaction out again; the take is timed in both.
// Then the sweep of stale entries and a block template over a store holding
// 10,000 and 100,000 entries, beside the same work without the store: the
// sweep's age test by a raw LMDB cursor and over the records in memory, the
// template walk over the same fee order with records and parsed
// transactions in memory.
//   BM_AdmitVerified, BM_AdmitUnverified
//   BM_SweepStore/<n>, BM_SweepRawLmdb/<n>, BM_SweepInMemory/<n>
//   BM_TemplateStore/<n>, BM_TemplateInMemory/<n>
#include <benchmark/benchmark.h>
#include <lmdb.h>

#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "blockchain_db/locked_txn.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_basic/tx_weight.h"
#include "nodara_core/tx_pool_template_walk.h"
#include "nodara_core/tx_pool_test_access.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"

namespace {

struct bench_chain {
  bench_chain() : fixture(test_support::hard_forks_current(), 2) {
    fixture.add_blocks_until_spendable(0, 1);
    tx = fixture.transfer(0, 1, 1000000000);
    node = std::make_unique<test_support::chain_node>(fixture, test_support::transaction_pool_options{});
    node->add_blocks_with_supplements(fixture, node->height(), fixture.height());
    blob = nodara::tx_to_blob(tx);
    nodara::parse_and_validate_tx_from_blob(nodara::to_blobdata_ref(blob), tx, id, false);
    weight = nodara::get_transaction_weight(tx, blob.size());
  }
  void admit_and_take(bool verified) {
    nodara::tx_verification_context tvc{};
    const std::uint8_t version = node->chain().get_current_hard_fork_version();
    if (!node->tx_pool().add_tx(tx, id, blob, weight, tvc, nodara::relay_method::fluff, false, version,
                             verified ? version : 0))
      throw std::runtime_error("the transaction was refused");
    nodara::transaction taken;
    nodara::blobdata taken_blob;
    std::size_t taken_weight;
    std::uint64_t fee;
    bool relayed, do_not_relay, double_spend_seen, pruned;
    node->tx_pool().take_tx(id, taken, taken_blob, taken_weight, fee, relayed, do_not_relay, double_spend_seen, pruned,
                         false);
  }
  test_support::cheap_pow_hash_scope pow;
  test_support::chain_fixture fixture;
  nodara::transaction tx;
  nodara::blobdata blob;
  crypto::hash id{};
  std::uint64_t weight = 0;
  std::unique_ptr<test_support::chain_node> node;
};

void BM_AdmitVerified(benchmark::State& state) {
  try {
    bench_chain chain;
    chain.admit_and_take(false);  // fills the input-check cache
    for (auto _ : state) chain.admit_and_take(true);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

void BM_AdmitUnverified(benchmark::State& state) {
  try {
    bench_chain chain;
    for (auto _ : state) {
      chain.node->tx_pool().on_blockchain_inc(0, crypto::hash{});  // forgets the cached input check
      chain.admit_and_take(false);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

BENCHMARK(BM_AdmitVerified)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AdmitUnverified)->Unit(benchmark::kMicrosecond);

// A node whose pool holds n entries written through the store: copies of one
// real transfer, each with key images of its own and a fee of its own, all
// received now and with a passed input check at the chain top (as after a
// first template), then the pool rebuilt from the store as at start-up.
struct stored_pool {
  explicit stored_pool(std::size_t n) : fixture(test_support::hard_forks_current(), 2) {
    fixture.add_blocks_until_spendable(0, 1);
    const nodara::transaction model = fixture.transfer(0, 1, 1000000000);
    node = std::make_unique<test_support::chain_node>(fixture, test_support::transaction_pool_options{});
    node->add_blocks_with_supplements(fixture, node->height(), fixture.height());
    nodara::Blockchain& chain = node->chain();
    const std::uint64_t height = chain.get_current_blockchain_height();
    const crypto::hash top = chain.get_block_id_by_height(height - 1);
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    std::mt19937_64 rng(7);
    {
      nodara::pool_lock_guard pool_lock(node->tx_pool());
      nodara::blockchain_lock_guard chain_lock(chain);
      nodara::LockedTXN txn(chain.get_db());
      for (std::size_t i = 0; i < n; ++i) {
        nodara::transaction tx = model;
        for (std::size_t k = 0; k < tx.vin.size(); ++k) {
          auto& image = std::get<nodara::txin_to_key>(tx.vin[k]).k_image;
          const std::uint64_t mark = i * 16 + k;
          std::memcpy(image.data, &mark, sizeof(mark));
        }
        tx.invalidate_caches();
        const nodara::blobdata blob = nodara::tx_to_blob(tx);
        const crypto::hash id = nodara::get_transaction_hash(tx);
        nodara::txpool_tx_meta_t meta{};
        meta.set_relay_method(nodara::relay_method::fluff);
        meta.weight = nodara::get_transaction_weight(tx, blob.size());
        meta.fee = nodara::get_tx_fee(model) + rng() % 1000000;
        meta.receive_time = now;
        meta.last_relayed_time = ~std::uint64_t{0};
        meta.max_used_block_height = height - 1;
        meta.max_used_block_id = top;
        chain.add_txpool_tx(id, blob, meta);
        ids.push_back(id);
      }
      txn.commit();
    }
    node->reopen();
    for (const crypto::hash& id : ids)
      nodara::transaction_pool_test_access::cache_passed_input_check(node->tx_pool(), id, height - 1, top);
    node->chain().for_all_txpool_txes(
        [&](const crypto::hash& id, const nodara::txpool_tx_meta_t& meta, const nodara::blobdata_ref* blob) {
          records.emplace_back(id, meta);
          nodara::transaction tx;
          nodara::parse_and_validate_tx_from_blob(*blob, tx, false);
          parsed.emplace(id, std::move(tx));
          return true;
        },
        true, nodara::relay_category::all);
  }
  test_support::cheap_pow_hash_scope pow;
  test_support::chain_fixture fixture;
  std::unique_ptr<test_support::chain_node> node;
  std::vector<crypto::hash> ids;
  // The store's records and transactions as a pool that kept them in memory
  // would hold them.
  std::vector<std::pair<crypto::hash, nodara::txpool_tx_meta_t>> records;
  std::unordered_map<crypto::hash, nodara::transaction> parsed;
};

// The walk's reads served from memory: every record, and every transaction
// ready (as the cached input checks make them in the store's pool).
class in_memory_source : public nodara::template_walk_source {
 public:
  explicit in_memory_source(const stored_pool& pool) : m_pool(pool) {
    for (const auto& [id, meta] : pool.records) m_meta.emplace(id, meta);
  }
  bool get_meta(const crypto::hash& id, nodara::txpool_tx_meta_t& meta) override {
    const auto it = m_meta.find(id);
    if (it == m_meta.end()) return false;
    meta = it->second;
    return true;
  }
  bool ready(const crypto::hash& id, nodara::txpool_tx_meta_t&, nodara::transaction& tx) override {
    tx = m_pool.parsed.at(id);
    return true;
  }

 private:
  const stored_pool& m_pool;
  std::unordered_map<crypto::hash, nodara::txpool_tx_meta_t> m_meta;
};

stored_pool& stored_pool_of(std::size_t n) {
  if (n == 10000) {
    static stored_pool small(10000);
    return small;
  }
  static stored_pool large(100000);
  return large;
}

constexpr std::uint64_t TX_LIFETIME = 259200;
constexpr std::uint64_t BLOCK_TX_LIFETIME = 604800;

// The stale-entry sweep as the pool runs it: every stored record read in a
// batch, none old enough to go.
void BM_SweepStore(benchmark::State& state) {
  stored_pool& pool = stored_pool_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(pool.node->tx_pool().remove_stuck_transactions());
}

// The same records walked by LMDB itself: a cursor over the pool's metadata
// table, each record copied out and its age tested.
void BM_SweepRawLmdb(benchmark::State& state) {
  stored_pool& pool = stored_pool_of(static_cast<std::size_t>(state.range(0)));
  MDB_env* env = pool.node->store_environment();
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  for (auto _ : state) {
    MDB_txn* txn = nullptr;
    MDB_dbi table;
    MDB_cursor* cursor = nullptr;
    if (mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) || mdb_dbi_open(txn, "txpool_meta", 0, &table) ||
        mdb_cursor_open(txn, table, &cursor)) {
      state.SkipWithError("the metadata table did not open");
      break;
    }
    std::size_t stale = 0;
    MDB_val key, value;
    for (int rc = mdb_cursor_get(cursor, &key, &value, MDB_FIRST); rc == 0;
         rc = mdb_cursor_get(cursor, &key, &value, MDB_NEXT)) {
      nodara::txpool_tx_meta_t meta;
      std::memcpy(&meta, value.mv_data, sizeof(meta));
      if (now - meta.receive_time > (meta.kept_by_block ? BLOCK_TX_LIFETIME : TX_LIFETIME)) ++stale;
    }
    mdb_cursor_close(cursor);
    mdb_txn_abort(txn);
    benchmark::DoNotOptimize(stale);
  }
}

// The same age test over the records held in memory.
void BM_SweepInMemory(benchmark::State& state) {
  const stored_pool& pool = stored_pool_of(static_cast<std::size_t>(state.range(0)));
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  for (auto _ : state) {
    std::size_t stale = 0;
    for (const auto& [id, meta] : pool.records)
      if (now - meta.receive_time > (meta.kept_by_block ? BLOCK_TX_LIFETIME : TX_LIFETIME)) ++stale;
    benchmark::DoNotOptimize(stale);
  }
}

// A block template from the stored pool: the fee order walked, the records
// and blobs of the transactions that fit read from the store and parsed.
void BM_TemplateStore(benchmark::State& state) {
  stored_pool& pool = stored_pool_of(static_cast<std::size_t>(state.range(0)));
  const std::uint8_t version = pool.node->chain().get_current_hard_fork_version();
  std::size_t chosen = 0;
  for (auto _ : state) {
    nodara::block bl;
    std::size_t weight = 0;
    std::uint64_t fee = 0, reward = 0;
    if (!pool.node->tx_pool().fill_block_template(bl, 300000, pool.fixture.generated_coins(), weight, fee, reward,
                                                  version, true)) {
      state.SkipWithError("no template");
      break;
    }
    chosen = bl.tx_hashes.size();
  }
  state.counters["txs"] = static_cast<double>(chosen);
}

// The same walk over the same fee order, reading from memory.
void BM_TemplateInMemory(benchmark::State& state) {
  stored_pool& pool = stored_pool_of(static_cast<std::size_t>(state.range(0)));
  in_memory_source source(pool);
  nodara::template_walk_params params;
  params.median_weight = 300000;
  params.already_generated_coins = pool.fixture.generated_coins();
  params.version = pool.node->chain().get_current_hard_fork_version();
  params.include_do_not_relay = true;
  const nodara::sorted_tx_container& order = nodara::transaction_pool_test_access::sorted(pool.node->tx_pool());
  std::size_t chosen = 0;
  for (auto _ : state) {
    nodara::block bl;
    nodara::template_walk_result result;
    if (!nodara::walk_block_template(order, params, source, bl, result)) {
      state.SkipWithError("no template");
      break;
    }
    chosen = bl.tx_hashes.size();
  }
  state.counters["txs"] = static_cast<double>(chosen);
}

BENCHMARK(BM_SweepStore)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SweepRawLmdb)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SweepInMemory)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TemplateStore)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TemplateInMemory)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
