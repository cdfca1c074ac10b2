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
#include "misc_log_ex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/money_format.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_basic/tx_weight.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/chain_windows.h"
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

bool Blockchain::check_tx_inputs(transaction& tx, tx_verification_context& tvc,
                                 std::uint64_t* pmax_used_block_height) const {
  PERF_TIMER_UNIT(check_tx_inputs, 1000000);
  MTRACE("Blockchain::check_tx_inputs");
  if (pmax_used_block_height) *pmax_used_block_height = 0;
  const crypto::hash tx_prefix_hash = get_transaction_prefix_hash(tx);
  const std::uint8_t hf = m_hard_fork->get_current_version();

  if (hf >= 12 && tx.version >= 2 && tx.vout.size() < 2) {
    MCERROR("verify", "Tx " << get_transaction_hash(tx) << " has fewer than two outputs");
    tvc.m_too_few_outputs = true;
    return false;
  }

  if (hf >= 2) {
    const std::size_t min_mixin = min_mixin_for(hf);
    std::size_t n_unmixable = 0, n_mixable = 0;
    std::size_t min_actual_mixin = std::numeric_limits<std::size_t>::max();
    std::size_t max_actual_mixin = 0;
    for (const txin_variant& in : tx.vin) {
      const txin_to_key* in_to_key = std::get_if<txin_to_key>(&in);
      if (!in_to_key) continue;  // refused below
      if (in_to_key->amount == 0) {
        ++n_mixable;  // RingCT inputs can always be mixed
      } else {
        const std::uint64_t n_outputs = m_db->get_num_outputs(in_to_key->amount);
        MDEBUG("output size " << print_money(in_to_key->amount) << ": " << n_outputs << " available");
        if (n_outputs <= min_mixin)
          ++n_unmixable;
        else
          ++n_mixable;
      }
      // An input without offsets counts as ring mixin "all ones" here and is
      // refused with its own message below.
      const std::size_t mixin = in_to_key->key_offsets.size() - 1;
      min_actual_mixin = std::min(min_actual_mixin, mixin);
      max_actual_mixin = std::max(max_actual_mixin, mixin);
    }
    MDEBUG("Mixin: " << min_actual_mixin << "-" << max_actual_mixin);

    if (hf >= 12 && min_actual_mixin != max_actual_mixin) {
      MCERROR("verify", "Tx " << get_transaction_hash(tx) << " has varying ring size (" << (min_actual_mixin + 1)
                              << "-" << (max_actual_mixin + 1) << "), it should be constant");
      tvc.m_low_mixin = true;
      return false;
    }
    if (min_actual_mixin < min_mixin && !(hf == 15 && min_actual_mixin == 10)) {
      if (n_unmixable == 0) {
        MCERROR("verify", "Tx " << get_transaction_hash(tx) << " has too low ring size (" << (min_actual_mixin + 1)
                                << "), and no unmixable inputs");
        tvc.m_low_mixin = true;
        return false;
      }
      if (n_mixable > 1) {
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

    const std::size_t max_tx_version = hf < 4 ? 1 : 2;
    if (tx.version > max_tx_version) {
      MCERROR("verify", "transaction version " << tx.version << " is higher than max accepted version "
                                               << max_tx_version);
      tvc.m_verification_failed = true;
      return false;
    }
    const std::size_t min_tx_version = (n_unmixable == 0 && hf >= 6) ? 2 : 1;
    if (tx.version < min_tx_version) {
      MCERROR("verify", "transaction version " << tx.version << " is lower than min accepted version "
                                               << min_tx_version);
      tvc.m_verification_failed = true;
      return false;
    }

    if (hf >= 7) {
      const crypto::key_image* last = nullptr;
      for (const txin_variant& in : tx.vin) {
        const txin_to_key* in_to_key = std::get_if<txin_to_key>(&in);
        if (!in_to_key) continue;
        if (last && !key_image_less(in_to_key->k_image, *last)) {
          MCERROR("verify", "transaction has unsorted inputs");
          tvc.m_verification_failed = true;
          return false;
        }
        last = &in_to_key->k_image;
      }
    }
  }

  std::vector<std::vector<rct::ctkey>> ring_members(tx.vin.size());
  std::vector<std::uint64_t> signature_results(tx.vin.size(), 0);
  tools::threadpool& tpool = tools::threadpool::compute_instance();
  tools::threadpool::waiter waiter(tpool);
  waiter_drain drain(waiter);
  const unsigned threads = tpool.get_max_concurrency();
  std::uint64_t local_max_used_block_height = 0;
  std::uint64_t* const height_slot = pmax_used_block_height ? pmax_used_block_height : &local_max_used_block_height;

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
    if (have_tx_keyimg_as_spent(in_to_key->k_image)) {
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
    if (!check_tx_input(tx.version, *in_to_key, tx_prefix_hash, sigs, tx.rct_signatures, ring_members[sig_index],
                        height_slot, hf)) {
      MCERROR("verify", "Failed to check ring signature for tx " << get_transaction_hash(tx)
                                                                 << "  vin key with k_image: " << in_to_key->k_image
                                                                 << "  sig_index: " << sig_index);
      MCERROR("verify", "  *pmax_used_block_height: " << *height_slot);
      return false;
    }
    if (tx.version == 1) {
      if (threads < 2) {
        verify_input_ring_signature(tx_prefix_hash, in_to_key->k_image, ring_members[sig_index],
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
            [this, &tx_prefix_hash, image, &ring_members, &tx, &signature_results, i] {
              verify_input_ring_signature(tx_prefix_hash, *image, ring_members[i], tx.signatures[i],
                                          signature_results[i]);
            },
            true);
      }
    }
    ++sig_index;
  }
  if (tx.version == 1 && threads >= 2 && !drain.wait()) return false;

  if (hf >= 12 && *height_slot + DEFAULT_TX_SPENDABLE_AGE > m_db->height()) {
    MERROR("Transaction spends at least one output which is too young");
    return false;
  }
  if (tx.rct_signatures.type > RCT_CACHE_TYPE)
    MWARNING("RCT cache is not caching new verification results. Please update RCT_CACHE_TYPE!");

  if (tx.version == 1) {
    if (threads >= 2 && !tx.vin.empty()) {
      for (std::uint64_t result : signature_results) {
        if (!result) {
          MCERROR("verify", "Failed to check ring signatures!");
          return false;
        }
      }
    }
    return true;
  }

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
      if (!ver_rct_non_semantics_simple_cached(tx, ring_members, m_rct_ver_cache, RCT_CACHE_TYPE)) {
        MCERROR("verify", "Failed to check ringct signatures!");
        return false;
      }
      break;
    case rct::RctFull: {
      if (!expand_transaction_2(tx, tx_prefix_hash, ring_members)) {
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
            MCERROR("verify",
                    "Failed to check ringct signatures: mismatched commitment at vin " << n << ", index " << m);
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
      if (!rct::verRct(full, false)) {
        MCERROR("verify", "Failed to check ringct signatures!");
        return false;
      }
      break;
    }
    default:
      MCERROR("verify", "Unsupported rct type: " << unsigned(rv.type));
      return false;
  }

  if (rct::is_rct_bulletproof(rv.type) && hf < 8) {
    for (const rct::Bulletproof& proof : rv.p.bulletproofs) {
      if (proof.V.size() > 1) {
        MCERROR("verify", "Multi output bulletproofs are invalid before v8");
        return false;
      }
    }
  }
  return true;
}

bool Blockchain::check_tx_inputs(transaction& tx, std::uint64_t& max_used_block_height,
                                 crypto::hash& max_used_block_id, tx_verification_context& tvc,
                                 bool kept_by_block) const {
  MTRACE("Blockchain::check_tx_inputs");
  std::lock_guard<std::recursive_mutex> lock(m_chain_lock);
  if (kept_by_block) {
    // Blocks of the compiled-in area are checked against their expected ids instead.
    std::lock_guard<std::mutex> guard(m_blocks_hash_check_lock);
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
  std::lock_guard<std::recursive_mutex> lock(m_chain_lock);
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
