// The payment ledger's hot paths beside their anchors, in one run:
//   - verifying a client string beside crypto::check_signature alone on the
//     same key, message hash and signature (goal: at most 10% more);
//   - submit_nonce on a RandomX template beside librandomx hashing the same
//     blob directly with a light machine on the same seed (goal: at most 20%
//     more);
//   - storing 10,000 clients beside writing and syncing the same bytes to a
//     file (goal: at most 50% more); and the same for 10,000 clients that
//     each hold two templates. Between the two runs the replacement of the
//     file by the same bytes, made in advance, with every step a store takes
//     to stay crash safe (pieces started on their way, the old file kept as
//     a second name, sync, rename, sync of the directory): the part of a
//     store that making the bytes cannot shorten.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <randomx.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/replace_file.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "crypto/rx_slow_hash.h"
#include "hex.h"
#include "nodara_basic/tx_extra_utils.h"
#include "rpc/rpc_payment.h"
#include "rpc/rpc_payment_signature.h"
#include "support/temp_dir.h"

namespace {

constexpr std::size_t CLIENT_COUNT = 10000;

// The signed string and the pieces check_signature takes from it.
struct signed_string {
  std::string text;
  crypto::public_key pub;
  crypto::hash message;
  crypto::signature sig;
  signed_string() {
    crypto::secret_key sec;
    crypto::generate_keys(pub, sec);
    text = nodara::make_rpc_payment_signature(sec);
    message = crypto::fast_hash(text.data() + 64, 16);
    lattis::hex::decode_to_buffer(&sig, sizeof(sig), text.data() + 80, 128);
  }
};

void BM_check_signature(benchmark::State& state) {
  const signed_string s;
  for (auto _ : state) benchmark::DoNotOptimize(crypto::check_signature(s.message, s.pub, s.sig));
}

void BM_verify_client_string(benchmark::State& state) {
  const signed_string s;
  crypto::public_key client;
  std::uint64_t ts = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(nodara::verify_rpc_payment_signature(s.text, client, ts));
    benchmark::DoNotOptimize(client);
  }
}

// A RandomX template (block version 16) carrying the extra nonce it is given.
constexpr char SEED_TEXT[] = "payment bench seed";

crypto::hash bench_seed() {
  crypto::hash seed{};
  std::memcpy(seed.data, SEED_TEXT, sizeof(SEED_TEXT));
  return seed;
}

bool make_template(const std::string& extra_nonce, nodara::block& b, std::uint64_t& seed_height,
                   crypto::hash& seed_hash) {
  b.major_version = 16;
  b.minor_version = 16;
  b.timestamp = 1700000000;
  b.miner_tx.version = 2;
  b.miner_tx.unlock_time = 70;
  std::get<nodara::txin_gen>(b.miner_tx.vin.emplace_back(std::in_place_type<nodara::txin_gen>)).height = 10;
  seed_height = 0;
  seed_hash = bench_seed();
  return nodara::add_extra_nonce_to_tx_extra(b.miner_tx.extra, extra_nonce);
}

void BM_submit_nonce(benchmark::State& state) {
  nodara::rpc_payment ledger({}, 1, 1);
  crypto::public_key client;
  crypto::secret_key sec;
  crypto::generate_keys(client, sec);
  const crypto::hash top{};
  std::string blob;
  std::uint64_t seed_height = 0, diff = 0, per_hash = 0, credits = 0;
  crypto::hash seed{};
  std::uint32_t cookie = 0;
  if (!ledger.get_hashing_job(client, make_template, blob, seed_height, seed, top, diff, per_hash, credits, cookie)) {
    state.SkipWithError("no hashing job");
    return;
  }
  std::uint32_t nonce = 0;
  std::int64_t code = 0;
  std::string message;
  crypto::hash hash{};
  nodara::block b;
  bool stale = false;
  for (auto _ : state) {
    if (!ledger.submit_nonce(client, ++nonce, top, code, message, credits, hash, b, cookie, stale)) {
      state.SkipWithError(message.c_str());
      break;
    }
    benchmark::DoNotOptimize(hash);
  }
  rx_slow_hash_free_state();
}

// The blob the ledger hashes, its nonce bytes changed each time as the
// ledger's are.
void BM_librandomx_same_blob(benchmark::State& state) {
  nodara::rpc_payment ledger({}, 1, 1);
  crypto::public_key client;
  crypto::secret_key sec;
  crypto::generate_keys(client, sec);
  std::string blob;
  std::uint64_t seed_height = 0, diff = 0, per_hash = 0, credits = 0;
  crypto::hash seed{};
  std::uint32_t cookie = 0;
  ledger.get_hashing_job(client, make_template, blob, seed_height, seed, crypto::hash{}, diff, per_hash, credits,
                         cookie);
  randomx_flags flags = randomx_get_flags();
  if (flags & RANDOMX_FLAG_JIT) flags = flags | RANDOMX_FLAG_SECURE;  // as the node's verifier machines
  randomx_cache* cache = randomx_alloc_cache(flags);
  randomx_init_cache(cache, seed.data, sizeof(seed.data));
  randomx_vm* vm = randomx_create_vm(flags, cache, nullptr);
  char out[RANDOMX_HASH_SIZE];
  std::uint32_t nonce = 0;
  for (auto _ : state) {
    ++nonce;
    std::memcpy(&blob[nodara::rpc_payment::NONCE_OFFSET], &nonce, sizeof(nonce));
    randomx_calculate_hash(vm, blob.data(), blob.size(), out);
    benchmark::DoNotOptimize(out);
  }
  randomx_destroy_vm(vm);
  randomx_release_cache(cache);
}

// A ledger of 10,000 clients with balances; with `mining`, each has also
// been given two hashing jobs, so that its record holds two templates.
struct full_ledger {
  nodara::rpc_payment ledger{{}, 1000, 100};
  explicit full_ledger(bool mining) {
    std::string blob;
    std::uint64_t seed_height = 0, diff = 0, per_hash = 0, credits = 0;
    crypto::hash seed{};
    std::uint32_t cookie = 0;
    for (std::size_t i = 0; i < CLIENT_COUNT; ++i) {
      crypto::public_key client;
      crypto::secret_key sec;
      crypto::generate_keys(client, sec);
      ledger.balance(client, static_cast<std::int64_t>(i + 1));
      for (unsigned char top = 1; mining && top <= 2; ++top) {
        crypto::hash at{};
        at.data[0] = static_cast<char>(top);
        ledger.get_hashing_job(client, make_template, blob, seed_height, seed, at, diff, per_hash, credits, cookie);
      }
    }
  }
};

void store_clients(benchmark::State& state, bool mining) {
  const full_ledger full(mining);
  const test_support::temp_dir dir;
  for (auto _ : state) {
    if (!full.ledger.store(dir.path())) {
      state.SkipWithError("store failed");
      break;
    }
  }
}

void write_and_sync_same_bytes(benchmark::State& state, bool mining) {
  const full_ledger full(mining);
  const test_support::temp_dir dir;
  const std::string bytes = nodara::write_rpc_payment_state(full.ledger.snapshot());
  const std::string path = dir.path() + "/plain.bin";
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0) {
      state.SkipWithError("write failed");
      if (fd >= 0) ::close(fd);
      break;
    }
    ::close(fd);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

bool sync_directory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  return synced;
}

bool replace_keeping_old(const std::string& directory, const std::string& bytes) {
  constexpr std::size_t PIECE_BYTES = 512 * 1024;  // as a store writes them
  const std::string path = directory + "/replaced.bin", old_path = path + ".old";
  tools::file_replacement replacement(path, 0600);
  for (std::size_t at = 0; at < bytes.size(); at += PIECE_BYTES)
    if (!replacement.write(bytes.data() + at, std::min(PIECE_BYTES, bytes.size() - at))) return false;
  // Neither file is there yet the first time.
  if (::unlink(old_path.c_str()) != 0 && errno != ENOENT) return false;
  if (::link(path.c_str(), old_path.c_str()) != 0 && errno != ENOENT) return false;
  return replacement.commit() && sync_directory(directory);
}

void replace_and_sync_same_bytes(benchmark::State& state, bool mining) {
  const full_ledger full(mining);
  const test_support::temp_dir dir;
  const std::string bytes = nodara::write_rpc_payment_state(full.ledger.snapshot());
  for (auto _ : state) {
    if (!replace_keeping_old(dir.path(), bytes)) {
      state.SkipWithError("replacement failed");
      break;
    }
  }
}

void BM_store_clients(benchmark::State& state) { store_clients(state, false); }
void BM_replace_and_sync_same_bytes(benchmark::State& state) { replace_and_sync_same_bytes(state, false); }
void BM_write_and_sync_same_bytes(benchmark::State& state) { write_and_sync_same_bytes(state, false); }
void BM_store_mining_clients(benchmark::State& state) { store_clients(state, true); }
void BM_write_and_sync_same_mining_bytes(benchmark::State& state) { write_and_sync_same_bytes(state, true); }

BENCHMARK(BM_check_signature);
BENCHMARK(BM_verify_client_string);
BENCHMARK(BM_librandomx_same_blob)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_submit_nonce)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_write_and_sync_same_bytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_replace_and_sync_same_bytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_store_clients)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_and_sync_same_mining_bytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_store_mining_clients)->Unit(benchmark::kMillisecond);

}  // namespace
