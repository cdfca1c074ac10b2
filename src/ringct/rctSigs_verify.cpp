// The three verifiers of RingCT signatures. Structural checks come first and cost
// nothing; proofs and ring signatures then run as jobs on the compute pool, each job
// writing only its own result flag. The flags live in a deque of booleans: every flag is
// its own byte and none moves while jobs run.
#include "ringct/rctSigs_verify.h"

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <utility>

#include "common/perf_timer.h"
#include "common/threadpool.h"
#include "log/misc_log_ex.h"
#include "ringct/bulletproofs.h"
#include "ringct/bulletproofs_plus.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs_borromean.h"
#include "ringct/rctSigs_clsag.h"
#include "ringct/rctSigs_failures.h"
#include "ringct/rctSigs_message.h"
#include "ringct/rctSigs_mlsag.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "ringct"

#define RCT_VERIFY_TIMER(name) PERF_TIMER_UNIT_L(name, 1000000, tools::performance_timer_log_level)

namespace rct {

namespace {

using sig_detail::refuse;

// The jobs of one verifier call on the compute pool, with their own waiter. Whatever
// way the call ends, the jobs submitted so far have finished before the flags, the
// message and the lists they read go away: declare a job_batch after all of those.
class job_batch {
 public:
  job_batch() : m_pool(tools::threadpool::compute_instance()), m_waiter(m_pool) {}
  ~job_batch() {
    if (!m_pending) return;
    try {
      m_waiter.wait();
    } catch (...) {
    }
  }
  job_batch(const job_batch&) = delete;
  job_batch& operator=(const job_batch&) = delete;

  void submit(std::function<void()> job) {
    m_pending = true;
    m_pool.submit(&m_waiter, std::move(job));
  }
  // True when no job failed.
  bool wait() {
    m_pending = false;
    return m_waiter.wait();
  }

 private:
  tools::threadpool& m_pool;
  tools::threadpool::waiter m_waiter;
  bool m_pending = false;
};

// Waits for the batch's jobs, each of which set one flag, and logs the first
// false flag's index after `failure_text`.
bool all_jobs_passed(job_batch& jobs, const std::deque<bool>& flags, const char* failure_text) {
  if (!jobs.wait()) return false;
  std::size_t i = 0;
  while (i < flags.size() && flags[i]) ++i;
  if (i != flags.size()) {
    MCINFO("ringct", failure_text << i);
    return false;
  }
  return true;
}

key fee_commitment(kvl_amount fee) { return scalarmultH(amountToKey(fee)); }

const keyV& pseudo_outputs(const rctSig& rv) { return rv.type == RctSimple ? rv.pseudoOuts : rv.p.pseudoOuts; }

// The structural checks of one simple-type signature, before any proof work.
bool simple_structure_ok(const rctSig& rv) {
  const int type = rv.type;
  if (!is_rct_simple(type)) return refuse("verRctSemanticsSimple called on non simple rctSig");
  if (is_rct_bulletproof_plus(type)) {
    if (rv.outPk.size() != n_bulletproof_plus_amounts(rv.p.bulletproofs_plus))
      return refuse("Mismatched sizes of outPk and bulletproofs_plus");
  } else if (is_rct_bulletproof(type)) {
    if (rv.outPk.size() != n_bulletproof_amounts(rv.p.bulletproofs))
      return refuse("Mismatched sizes of outPk and bulletproofs");
  }
  if (is_rct_clsag(type)) {
    if (!rv.p.MGs.empty()) return refuse("MGs are not empty for CLSAG");
    if (rv.p.pseudoOuts.size() != rv.p.CLSAGs.size())
      return refuse("Mismatched sizes of rv.p.pseudoOuts and rv.p.CLSAGs");
  } else if (type != RctSimple) {
    if (!rv.p.CLSAGs.empty()) return refuse("CLSAGs are not empty for MLSAG");
    if (rv.p.pseudoOuts.size() != rv.p.MGs.size()) return refuse("Mismatched sizes of rv.p.pseudoOuts and rv.p.MGs");
  }
  if (type != RctSimple) {
    if (!rv.pseudoOuts.empty()) return refuse("rv.pseudoOuts is not empty");
  } else {
    if (rv.outPk.size() != rv.p.rangeSigs.size()) return refuse("Mismatched sizes of outPk and rv.p.rangeSigs");
    if (rv.pseudoOuts.size() != rv.p.MGs.size()) return refuse("Mismatched sizes of rv.pseudoOuts and rv.p.MGs");
    if (!rv.p.pseudoOuts.empty()) return refuse("rv.p.pseudoOuts is not empty");
  }
  if (rv.outPk.size() != rv.ecdhInfo.size()) return refuse("Mismatched sizes of outPk and rv.ecdhInfo");
  return true;
}

// Outputs plus fee against pseudo outputs, byte for byte. Throws on a key that is not a
// point.
bool balances(const rctSig& rv) {
  keyV commitments;
  commitments.reserve(rv.outPk.size() + 1);
  for (const ctkey& out : rv.outPk) commitments.push_back(out.mask);
  commitments.push_back(fee_commitment(rv.txnFee));
  return equalKeys(addKeys(commitments), addKeys(pseudo_outputs(rv)));
}

bool full_semantics(const rctSig& rv) {
  std::deque<bool> results(rv.outPk.size(), false);
  job_batch jobs;
  for (std::size_t i = 0; i < rv.outPk.size(); ++i)
    jobs.submit([i, &results, &rv] { results[i] = verRange(rv.outPk[i].mask, rv.p.rangeSigs[i]); });
  return all_jobs_passed(jobs, results, "Range proof verified failed for proof ");
}

bool full_ring_signature(const rctSig& rv) {
  const key message = get_pre_mlsag_hash(rv);
  if (!verRctMG(rv.p.MGs[0], rv.mixRing, rv.outPk, fee_commitment(rv.txnFee), message)) {
    MCINFO("ringct", "MG signature verification failed");
    return false;
  }
  return true;
}

bool simple_semantics(const std::vector<const rctSig*>& rvv) {
  std::size_t borromean_count = 0;
  for (const rctSig* rv : rvv) {
    if (!rv) return refuse("rctSig pointer is NULL");
    if (!simple_structure_ok(*rv)) return false;
    if (rv->type == RctSimple) borromean_count += rv->p.rangeSigs.size();
  }

  std::vector<const Bulletproof*> bulletproofs;
  std::vector<const BulletproofPlus*> bulletproofs_plus;
  std::deque<bool> results(borromean_count, false);
  job_batch jobs;
  std::size_t offset = 0;
  for (const rctSig* rv : rvv) {
    if (!balances(*rv)) {
      MCINFO("ringct", "Sum check failed");
      return false;
    }
    if (is_rct_bulletproof_plus(rv->type)) {
      for (const BulletproofPlus& proof : rv->p.bulletproofs_plus) bulletproofs_plus.push_back(&proof);
    } else if (is_rct_bulletproof(rv->type)) {
      for (const Bulletproof& proof : rv->p.bulletproofs) bulletproofs.push_back(&proof);
    } else {
      for (std::size_t i = 0; i < rv->p.rangeSigs.size(); ++i)
        jobs.submit([i, offset, &results, rv] { results[offset + i] = verRange(rv->outPk[i].mask, rv->p.rangeSigs[i]); });
      offset += rv->p.rangeSigs.size();
    }
  }

  if ((!bulletproofs_plus.empty() && !bulletproof_plus_VERIFY(bulletproofs_plus)) ||
      (!bulletproofs.empty() && !bulletproof_VERIFY(bulletproofs))) {
    MCINFO("ringct", "Aggregate range proof verified failed");
    return false;
  }

  return all_jobs_passed(jobs, results, "Range proof verified failed for proof ");
}

bool simple_ring_signatures(const rctSig& rv) {
  const bool clsag_type = is_rct_clsag(rv.type);
  const keyV& pseudo = pseudo_outputs(rv);
  const std::size_t inputs = rv.mixRing.size();
  if (pseudo.size() != inputs)
    return refuse(rv.type == RctSimple ? "Mismatched sizes of rv.pseudoOuts and mixRing"
                                       : "Mismatched sizes of rv.p.pseudoOuts and mixRing");
  // The semantic check establishes one ring signature per input; a call without it is
  // refused here rather than reading past the list.
  if (clsag_type ? rv.p.CLSAGs.size() < inputs : rv.p.MGs.size() < inputs)
    return refuse(clsag_type ? "Mismatched sizes of rv.p.CLSAGs and mixRing" : "Mismatched sizes of rv.p.MGs and mixRing");

  const key message = get_pre_mlsag_hash(rv);
  std::deque<bool> results(inputs, false);
  job_batch jobs;
  for (std::size_t i = 0; i < inputs; ++i) {
    if (clsag_type)
      jobs.submit([i, &rv, &results, &message, &pseudo] {
        results[i] = verRctCLSAGSimple(message, rv.p.CLSAGs[i], rv.mixRing[i], pseudo[i]);
      });
    else
      jobs.submit([i, &rv, &results, &message, &pseudo] {
        results[i] = verRctMGSimple(message, rv.p.MGs[i], rv.mixRing[i], pseudo[i]);
      });
  }
  return all_jobs_passed(jobs, results, "verRctMGSimple/verRctCLSAGSimple failed for input ");
}

}  // namespace

bool verRct(const rctSig& rv, bool semantic) {
  RCT_VERIFY_TIMER(verRct);
  if (rv.type != RctFull) return refuse("verRct called on non-full rctSig");
  if (semantic) {
    if (rv.outPk.size() != rv.p.rangeSigs.size()) return refuse("Mismatched sizes of outPk and rv.p.rangeSigs");
    if (rv.outPk.size() != rv.ecdhInfo.size()) return refuse("Mismatched sizes of outPk and rv.ecdhInfo");
    if (rv.p.MGs.size() != 1) return refuse("full rctSig has not one MG");
  } else if (rv.p.MGs.empty()) {
    // The semantic half guarantees the signature; without it nothing is read.
    return refuse("full rctSig has not one MG");
  }
  try {
    return semantic ? full_semantics(rv) : full_ring_signature(rv);
  } catch (const std::exception& e) {
    MCINFO("ringct", "Error in verRct: " << e.what());
  } catch (...) {
    MCINFO("ringct", "Error in verRct, but not an actual exception");
  }
  return false;
}

bool verRctSemanticsSimple(const std::vector<const rctSig*>& rvv) {
  RCT_VERIFY_TIMER(verRctSemanticsSimple);
  try {
    return simple_semantics(rvv);
  } catch (const std::exception& e) {
    MCINFO("ringct", "Error in verRctSemanticsSimple: " << e.what());
  } catch (...) {
    MCINFO("ringct", "Error in verRctSemanticsSimple, but not an actual exception");
  }
  return false;
}

bool verRctSemanticsSimple(const rctSig& rv) { return verRctSemanticsSimple(std::vector<const rctSig*>{&rv}); }

bool verRctNonSemanticsSimple(const rctSig& rv) {
  RCT_VERIFY_TIMER(verRctNonSemanticsSimple);
  try {
    if (!is_rct_simple(rv.type)) return refuse("verRctNonSemanticsSimple called on non simple rctSig");
    return simple_ring_signatures(rv);
  } catch (const std::exception& e) {
    MCINFO("ringct", "Error in verRctNonSemanticsSimple: " << e.what());
  } catch (...) {
    MCINFO("ringct", "Error in verRctNonSemanticsSimple, but not an actual exception");
  }
  return false;
}

}  // namespace rct
