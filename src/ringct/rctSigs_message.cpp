// The signed message of a RingCT signature. The base part is written once into memory;
// its bytes are hashed and then handed as they are to the device's last step.
#include "ringct/rctSigs_message.h"

#include <sstream>

#include "log/misc_log_ex.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs_failures.h"
#include "ringct/rctTypes_serialization.h"
#include "serialization/binary_archive.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "ringct"

namespace rct {

namespace {

using sig_detail::fail;

// The writer only reads the signature, so several threads may verify it at once.
std::string serialized_base(const rctSig& rv, std::size_t inputs, std::size_t outputs) {
  std::ostringstream stream;
  binary_archive<true> ar(stream);
  if (!serialize_object(ar, static_cast<const rctSigBase&>(rv), static_cast<std::uint64_t>(inputs),
                        static_cast<std::uint64_t>(outputs)) ||
      !ar.good() || !stream.good())
    fail("Failed to serialize rctSigBase");
  return stream.str();
}

void append(keyV& kv, const keyV& keys) { kv.insert(kv.end(), keys.begin(), keys.end()); }

// The range proof keys of the kind the type selects, in proof order; V never enters.
keyV range_proof_keys(const rctSig& rv) {
  keyV kv;
  if (rv.type == RctBulletproof || rv.type == RctBulletproofCompact || rv.type == RctClsag) {
    kv.reserve(21 * rv.p.bulletproofs.size());
    for (const Bulletproof& p : rv.p.bulletproofs) {
      kv.insert(kv.end(), {p.A, p.S, p.T1, p.T2, p.taux, p.mu});
      append(kv, p.L);
      append(kv, p.R);
      kv.insert(kv.end(), {p.a, p.b, p.t});
    }
  } else if (rv.type == RctBulletproofPlus) {
    kv.reserve(18 * rv.p.bulletproofs_plus.size());
    for (const BulletproofPlus& p : rv.p.bulletproofs_plus) {
      kv.insert(kv.end(), {p.A, p.A1, p.B, p.r1, p.s1, p.d1});
      append(kv, p.L);
      append(kv, p.R);
    }
  } else {
    kv.reserve(193 * rv.p.rangeSigs.size());
    for (const rangeSig& r : rv.p.rangeSigs) {
      kv.insert(kv.end(), std::begin(r.asig.s0), std::end(r.asig.s0));
      kv.insert(kv.end(), std::begin(r.asig.s1), std::end(r.asig.s1));
      kv.push_back(r.asig.ee);
      kv.insert(kv.end(), std::begin(r.Ci), std::end(r.Ci));
    }
  }
  return kv;
}

}  // namespace

pre_mlsag_parts get_pre_mlsag_parts(const rctSig& rv) {
  pre_mlsag_parts parts;
  parts.hashes.reserve(3);
  parts.hashes.push_back(rv.message);
  if (rv.mixRing.empty()) fail("Empty mixRing");
  parts.inputs = is_rct_simple(rv.type) ? rv.mixRing.size() : rv.mixRing[0].size();
  parts.outputs = rv.ecdhInfo.size();
  parts.base_blob = serialized_base(rv, parts.inputs, parts.outputs);
  key base_hash;
  fast_hash(base_hash, parts.base_blob.data(), parts.base_blob.size());
  parts.hashes.push_back(base_hash);
  parts.hashes.push_back(fast_hash(range_proof_keys(rv)));
  return parts;
}

key get_pre_mlsag_hash(const rctSig& rv) { return fast_hash(get_pre_mlsag_parts(rv).hashes); }

}  // namespace rct
