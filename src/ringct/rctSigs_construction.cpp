// RingCT signature construction. The order of the steps matters: every member the
// signed message binds (type, fee, commitments, encrypted amounts, pseudo outputs of
// the Borromean kind, range proofs) is final before the message is taken, and the ring
// signatures come last.
#include "ringct/rctSigs_construction.h"

#include <cstddef>
#include <string>

#include "crypto/crypto_ops.h"
#include "device/device.h"
#include "memwipe.h"
#include "log/misc_log_ex.h"
#include "mlocker.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs_borromean.h"
#include "ringct/rctSigs_bulletproof_wrappers.h"
#include "ringct/rctSigs_failures.h"
#include "ringct/rctSigs_message_device.h"
#include "ringct/rctSigs_secrets.h"
#include "ringct/rctSigs_signing.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "ringct"

namespace rct {

namespace {

using sig_detail::fail;

// Wipes the output masks handed to the caller unless construction completes: a failed
// construction leaves no secret behind in the caller's vector.
class output_masks_guard {
 public:
  explicit output_masks_guard(ctkeyV& outSk) : m_outSk(outSk) {}
  ~output_masks_guard() {
    if (!m_done && !m_outSk.empty()) memwipe(m_outSk.data(), m_outSk.size() * sizeof(ctkey));
  }
  output_masks_guard(const output_masks_guard&) = delete;
  output_masks_guard& operator=(const output_masks_guard&) = delete;
  void done() { m_done = true; }

 private:
  ctkeyV& m_outSk;
  bool m_done = false;
};

// A resizable-once list of secret keys in locked memory, for callees that fill a keyV.
class locked_key_list {
 public:
  explicit locked_key_list(std::size_t count) : m_keys(count, key{}) {
    if (!m_keys.empty()) lattis::mlocker::lock(m_keys.data(), bytes());
  }
  ~locked_key_list() {
    if (m_keys.empty()) return;
    memwipe(m_keys.data(), bytes());
    lattis::mlocker::unlock(m_keys.data(), bytes());
  }
  locked_key_list(const locked_key_list&) = delete;
  locked_key_list& operator=(const locked_key_list&) = delete;
  // The callee may resize to the same count only, so the buffer never moves.
  keyV& keys() { return m_keys; }

 private:
  std::size_t bytes() const { return m_keys.size() * sizeof(key); }
  keyV m_keys;
};

bool compact_encoding(int type) {
  return type == RctBulletproofCompact || type == RctClsag || type == RctBulletproofPlus;
}

// Encrypts one output's mask and amount in locked memory and stores the result.
ecdhTuple encrypted_amount(const key& mask, kvl_amount amount, const key& amount_key, bool compact,
                           hw::device& hwdev) {
  lattis::mlocked<lattis::scrubbed<ecdhTuple>> tuple;
  tuple.mask = mask;
  tuple.amount = amountToKey(amount);
  hwdev.ecdhEncode(tuple, amount_key, compact);
  return tuple;
}

std::uint8_t simple_type(const RCTConfig& config) {
  if (config.range_proof_kind <= RangeBorromean) return RctSimple;
  switch (config.bp_version) {
    case 0:
    case 4:
      return RctBulletproofPlus;
    case 1:
      return RctBulletproof;
    case 2:
      return RctBulletproofCompact;
    case 3:
      return RctClsag;
    default:
      fail("Unsupported BP version: " + std::to_string(config.bp_version));
  }
}

// The number of outputs the next proof covers, from the outputs still without one.
std::size_t group_size(std::int32_t kind, std::size_t remaining) {
  if (kind == RangeBulletproofPadded) return remaining;
  if (kind != RangeBulletproofGrouped) return 1;
  std::size_t size = BULLETPROOF_MAX_OUTPUTS;
  while (size > remaining) size >>= 1;
  return size;
}

// Proves outputs [first, first + n) and records their commitments and masks.
void prove_group(rctSig& rv, ctkeyV& outSk, const std::vector<kvl_amount>& outamounts, const keyV& amount_keys,
                 std::size_t first, std::size_t n, bool fake, hw::device& hwdev) {
  const std::vector<std::uint64_t> amounts(outamounts.begin() + first, outamounts.begin() + first + n);
  const lattis::span<const key> keys(amount_keys.data() + first, n);
  keyV C;
  locked_key_list masks(n);
  if (is_rct_bulletproof_plus(rv.type)) {
    rv.p.bulletproofs_plus.push_back(fake ? placeholderBulletproofPlus(amounts, C, masks.keys())
                                          : proveRangeBulletproofPlus(C, masks.keys(), amounts, keys, hwdev));
  } else {
    rv.p.bulletproofs.push_back(fake ? placeholderBulletproof(amounts, C, masks.keys())
                                     : proveRangeBulletproof(C, masks.keys(), amounts, keys, hwdev));
  }
  for (std::size_t j = 0; j < n; ++j) {
    // The proofs keep their commitments divided by 8.
    rv.outPk[first + j].mask = scalarmult8(C[j]);
    outSk[first + j].mask = masks.keys()[j];
  }
}

clsag placeholder_clsag(std::size_t ring_size) {
  clsag sig;
  sig.s.assign(ring_size, identityKey);
  sig.c1 = identityKey;
  sig.I = identityKey;
  sig.D = identityKey;
  return sig;
}

// The shapes genRctSimple needs: one amount, key, index and ring per input, one amount
// and key per output, and each index inside its ring.
void check_simple_arguments(const ctkeyV& inSk, const keyV& destinations, const std::vector<kvl_amount>& inamounts,
                            const std::vector<kvl_amount>& outamounts, const ctkeyM& mixRing, const keyV& amount_keys,
                            const std::vector<unsigned int>& index) {
  if (inamounts.empty()) fail("Empty inamounts");
  if (inamounts.size() != inSk.size()) fail("Different number of inamounts/inSk");
  if (outamounts.size() != destinations.size()) fail("Different number of amounts/destinations");
  if (amount_keys.size() != destinations.size()) fail("Different number of amount_keys/destinations");
  if (index.size() != inSk.size()) fail("Different number of index/inSk");
  if (mixRing.size() != inSk.size()) fail("Different number of mixRing/inSk");
  for (std::size_t i = 0; i < mixRing.size(); ++i)
    if (index[i] >= mixRing[i].size()) fail("Bad index into mixRing");
}

// The outputs' commitments and masks, each proven in range: one Borromean signature
// per output, or Bulletproofs over groups of outputs.
void prove_output_ranges(rctSig& rv, ctkeyV& outSk, const keyV& destinations, const std::vector<kvl_amount>& outamounts,
                         const keyV& amount_keys, bool borromean, std::int32_t range_proof_kind, bool fake,
                         hw::device& hwdev) {
  rv.outPk.resize(destinations.size());
  rv.ecdhInfo.resize(destinations.size());
  if (borromean) rv.p.rangeSigs.resize(destinations.size());
  outSk.assign(destinations.size(), ctkey{});
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    rv.outPk[i].dest = destinations[i];
    if (borromean) rv.p.rangeSigs[i] = proveRangeBorromean(rv.outPk[i].mask, outSk[i].mask, outamounts[i]);
  }
  if (!borromean) {
    for (std::size_t first = 0; first < destinations.size();) {
      const std::size_t n = group_size(range_proof_kind, destinations.size() - first);
      prove_group(rv, outSk, outamounts, amount_keys, first, n, fake, hwdev);
      first += n;
    }
  }
}

// Encrypts every output's mask and amount; `sumout` becomes the sum of the masks.
void encrypt_outputs(rctSig& rv, const ctkeyV& outSk, const std::vector<kvl_amount>& outamounts,
                     const keyV& amount_keys, hw::device& hwdev, secret_scalar& sumout) {
  sc_0(sumout.bytes);
  for (std::size_t i = 0; i < outSk.size(); ++i) {
    sc_add(sumout.bytes, sumout.bytes, outSk[i].mask.bytes);
    rv.ecdhInfo[i] = encrypted_amount(outSk[i].mask, outamounts[i], amount_keys[i], compact_encoding(rv.type), hwdev);
  }
}

// Sizes the pseudo outputs (in the signature's prunable part unless Borromean) and the
// ring signatures, one per input; returns the pseudo outputs.
keyV& prepare_input_slots(rctSig& rv, bool borromean, std::size_t inputs) {
  keyV& pseudoOuts = borromean ? rv.pseudoOuts : rv.p.pseudoOuts;
  pseudoOuts.resize(inputs);
  if (is_rct_clsag(rv.type))
    rv.p.CLSAGs.resize(inputs);
  else
    rv.p.MGs.resize(inputs);
  return pseudoOuts;
}

// The pseudo outputs' masks: random but for the last, which makes them sum to the
// outputs' masks so that inputs and outputs balance; each pseudo output commits to its
// input's amount.
void commit_pseudo_outputs(keyV& pseudoOuts, const std::vector<kvl_amount>& inamounts, const secret_scalar& sumout,
                           secret_keys& a) {
  const std::size_t inputs = inamounts.size();
  secret_scalar sumpouts;
  sc_0(sumpouts.bytes);
  for (std::size_t i = 0; i + 1 < inputs; ++i) {
    skGen(a[i]);
    sc_add(sumpouts.bytes, a[i].bytes, sumpouts.bytes);
    commitAmount(pseudoOuts[i], a[i], inamounts[i]);
  }
  sc_sub(a[inputs - 1].bytes, sumout.bytes, sumpouts.bytes);
  commitAmount(pseudoOuts[inputs - 1], a[inputs - 1], inamounts[inputs - 1]);
}

// One ring signature per input over the signed message.
void sign_inputs(rctSig& rv, const key& signed_message, const ctkeyV& inSk, const secret_keys& a,
                 const keyV& pseudoOuts, const std::vector<unsigned int>& index, bool fake, hw::device& hwdev) {
  for (std::size_t i = 0; i < pseudoOuts.size(); ++i) {
    if (is_rct_clsag(rv.type)) {
      rv.p.CLSAGs[i] =
          fake ? placeholder_clsag(rv.mixRing[i].size())
               : proveRctCLSAGSimple(signed_message, rv.mixRing[i], inSk[i], a[i], pseudoOuts[i], index[i], hwdev);
    } else {
      rv.p.MGs[i] = proveRctMGSimple(signed_message, rv.mixRing[i], inSk[i], a[i], pseudoOuts[i], index[i], hwdev);
    }
  }
}

}  // namespace

rctSig genRct(const key& message, const ctkeyV& inSk, const keyV& destinations,
              const std::vector<kvl_amount>& amounts, const ctkeyM& mixRing, const keyV& amount_keys,
              unsigned int index, ctkeyV& outSk, const RCTConfig& rct_config, hw::device& hwdev) {
  (void)rct_config;  // the full type has one form
  if (amounts.size() != destinations.size() && amounts.size() != destinations.size() + 1)
    fail("Different number of amounts/destinations");
  if (amount_keys.size() != destinations.size()) fail("Different number of amount_keys/destinations");
  if (index >= mixRing.size()) fail("Bad index into mixRing");
  for (const ctkeyV& member : mixRing)
    if (member.size() != inSk.size()) fail("Bad mixRing size");
  if (inSk.size() > 1) fail("genRct is not suitable for 2+ rings");

  output_masks_guard guard(outSk);
  rctSig rv;
  rv.type = RctFull;
  rv.message = message;
  rv.outPk.resize(destinations.size());
  rv.p.rangeSigs.resize(destinations.size());
  rv.ecdhInfo.resize(destinations.size());
  outSk.assign(destinations.size(), ctkey{});
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    rv.outPk[i].dest = destinations[i];
    rv.p.rangeSigs[i] = proveRangeBorromean(rv.outPk[i].mask, outSk[i].mask, amounts[i]);
    rv.ecdhInfo[i] = encrypted_amount(outSk[i].mask, amounts[i], amount_keys[i], false, hwdev);
  }
  if (amounts.size() > destinations.size()) rv.txnFee = amounts[destinations.size()];
  const key txnFeeKey = scalarmultH(amountToKey(rv.txnFee));
  rv.mixRing = mixRing;
  const key signed_message = get_pre_mlsag_hash(rv, hwdev);
  rv.p.MGs.push_back(proveRctMG(signed_message, rv.mixRing, inSk, outSk, rv.outPk, index, txnFeeKey, hwdev));
  guard.done();
  return rv;
}

rctSig genRctSimple(const key& message, const ctkeyV& inSk, const keyV& destinations,
                    const std::vector<kvl_amount>& inamounts, const std::vector<kvl_amount>& outamounts,
                    kvl_amount txnFee, const ctkeyM& mixRing, const keyV& amount_keys,
                    const std::vector<unsigned int>& index, ctkeyV& outSk, const RCTConfig& rct_config,
                    hw::device& hwdev) {
  check_simple_arguments(inSk, destinations, inamounts, outamounts, mixRing, amount_keys, index);

  rctSig rv;
  rv.type = simple_type(rct_config);
  const bool borromean = rv.type == RctSimple;
  // A Bulletproof covers at least one amount: a proof-less signature of these types
  // would not be what its type promises.
  if (!borromean && destinations.empty()) fail("Empty outamounts");
  const bool fake = hwdev.get_mode() == hw::device::TRANSACTION_CREATE_FAKE;

  output_masks_guard guard(outSk);
  rv.message = message;
  prove_output_ranges(rv, outSk, destinations, outamounts, amount_keys, borromean, rct_config.range_proof_kind, fake,
                      hwdev);

  secret_scalar sumout;
  encrypt_outputs(rv, outSk, outamounts, amount_keys, hwdev, sumout);
  rv.txnFee = txnFee;
  rv.mixRing = mixRing;

  const std::size_t inputs = inamounts.size();
  keyV& pseudoOuts = prepare_input_slots(rv, borromean, inputs);
  secret_keys a(inputs);
  commit_pseudo_outputs(pseudoOuts, inamounts, sumout, a);

  const key signed_message = get_pre_mlsag_hash(rv, hwdev);
  sign_inputs(rv, signed_message, inSk, a, pseudoOuts, index, fake, hwdev);
  guard.done();
  return rv;
}

}  // namespace rct
