// Writing the JSON of a block with 100 RingCT transactions, beside RapidJSON's
// own Writer re-writing a parsed document of the same text (the anchor: the
// same output, with no hex encoding or record walking left to do).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "rpc/json_object.h"
#include "support/chain_fixture.h"

namespace {

const nodara::rpc::block_with_transactions& block_of_100() {
  static const nodara::rpc::block_with_transactions entry = [] {
    test_support::chain_fixture chain;
    chain.add_blocks_until_spendable(0, 1);
    const nodara::transaction tx = chain.transfer(0, 1, 1000000);
    nodara::rpc::block_with_transactions out;
    out.block = chain.top();
    // One transfer a hundred times: the writer's work is the same for each.
    out.transactions.assign(100, tx);
    return out;
  }();
  return entry;
}

void write_block_json(benchmark::State& state) {
  const auto& entry = block_of_100();
  std::size_t bytes = 0;
  for (auto _ : state) {
    lattis::byte_stream out;
    nodara::json::json_stream stream(out);
    nodara::json::json_writer writer(stream);
    nodara::json::toJsonValue(writer, entry);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(write_block_json)->Unit(benchmark::kMicrosecond);

void rapidjson_rewrite_document(benchmark::State& state) {
  lattis::byte_stream text;
  {
    nodara::json::json_stream stream(text);
    nodara::json::json_writer writer(stream);
    nodara::json::toJsonValue(writer, block_of_100());
  }
  rapidjson::Document doc;
  doc.Parse(reinterpret_cast<const char*>(text.data()), text.size());
  for (auto _ : state) {
    lattis::byte_stream out;
    nodara::json::json_stream stream(out);
    nodara::json::json_writer writer(stream);
    doc.Accept(writer);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(rapidjson_rewrite_document)->Unit(benchmark::kMicrosecond);

}  // namespace
