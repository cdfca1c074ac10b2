// Chains of real, valid blocks for the chain, pool and core tests, on the
// fake chain network at the fixed difficulty 1.
//
// The fixture plays miner and wallets at once: it mines blocks whose miner
// transactions pay one of its test accounts, builds transfers between the
// accounts that spend their unlocked outputs in rings of real chain outputs,
// and puts transfers into blocks. It keeps, as the chain database would, every
// output under its amount class (its amount for version-1 transactions, 0 for
// RingCT-era outputs) with its global index, so that rings name real members
// by their real indices. Blocks come out as objects and as blobs, and the
// hard-fork list is the one the chain's initialisation takes.
//
// What makes a block valid here follows the chain's rules: the version of
// the height (and the same vote), timestamps 120 s apart from a fixed start,
// the previous id, a miner transaction paying exactly the base reward plus
// fees at height + 60 unlock, blocks kept within the full-reward weight so
// that no median enters the reward, and transfers with the ring size, RingCT
// type, view tags and member age the version asks for. Ring members and the
// accounts' keys are kept, so a long chain costs little beyond the
// signatures and proofs themselves.
//
// On request it also makes forks (a copy of the chain cut back to a height,
// which then grows on its own), double spends (a transfer of outputs already
// spent) and blocks broken in one named way.
//
// Difficulty 1 only spares the nonce search: the chain still computes each
// block's proof-of-work hash when it accepts it (RandomX from version 12).
// Tests of long chains install cheap_pow_hash_scope for that; tests of the
// proof of work itself do not. A test of real difficulties sets the block
// time below the target (the difficulty then climbs) and the difficulty the
// next blocks are mined at; the nonce search runs on the cheap hash only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crypto/hash.h"
#include "nodara_basic/blobdatatype.h"
#include "nodara_basic/difficulty.h"
#include "nodara_basic/nodara_basic.h"
#include "nodara_core/blockchain_test_options.h"
#include "nodara_core/pow_hash.h"
#include "nodara_core/tx_construction.h"
#include "ringct/rctTypes.h"
#include "support/test_wallet.h"

namespace test_support {

using hard_fork_list = std::vector<std::pair<std::uint8_t, std::uint64_t>>;

// Version 1 throughout: version-1 transfers with ring signatures.
hard_fork_list hard_forks_v1();
// Version 7 from height 1: RingCT with Borromean range proofs, rings of 7.
hard_fork_list hard_forks_borromean();
// Version 16 from height 1: CLSAG, Bulletproofs+, view tags, rings of 16.
hard_fork_list hard_forks_current();

// One output of the chain, as the database indexes it.
struct chain_output {
  std::uint64_t amount_class = 0;  // the amount for version-1 transaction outputs, 0 for RingCT-era ones
  std::uint64_t global_index = 0;  // index among the outputs of its class
  rct::ctkey key{};                // one-time key; commitment (the amount under mask 1 when it is visible)
  std::uint64_t height = 0;        // of its block
  std::uint64_t unlock_time = 0;
  crypto::hash tx_hash{};
  crypto::public_key tx_pub_key{};
  std::vector<crypto::public_key> additional_tx_pub_keys;
  std::size_t index_in_tx = 0;
  // Known when it pays a test account.
  std::optional<std::size_t> owner;
  nodara::subaddress_index subaddress;
  std::uint64_t amount = 0;
  rct::key mask{};
  // Spent by a transfer the fixture built; the height of the block that
  // holds that transfer, or none while it is only built.
  bool spent = false;
  std::optional<std::uint64_t> spent_in_block;
};

// What a test may ask of the next block beyond its transactions.
struct block_shape {
  std::optional<std::uint64_t> timestamp;  // else the usual spacing from the top
  // The block's weight, reached by padding the miner transaction's extra.
  // Above the median the reward is penalised, so the miner claims the reward
  // of that weight for `reward_median` (the median the chain checks the
  // reward with); above twice the median no reward exists and the miner
  // claims that of twice the median, nothing.
  std::optional<std::uint64_t> weight;
  std::uint64_t reward_median = 0;
  std::uint64_t unclaimed = 0;  // taken off the first output: a miner claiming less than allowed
};

// The ways make_invalid_block breaks a block.
enum class invalid_block {
  wrong_prev_id,            // names a block that is not the top
  wrong_major_version,      // one above the version of its height
  timestamp_too_early,      // below the median of the last 60 blocks (needs 60 blocks)
  timestamp_too_late,       // more than two hours ahead of the clock
  miner_tx_overpays,        // claims one unit more than reward plus fees
  miner_tx_wrong_height,    // its generation input names another height
  miner_tx_wrong_unlock,    // unlocks at height + 59
  unknown_transaction,      // lists a transaction id that nobody has
};

class chain_fixture {
 public:
  static constexpr std::uint64_t FIXED_DIFFICULTY = 1;
  static constexpr std::uint64_t FIRST_TIMESTAMP = 1600000000;  // of block 1; the genesis block has 0
  static constexpr std::uint64_t BLOCK_TIME = 120;
  static constexpr std::uint64_t DEFAULT_FEE = 10000000000;  // far above any minimum on a young chain

  // The chain holds the fake chain's genesis block. `accounts` test accounts
  // are made; account 0 mines unless told otherwise.
  explicit chain_fixture(hard_fork_list hard_forks = hard_forks_current(), std::size_t accounts = 4);
  // The same with the given accounts, in that order (at least one).
  chain_fixture(hard_fork_list hard_forks, std::vector<std::shared_ptr<const test_wallet>> accounts);

  // What the chain's initialisation takes.
  const nodara::test_options& options() const { return m_options; }
  const hard_fork_list& hard_forks() const { return m_hard_forks; }
  std::uint8_t version_at(std::uint64_t height) const;

  const test_wallet& account(std::size_t i) const { return *m_accounts.at(i); }
  std::size_t account_count() const { return m_accounts.size(); }

  // The chain: blocks 0 .. height() - 1.
  std::uint64_t height() const { return m_blocks.size(); }
  const nodara::block& block_at(std::uint64_t height) const { return m_blocks.at(height); }
  const nodara::block& top() const { return m_blocks.back(); }
  crypto::hash top_id() const;
  nodara::blobdata block_blob(std::uint64_t height) const;
  const std::vector<nodara::transaction>& block_txs(std::uint64_t height) const { return m_block_txs.at(height); }
  std::vector<nodara::blobdata> block_tx_blobs(std::uint64_t height) const;
  std::uint64_t generated_coins() const { return m_generated_coins; }

  // The timestamp of block 1 (FIRST_TIMESTAMP unless set); set before block 1
  // is made. The genesis block's timestamp is 0, and the difficulty of a young
  // chain spans from it: a chain whose difficulty must move starts near 0.
  void set_first_timestamp(std::uint64_t timestamp) { m_first_timestamp = timestamp; }
  // Seconds between the timestamps of the next blocks (BLOCK_TIME unless set).
  void set_block_time(std::uint64_t seconds) { m_block_time = seconds; }
  // The long-term block weight window the chain is initialised with (the
  // chain's own when not set).
  void set_long_term_block_weight_window(std::uint64_t blocks) { m_options.long_term_block_weight_window = blocks; }
  // The difficulty the next blocks' nonces are searched for (1: no search).
  // Needs cheap_pow_hash_scope.
  void set_mining_difficulty(nodara::difficulty_type difficulty) { m_mining_difficulty = difficulty; }
  // Whether the block's proof-of-work hash at `height` meets `difficulty`.
  static bool meets_difficulty(const nodara::block& b, std::uint64_t height, nodara::difficulty_type difficulty);

  // Mines the next block, paying `miner`, with the given transactions.
  const nodara::block& add_block(std::size_t miner = 0, const std::vector<nodara::transaction>& txs = {});
  void add_blocks(std::size_t count, std::size_t miner = 0);
  // Mines until `account` has at least `outputs` spendable outputs and rings
  // of the version's size can be filled.
  void add_blocks_until_spendable(std::size_t account = 0, std::size_t outputs = 1);
  // Mines `count` blocks paying `miner`, each holding `transfers_per_block`
  // transfers of small amounts from account `from` to the other accounts in
  // turn: a chain whose blocks carry transactions, as real chains' do. Enough
  // outputs for the first blocks are mined to `from` beforehand; from then on
  // each transfer's change is old enough to be spent again when its turn
  // comes. Needs at least two accounts.
  void add_blocks_with_transfers(std::size_t count, std::size_t transfers_per_block, std::size_t from = 0,
                                 std::size_t miner = 1);

  // The next block without adding it; `tamper` may change it (the block's
  // cached hash is dropped afterwards).
  nodara::block make_block(std::size_t miner, const std::vector<nodara::transaction>& txs,
                           const std::function<void(nodara::block&)>& tamper = {}) const;
  nodara::block make_shaped_block(std::size_t miner, const std::vector<nodara::transaction>& txs,
                                  const block_shape& shape) const;
  nodara::block make_invalid_block(invalid_block kind, std::size_t miner = 0,
                                   const std::vector<nodara::transaction>& txs = {}) const;
  // Takes a block as the new top whatever it holds (a test that builds on a
  // block it made itself); its transactions are those given.
  const nodara::block& add_given_block(const nodara::block& b, const std::vector<nodara::transaction>& txs);

  // A transfer of `amount` from one account to another (to its subaddress
  // `to_subaddress` when given), the change going back to the sender, spending
  // the sender's oldest spendable outputs. The spent outputs are marked so
  // that later transfers do not use them again. Throws std::runtime_error
  // when the sender lacks spendable money or the chain lacks ring members.
  nodara::transaction transfer(std::size_t from, std::size_t to, std::uint64_t amount,
                               std::uint64_t fee = DEFAULT_FEE,
                               std::optional<nodara::subaddress_index> to_subaddress = std::nullopt);
  // Several transfers at once, built in parallel on all cores; each spends
  // outputs none of the others spends. A failure of any throws after all
  // have ended.
  // The trailing arguments are optional as in transfer(), so {from, to, amount}
  // names a request.
  struct transfer_request {
    transfer_request(std::size_t from_ = 0, std::size_t to_ = 1, std::uint64_t amount_ = 0,
                     std::uint64_t fee_ = DEFAULT_FEE,
                     std::optional<nodara::subaddress_index> to_subaddress_ = std::nullopt)
        : from(from_), to(to_), amount(amount_), fee(fee_), to_subaddress(to_subaddress_) {}
    std::size_t from, to;
    std::uint64_t amount;
    std::uint64_t fee;
    std::optional<nodara::subaddress_index> to_subaddress;
  };
  std::vector<nodara::transaction> transfers(const std::vector<transfer_request>& requests);
  // The same spending exactly the given outputs (indices into outputs()),
  // spent or not: a second transfer of the same outputs is a double spend.
  nodara::transaction transfer_spending(std::size_t from, std::size_t to, std::uint64_t amount,
                                        const std::vector<std::size_t>& output_ids, std::uint64_t fee = DEFAULT_FEE);
  // The outputs a transfer built here spends.
  const std::vector<std::size_t>& inputs_of(const nodara::transaction& tx) const;

  // A copy of the chain cut back to `height` blocks; it grows independently.
  chain_fixture fork_at(std::uint64_t height) const;
  void pop_blocks(std::size_t count);

  const std::vector<chain_output>& outputs() const { return m_outputs; }
  // The output of a class at a global index, as a ring member look-up finds it.
  const chain_output& output_at(std::uint64_t amount_class, std::uint64_t global_index) const {
    return m_outputs.at(m_by_class.at(amount_class).at(global_index));
  }
  // Unspent outputs of the account; spendable ones are also unlocked and
  // old enough to be spent in the next block.
  std::uint64_t balance(std::size_t account) const;
  std::uint64_t spendable_balance(std::size_t account) const;

  // Randomness of ring member choice (keys come from the process generator).
  std::mt19937_64& rng() { return m_rng; }

 private:
  struct tx_record {
    std::vector<std::optional<std::size_t>> owners;  // per output
    std::vector<std::size_t> inputs;                 // output ids spent
  };

  nodara::block build_block(std::size_t miner, const std::vector<nodara::transaction>& txs, const block_shape& shape,
                            const std::function<void(nodara::block&)>& tamper) const;
  bool spendable(const chain_output& out) const;
  std::size_t ring_size() const;
  std::vector<std::size_t> choose_inputs(std::size_t from, std::uint64_t needed) const;
  // A transfer made in three steps, so that the middle one, the signing, can
  // run on several threads: prepare (inputs, rings, destinations), build,
  // then record (mark the inputs spent, note who is paid).
  struct transfer_job {
    std::size_t from = 0, to = 0;
    std::vector<std::size_t> output_ids;
    std::vector<nodara::tx_source_entry> sources;
    std::vector<nodara::tx_destination_entry> destinations;
    std::uint8_t version = 0;
    nodara::transaction tx;
    bool built = false;
  };
  transfer_job prepare_transfer(std::size_t from, std::size_t to, std::uint64_t amount, std::uint64_t fee,
                                const std::vector<std::size_t>& output_ids,
                                std::optional<nodara::subaddress_index> to_subaddress);
  void build_prepared(transfer_job& job) const;
  nodara::transaction record_transfer(transfer_job& job);
  nodara::transaction build_transfer(std::size_t from, std::size_t to, std::uint64_t amount, std::uint64_t fee,
                                     const std::vector<std::size_t>& output_ids,
                                     std::optional<nodara::subaddress_index> to_subaddress);
  void register_outputs(const nodara::transaction& tx, std::uint64_t height);

  hard_fork_list m_hard_forks;
  std::vector<std::pair<std::uint8_t, std::uint64_t>> m_hard_fork_array;  // ended by version 0
  nodara::test_options m_options;
  std::vector<std::shared_ptr<const test_wallet>> m_accounts;

  std::vector<nodara::block> m_blocks;
  std::vector<std::vector<nodara::transaction>> m_block_txs;
  std::uint64_t m_generated_coins = 0;
  std::uint64_t m_first_timestamp = FIRST_TIMESTAMP;
  std::uint64_t m_block_time = BLOCK_TIME;
  nodara::difficulty_type m_mining_difficulty = FIXED_DIFFICULTY;
  std::vector<chain_output> m_outputs;                                         // in chain order
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> m_by_class;    // output ids by global index
  std::unordered_map<crypto::hash, tx_record> m_transfers;                    // transfers built here
  std::mt19937_64 m_rng;
};

// A chain at version 1 on which account 0 can spend `outputs` outputs, with
// version 16 from `gap` blocks above its top: tests of state that must follow
// the chain back across a hard fork.
chain_fixture spendable_below_a_hard_fork(std::size_t outputs, std::uint64_t gap);

// While it lives, the fixture mines and the chains and cores that tests
// build (chain_node, the core harness) are built to prove work with a cheap
// function of the hashing blob instead of the slow hashes (the compiled-in
// value of its height stays). A chain keeps the hash it was built with. The
// main seeds that chains announce meanwhile build no RandomX cache. For tests
// that build long chains; never for tests of the proof of work itself.
class cheap_pow_hash_scope {
 public:
  cheap_pow_hash_scope();
  ~cheap_pow_hash_scope();
  cheap_pow_hash_scope(const cheap_pow_hash_scope&) = delete;
  cheap_pow_hash_scope& operator=(const cheap_pow_hash_scope&) = delete;
};

// While it lives, inside a cheap_pow_hash_scope, the cheap hash cannot be
// computed after its next `hashes_left` hashes: it calls `on_failure` (when
// given; the real hash asks the node to stop) and throws
// nodara::pow_hash_unavailable, as the real one does when the memory it needs
// cannot be had. For tests of what the node does with a block it cannot hash.
class pow_hash_unavailable_scope {
 public:
  explicit pow_hash_unavailable_scope(std::uint64_t hashes_left = 0, std::function<void()> on_failure = {});
  ~pow_hash_unavailable_scope();
  pow_hash_unavailable_scope(const pow_hash_unavailable_scope&) = delete;
  pow_hash_unavailable_scope& operator=(const pow_hash_unavailable_scope&) = delete;
};

// The slow hash for what a test builds now: the cheap one while a
// cheap_pow_hash_scope lives, else the real one.
nodara::pow_hash_fn test_pow_hash();

}  // namespace test_support
