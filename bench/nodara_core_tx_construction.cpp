// Construction of a transaction of 2 inputs and 2 outputs against the sum of
// its parts measured alone, and the miner transaction.
//
//   BM_Construct2In2Out/<type>      the whole construction (keys, key images,
//                                   outputs, extra, the RingCT signature)
//   BM_RangeProofs2Outputs/<type>   the range proofs of 2 outputs alone
//   BM_RingSignatures2Inputs/<type> the two ring signatures alone (rings of the
//                                   type's version)
//   BM_KeyImages2Inputs             the two key image derivations alone
//   BM_OutputKeys2Outputs           the two one-time output keys alone
//   BM_MinerTx                      one miner transaction (one output, view tag)
//
// Types: 2 (simple, Borromean proofs, MLSAG, rings of 11) and 6 (CLSAG with
// Bulletproofs+, rings of 16). Type 6 reports an error until Bulletproof
// proving exists. Construction / (proofs + signatures + key images + output
// keys) tells what the rest of construction costs; proofs / construction and
// signatures / construction tell their shares.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "crypto/crypto.h"
#include "device/account_base.h"
#include "device/device.h"
#include "nodara_basic/device/output_keys.h"
#include "nodara_core/miner_tx.h"
#include "nodara_core/tx_construction.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs_borromean.h"
#include "ringct/rctSigs_bulletproof_wrappers.h"
#include "ringct/rctSigs_clsag.h"
#include "ringct/rctSigs_mlsag.h"

namespace {

struct world {
  nodara::account_base sender, receiver;
  nodara::subaddress_map subaddresses;

  world() {
    sender.generate();
    receiver.generate();
    // Maps the sender's main spend key to index {0, 0}. Construction and the key image helper both
    // receive this map along with the sender's keys.
    subaddresses[sender.get_keys().account_address.spend_public_key] = {0, 0};
  }

  // An output of the sender in a ring of `ring_size` random members.
  nodara::tx_source_entry source(std::uint64_t amount, std::size_t ring_size) const {
    // r plays the transaction secret key of an earlier payment to the sender. It is dropped on
    // return; only r_pub is kept in the entry, and the sender's view secret with r_pub gives the
    // same derivation again.
    crypto::public_key r_pub{};
    crypto::secret_key r;
    crypto::generate_keys(r_pub, r);
    crypto::key_derivation derivation{};
    crypto::generate_key_derivation(sender.get_keys().account_address.view_public_key, r, derivation);
    crypto::public_key out_key{};
    // Output index 0 is mixed into the one-time key, so whoever derives its key image must pass 0
    // as well, as BM_KeyImages2Inputs does.
    crypto::derive_public_key(derivation, 0, sender.get_keys().account_address.spend_public_key, out_key);
    nodara::tx_source_entry src;
    src.amount = amount;
    src.rct = true;
    src.real_tx_pub_key = r_pub;
    // The real member sits in the middle: position 5 of 11, 8 of 16, 1 of 2. For a ring of at
    // least one member the position is in range.
    src.real_output = ring_size / 2;
    src.mask = rct::skGen();
    for (std::size_t n = 0; n < ring_size; ++n) {
      rct::ctkey member{rct::pkGen(), rct::pkGen()};
      // Only this member can be spent: its key belongs to the sender and its commitment opens with
      // src.mask and amount. The decoys are random points with no known secrets.
      if (n == src.real_output) member = {rct::pk2rct(out_key), rct::commitAmount(src.mask, amount)};
      // Indices rise strictly with n (7, 107, 207 and so on), so the members are distinct and in
      // ascending order.
      src.outputs.emplace_back(100 * n + 7, member);
    }
    return src;
  }
};

// Built on first use and then shared by the benchmarks that call it. Call it before a timed loop,
// or the first benchmark to run also pays for generating both accounts.
const world& w() {
  static const world instance;
  return instance;
}

// Must agree with ring_of on what a type means; in both, a value other than 6 falls back to the
// type 2 settings.
rct::RCTConfig config_of(int type) {
  return type == 6 ? rct::RCTConfig{rct::RangeBulletproofPadded, 4} : rct::RCTConfig{rct::RangeBorromean, 0};
}
std::size_t ring_of(int type) { return type == 6 ? 16 : 11; }

void BM_Construct2In2Out(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  // The inputs total 1200000 and the destinations below 1190000, which leaves a fee of 10000. Keep
  // the inputs above the outputs when changing an amount.
  const std::vector<nodara::tx_source_entry> sources = {w().source(700000, ring_of(type)),
                                                        w().source(500000, ring_of(type))};
  nodara::tx_destination_entry to_receiver;
  to_receiver.amount = 1000000;
  to_receiver.addr = w().receiver.get_keys().account_address;
  nodara::tx_destination_entry change;
  change.amount = 190000;
  change.addr = w().sender.get_keys().account_address;
  // An exception from construction ends the loop and becomes this run's error, so the remaining
  // benchmarks still run.
  try {
    for (auto _ : state) {
      // Construction gets fresh copies, so a change it makes to them cannot reach the next
      // iteration. The copying counts in the measured time.
      std::vector<nodara::tx_source_entry> s = sources;
      std::vector<nodara::tx_destination_entry> d = {to_receiver, change};
      nodara::transaction tx;
      crypto::secret_key tx_key;
      std::vector<crypto::secret_key> additional;
      if (!nodara::construct_tx_generating_keys(w().sender.get_keys(), w().subaddresses, s, d, change.addr, {}, tx,
                                                tx_key, additional, true, config_of(type), type == 6))
        state.SkipWithError("construction failed");
      benchmark::DoNotOptimize(tx);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_Construct2In2Out)->Arg(2)->Arg(6)->Unit(benchmark::kMillisecond);

void BM_RangeProofs2Outputs(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  try {
    for (auto _ : state) {
      if (type == 6) {
        rct::keyV C, masks;
        // The same two amounts as the outputs of BM_Construct2In2Out, so that the times can be set
        // against each other.
        const std::vector<std::uint64_t> amounts = {1000000, 190000};
        const rct::keyV sk = {rct::skGen(), rct::skGen()};
        benchmark::DoNotOptimize(rct::proveRangeBulletproofPlus(C, masks, amounts, lattis::span<const rct::key>(sk.data(), sk.size()), hw::get_device("default")));
      } else {
        // Borromean proofs cover one amount each, so two are made, where the other branch makes
        // one call for both amounts.
        for (std::uint64_t amount : {1000000, 190000}) {
          rct::key C, mask;
          benchmark::DoNotOptimize(rct::proveRangeBorromean(C, mask, amount));
        }
      }
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_RangeProofs2Outputs)->Arg(2)->Arg(6)->Unit(benchmark::kMillisecond);

void BM_RingSignatures2Inputs(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  const std::size_t ring = ring_of(type);
  // Two rings with a known secret at index 3.
  struct input {
    rct::ctkeyV pubs;
    rct::ctkey sk;
    rct::key a, pseudo;
  };
  std::vector<input> inputs(2);
  for (input& in : inputs) {
    for (std::size_t n = 0; n < ring; ++n) in.pubs.push_back({rct::pkGen(), rct::pkGen()});
    in.sk = {rct::skGen(), rct::skGen()};
    // Replaces a random member with one whose secrets are known. Index 3 must be below the ring
    // size and match the index given to the provers.
    in.pubs[3] = {rct::scalarmultBase(in.sk.dest), rct::commitAmount(in.sk.mask, 5000)};
    in.a = rct::skGen();
    // Commits to the same 5000 as the real member under another mask. The amounts cancel in the
    // difference of the two commitments (5000 - 5000 = 0), leaving a commitment to zero with
    // secret in.sk.mask - in.a, which the signature proves. Unequal amounts would leave no such
    // secret.
    in.pseudo = rct::commitAmount(in.a, 5000);
  }
  const rct::key message = rct::skGen();
  for (auto _ : state)
    for (const input& in : inputs) {
      if (type == 6)
        benchmark::DoNotOptimize(rct::proveRctCLSAGSimple(message, in.pubs, in.sk, in.a, in.pseudo, 3));
      else
        benchmark::DoNotOptimize(rct::proveRctMGSimple(message, in.pubs, in.sk, in.a, in.pseudo, 3));
    }
}
BENCHMARK(BM_RingSignatures2Inputs)->Arg(2)->Arg(6)->Unit(benchmark::kMillisecond);

void BM_KeyImages2Inputs(benchmark::State& state) {
  // Rings of 2 keep the setup short: the loop reads just the real member's key and the transaction
  // public key, so ring size and amount do not affect the time.
  const std::vector<nodara::tx_source_entry> sources = {w().source(1, 2), w().source(2, 2)};
  for (auto _ : state)
    for (const auto& src : sources) {
      nodara::keypair pair;
      crypto::key_image image{};
      nodara::generate_key_image_helper(w().sender.get_keys(), w().subaddresses,
                                        rct::rct2pk(src.outputs[src.real_output].second.dest), src.real_tx_pub_key, {},
                                        0, pair, image, hw::get_device("default"));
      benchmark::DoNotOptimize(image);
    }
}
// Reported in microseconds, while construction, proofs and signatures are in milliseconds. Convert
// before forming the ratios: 250 microseconds count as 0.25.
BENCHMARK(BM_KeyImages2Inputs)->Unit(benchmark::kMicrosecond);

void BM_OutputKeys2Outputs(benchmark::State& state) {
  crypto::public_key r_pub{};
  crypto::secret_key r;
  crypto::generate_keys(r_pub, r);
  const nodara::account_public_address to = w().receiver.get_keys().account_address;
  for (auto _ : state)
    for (std::size_t n = 0; n < 2; ++n) {
      crypto::key_derivation derivation{};
      // Both outputs go to one address under one r, so this derivation comes out the same twice;
      // the index n is what makes their keys differ. It is computed per output all the same, and
      // so counted twice.
      crypto::generate_key_derivation(to.view_public_key, r, derivation);
      crypto::public_key key{};
      crypto::derive_public_key(derivation, n, to.spend_public_key, key);
      crypto::view_tag tag{};
      // The view tag is part of the measured time, in addition to the key.
      crypto::derive_view_tag(derivation, n, tag);
      benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_OutputKeys2Outputs)->Unit(benchmark::kMicrosecond);

void BM_MinerTx(benchmark::State& state) {
  // Copied ahead of the loop, which also keeps the first-use creation of the accounts out of the
  // timing when this benchmark runs alone.
  const nodara::account_public_address miner = w().receiver.get_keys().account_address;
  for (auto _ : state) {
    nodara::transaction tx;
    nodara::construct_miner_tx(1000, 300000, 1000000000000000ull, 2000, 123456, miner, tx, {}, 1, 16);
    benchmark::DoNotOptimize(tx);
  }
}
BENCHMARK(BM_MinerTx)->Unit(benchmark::kMicrosecond);

}  // namespace
