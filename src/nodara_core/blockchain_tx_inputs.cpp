// Whether the inputs of one transaction may be spent on the current main
// chain under the rules of the hard-fork version in force: ring sizes, the
// transaction version bounds, the order of key images, double spends against
// the chain, the existence and unlock state of every ring member, the age of
// the newest member, and the signatures (ring signatures for version 1,
// RingCT for version 2).
#include <chrono>
#include <cstring>
#include <typeinfo>

#include "clock_seam.h"
#include "common/perf_timer.h"
#include "common/threadpool.h"
#include "hex.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/money_format.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_basic/tx_weight.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/chain_windows.h"
#include "nodara_core/refusal.h"
#include "nodara_core/tx_verification_utils.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs_verify.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"

namespace nodara {

namespace {

// Transactions verified with this RingCT type are remembered by the
// verification cache.
constexpr std::uint8_t RCT_CACHE_TYPE = rct::RctBulletproofPlus;

// The fork versions from which the input rules change.
// Ring sizes, transaction versions and key images are checked.
constexpr std::uint8_t RING_RULES_VERSION = 2;
// Transactions of version 2 (RingCT) are accepted.
constexpr std::uint8_t RINGCT_TX_VERSION = 4;
// Version 1 stays only for transactions that spend unmixable outputs.
constexpr std::uint8_t RINGCT_REQUIRED_VERSION = 6;
// The inputs' key images are sorted.
constexpr std::uint8_t SORTED_KEY_IMAGES_VERSION = 7;
// A bulletproof may prove more than one output.
constexpr std::uint8_t MULTI_OUTPUT_BULLETPROOF_VERSION = 8;
// Every ring of a transaction has the same size; a transaction of version 2
// has two outputs at least; every ring member is old enough to spend.
constexpr std::uint8_t CONSTANT_RING_SIZE_VERSION = 12;
constexpr std::uint8_t TWO_OUTPUTS_VERSION = 12;
constexpr std::uint8_t SPENDABLE_AGE_VERSION = 12;

std::size_t min_mixin_for(std::uint8_t hf) {
  if (hf >= 15) return 15;
  if (hf >= 8) return 10;
  if (hf >= 7) return 6;
  if (hf >= 6) return 4;
  return 2;
}

// A key image below the other as 32 unsigned bytes compared in order.
bool key_image_less(const crypto::key_image& a, const crypto::key_image& b) {
  return std::memcmp(a.data, b.data, sizeof(a.data)) < 0;
}

// Waits for the signature jobs of one check before its working data goes away,
// on every way out.
class waiter_drain {
 public:
  explicit waiter_drain(tools::threadpool::waiter& waiter) : m_waiter(waiter) {}
  ~waiter_drain() {
    if (!m_waited) m_waiter.wait();
  }
  bool wait() {
    m_waited = true;
    return m_waiter.wait();
  }
  waiter_drain(const waiter_drain&) = delete;
  waiter_drain& operator=(const waiter_drain&) = delete;

 private:
  tools::threadpool::waiter& m_waiter;
  bool m_waited = false;
};

// From version 12 on a transaction of version 2 or later has at least two
// outputs.
bool check_tx_output_count(const transaction& tx, std::uint8_t hf, tx_verification_context& tvc) {
  if (hf >= TWO_OUTPUTS_VERSION && tx.version >= 2 && tx.vout.size() < 2) {
    MCERROR("verify", "Tx " << get_transaction_hash(tx) << " has fewer than two outputs");
    tvc.m_too_few_outputs = true;
    return false;
  }
  return true;
}

// The ring sizes (as mixins) of a transaction's inputs, and how many of them
// could be mixed at all given the chain's outputs of their amount.
struct tx_ring_sizes {
  std::size_t min_mixin = 0;    // the least the fork version asks for
  std::size_t n_unmixable = 0;  // inputs of an amount with no more outputs than min_mixin
  std::size_t n_mixable = 0;    // the other key inputs, RingCT ones included
  // The smallest and largest ring of the key inputs, as mixins.
  std::size_t min_actual_mixin = std::numeric_limits<std::size_t>::max();
  std::size_t max_actual_mixin = 0;
};

tx_ring_sizes count_tx_ring_sizes(const transaction& tx, std::uint8_t hf, const BlockchainDB& db) {
  tx_ring_sizes rings;
  rings.min_mixin = min_mixin_for(hf);
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* in_to_key = std::get_if<txin_to_key>(&in);
    if (!in_to_key) continue;  // refused later
    if (in_to_key->amount == 0) {
      ++rings.n_mixable;  // RingCT inputs can always be mixed
    } else {
      const std::uint64_t n_outputs = db.get_num_outputs(in_to_key->amount);
      MDEBUG("output size " << print_money(in_to_key->amount) << ": " << n_outputs << " available");
      if (n_outputs <= rings.min_mixin)
        ++rings.n_unmixable;
      else
        ++rings.n_mixable;
    }
    // An input without offsets counts as ring mixin "all ones" here and is
    // refused with its own message later.
    const std::size_t mixin = in_to_key->key_offsets.size() - 1;
    rings.min_actual_mixin = std::min(rings.min_actual_mixin, mixin);
    rings.max_actual_mixin = std::max(rings.max_actual_mixin, mixin);
  }
  MDEBUG("Mixin: " << rings.min_actual_mixin << "-" << rings.max_actual_mixin);
  return rings;
}

// The ring size rules of the fork version: constant over the inputs, at
// least the minimum unless unmixable inputs force a smaller one, and the
// exact sizes the later versions fix.
bool check_tx_ring_sizes(const transaction& tx, std::uint8_t hf, const tx_ring_sizes& rings,
                         tx_verification_context& tvc) {
  const std::size_t min_mixin = rings.min_mixin;
  const std::size_t min_actual_mixin = rings.min_actual_mixin;
  const std::size_t max_actual_mixin = rings.max_actual_mixin;
  if (hf >= CONSTANT_RING_SIZE_VERSION && min_actual_mixin != max_actual_mixin) {
    MCERROR("verify", "Tx " << get_transaction_hash(tx) << " has varying ring size (" << (min_actual_mixin + 1)
                            << "-" << (max_actual_mixin + 1) << "), it should be constant");
    tvc.m_low_mixin = true;
    return false;
  }
  if (min_actual_mixin < min_mixin && !(hf == 15 && min_actual_mixin == 10)) {
    if (rings.n_unmixable == 0) {
      MCERROR("verify", "Tx " << get_transaction_hash(tx) << " has too low ring size (" << (min_actual_mixin + 1)
                              << "), and no unmixable inputs");
      tvc.m_low_mixin = true;
      return false;
    }
    if (rings.n_mixable > 1) {
      MCERROR("verify", "Tx " << get_transaction_hash(tx) << " has too low ring size (" << (min_actual_mixin + 1)
                              << "), and more than one mixable input with unmixable inputs");
      tvc.m_low_mixin = true;
      return false;
    }
  } else if (min_actual_mixin >= min_mixin) {
    if ((hf >= 16 && min_actual_mixin > 15) || (hf == 15 && min_actual_mixin != 10 && min_actual_mixin != 15) ||
        (hf >= 10 && hf <= 14 && min_actual_mixin > 10) || ((hf == 8 || hf == 9) && min_actual_mixin != 10)) {
      MCERROR("verify", "Tx " << get_transaction_hash(tx) << " has invalid ring size (" << (min_actual_mixin + 1)
                              << "), it should be " << (min_mixin + 1));
      tvc.m_low_mixin = true;
      return false;
    }
  }
  return true;
}

// The transaction versions the fork version accepts; version 1 stays allowed
// only for transactions that spend unmixable outputs.
bool check_tx_version_bounds(const transaction& tx, std::uint8_t hf, std::size_t n_unmixable,
                             tx_verification_context& tvc) {
  const std::size_t max_tx_version = hf < RINGCT_TX_VERSION ? 1 : 2;
  if (tx.version > max_tx_version)
    return REFUSE(tvc, Error, "verify",
                  "transaction version " << tx.version << " is higher than max accepted version " << max_tx_version);
  const std::size_t min_tx_version = (n_unmixable == 0 && hf >= RINGCT_REQUIRED_VERSION) ? 2 : 1;
  if (tx.version < min_tx_version)
    return REFUSE(tvc, Error, "verify",
                  "transaction version " << tx.version << " is lower than min accepted version " << min_tx_version);
  return true;
}

// The key images of the inputs come in strictly decreasing order.
bool check_key_images_sorted(const transaction& tx, tx_verification_context& tvc) {
  const crypto::key_image* last = nullptr;
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* in_to_key = std::get_if<txin_to_key>(&in);
    if (!in_to_key) continue;
    if (last && !key_image_less(in_to_key->k_image, *last))
      return REFUSE(tvc, Error, "verify", "transaction has unsorted inputs");
    last = &in_to_key->k_image;
  }
  return true;
}

// The outcome of the ring signature checks the compute pool ran.
bool all_ring_signatures_passed(const std::vector<std::uint64_t>& signature_results) {
  for (std::uint64_t result : signature_results) {
    if (!result) {
      MCERROR("verify", "Failed to check ring signatures!");
      return false;
    }
  }
  return true;
}

// A full RingCT signature: its expanded mix ring and key images must be the
// transaction's own rings and inputs before the signature itself is checked.
bool check_full_rct_signatures(transaction& tx, const crypto::hash& tx_prefix_hash,
                               const std::vector<std::vector<rct::ctkey>>& ring_members) {
  if (!Blockchain::expand_transaction_2(tx, tx_prefix_hash, ring_members)) {
    MCERROR("verify", "Failed to expand rct signatures!");
    return false;
  }
  const rct::rctSig& full = tx.rct_signatures;
  bool size_matches = true;
  for (const std::vector<rct::ctkey>& ring : ring_members) size_matches &= ring.size() == full.mixRing.size();
  for (const rct::ctkeyV& row : full.mixRing) size_matches &= row.size() == ring_members.size();
  if (!size_matches) {
    MCERROR("verify", "Failed to check ringct signatures: mismatched pubkeys/mixRing size");
    return false;
  }
  for (std::size_t n = 0; n < ring_members.size(); ++n) {
    for (std::size_t m = 0; m < ring_members[n].size(); ++m) {
      if (!rct::equalKeys(ring_members[n][m].dest, full.mixRing[m][n].dest)) {
        MCERROR("verify", "Failed to check ringct signatures: mismatched pubkey at vin " << n << ", index " << m);
        return false;
      }
      if (!rct::equalKeys(ring_members[n][m].mask, full.mixRing[m][n].mask)) {
        MCERROR("verify", "Failed to check ringct signatures: mismatched commitment at vin " << n << ", index " << m);
        return false;
      }
    }
  }
  if (full.p.MGs.size() != 1) {
    MCERROR("verify", "Failed to check ringct signatures: Bad MGs size");
    return false;
  }
  if (full.p.MGs[0].II.size() != tx.vin.size()) {
    MCERROR("verify", "Failed to check ringct signatures: mismatched II/vin sizes");
    return false;
  }
  for (std::size_t n = 0; n < tx.vin.size(); ++n) {
    if (!rct::equalKeys(full.p.MGs[0].II[n], rct::ki2rct(std::get<txin_to_key>(tx.vin[n]).k_image))) {
      MCERROR("verify", "Failed to check ringct signatures: mismatched key image");
      return false;
    }
  }
  if (!rct::verRct(full, /*semantic=*/false)) {
    MCERROR("verify", "Failed to check ringct signatures!");
    return false;
  }
  return true;
}

// The RingCT signatures of a version 2 transaction, by their type.
bool check_tx_rct_signatures(transaction& tx, const crypto::hash& tx_prefix_hash,
                             const std::vector<std::vector<rct::ctkey>>& ring_members, rct_ver_cache_t& cache) {
  const rct::rctSig& rv = tx.rct_signatures;
  switch (rv.type) {
    case rct::RctNone:
      MCERROR("verify", "Null rct signature on non-coinbase tx");
      return false;
    case rct::RctSimple:
    case rct::RctBulletproof:
    case rct::RctBulletproofCompact:
    case rct::RctClsag:
    case rct::RctBulletproofPlus:
      if (!ver_rct_non_semantics_simple_cached(tx, ring_members, cache, RCT_CACHE_TYPE)) {
        MCERROR("verify", "Failed to check ringct signatures!");
        return false;
      }
      break;
    case rct::RctFull:
      if (!check_full_rct_signatures(tx, tx_prefix_hash, ring_members)) return false;
      break;
    default:
      MCERROR("verify", "Unsupported rct type: " << unsigned(rv.type));
      return false;
  }
  return true;
}

// Bulletproofs that prove more than one output are refused before version 8.
bool check_bulletproof_output_counts(const rct::rctSig& rv, std::uint8_t hf) {
  if (rct::is_rct_bulletproof(rv.type) && hf < MULTI_OUTPUT_BULLETPROOF_VERSION) {
    for (const rct::Bulletproof& proof : rv.p.bulletproofs) {
      if (proof.V.size() > 1) {
        MCERROR("verify", "Multi output bulletproofs are invalid before v8");
        return false;
      }
    }
  }
  return true;
}

}  // namespace

void Blockchain::verify_input_ring_signature(const crypto::hash& tx_prefix_hash, const crypto::key_image& key_image,
                                             const std::vector<rct::ctkey>& pubkeys,
                                             const std::vector<crypto::signature>& sig, std::uint64_t& result) const {
  std::vector<crypto::public_key> keys(pubkeys.size());
  std::vector<const crypto::public_key*> key_pointers(pubkeys.size());
  for (std::size_t i = 0; i < pubkeys.size(); ++i) {
    std::memcpy(keys[i].data, pubkeys[i].dest.bytes, sizeof(keys[i].data));
    key_pointers[i] = &keys[i];
  }
  // The signature count was checked against the ring when the members were
  // collected; a short list is refused here rather than read past.
  result = sig.size() == keys.size() &&
                   crypto::check_ring_signature(tx_prefix_hash, key_image, key_pointers.data(), key_pointers.size(),
                                                sig.data())
               ? 1
               : 0;
}

// The ring members of every input of one check, and for version 1 the ring
// signature checks, run on the compute pool when it has threads to spare.
// The pool's jobs read it until the check's drain of the waiter.
struct Blockchain::tx_input_rings {
  explicit tx_input_rings(std::size_t inputs)
      : members(inputs),
        signature_results(inputs, 0),
        tpool(tools::threadpool::compute_instance()),
        waiter(tpool),
        threads(tpool.get_max_concurrency()) {}
  // Per input: its type and offsets, its key image unspent on the chain, its
  // ring members collected and unlocked, and for version 1 its ring
  // signature checked here or handed to the pool.
  bool collect(const Blockchain& chain, const transaction& tx, const crypto::hash& tx_prefix_hash, std::uint8_t hf,
               std::uint64_t* height_slot, tx_verification_context& tvc) LATTIS_REQUIRES(chain.m_chain_lock);

  std::vector<std::vector<rct::ctkey>> members;  // filled by collect, one ring per input
  // Per input, 1 once its version-1 ring signature checked good (here or on
  // the pool, whose jobs write it until the drain); 0 otherwise.
  std::vector<std::uint64_t> signature_results;
  tools::threadpool& tpool;
  tools::threadpool::waiter waiter;  // drained by the check on every way out
  const unsigned threads;            // the pool's threads, fixed at construction
};

bool Blockchain::tx_input_rings::collect(const Blockchain& chain, const transaction& tx,
                                         const crypto::hash& tx_prefix_hash, std::uint8_t hf,
                                         std::uint64_t* height_slot, tx_verification_context& tvc) {
  std::size_t sig_index = 0;
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* in_to_key = std::get_if<txin_to_key>(&in);
    if (!in_to_key) {
      MERROR("wrong type id in tx input at Blockchain::check_tx_inputs");
      return false;
    }
    if (in_to_key->key_offsets.empty()) {
      MERROR("empty in_to_key.key_offsets in transaction with id " << get_transaction_hash(tx));
      return false;
    }
    if (chain.have_tx_keyimg_as_spent(in_to_key->k_image)) {
      MCERROR("verify", "Key image already spent in blockchain: "
                            << lattis::string_tools::pod_to_hex(in_to_key->k_image));
      tvc.m_double_spend = true;
      return false;
    }
    std::vector<crypto::signature> sigs;
    if (tx.version == 1) {
      if (sig_index >= tx.signatures.size()) {
        MERROR("wrong transaction: not signature entry for input with index= " << sig_index);
        return false;
      }
      sigs = tx.signatures[sig_index];
    }
    if (!chain.check_tx_input(tx.version, *in_to_key, tx_prefix_hash, sigs, tx.rct_signatures, members[sig_index],
                              height_slot, hf)) {
      MCERROR("verify", "Failed to check ring signature for tx " << get_transaction_hash(tx)
                                                                 << "  vin key with k_image: " << in_to_key->k_image
                                                                 << "  sig_index: " << sig_index);
      MCERROR("verify", "  *pmax_used_block_height: " << *height_slot);
      return false;
    }
    if (tx.version == 1) {
      if (threads < 2) {
        chain.verify_input_ring_signature(tx_prefix_hash, in_to_key->k_image, members[sig_index],
                                          tx.signatures[sig_index], signature_results[sig_index]);
        if (!signature_results[sig_index]) {
          MCERROR("verify", "Failed to check ring signature for tx " << get_transaction_hash(tx)
                                                                     << "  vin key with k_image: " << in_to_key->k_image
                                                                     << "  sig_index: " << sig_index);
          MCERROR("verify", "*pmax_used_block_height: " << *height_slot);
          return false;
        }
      } else {
        // The job reads only data that stays put until the waiter has drained.
        const std::size_t i = sig_index;
        const crypto::key_image* image = &in_to_key->k_image;
        tpool.submit(
            &waiter,
            [&chain, &tx_prefix_hash, image, this, &tx, i] {
              chain.verify_input_ring_signature(tx_prefix_hash, *image, members[i], tx.signatures[i],
                                                signature_results[i]);
            },
            true);
      }
    }
    ++sig_index;
  }
  return true;
}

bool Blockchain::check_tx_inputs(transaction& tx, tx_verification_context& tvc,
                                 std::uint64_t* pmax_used_block_height) const {
  PERF_TIMER_UNIT(check_tx_inputs, 1000000);
  MTRACE("Blockchain::check_tx_inputs");
  if (pmax_used_block_height) *pmax_used_block_height = 0;
  const crypto::hash tx_prefix_hash = get_transaction_prefix_hash(tx);
  const std::uint8_t hf = m_hard_fork->get_current_version();

  if (!check_tx_output_count(tx, hf, tvc)) return false;
  if (hf >= RING_RULES_VERSION) {
    const tx_ring_sizes ring_sizes = count_tx_ring_sizes(tx, hf, *m_db);
    if (!check_tx_ring_sizes(tx, hf, ring_sizes, tvc)) return false;
    if (!check_tx_version_bounds(tx, hf, ring_sizes.n_unmixable, tvc)) return false;
    if (hf >= SORTED_KEY_IMAGES_VERSION && !check_key_images_sorted(tx, tvc)) return false;
  }

  tx_input_rings rings(tx.vin.size());
  waiter_drain drain(rings.waiter);
  std::uint64_t local_max_used_block_height = 0;
  std::uint64_t* const height_slot = pmax_used_block_height ? pmax_used_block_height : &local_max_used_block_height;
  if (!rings.collect(*this, tx, tx_prefix_hash, hf, height_slot, tvc)) return false;
  if (tx.version == 1 && rings.threads >= 2 && !drain.wait()) return false;

  if (hf >= SPENDABLE_AGE_VERSION && *height_slot + DEFAULT_TX_SPENDABLE_AGE > m_db->height()) {
    MERROR("Transaction spends at least one output which is too young");
    return false;
  }
  if (tx.rct_signatures.type > RCT_CACHE_TYPE)
    MWARNING("RCT cache is not caching new verification results. Please update RCT_CACHE_TYPE!");

  if (tx.version == 1) {
    if (rings.threads >= 2 && !tx.vin.empty()) return all_ring_signatures_passed(rings.signature_results);
    return true;
  }
  if (!check_tx_rct_signatures(tx, tx_prefix_hash, rings.members, m_rct_ver_cache)) return false;
  return check_bulletproof_output_counts(tx.rct_signatures, hf);
}

bool Blockchain::check_tx_inputs(transaction& tx, std::uint64_t& max_used_block_height,
                                 crypto::hash& max_used_block_id, tx_verification_context& tvc,
                                 bool kept_by_block) const {
  MTRACE("Blockchain::check_tx_inputs");
  lattis::scoped_lock lock(m_chain_lock);
  if (kept_by_block) {
    // Blocks of the compiled-in area are checked against their expected ids instead.
    lattis::scoped_lock guard(m_blocks_hash_check_lock);
    if (m_db->height() < m_blocks_hash_check.size()) {
      max_used_block_id = crypto::hash{};
      max_used_block_height = 0;
      return true;
    }
  }
  const auto start = lattis::steady_now();
  const bool res = check_tx_inputs(tx, tvc, &max_used_block_height);
  const std::uint64_t elapsed = lattis::milliseconds_since(start);
  if (m_log_timings) {
    std::size_t mixin = 0;
    if (!tx.vin.empty())
      if (const txin_to_key* first = std::get_if<txin_to_key>(&tx.vin[0])) mixin = first->key_offsets.size();
    MINFO("HASH: " << get_transaction_hash(tx) << " I/M/O: " << tx.vin.size() << "/" << mixin << "/"
                   << tx.vout.size() << " H: " << max_used_block_height
                   << " ms: " << elapsed + m_prepare_scan_time << " B: " << get_transaction_blob_size(tx)
                   << " W: " << get_transaction_weight(tx));
  }
  if (!res) return false;
  const std::uint64_t db_height = m_db->height();
  if (max_used_block_height >= db_height) {
    MERROR("internal error: max used block index=" << max_used_block_height
                                                   << " is not less then blockchain size = " << db_height);
    return false;
  }
  max_used_block_id = m_db->get_block_hash_from_height(max_used_block_height);
  return true;
}

bool Blockchain::check_for_double_spend(const transaction& tx, key_images_container& keys_this_block) const {
  MTRACE("Blockchain::check_for_double_spend");
  lattis::scoped_lock lock(m_chain_lock);
  for (const txin_variant& in : tx.vin) {
    if (std::holds_alternative<txin_gen>(in)) continue;
    const txin_to_key* in_to_key = std::get_if<txin_to_key>(&in);
    if (!in_to_key || !keys_this_block.insert(in_to_key->k_image).second || m_db->has_key_image(in_to_key->k_image)) {
      MERROR("Double spend detected!");
      return false;
    }
  }
  return true;
}

bool Blockchain::have_tx_keyimges_as_spent(const transaction& tx) const {
  MTRACE("Blockchain::have_tx_keyimges_as_spent");
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* in_to_key = std::get_if<txin_to_key>(&in);
    if (!in_to_key) {
      MERROR("wrong variant type: " << std::visit([](const auto& v) { return typeid(v).name(); }, in)
                                    << ", expected " << typeid(txin_to_key).name());
      return true;
    }
    if (have_tx_keyimg_as_spent(in_to_key->k_image)) return true;
  }
  return false;
}

}  // namespace nodara
