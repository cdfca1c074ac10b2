/*
 * Builds a small chain in memory, with blocks, miner rewards and signed transfers, and keeps the
 * books a test needs to spend from it. A block is built by build_block, then entered by
 * add_given_block, which updates the coin total and lets register_outputs note each output, its
 * owner and its index. Transfers go the other way: choose inputs from those notes, prepare, build,
 * record, and only then put the transaction in a block, since the record tells register_outputs
 * who is paid. The scopes at the end swap the proof-of-work hash through process-wide state.
 */
#include "support/chain_fixture.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <stdexcept>
#include <string>

#include "clock_seam.h"
#include "crypto/hash.h"
#include "nodara_basic/network_config.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_extra.h"
#include "nodara_basic/tx_extra_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_basic/tx_weight.h"
#include "nodara_core/genesis.h"
#include "nodara_core/main_seed.h"
#include "nodara_core/miner_tx.h"
#include "nodara_core/pow_hash.h"
#include "nodara_core/tx_construction.h"
#include "ringct/rctOps.h"
#include "support/seeded_random.h"

namespace test_support {

namespace {

// Rules of the chain the fixture's blocks and transfers follow.
constexpr std::uint64_t MIN_RING_MEMBER_AGE = 10;
// First block version at which transfers here are RingCT; below it outputs carry plain amounts and
// sit in a class per amount.
constexpr std::uint8_t RINGCT_VERSION = 4;
// First block version whose transfers are built with view tags.
constexpr std::uint8_t VIEW_TAG_VERSION = 15;
// Number of blocks whose median timestamp make_invalid_block goes below.
constexpr std::size_t TIMESTAMP_CHECK_WINDOW = 60;
// Largest number of outputs choose_inputs puts into one transfer.
constexpr std::size_t MAX_INPUTS = 16;

// Picks the range proof settings from the block version, so that a transfer fits the block it is
// prepared for. For example, 8 gives Borromean, 10 to 12 give padded bulletproofs with 2, and 15
// or more gives them with 4.
rct::RCTConfig rct_config_for(std::uint8_t version) {
  if (version <= 8) return {rct::RangeBorromean, 0};
  if (version == 9) return {rct::RangeBulletproofPadded, 1};
  if (version <= 12) return {rct::RangeBulletproofPadded, 2};
  if (version <= 14) return {rct::RangeBulletproofPadded, 3};
  return {rct::RangeBulletproofPadded, 4};
}

// Takes the values by copy, so the sort leaves the caller's order alone. An empty list gives 0.
std::uint64_t median_of(std::vector<std::uint64_t> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n == 0) return 0;
  if (n % 2 == 1) return values[n / 2];
  const std::uint64_t a = values[n / 2 - 1], b = values[n / 2];
  // Averages the two middle values without adding them first, as the sum could overflow. Halving
  // loses one when both are odd, and the last term gives it back: 3 and 5 give 1 + 2 + 1 = 4,
  // while 3 and 4 give 1 + 2 + 0 = 3.
  return a / 2 + b / 2 + ((a & b) & 1);
}

// Pads the miner transaction's extra with nonce fields and a final padding
// field until the transaction weighs exactly `weight`. The length prefix of
// the extra grows with it, so the padding is corrected until it fits.
void pad_to_weight(nodara::transaction& tx, std::uint64_t weight) {
  constexpr std::size_t NONCE_CHUNK = 127;  // one-byte length prefix
  const std::vector<std::uint8_t> unpadded = tx.extra;
  // Starts again from the unpadded extra on each call, so attempts do not pile up, and adds
  // exactly `bytes` bytes to it. It returns the weight that results, which can grow by more than
  // `bytes` because of the length prefix.
  const auto padded = [&](std::uint64_t bytes) {
    tx.extra = unpadded;
    // Zero padding is limited in length, so larger amounts go first into nonce fields of 129 bytes
    // each: tag, length and 127 characters.
    while (bytes > nodara::TX_EXTRA_PADDING_MAX_COUNT) {
      tx.extra.push_back(nodara::TX_EXTRA_NONCE);
      tx.extra.push_back(NONCE_CHUNK);
      tx.extra.insert(tx.extra.end(), NONCE_CHUNK, 'p');
      bytes -= NONCE_CHUNK + 2;
    }
    // The tag counts as one of the bytes, so one byte left means the tag alone. The padding field
    // comes last.
    if (bytes > 0) {
      tx.extra.push_back(nodara::TX_EXTRA_TAG_PADDING);
      tx.extra.insert(tx.extra.end(), bytes - 1, 0);
    }
    // The size and hash cached for the earlier extra would otherwise be returned for the new one.
    tx.invalidate_caches();
    return nodara::get_transaction_weight(tx);
  };
  // Weight without padding, the least this transaction can have. A target below it is refused,
  // which also keeps the subtraction that follows from wrapping.
  const std::uint64_t bare = padded(0);
  if (bare > weight)
    throw std::logic_error("chain_fixture: a miner transaction of " + std::to_string(bare) +
                           " bytes cannot weigh " + std::to_string(weight));
  std::uint64_t bytes = weight - bare;
  // With bare 100, an extra of 50 bytes and a target of 300, 200 bytes give 301, because the
  // prefix takes a second byte; 199 then give 300. A target of 178 cannot be met: 78 bytes give
  // 179 and 77 give 177. The attempts are therefore limited, and the function throws when they run
  // out.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::uint64_t got = padded(bytes);
    if (got == weight) return;
    // Stops before the correction would take more bytes away than there are, which would wrap
    // around.
    if (got > weight && got - weight > bytes) break;
    bytes = got > weight ? bytes - (got - weight) : bytes + (weight - got);
  }
  throw std::logic_error("chain_fixture: no padding gives a miner transaction of weight " + std::to_string(weight));
}

// Hashes the cheap hash computes before it fails, while a
// pow_hash_unavailable_scope lives (-1: none lives), and what it calls then
// (set before the count, read only once the count reached 0).
std::atomic<std::int64_t> g_hashes_until_unavailable{-1};
// A plain std::function without a lock, so the order in which the scope sets it and the count is
// what keeps the two consistent.
std::function<void()> g_on_unavailable;

void cheap_pow_hash(const nodara::blobdata& blob, std::uint64_t, int, const crypto::hash&, crypto::hash& res) {
  std::int64_t left = g_hashes_until_unavailable.load();
  // Takes one hash off the count without letting two threads take the same one; a failed exchange
  // reloads `left`. On success `left` keeps the value from before: starting from 2, calls see 2,
  // 1, then 0, so two hashes succeed and the third fails. The count stays at 0, so later calls
  // fail too, and -1 skips the loop.
  while (left >= 0 && !g_hashes_until_unavailable.compare_exchange_weak(left, left > 0 ? left - 1 : 0)) {
  }
  if (left == 0) {
    // Runs on the thread that asked for the hash, before the exception, and again at each later
    // failing call.
    if (g_on_unavailable) g_on_unavailable();
    throw nodara::pow_hash_unavailable();
  }
  res = crypto::fast_hash(blob.data(), blob.size());
}

// Shared and const, so that copies of a fixture can use the same wallets.
std::vector<std::shared_ptr<const test_wallet>> new_accounts(std::size_t count) {
  std::vector<std::shared_ptr<const test_wallet>> accounts;
  for (std::size_t i = 0; i < count; ++i) accounts.push_back(std::make_shared<test_wallet>());
  return accounts;
}

}  // namespace

// Version 1 from the genesis block on. Each entry here is a pair of version and first height.
hard_fork_list hard_forks_v1() { return {{1, 0}}; }
// The genesis block has version 1 and each later block version 7, for which rct_config_for gives
// Borromean range proofs.
hard_fork_list hard_forks_borromean() { return {{1, 0}, {7, 1}}; }
// Version 16 from the first block after genesis, so its miner outputs can already be spent in
// RingCT transfers.
hard_fork_list hard_forks_current() { return {{1, 0}, {16, 1}}; }

// Leaves `gap` more blocks to mine at version 1 before the fork. If the probe ends at height 70
// and the gap is 5, the fork is at 75 and blocks 70 to 74 still follow version 1.
chain_fixture spendable_below_a_hard_fork(std::size_t outputs, std::uint64_t gap) {
  // Where the sender can spend depends only on the blocks below the fork.
  chain_fixture probe(hard_forks_v1());
  probe.add_blocks_until_spendable(0, outputs);
  // Mined anew, because a fixture's fork list is fixed when it is constructed and the fork height
  // is known only after the probe.
  chain_fixture f({{1, 0}, {16, probe.height() + gap}});
  f.add_blocks_until_spendable(0, outputs);
  // Catches a gap that puts the fork in the way of the mining, and any other cause that makes the
  // two chains differ in length.
  if (f.height() != probe.height()) throw std::logic_error("chain_fixture: the fork moved the spendable height");
  return f;
}

chain_fixture::chain_fixture(hard_fork_list hard_forks, std::size_t accounts)
    : chain_fixture(std::move(hard_forks), new_accounts(accounts)) {}

// The random source is seeded by name, so the rings drawn depend on that seed and on the order in
// which transfers are prepared.
chain_fixture::chain_fixture(hard_fork_list hard_forks, std::vector<std::shared_ptr<const test_wallet>> accounts)
    : m_hard_forks(std::move(hard_forks)), m_accounts(std::move(accounts)), m_rng(test_seed("chain_fixture")) {
  if (m_accounts.empty()) throw std::logic_error("chain_fixture: no account to mine to");
  // The array handed on through the options ends with a 0, 0 pair. That pair stays out of
  // m_hard_forks, where version_at would match it at every height and answer 0. The pointer is
  // taken after the last append, since growing a vector can move its data.
  m_hard_fork_array = m_hard_forks;
  m_hard_fork_array.emplace_back(0, 0);
  m_options.hard_forks = m_hard_fork_array.data();

  const nodara::config_t& config = nodara::get_config(nodara::FAKECHAIN);
  nodara::block genesis;
  if (!nodara::generate_genesis_block(genesis, config.genesis_tx, config.genesis_nonce))
    throw std::logic_error("chain_fixture: no genesis block");
  // Enters genesis as block 0 with no transactions. It is not mined, and register_outputs gives
  // its output no owner.
  add_given_block(genesis, {});
}

// The fixture's hard-fork list must be copied with its array re-pointed.
std::uint8_t chain_fixture::version_at(std::uint64_t height) const {
  // The last entry at or below the height wins, so the list has to be in ascending order of
  // height. With {1, 0} and {16, 1}, height 0 gives 1 and height 5 gives 16.
  std::uint8_t version = 1;
  for (const auto& [v, h] : m_hard_forks)
    if (h <= height) version = v;
  return version;
}

crypto::hash chain_fixture::top_id() const { return nodara::get_block_hash(top()); }

nodara::blobdata chain_fixture::block_blob(std::uint64_t height) const { return nodara::block_to_blob(block_at(height)); }

// Blobs in the order the transactions were added with the block; the miner transaction is not
// among them.
std::vector<nodara::blobdata> chain_fixture::block_tx_blobs(std::uint64_t height) const {
  std::vector<nodara::blobdata> blobs;
  for (const nodara::transaction& tx : block_txs(height)) blobs.push_back(nodara::tx_to_blob(tx));
  return blobs;
}

// Builds on the current top without adding the block. The change made by `tamper` comes before
// mining, so the result still meets the mining difficulty.
nodara::block chain_fixture::make_block(std::size_t miner, const std::vector<nodara::transaction>& txs,
                                        const std::function<void(nodara::block&)>& tamper) const {
  return build_block(miner, txs, {}, tamper);
}

// Like make_block, but with the timestamp, weight or reward steered by the shape and no tampering.
nodara::block chain_fixture::make_shaped_block(std::size_t miner, const std::vector<nodara::transaction>& txs,
                                               const block_shape& shape) const {
  return build_block(miner, txs, shape, {});
}

// Assembles the next block in a fixed order: header, transactions, miner transaction, unclaimed
// amount, padding, tampering, mining. Each step relies on the ones before, and mining has to be
// last because the hash covers the rest. The fixture itself is not changed.
nodara::block chain_fixture::build_block(std::size_t miner, const std::vector<nodara::transaction>& txs,
                                         const block_shape& shape,
                                         const std::function<void(nodara::block&)>& tamper) const {
  // height() counts the blocks, so it is also the height the new block will have.
  const std::uint64_t height = this->height();
  const std::uint8_t version = version_at(height);
  nodara::block b;
  b.major_version = version;
  b.minor_version = version;
  // A timestamp in the shape wins. Otherwise block 1 starts the fixture's own time line instead of
  // following genesis, and later blocks come one block time after the one before.
  b.timestamp = shape.timestamp ? *shape.timestamp
                                : height <= 1 ? m_first_timestamp : top().timestamp + m_block_time;
  b.prev_id = top_id();
  b.nonce = 0;

  std::uint64_t txs_weight = 0;
  std::uint64_t fees = 0;
  for (const nodara::transaction& tx : txs) {
    txs_weight += nodara::get_transaction_weight(tx);
    fees += nodara::get_tx_fee(tx);
    // The hashes keep the order of `txs`, the same order in which register_outputs later numbers
    // the outputs.
    b.tx_hashes.push_back(nodara::get_transaction_hash(tx));
  }
  const std::uint64_t full_reward_weight = nodara::get_min_block_weight(version);
  // Does not return, so both places that call it stop there.
  const auto refuse_weight = [full_reward_weight](std::uint64_t weight) {
    throw std::logic_error("chain_fixture: block of weight " + std::to_string(weight) +
                           " is above the full-reward weight " + std::to_string(full_reward_weight) +
                           "; put fewer transfers in it");
  };
  // An early refusal, before the reward is computed; the check with the miner transaction included
  // follows once that exists.
  if (!shape.weight && txs_weight > full_reward_weight) refuse_weight(txs_weight);

  // The weight the reward is computed for: the block's own, or the heaviest
  // the median allows when the block is heavier still.
  std::uint64_t reward_weight = txs_weight;
  std::uint64_t reward_median = 0;
  if (shape.weight) {
    reward_median = shape.reward_median;
    // If the full-reward weight is 300000 and the median given is 0, a weight of 700000 is
    // computed as 2 * 300000 = 600000, and one of 500000 stays as it is.
    reward_weight = std::min(*shape.weight, 2 * std::max(shape.reward_median, full_reward_weight));
  }
  // Before version 4 the reward is split into one output per digit; a
  // penalised reward has more digits than a full one.
  const std::size_t max_outs = version >= RINGCT_VERSION ? 1 : shape.weight ? 32 : 11;
  // The fees are paid out on top of the new coins, and the reward depends on the coins generated
  // so far, so this holds only for a block placed on the current top.
  if (!nodara::construct_miner_tx(height, reward_median, m_generated_coins, reward_weight, fees,
                                  account(miner).address(), b.miner_tx, {}, max_outs, version))
    throw std::logic_error("chain_fixture: the miner transaction did not build");
  // Done before the padding, so that a change in the transaction's size is made up for there. The
  // check keeps the amount from wrapping below zero.
  if (shape.unclaimed) {
    if (b.miner_tx.vout.empty() || b.miner_tx.vout[0].amount < shape.unclaimed)
      throw std::logic_error("chain_fixture: the first output holds less than the unclaimed amount");
    b.miner_tx.vout[0].amount -= shape.unclaimed;
    b.miner_tx.invalidate_caches();
  }
  if (shape.weight) {
    // Keeps the difference that follows from wrapping. The miner transaction gets what the other
    // transactions leave of the wanted weight.
    if (*shape.weight < txs_weight) throw std::logic_error("chain_fixture: the transactions alone weigh more");
    pad_to_weight(b.miner_tx, *shape.weight - txs_weight);
  } else {
    // Within the full-reward weight the reward needs no median: the chain and
    // the fixture then agree on it whatever the chain's median is.
    const std::uint64_t weight = txs_weight + nodara::get_transaction_weight(b.miner_tx);
    if (weight > full_reward_weight) refuse_weight(weight);
  }
  if (tamper) {
    // The callback may change the miner transaction, so its caches are dropped afterwards whether
    // it did or not.
    tamper(b);
    b.miner_tx.invalidate_caches();
  }
  b.set_hash_valid(false);
  // Any hash meets a difficulty of 1, so the loop is needed only above that. The cached block hash
  // is dropped with each new nonce, or the next round would judge an old one.
  if (m_mining_difficulty > 1) {
    while (!meets_difficulty(b, height, m_mining_difficulty)) {
      ++b.nonce;
      b.set_hash_valid(false);
    }
  }
  return b;
}

// Uses the hash that test_pow_hash() gives at this moment, so a block mined inside a
// cheap_pow_hash_scope meets its difficulty under the cheap hash.
bool chain_fixture::meets_difficulty(const nodara::block& b, std::uint64_t height,
                                     nodara::difficulty_type difficulty) {
  // The seed only matters to the real RandomX hash, which mining here never uses.
  const crypto::hash seed{};
  return nodara::check_hash(nodara::block_pow_hash(test_pow_hash(), nullptr, b, height, &seed), difficulty);
}

// Builds an ordinary block and breaks one thing in it through the tamper callback. As mining
// follows the tampering, the block still meets the mining difficulty and is not turned down for
// its proof of work.
nodara::block chain_fixture::make_invalid_block(invalid_block kind, std::size_t miner,
                                                const std::vector<nodara::transaction>& txs) const {
  const std::uint64_t height = this->height();
  switch (kind) {
    case invalid_block::wrong_prev_id:
      // Flipping all bits of a byte changes it whatever its value, so the id cannot stay equal by
      // chance.
      return make_block(miner, txs, [](nodara::block& b) { b.prev_id.data[0] ^= 0xff; });
    case invalid_block::wrong_major_version:
      // Both versions go up together, so they still agree with each other.
      return make_block(miner, txs, [](nodara::block& b) {
        ++b.major_version;
        ++b.minor_version;
      });
    case invalid_block::timestamp_too_early: {
      // Below this height the loop's start would wrap. At height 60 the window is blocks 0 to 59,
      // genesis included.
      if (height < TIMESTAMP_CHECK_WINDOW) throw std::logic_error("chain_fixture: needs 60 blocks before");
      std::vector<std::uint64_t> last;
      for (std::uint64_t h = height - TIMESTAMP_CHECK_WINDOW; h < height; ++h) last.push_back(block_at(h).timestamp);
      const std::uint64_t median = median_of(last);
      // One second below the median of the window, the closest value that is still too early.
      return make_block(miner, txs, [median](nodara::block& b) { b.timestamp = median - 1; });
    }
    case invalid_block::timestamp_too_late: {
      // Four hours ahead: 2 * 7200 = 14400 seconds past the wall clock, read once while the block
      // is built.
      const std::uint64_t late = static_cast<std::uint64_t>(lattis::wall_time_t()) + 2 * 7200;
      return make_block(miner, txs, [late](nodara::block& b) { b.timestamp = late; });
    }
    case invalid_block::miner_tx_overpays:
      return make_block(miner, txs, [](nodara::block& b) {
        if (b.miner_tx.vout.empty()) throw std::logic_error("chain_fixture: a miner transaction without outputs");
        // One unit too much is enough, and it leaves the rest of the transaction as it was.
        ++b.miner_tx.vout[0].amount;
      });
    case invalid_block::miner_tx_wrong_height:
      return make_block(miner, txs, [height](nodara::block& b) {
        // The miner transaction's input names the height of its block; this one claims the next.
        // std::get throws if the first input is of another kind.
        std::get<nodara::txin_gen>(b.miner_tx.vin[0]).height = height + 1;
      });
    case invalid_block::miner_tx_wrong_unlock:
      // At height 100 the unlock time becomes 159.
      return make_block(miner, txs, [height](nodara::block& b) { b.miner_tx.unlock_time = height + 59; });
    case invalid_block::unknown_transaction:
      return make_block(miner, txs, [](nodara::block& b) {
        // The hash is added after the weight and fees were summed, so neither includes it. The
        // length 24 leaves out the string's final zero.
        b.tx_hashes.push_back(crypto::fast_hash("a transaction nobody has", 24));
      });
  }
  // Reached only by a value outside the enumerators listed above.
  throw std::logic_error("chain_fixture: unknown kind of invalid block");
}

const nodara::block& chain_fixture::add_block(std::size_t miner, const std::vector<nodara::transaction>& txs) {
  return add_given_block(make_block(miner, txs), txs);
}

void chain_fixture::add_blocks(std::size_t count, std::size_t miner) {
  for (std::size_t i = 0; i < count; ++i) add_block(miner);
}

// Enters a block as it is, without checking it against the chain's rules, so a block made
// elsewhere goes in the same way. `txs` must be the block's own transactions in the same order.
// The height is read first, because adding the block raises it.
const nodara::block& chain_fixture::add_given_block(const nodara::block& b, const std::vector<nodara::transaction>& txs) {
  const std::uint64_t height = this->height();
  m_blocks.push_back(b);
  // Called on the stored copy, since that is the one top_id() hashes again and again.
  nodara::get_block_hash(m_blocks.back());  // fills the cache
  m_block_txs.push_back(txs);

  std::uint64_t fees = 0;
  for (const nodara::transaction& tx : txs) fees += nodara::get_tx_fee(tx);
  // Only new coins count: miner outputs of 105 with 5 in fees add 100. A reward left partly
  // unclaimed adds just what was paid.
  m_generated_coins += nodara::get_outs_money_amount(b.miner_tx) - fees;

  register_outputs(b.miner_tx, height);
  for (const nodara::transaction& tx : txs) {
    // Transactions the fixture did not build have no record, so no output is marked as spent for
    // them.
    const auto record = m_transfers.find(nodara::get_transaction_hash(tx));
    if (record != m_transfers.end())
      for (std::size_t id : record->second.inputs) {
        m_outputs[id].spent = true;
        // Lets pop_blocks find and undo the spends of exactly this block.
        m_outputs[id].spent_in_block = height;
      }
    register_outputs(tx, height);
  }
  return m_blocks.back();
}

// Must run in chain order, miner transaction first, because an output's index is the count of
// those before it in its class.
void chain_fixture::register_outputs(const nodara::transaction& tx, std::uint64_t height) {
  const crypto::hash tx_hash = nodara::get_transaction_hash(tx);
  const bool coinbase = !tx.vin.empty() && std::holds_alternative<nodara::txin_gen>(tx.vin[0]);
  const auto record = m_transfers.find(tx_hash);

  // Who is paid: recorded when the fixture built the transfer; a miner
  // transaction is scanned by every account.
  std::vector<std::optional<std::size_t>> owners(tx.vout.size());
  if (record != m_transfers.end()) owners = record->second.owners;
  std::vector<std::optional<received_output>> received(tx.vout.size());
  std::vector<std::size_t> scanned;
  for (std::size_t i = 0; i < m_accounts.size(); ++i) {
    // Scanning is the costly part, so for a transfer only accounts named in its record scan.
    // Genesis is not scanned, and a transaction without a record has no owners listed, so its
    // outputs stay without an owner.
    const bool pays = coinbase ? height > 0
                               : std::find(owners.begin(), owners.end(), std::optional<std::size_t>(i)) != owners.end();
    if (!pays) continue;
    for (const received_output& out : m_accounts[i]->scan(tx)) {
      owners[out.index] = i;
      received[out.index] = out;
    }
  }

  const crypto::public_key tx_pub = nodara::get_tx_pub_key_from_extra(tx);
  const std::vector<crypto::public_key> additional = nodara::get_additional_tx_pub_keys_from_extra(tx);
  for (std::size_t i = 0; i < tx.vout.size(); ++i) {
    chain_output out;
    // RingCT outputs hide their amount and share class 0; version 1 outputs are grouped by their
    // visible amount. Global indexes run separately in each class.
    out.amount_class = tx.version == 1 ? tx.vout[i].amount : 0;
    std::vector<std::size_t>& by_class = m_by_class[out.amount_class];
    out.global_index = by_class.size();
    crypto::public_key key{};
    nodara::get_output_public_key(tx.vout[i], key);
    out.key.dest = rct::pk2rct(key);
    // A visible amount gets the commitment that anyone can compute from it; a hidden one uses the
    // commitment the transaction carries.
    out.key.mask = tx.version == 1 || coinbase ? rct::zeroCommit(tx.vout[i].amount) : tx.rct_signatures.outPk[i].mask;
    out.height = height;
    out.unlock_time = tx.unlock_time;
    out.tx_hash = tx_hash;
    out.tx_pub_key = tx_pub;
    out.additional_tx_pub_keys = additional;
    out.index_in_tx = i;
    // Filled in only when an account's scan found the output, as the amount and mask come from
    // that scan.
    if (received[i]) {
      out.owner = owners[i];
      out.subaddress = received[i]->subaddress;
      out.amount = received[i]->amount;
      out.mask = received[i]->mask;
    }
    // Stores the position the output is about to take in m_outputs, so it has to come before the
    // push there.
    by_class.push_back(m_outputs.size());
    m_outputs.push_back(out);
  }
}

// Takes blocks off the top and undoes what add_given_block did, one block at a time. Records in
// m_transfers stay, so a transfer from a popped block can be put in a new one.
void chain_fixture::pop_blocks(std::size_t count) {
  if (count >= height()) throw std::logic_error("chain_fixture: the genesis block stays");
  for (std::size_t n = 0; n < count; ++n) {
    const std::uint64_t height = this->height() - 1;
    // Outputs are stored in chain order, so those of the top block are at the end, both here and
    // in their class lists.
    while (!m_outputs.empty() && m_outputs.back().height == height) {
      m_by_class[m_outputs.back().amount_class].pop_back();
      m_outputs.pop_back();
    }
    std::uint64_t fees = 0;
    for (const nodara::transaction& tx : m_block_txs.back()) fees += nodara::get_tx_fee(tx);
    m_generated_coins -= nodara::get_outs_money_amount(m_blocks.back().miner_tx) - fees;
    // Only spends made by this block are undone. An output taken by a transfer that is in no block
    // yet has no spent_in_block and stays taken.
    for (chain_output& out : m_outputs)
      if (out.spent_in_block == height) {
        out.spent = false;
        out.spent_in_block.reset();
      }
    m_blocks.pop_back();
    m_block_txs.pop_back();
  }
}

// Keeps blocks 0 to height - 1, so the next block on the copy has the given height. Height 0 is
// refused by pop_blocks, and so is one above this chain, which wraps to a huge count.
chain_fixture chain_fixture::fork_at(std::uint64_t height) const {
  chain_fixture copy = *this;
  // Points the options at the copy's own array, so they do not depend on how long this fixture
  // lives.
  copy.m_options.hard_forks = copy.m_hard_fork_array.data();
  copy.pop_blocks(this->height() - height);
  return copy;
}

// An output in block 50 with unlock time 110 passes from height() 110 on. The unlock time is
// compared as a height. Outputs taken by a prepared transfer count as spent.
bool chain_fixture::spendable(const chain_output& out) const {
  // The next block's chain holds height() blocks: the output must be
  // unlocked there and at least 10 blocks deep.
  return !out.spent && out.unlock_time <= height() && out.height + MIN_RING_MEMBER_AGE <= height();
}

// Goes by the version of the next block. Below version 4 this is only an upper bound, as
// prepare_transfer takes fewer when the class is small.
std::size_t chain_fixture::ring_size() const {
  const std::uint8_t version = version_at(height());
  if (version < 6) return 3;
  if (version == 6) return 5;
  if (version == 7) return 7;
  if (version < 15) return 11;
  return 16;
}

// Includes outputs that are still locked; spendable_balance leaves those out.
std::uint64_t chain_fixture::balance(std::size_t account) const {
  std::uint64_t sum = 0;
  for (const chain_output& out : m_outputs)
    if (out.owner == account && !out.spent) sum += out.amount;
  return sum;
}

std::uint64_t chain_fixture::spendable_balance(std::size_t account) const {
  // RingCT transfers draw on class 0 and earlier ones on the visible amounts, so only the kind the
  // next block's transfers use is summed.
  const bool ringct = version_at(height()) >= RINGCT_VERSION;
  std::uint64_t sum = 0;
  for (const chain_output& out : m_outputs)
    if (out.owner == account && spendable(out) && (out.amount_class == 0) == ringct) sum += out.amount;
  return sum;
}

// Mines to the account itself, since its own rewards are what it will spend. Having enough outputs
// is not sufficient with RingCT: the ring also needs enough members, whoever owns them.
void chain_fixture::add_blocks_until_spendable(std::size_t account, std::size_t outputs) {
  const bool ringct = version_at(height()) >= RINGCT_VERSION;
  for (std::size_t mined = 0;; ++mined) {
    std::size_t own = 0, members = 0;
    for (const chain_output& out : m_outputs) {
      if ((out.amount_class == 0) != ringct) continue;
      // Spent outputs count as well, as they can still serve as ring members.
      if (out.unlock_time <= height() && out.height + MIN_RING_MEMBER_AGE <= height()) ++members;
      if (out.owner == account && spendable(out)) ++own;
    }
    if (own >= outputs && (members >= ring_size() || !ringct)) return;
    // Ends the test with an error instead of mining without end.
    if (mined > 1000) throw std::runtime_error("chain_fixture: 1000 blocks mined and still nothing to spend");
    add_block(account);
  }
}

void chain_fixture::add_blocks_with_transfers(std::size_t count, std::size_t transfers_per_block, std::size_t from,
                                              std::size_t miner) {
  // The receiver is chosen modulo account_count() - 1, which would be zero with one account.
  if (account_count() < 2) throw std::logic_error("chain_fixture: transfers need two accounts");
  // A change output is spent again once it is old enough to be a ring member;
  // until the first changes are, the transfers spend the outputs mined here.
  add_blocks_until_spendable(from, transfers_per_block * (MIN_RING_MEMBER_AGE + 1));
  for (std::size_t b = 0; b < count; ++b) {
    std::vector<transfer_request> requests;
    for (std::size_t t = 0; t < transfers_per_block; ++t) {
      // Goes round all accounts but the sender. With three accounts and sender 0, the receivers
      // run 1, 2, 1, 2 across blocks.
      const std::size_t to = (from + 1 + (b * transfers_per_block + t) % (account_count() - 1)) % account_count();
      requests.push_back({from, to, 1000000 + t});
    }
    add_block(miner, transfers(requests));
  }
}

// Takes the sender's outputs from oldest to newest until they cover the sum. With outputs of 5, 7
// and 9 and a need of 10 it takes 5 and 7. It returns positions in m_outputs and marks nothing;
// prepare_transfer does that.
std::vector<std::size_t> chain_fixture::choose_inputs(std::size_t from, std::uint64_t needed) const {
  const bool ringct = version_at(height()) >= RINGCT_VERSION;
  std::vector<std::size_t> chosen;
  std::uint64_t sum = 0;
  for (std::size_t id = 0; id < m_outputs.size() && sum < needed; ++id) {
    const chain_output& out = m_outputs[id];
    if (out.owner != from || !spendable(out) || (out.amount_class == 0) != ringct) continue;
    // Gives up at 16 inputs without looking for larger outputs further on, so many small old ones
    // can make this fail.
    if (chosen.size() == MAX_INPUTS) break;
    chosen.push_back(id);
    sum += out.amount;
  }
  if (sum < needed)
    throw std::runtime_error("chain_fixture: account " + std::to_string(from) + " cannot spend " +
                             std::to_string(needed) + " in the next block (it can spend " + std::to_string(sum) + ")");
  return chosen;
}

nodara::transaction chain_fixture::transfer(std::size_t from, std::size_t to, std::uint64_t amount, std::uint64_t fee,
                                            std::optional<nodara::subaddress_index> to_subaddress) {
  return build_transfer(from, to, amount, fee, choose_inputs(from, amount + fee), to_subaddress);
}

// Spends the outputs named by the caller. They must belong to the sender and cover amount and fee,
// but whether they are already spent is not checked, so two calls can spend the same output.
nodara::transaction chain_fixture::transfer_spending(std::size_t from, std::size_t to, std::uint64_t amount,
                                                     const std::vector<std::size_t>& output_ids, std::uint64_t fee) {
  return build_transfer(from, to, amount, fee, output_ids, std::nullopt);
}

// Throws std::out_of_range for a transaction this fixture did not build.
const std::vector<std::size_t>& chain_fixture::inputs_of(const nodara::transaction& tx) const {
  return m_transfers.at(nodara::get_transaction_hash(tx)).inputs;
}

// Does the part that reads and changes shared state: it draws from m_rng and marks the inputs as
// spent. Calls must therefore come one after another; the slow signing is left to build_prepared.
chain_fixture::transfer_job chain_fixture::prepare_transfer(std::size_t from, std::size_t to, std::uint64_t amount,
                                                           std::uint64_t fee, const std::vector<std::size_t>& output_ids,
                                                           std::optional<nodara::subaddress_index> to_subaddress) {
  const std::uint8_t version = version_at(height());
  const bool ringct = version >= RINGCT_VERSION;
  if (!ringct && version != 1)
    throw std::logic_error("chain_fixture: transfers at versions 2 and 3 would need decomposed amounts");

  std::vector<nodara::tx_source_entry> sources;
  std::uint64_t in_sum = 0;
  for (std::size_t id : output_ids) {
    // An unknown id throws std::out_of_range.
    const chain_output& real = m_outputs.at(id);
    if (real.owner != from) throw std::logic_error("chain_fixture: output " + std::to_string(id) + " is not the sender's");
    in_sum += real.amount;

    // Ring members: the real output and others of its class that are
    // unlocked and old enough, drawn at random.
    const std::vector<std::size_t>& by_class = m_by_class.at(real.amount_class);
    // The class lists outputs in chain order, so the old enough ones come first.
    const std::size_t eligible = static_cast<std::size_t>(
        std::partition_point(by_class.begin(), by_class.end(),
                             [&](std::size_t id) { return m_outputs[id].height + MIN_RING_MEMBER_AGE <= height(); }) -
        by_class.begin());
    std::size_t wanted = ring_size();
    if (!ringct) {
      // Version 1 at version-1 rules takes any ring size: use what the
      // (small) class of this amount offers.
      std::size_t unlocked = 0;
      // Adds 1 for each output that is unlocked. The real output is normally one of them, so a
      // class holding only that gives a ring of one.
      for (std::size_t n = 0; n < eligible; ++n) unlocked += m_outputs[by_class[n]].unlock_time <= height();
      wanted = std::min(wanted, unlocked);
    }
    std::vector<std::uint64_t> members = {real.global_index};
    if (eligible < wanted)
      throw std::runtime_error("chain_fixture: " + std::to_string(eligible) + " ring members where " +
                               std::to_string(wanted) + " are needed; mine more blocks first");
    // Unlocked and not yet in the ring; the real output is there from the start, so it cannot be
    // drawn twice.
    const auto usable = [&](std::size_t n) {
      const chain_output& member = m_outputs[by_class[n]];
      return member.unlock_time <= height() &&
             std::find(members.begin(), members.end(), member.global_index) == members.end();
    };
    // Random draws find members fast on a long chain; on a young one, where
    // most deep enough outputs are still locked miner outputs, the rest is
    // drawn from the list of those left.
    std::uniform_int_distribution<std::size_t> pick(0, eligible - 1);
    // Limited to eight draws per wanted member, 128 for a ring of 16, so a chain with few usable
    // outputs goes on to the list below.
    for (std::size_t attempts = 0; members.size() < wanted && attempts < 8 * wanted; ++attempts) {
      const std::size_t candidate = pick(m_rng);
      if (usable(candidate)) members.push_back(m_outputs[by_class[candidate]].global_index);
    }
    if (members.size() < wanted) {
      std::vector<std::size_t> left;
      for (std::size_t n = 0; n < eligible; ++n)
        if (usable(n)) left.push_back(n);
      std::shuffle(left.begin(), left.end(), m_rng);
      for (std::size_t n = 0; n < left.size() && members.size() < wanted; ++n)
        members.push_back(m_outputs[by_class[left[n]]].global_index);
      if (members.size() < wanted)
        throw std::runtime_error("chain_fixture: " + std::to_string(members.size()) + " unlocked ring members where " +
                                 std::to_string(wanted) + " are needed; mine more blocks first");
    }
    // Global indexes go into the ring in ascending order, which also hides that the real one was
    // put in first.
    std::sort(members.begin(), members.end());

    nodara::tx_source_entry src;
    // A global index is the output's position in its class list, as register_outputs numbers them
    // that way, so it can be used as the subscript.
    for (std::uint64_t index : members) src.outputs.emplace_back(index, m_outputs[by_class[index]].key);
    // Looked up after the sort, which may have moved it.
    src.real_output = static_cast<std::size_t>(std::find(members.begin(), members.end(), real.global_index) - members.begin());
    src.real_tx_pub_key = real.tx_pub_key;
    src.real_additional_tx_pub_keys = real.additional_tx_pub_keys;
    src.real_output_in_tx_index = real.index_in_tx;
    src.amount = real.amount;
    src.rct = real.amount_class == 0;
    src.mask = real.mask;
    sources.push_back(src);
  }
  // Keeps the change computed further down from wrapping below zero.
  if (in_sum < amount + fee) throw std::runtime_error("chain_fixture: the outputs do not cover amount and fee");

  const test_wallet& sender = account(from);
  const test_wallet& receiver = account(to);
  const nodara::account_public_address change_address = sender.address();
  std::vector<nodara::tx_destination_entry> destinations(1);
  destinations[0].amount = amount;
  destinations[0].addr = to_subaddress ? receiver.address(to_subaddress->major, to_subaddress->minor) : receiver.address();
  // Index 0, 0 is the main address, so it is not flagged as a subaddress.
  destinations[0].is_subaddress = to_subaddress && !to_subaddress->is_zero();
  const std::uint64_t change = in_sum - amount - fee;
  if (change != 0 || ringct) {  // version 2 always has two outputs; version 1 cannot pay 0
    nodara::tx_destination_entry change_entry;
    change_entry.amount = change;
    change_entry.addr = change_address;
    destinations.push_back(change_entry);
  }

  transfer_job job;
  job.from = from;
  job.to = to;
  job.output_ids = output_ids;
  job.sources = std::move(sources);
  job.destinations = std::move(destinations);
  // Kept with the job, so the build uses the same rules the ring was chosen under.
  job.version = version;
  // Taken now, so that transfers prepared after this one choose other outputs.
  for (std::size_t id : output_ids) m_outputs[id].spent = true;
  return job;
}

// Constructs and signs one prepared transfer. It writes only to the job and reads the accounts, so
// different jobs can be built on different threads. Failure is noted in job.built, which
// record_transfer checks.
void chain_fixture::build_prepared(transfer_job& job) const {
  const bool ringct = job.version >= RINGCT_VERSION;
  const test_wallet& sender = account(job.from);
  crypto::secret_key tx_key;
  std::vector<crypto::secret_key> additional_keys;
  job.built = nodara::construct_tx_generating_keys(sender.keys(), sender.subaddresses(), job.sources, job.destinations,
                                                   sender.address(), {}, job.tx, tx_key, additional_keys, ringct,
                                                   rct_config_for(job.version), job.version >= VIEW_TAG_VERSION);
}

// Has to run before the transaction goes into a block, because register_outputs learns from the
// record whose wallets to scan with and add_given_block learns which outputs were spent.
nodara::transaction chain_fixture::record_transfer(transfer_job& job) {
  if (!job.built) throw std::runtime_error("chain_fixture: the transfer did not build");
  const nodara::account_public_address change_address = account(job.from).address();
  tx_record record;
  for (const nodara::tx_destination_entry& d : job.destinations)
    record.owners.push_back(d.addr == change_address ? std::optional<std::size_t>(job.from)
                                                     : std::optional<std::size_t>(job.to));
  record.inputs = job.output_ids;
  m_transfers[nodara::get_transaction_hash(job.tx)] = std::move(record);
  return job.tx;
}

nodara::transaction chain_fixture::build_transfer(std::size_t from, std::size_t to, std::uint64_t amount,
                                                  std::uint64_t fee, const std::vector<std::size_t>& output_ids,
                                                  std::optional<nodara::subaddress_index> to_subaddress) {
  transfer_job job = prepare_transfer(from, to, amount, fee, output_ids, to_subaddress);
  build_prepared(job);
  return record_transfer(job);
}

// Prepares all requests one by one, so that no two pick the same inputs, builds them in parallel
// and records them in request order. If a build fails, the inputs stay marked as spent.
std::vector<nodara::transaction> chain_fixture::transfers(const std::vector<transfer_request>& requests) {
  std::vector<transfer_job> jobs;
  for (const transfer_request& r : requests)
    jobs.push_back(prepare_transfer(r.from, r.to, r.amount, r.fee, choose_inputs(r.from, r.amount + r.fee),
                                    r.to_subaddress));
  // Each thread takes the next index from here, so no job is built twice and a slow one does not
  // hold up the rest.
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> errors(jobs.size());
  const auto work = [&] {
    for (std::size_t i = next++; i < jobs.size(); i = next++) {
      try {
        build_prepared(jobs[i]);
      } catch (...) {
        // An exception leaving a thread's function would end the program, so it is kept and thrown
        // again on the calling thread. Each job has its own slot, so no lock is needed.
        errors[i] = std::current_exception();
      }
    }
  };
  // hardware_concurrency() may answer 0, hence the 1. The calling thread works too, so 4 means
  // three workers; no requests mean none.
  const std::size_t threads = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), jobs.size());
  std::vector<std::thread> workers;
  for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
  // Runs after the joins, so no worker still uses the local variables. With several errors the
  // first in request order is thrown.
  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);
  std::vector<nodara::transaction> txs;
  for (transfer_job& job : jobs) txs.push_back(record_transfer(job));
  return txs;
}

namespace {
std::atomic<int> g_cheap_pow_scopes{0};

// Chains on the cheap hash never hash under the main seed, so the RandomX
// cache the seed would have built in the background (a quarter of a GiB filled
// by Argon2, and waited for at exit) is not made.
void keep_main_seed_unset(const crypto::hash&) {}
}  // namespace

cheap_pow_hash_scope::cheap_pow_hash_scope() {
  // Scopes may overlap: the first one in sets the hook and the last one out removes it.
  if (g_cheap_pow_scopes++ == 0) nodara::set_main_seed_hook_for_tests(keep_main_seed_unset);
}
cheap_pow_hash_scope::~cheap_pow_hash_scope() {
  if (--g_cheap_pow_scopes == 0) nodara::set_main_seed_hook_for_tests(nullptr);
}

// The callback is set before the count, because a hash on another thread reads it only once the
// count is 0. This has an effect only on the cheap hash; a count of 0 makes the very next one
// fail.
pow_hash_unavailable_scope::pow_hash_unavailable_scope(std::uint64_t hashes_left, std::function<void()> on_failure) {
  g_on_unavailable = std::move(on_failure);
  g_hashes_until_unavailable = static_cast<std::int64_t>(hashes_left);
}
pow_hash_unavailable_scope::~pow_hash_unavailable_scope() {
  // The count goes first, so that hashes starting after it no longer look at the callback.
  g_hashes_until_unavailable = -1;
  g_on_unavailable = nullptr;
}

// Decides at the time of the call: a pointer taken inside a scope stays the cheap hash after the
// scope ends.
nodara::pow_hash_fn test_pow_hash() { return g_cheap_pow_scopes > 0 ? cheap_pow_hash : nodara::real_pow_hash; }

}  // namespace test_support
