// Block templates for miners: the header filled in, the pool's transactions
// chosen, and a miner transaction paying the given address, with the
// difficulty to meet, the height, the expected reward and the proof-of-work
// seed. A template normally extends the top, where it is cached and handed out
// again while nothing relevant changed; it can also extend any known block.
#include <optional>

#include "clock_seam.h"
#include "crypto/rx_slow_hash.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_weight.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/miner_tx.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"

namespace nodara {

namespace {

// Attempts to make the miner transaction's weight agree with the weight it
// was built for.
constexpr std::size_t MINER_TX_WEIGHT_TRIES = 10;
// From this version the miner transaction pays the reward in one output;
// before it, split into denominations, in up to this many.
constexpr std::uint8_t SINGLE_OUTPUT_MINER_TX_VERSION = 4;
constexpr std::size_t MAX_MINER_TX_OUTS_BEFORE = 11;

bool same_address(const account_public_address& a, const account_public_address& b) {
  return std::memcmp(&a, &b, sizeof(account_public_address)) == 0;
}

// How one build of the miner transaction compares with the weight it was
// built for.
enum class miner_tx_fit { fits, retry, fail };

// A miner transaction heavier than the weight it was built for is built again
// for its own weight; a lighter one is padded with zeros in its extra (one
// fewer when the extra's length prefix grows by a byte), and built again for
// a weight grown by the padding when neither padding fits.
miner_tx_fit fit_miner_tx_weight(transaction& miner_tx, std::size_t txs_weight, std::size_t& cumulative_weight,
                                 std::size_t try_count) {
  const std::size_t coinbase_weight = get_transaction_weight(miner_tx);
  if (coinbase_weight > cumulative_weight - txs_weight) {
    cumulative_weight = txs_weight + coinbase_weight;
    return miner_tx_fit::retry;
  }
  if (coinbase_weight < cumulative_weight - txs_weight) {
    const std::size_t delta = cumulative_weight - txs_weight - coinbase_weight;
    miner_tx.extra.insert(miner_tx.extra.end(), delta, 0);
    miner_tx.invalidate_caches();
    if (cumulative_weight != txs_weight + get_transaction_weight(miner_tx)) {
      // The extra field's length prefix grew by a byte: take one zero back.
      if (cumulative_weight + 1 != txs_weight + get_transaction_weight(miner_tx)) {
        MERROR("unexpected case: cumulative_weight=" << cumulative_weight << " + 1 is not equal txs_cumulative_weight="
                                                     << txs_weight << " + get_transaction_weight(b.miner_tx)="
                                                     << get_transaction_weight(miner_tx));
        return miner_tx_fit::fail;
      }
      miner_tx.extra.pop_back();
      miner_tx.invalidate_caches();
      if (cumulative_weight != txs_weight + get_transaction_weight(miner_tx)) {
        MDEBUG("Miner tx creation has no luck with delta_extra size = " << delta << " and " << delta - 1);
        cumulative_weight += delta - 1;
        return miner_tx_fit::retry;
      }
      MDEBUG("Setting extra for block: " << miner_tx.extra.size() << ", try_count=" << try_count);
    }
  }
  return miner_tx_fit::fits;
}

// The caller's template and what comes with it, written by the steps that
// make it or by the cache.
struct block_template_out {
  block& b;
  difficulty_type& diffic;
  std::uint64_t& height;
  std::uint64_t& expected_reward;
  std::uint64_t& seed_height;
  crypto::hash& seed_hash;
};

// What a new template is built on: the median weight and the coins generated
// before it (set by the step that starts the template), then what the pool's
// transactions chosen for it weigh and pay (set when the pool fills it).
struct block_template_base {
  std::size_t median_weight = 0;
  std::uint64_t already_generated_coins = 0;
  std::size_t txs_weight = 0;
  std::uint64_t fee = 0;
};

// The miner transaction paying the template's reward and fees to the miner,
// built again until its weight agrees with the weight it was built for.
bool construct_template_miner_tx(block& b, std::uint64_t height, const block_template_base& base,
                                 const account_public_address& miner_address, const blobdata& ex_nonce) {
  const std::size_t max_outs = b.major_version >= SINGLE_OUTPUT_MINER_TX_VERSION ? 1 : MAX_MINER_TX_OUTS_BEFORE;
  if (!construct_miner_tx(height, base.median_weight, base.already_generated_coins, base.txs_weight, base.fee,
                          miner_address, b.miner_tx, ex_nonce, max_outs, b.major_version)) {
    MERROR("Failed to construct miner tx, first chance");
    return false;
  }
  std::size_t cumulative_weight = base.txs_weight + get_transaction_weight(b.miner_tx);
  bool done = false;
  for (std::size_t try_count = 0; try_count != MINER_TX_WEIGHT_TRIES; ++try_count) {
    if (!construct_miner_tx(height, base.median_weight, base.already_generated_coins, cumulative_weight, base.fee,
                            miner_address, b.miner_tx, ex_nonce, max_outs, b.major_version)) {
      MERROR("Failed to construct miner tx, second chance");
      return false;
    }
    const miner_tx_fit fit = fit_miner_tx_weight(b.miner_tx, base.txs_weight, cumulative_weight, try_count);
    if (fit == miner_tx_fit::fail) return false;
    if (fit == miner_tx_fit::fits) {
      done = true;
      break;
    }
  }
  if (!done) {
    MERROR("Failed to create_block_template with " << MINER_TX_WEIGHT_TRIES << " tries");
    return false;
  }
  if (cumulative_weight != base.txs_weight + get_transaction_weight(b.miner_tx)) {
    MERROR("unexpected case: cumulative_weight=" << cumulative_weight << " is not equal txs_cumulative_weight="
                                                 << base.txs_weight << " + get_transaction_weight(b.miner_tx)="
                                                 << get_transaction_weight(b.miner_tx));
    return false;
  }
  return true;
}

}  // namespace

// The steps of a block template that read the chain's state.
class Blockchain::template_steps {
 public:
  explicit template_steps(Blockchain& chain) : m_chain(chain) {}
  // The cached template, when it was made for the same address, nonce, pool
  // state, top and choice of unrelayed transactions: handed out with its
  // timestamp brought up to now. Otherwise the cache is dropped.
  bool use_cached_block_template(const account_public_address& miner_address, const blobdata& ex_nonce,
                                 bool allow_unrelayed_txs, block_template_out& out);
  // A template on a known block of the main chain or of an alternative
  // chain: its height, seed, versions, parent and difficulty, and what it is
  // built on, all taken from that block's chain. None when the block is
  // unknown.
  std::optional<block_template_base> start_template_on_block(const crypto::hash& from_block, block_template_out& out);
  // A template on the top of the main chain.
  block_template_base start_template_on_top(block_template_out& out);

 private:
  Blockchain& m_chain;
};

bool Blockchain::create_block_template(block& b, const account_public_address& miner_address, difficulty_type& diffic,
                                       std::uint64_t& height, std::uint64_t& expected_reward, const blobdata& ex_nonce,
                                       std::uint64_t& seed_height, crypto::hash& seed_hash, bool allow_unrelayed_txs) {
  return create_block_template(b, nullptr, miner_address, diffic, height, expected_reward, ex_nonce, seed_height,
                               seed_hash, allow_unrelayed_txs);
}

bool Blockchain::template_steps::use_cached_block_template(const account_public_address& miner_address,
                                                           const blobdata& ex_nonce, bool allow_unrelayed_txs,
                                                           block_template_out& out) {
  Blockchain& chain = m_chain;
  chain.m_chain_lock.assert_held();
  const bool address_matches = same_address(miner_address, chain.m_template_address);
  const bool nonce_matches = ex_nonce == chain.m_template_extra_nonce;
  const bool cookie_matches = chain.m_pool.cookie() == chain.m_template_pool_cookie;
  if (address_matches && nonce_matches && cookie_matches && chain.m_template_block.prev_id == chain.get_tail_id() &&
      allow_unrelayed_txs == chain.m_template_flag) {
    MDEBUG("Using cached template");
    const std::uint64_t now = static_cast<std::uint64_t>(lattis::wall_time_t());
    if (chain.m_template_block.timestamp < now) {
      chain.m_template_block.timestamp = now;
      chain.m_template_block.set_hash_valid(false);
    }
    out.b = chain.m_template_block;
    out.diffic = chain.m_template_difficulty;
    out.height = chain.m_template_height;
    out.expected_reward = chain.m_template_expected_reward;
    out.seed_height = chain.m_template_seed_height;
    out.seed_hash = chain.m_template_seed_hash;
    return true;
  }
  MDEBUG("Not using cached template: address " << address_matches << ", nonce " << nonce_matches << ", cookie "
                                               << cookie_matches << ", from_block " << 0);
  chain.invalidate_block_template_cache();
  return false;
}

std::optional<block_template_base> Blockchain::template_steps::start_template_on_block(const crypto::hash& from_block,
                                                                                       block_template_out& out) {
  m_chain.m_chain_lock.assert_held();
  BlockchainDB& db = *m_chain.m_db;
  const HardFork& hard_fork = *m_chain.m_hard_fork;
  block& b = out.b;
  alt_block_data_t prev_data;
  const bool parent_in_alt = db.get_alt_block(from_block, &prev_data, nullptr);
  const bool parent_in_main = db.block_exists(from_block);
  if (!parent_in_alt && !parent_in_main) {
    MERROR("Unknown from block");
    return std::nullopt;
  }
  std::list<block_extended_info> alt_chain;
  block_verification_context bvc{};
  std::vector<std::uint64_t> timestamps;
  if (!m_chain.build_alt_chain(from_block, alt_chain, timestamps, bvc)) return std::nullopt;

  if (parent_in_main) {
    block prev_block;
    if (!m_chain.get_block_by_hash(from_block, prev_block)) {
      MERROR("From block not found");
      return std::nullopt;
    }
    out.height = get_block_height(prev_block) + 1;
    if (hard_fork.get_current_version() >= RANDOMX_MAJOR_VERSION) {
      std::uint64_t next_height;
      rx_seedheights(out.height, &out.seed_height, &next_height);
      out.seed_hash = m_chain.get_block_id_by_height(out.seed_height);
    }
  } else {
    out.height = alt_chain.back().height + 1;
    std::uint64_t next_height;
    rx_seedheights(out.height, &out.seed_height, &next_height);
    out.seed_hash = m_chain.alt_chain_seed_hash(alt_chain, out.seed_height);
  }
  b.major_version = hard_fork.get_ideal_version_for_height(out.height);
  b.minor_version = hard_fork.get_ideal_version();
  b.prev_id = from_block;

  block_template_base base;
  if (parent_in_main) {
    base.median_weight = db.get_block_weight(out.height - 1);
    base.already_generated_coins = db.get_block_already_generated_coins(out.height - 1);
  } else {
    base.median_weight = prev_data.block_weight - prev_data.block_weight / 20;
    base.already_generated_coins = alt_chain.back().already_generated_coins;
  }

  block_extended_info bei;
  bei.bl = b;
  bei.height = alt_chain.empty() ? db.get_block_height(from_block) + 1 : prev_data.height + 1;
  out.diffic = m_chain.get_next_difficulty_for_alternative_chain(alt_chain, bei);
  return base;
}

block_template_base Blockchain::template_steps::start_template_on_top(block_template_out& out) {
  const BlockchainDB& db = *m_chain.m_db;
  const HardFork& hard_fork = *m_chain.m_hard_fork;
  block& b = out.b;
  block_template_base base;
  out.height = db.height();
  b.major_version = hard_fork.get_current_version();
  b.minor_version = hard_fork.get_ideal_version();
  b.prev_id = m_chain.get_tail_id();
  base.median_weight = m_chain.m_current_weight_limit / 2;
  out.diffic = m_chain.get_difficulty_for_next_block();
  base.already_generated_coins = db.get_block_already_generated_coins(out.height - 1);
  if (hard_fork.get_current_version() >= RANDOMX_MAJOR_VERSION) {
    std::uint64_t next_height;
    rx_seedheights(out.height, &out.seed_height, &next_height);
    out.seed_hash = m_chain.get_block_id_by_height(out.seed_height);
  }
  return base;
}

bool Blockchain::create_block_template(block& b, const crypto::hash* from_block,
                                       const account_public_address& miner_address, difficulty_type& diffic,
                                       std::uint64_t& height, std::uint64_t& expected_reward, const blobdata& ex_nonce,
                                       std::uint64_t& seed_height, crypto::hash& seed_hash, bool allow_unrelayed_txs) {
  MTRACE("Blockchain::create_block_template");
  seed_hash = crypto::hash{};
  pool_lock_guard pool_lock(m_pool);
  lattis::scoped_lock lock(m_chain_lock);
  template_steps steps(*this);
  block_template_out out{b, diffic, height, expected_reward, seed_height, seed_hash};
  if (!from_block && m_template_valid &&
      steps.use_cached_block_template(miner_address, ex_nonce, allow_unrelayed_txs, out))
    return true;

  b = block();
  std::optional<block_template_base> started =
      from_block ? steps.start_template_on_block(*from_block, out) : steps.start_template_on_top(out);
  if (!started) return false;
  block_template_base& base = *started;

  b.timestamp = static_cast<std::uint64_t>(lattis::wall_time_t());
  std::uint64_t median_ts;
  if (!check_block_timestamp_main_chain(b, &median_ts)) b.timestamp = median_ts;

  if (!diffic) {
    MERROR("difficulty overhead.");
    return false;
  }

  if (!m_pool.fill_block_template(b, base.median_weight, base.already_generated_coins, base.txs_weight, base.fee,
                                  expected_reward, b.major_version, allow_unrelayed_txs))
    return false;
  const std::uint64_t pool_cookie = m_pool.cookie();

  if (!construct_template_miner_tx(b, height, base, miner_address, ex_nonce)) return false;
  b.set_hash_valid(false);
  if (!from_block)
    cache_block_template(b, miner_address, ex_nonce, diffic, height, expected_reward, seed_height, seed_hash,
                         pool_cookie, allow_unrelayed_txs);
  return true;
}

void Blockchain::cache_block_template(const block& b, const account_public_address& address, const blobdata& nonce,
                                      const difficulty_type& diff, std::uint64_t height,
                                      std::uint64_t expected_reward, std::uint64_t seed_height,
                                      const crypto::hash& seed_hash, std::uint64_t pool_cookie,
                                      bool allow_unrelayed_txs) {
  m_template_block = b;
  m_template_address = address;
  m_template_extra_nonce = nonce;
  m_template_difficulty = diff;
  m_template_height = height;
  m_template_expected_reward = expected_reward;
  m_template_seed_hash = seed_hash;
  m_template_seed_height = seed_height;
  m_template_pool_cookie = pool_cookie;
  m_template_flag = allow_unrelayed_txs;
  MDEBUG("Setting block template cache");
  m_template_valid = true;
}

bool Blockchain::get_miner_data(std::uint8_t& major_version, std::uint64_t& height, crypto::hash& prev_id,
                                crypto::hash& seed_hash, difficulty_type& difficulty, std::uint64_t& median_weight,
                                std::uint64_t& already_generated_coins,
                                std::vector<tx_block_template_backlog_entry>& tx_backlog) {
  std::uint64_t top_height = 0;
  prev_id = m_db->top_block_hash(&top_height);
  height = top_height + 1;
  major_version = m_hard_fork->get_ideal_version_for_height(height);
  seed_hash = crypto::hash{};
  if (m_hard_fork->get_current_version() >= RANDOMX_MAJOR_VERSION)
    seed_hash = get_block_id_by_height(rx_seedheight(height));
  difficulty = get_difficulty_for_next_block();
  median_weight = m_current_weight_median;
  already_generated_coins = m_db->get_block_already_generated_coins(height - 1);
  m_pool.get_block_template_backlog(tx_backlog, /*include_sensitive=*/false);
  return true;
}

}  // namespace nodara
