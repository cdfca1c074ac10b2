// Reading, writing and hashing a typical transaction (RingCT type 6: two
// inputs of 16 ring members, two outputs, one Bulletproof+ over both) and a
// block of 100 transaction hashes, beside memcpy of the same blobs (the floor
// for any code that moves the bytes).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "nodara_basic/nodara_binary_format.h"
#include "nodara_basic/nodara_format_utils.h"

namespace {

// Fills a transaction and a block with repeatable byte patterns and times copying, parsing,
// writing and hashing them. The keys are not computed by any cryptography; what matters is that
// counts and sizes match a real transaction. typical_blob and block_blob serialize their object
// once and share the result, so the memcpy and parse benchmarks work on the same bytes.
rct::key key_of(std::uint32_t seed) {
  rct::key k;
  // Bytes wrap at 256, so only the low eight bits of the seed count: key_of(1) starts 131, 138,
  // 145, and key_of(300) equals key_of(44).
  for (std::size_t i = 0; i < 32; ++i) k.bytes[i] = static_cast<unsigned char>(seed * 131 + i * 7);
  return k;
}

rct::keyV keys_of(std::uint32_t seed, std::size_t n) {
  rct::keyV keys;
  for (std::size_t i = 0; i < n; ++i) keys.push_back(key_of(seed + static_cast<std::uint32_t>(i)));
  return keys;
}

nodara::transaction typical_transaction() {
  constexpr std::size_t inputs = 2, outputs = 2, ring = 16;
  nodara::transaction tx;
  tx.version = 2;
  for (std::size_t i = 0; i < inputs; ++i) {
    nodara::txin_to_key in;
    // The first offset is large and the other 15 are small, 1017, 2017 and so on up to 15017, the
    // shape of an absolute index followed by steps from one member to the next.
    for (std::size_t m = 0; m < ring; ++m) in.key_offsets.push_back(m == 0 ? 80000000 + i : 1000 * m + 17);
    std::memcpy(in.k_image.data, key_of(7 + i).bytes, 32);
    tx.vin.push_back(in);
  }
  for (std::size_t o = 0; o < outputs; ++o) {
    nodara::txout_to_tagged_key target;
    std::memcpy(target.key.data, key_of(100 + o).bytes, 32);
    target.view_tag.data = static_cast<unsigned char>(o);
    tx.vout.push_back({0, target});
  }
  tx.extra.assign(44, 0x01);
  rct::rctSig& rv = tx.rct_signatures;
  rv.type = rct::RctBulletproofPlus;
  rv.txnFee = 30560000;
  rv.ecdhInfo.resize(outputs);
  rv.outPk.resize(outputs);
  for (std::size_t o = 0; o < outputs; ++o) rv.outPk[o].mask = key_of(200 + o);
  rct::BulletproofPlus bp;
  bp.A = key_of(1), bp.A1 = key_of(2), bp.B = key_of(3), bp.r1 = key_of(4), bp.s1 = key_of(5), bp.d1 = key_of(6);
  // One proof over two 64-bit amounts takes log2(2 * 64) = 7 rounds, hence seven keys in L and
  // seven in R.
  bp.L = keys_of(300, 7);
  bp.R = keys_of(400, 7);
  rv.p.bulletproofs_plus.push_back(bp);
  for (std::size_t i = 0; i < inputs; ++i) {
    rct::clsag sig;
    // One scalar per ring member. The inputs take seeds 500 to 515 and 600 to 615, so their
    // signatures differ in s.
    sig.s = keys_of(500 + 100 * i, ring);
    sig.c1 = key_of(900);
    sig.D = key_of(901);
    rv.p.CLSAGs.push_back(sig);
  }
  rv.p.pseudoOuts = keys_of(1000, inputs);
  return tx;
}

const nodara::blobdata& typical_blob() {
  // The lambda runs on the first call and its result lives until the program ends, so callers may
  // hold the reference.
  static const nodara::blobdata blob = [] {
    nodara::blobdata b;
    nodara::write_binary_to_blob(typical_transaction(), b);
    return b;
  }();
  return blob;
}

const nodara::blobdata& block_blob() {
  static const nodara::blobdata blob = [] {
    nodara::block b;
    b.major_version = 16;
    b.miner_tx.version = 2;
    b.miner_tx.vin.push_back(nodara::txin_gen{3000000});
    b.miner_tx.vout.push_back({600000000000, nodara::txout_to_tagged_key{}});
    b.miner_tx.extra.assign(33, 0x02);
    // Seeds 0 to 99 stay below 256, so the 100 hashes all differ; at 32 bytes each they add 3200
    // bytes to the blob.
    for (std::uint32_t i = 0; i < 100; ++i) {
      crypto::hash h;
      std::memcpy(h.data, key_of(i).bytes, 32);
      b.tx_hashes.push_back(h);
    }
    return nodara::make_block_blob(b);
  }();
  return blob;
}

void BM_memcpy_tx_blob(benchmark::State& state) {
  const nodara::blobdata& blob = typical_blob();
  std::string out(blob.size(), '\0');
  for (auto _ : state) {
    std::memcpy(&out[0], blob.data(), blob.size());
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler assume that memory is read here, so it cannot drop the copy as unused.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * blob.size()));
}

void BM_tx_parse(benchmark::State& state) {
  const nodara::blobdata& blob = typical_blob();
  for (auto _ : state) {
    // A new transaction per pass keeps vector storage from being reused, so allocation is part of
    // the time.
    nodara::transaction tx;
    const bool ok = nodara::read_binary_from_blob(tx, nodara::to_blobdata_ref(blob));
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(tx.vin.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * blob.size()));
}

void BM_tx_write(benchmark::State& state) {
  const nodara::transaction tx = typical_transaction();
  for (auto _ : state) {
    nodara::blobdata blob;
    const bool ok = nodara::write_binary_to_blob(tx, blob);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(blob.data());
  }
  // The blobs written in the loop are gone by now, so the size comes from the shared blob of an
  // identical transaction.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * typical_blob().size()));
}

// Starts from the transaction object, where BM_fast_hash_tx_blob hashes the ready blob in one
// call. Neither reports bytes, so the two compare by time per pass.
void BM_tx_hash_uncached(benchmark::State& state) {
  const nodara::transaction tx = typical_transaction();
  for (auto _ : state) {
    crypto::hash h;
    const bool ok = nodara::calculate_transaction_hash(tx, h, nullptr);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(h);
  }
}

void BM_fast_hash_tx_blob(benchmark::State& state) {
  const nodara::blobdata& blob = typical_blob();
  for (auto _ : state) {
    crypto::hash h = crypto::fast_hash(blob.data(), blob.size());
    benchmark::DoNotOptimize(h);
  }
}

void BM_memcpy_block_blob(benchmark::State& state) {
  const nodara::blobdata& blob = block_blob();
  std::string out(blob.size(), '\0');
  for (auto _ : state) {
    std::memcpy(&out[0], blob.data(), blob.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * blob.size()));
}

void BM_block_parse_with_hash(benchmark::State& state) {
  const nodara::blobdata& blob = block_blob();
  for (auto _ : state) {
    nodara::block b;
    crypto::hash id;
    // Fills in the block and its id in one call, so the time covers more than the parse alone.
    const bool ok = nodara::parse_and_validate_block_from_blob(nodara::to_blobdata_ref(blob), b, id);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(id);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * blob.size()));
}

BENCHMARK(BM_memcpy_tx_blob);
BENCHMARK(BM_tx_parse);
BENCHMARK(BM_tx_write);
BENCHMARK(BM_fast_hash_tx_blob);
BENCHMARK(BM_tx_hash_uncached);
BENCHMARK(BM_memcpy_block_blob);
BENCHMARK(BM_block_parse_with_hash);

}  // namespace
