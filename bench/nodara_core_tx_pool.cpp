// The pool's in-memory work on pools of 10,000 and 100,000 transactions:
// finding one transaction by id in the fee order (the order's own index
// beside a walk of the order, which a pool without the index must do), the
// key-image double-spend test of one transaction, and the template walk
// over the whole order. None of the per-transaction operations may grow
// with the pool.
//   BM_FindById/<n>, BM_FindByScan/<n>      one look-up, a random id
//   BM_KeyImageSpent/<n>                     one two-input transaction's test
//   BM_TemplateWalk/<n>                      a template from n candidates
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "nodara_core/tx_pool_key_images.h"
#include "nodara_core/tx_pool_sorted.h"
#include "nodara_core/tx_pool_template_walk.h"

namespace {

crypto::hash id_of(std::mt19937_64& rng) {
  crypto::hash h;
  for (auto& b : h.data) b = static_cast<char>(rng());
  return h;
}

struct synthetic_pool {
  explicit synthetic_pool(std::size_t n) {
    std::mt19937_64 rng(42);
    for (std::size_t i = 0; i < n; ++i) {
      const crypto::hash id = id_of(rng);
      ids.push_back(id);
      sorted.insert({static_cast<double>(rng() % 100000) / 7.0, static_cast<std::time_t>(rng() % 1000), id});
      nodara::transaction_prefix tx;
      for (int k = 0; k < 2; ++k) {
        nodara::txin_to_key in;
        const crypto::hash image = id_of(rng);
        std::copy(std::begin(image.data), std::end(image.data), std::begin(in.k_image.data));
        tx.vin.push_back(in);
      }
      spenders.insert(tx, id, nodara::relay_method::fluff, [](const crypto::hash&) { return false; });
      txs.push_back(tx);
    }
  }
  std::vector<crypto::hash> ids;
  std::vector<nodara::transaction_prefix> txs;
  nodara::sorted_tx_container sorted;
  nodara::key_image_spenders spenders;
};

const synthetic_pool& pool_of(std::size_t n) {
  static synthetic_pool small(10000);
  static synthetic_pool large(100000);
  return n == 10000 ? small : large;
}

void BM_FindById(benchmark::State& state) {
  const synthetic_pool& pool = pool_of(static_cast<std::size_t>(state.range(0)));
  std::mt19937_64 rng(1);
  for (auto _ : state) benchmark::DoNotOptimize(pool.sorted.find(pool.ids[rng() % pool.ids.size()]));
}

// What a fee order without an index does: walk it from the first entry.
void BM_FindByScan(benchmark::State& state) {
  const synthetic_pool& pool = pool_of(static_cast<std::size_t>(state.range(0)));
  std::mt19937_64 rng(1);
  for (auto _ : state) {
    const crypto::hash& id = pool.ids[rng() % pool.ids.size()];
    benchmark::DoNotOptimize(std::find_if(pool.sorted.begin(), pool.sorted.end(),
                                          [&](const nodara::sorted_tx_entry& e) { return e.id == id; }));
  }
}

void BM_KeyImageSpent(benchmark::State& state) {
  const synthetic_pool& pool = pool_of(static_cast<std::size_t>(state.range(0)));
  std::mt19937_64 rng(1);
  const crypto::hash asking{};
  auto is_public = [](const crypto::hash&) { return true; };
  for (auto _ : state) {
    const nodara::transaction_prefix& tx = pool.txs[rng() % pool.txs.size()];
    bool spent = false;
    for (const auto& in : tx.vin)
      spent |= pool.spenders.spent_for(std::get<nodara::txin_to_key>(in).k_image, asking, is_public);
    benchmark::DoNotOptimize(spent);
  }
}

// Every candidate is ready; the block fills at twice a median of 300000.
class ready_source : public nodara::template_walk_source {
 public:
  bool get_meta(const crypto::hash&, nodara::txpool_tx_meta_t& meta) override {
    meta = nodara::txpool_tx_meta_t{};
    meta.weight = 1500;
    meta.fee = 30000000;
    return true;
  }
  bool ready(const crypto::hash&, nodara::txpool_tx_meta_t&, nodara::transaction& tx) override {
    nodara::txin_to_key in;
    in.k_image.data[0] = static_cast<char>(++m_n);
    in.k_image.data[1] = static_cast<char>(m_n >> 8);
    in.k_image.data[2] = static_cast<char>(m_n >> 16);
    tx.vin.push_back(in);
    return true;
  }

 private:
  std::uint32_t m_n = 0;
};

void BM_TemplateWalk(benchmark::State& state) {
  const synthetic_pool& pool = pool_of(static_cast<std::size_t>(state.range(0)));
  nodara::template_walk_params params;
  params.median_weight = 300000;
  params.version = 16;
  for (auto _ : state) {
    ready_source source;
    nodara::block bl;
    nodara::template_walk_result result;
    benchmark::DoNotOptimize(nodara::walk_block_template(pool.sorted, params, source, bl, result));
  }
}

BENCHMARK(BM_FindById)->Arg(10000)->Arg(100000);
BENCHMARK(BM_FindByScan)->Arg(10000)->Arg(100000);
BENCHMARK(BM_KeyImageSpent)->Arg(10000)->Arg(100000);
BENCHMARK(BM_TemplateWalk)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
