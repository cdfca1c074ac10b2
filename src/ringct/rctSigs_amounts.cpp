// Amount decoding. The device opens the tuple; everything after is checked here, since a
// wrong secret opens any tuple into some pair of scalars and only the commitment tells.
#include "ringct/rctSigs_amounts.h"

#include "crypto/crypto_ops.h"
#include "device/device.h"
#include "log/misc_log_ex.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs_failures.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
// Both decoders first check the signature type and then share decode_checked, which they steer
// only through the compact flag. A wrong type ends in a logged zero and the later failures go
// through fail, so a caller can't read a zero as proof of an empty output. The overloads without a
// mask parameter decode into a local key and drop it.
#define KAVREL_DEFAULT_LOG_CATEGORY "ringct"

namespace rct {

namespace {

using sig_detail::fail;

kvl_amount decode_checked(const rctSig& rv, const key& sk, unsigned int i, key& mask, hw::device& hwdev,
                          bool compact) {
  if (i >= rv.ecdhInfo.size()) fail("Bad index");
  // Index i was checked against ecdhInfo alone; equal sizes are what make outPk[i] below a valid
  // access too.
  if (rv.outPk.size() != rv.ecdhInfo.size()) fail("Mismatched sizes of rv.outPk and rv.ecdhInfo");
  // ecdhDecode opens the tuple in place, so it gets a copy and rv keeps its encrypted form.
  ecdhTuple tuple = rv.ecdhInfo[i];
  hwdev.ecdhDecode(tuple, sk, compact);
  mask = tuple.mask;
  if (sc_check(mask.bytes) != 0) fail("warning, bad ECDH mask");
  if (sc_check(tuple.amount.bytes) != 0) fail("warning, bad ECDH amount");
  key commitment;
  addKeys2(commitment, mask, tuple.amount, H);
  if (!equalKeys(commitment, rv.outPk[i].mask)) fail("warning, amount decoded incorrectly, will be unable to spend");
  return keyToAmount(tuple.amount);
}

}  // namespace

kvl_amount decodeRct(const rctSig& rv, const key& sk, unsigned int i, key& mask, hw::device& hwdev) {
  if (rv.type != RctFull) {
    MCERROR("ringct", "decodeRct called on non-full rctSig");
    return 0;
  }
  return decode_checked(rv, sk, i, mask, hwdev, false);
}

kvl_amount decodeRct(const rctSig& rv, const key& sk, unsigned int i, hw::device& hwdev) {
  key mask;
  return decodeRct(rv, sk, i, mask, hwdev);
}

kvl_amount decodeRctSimple(const rctSig& rv, const key& sk, unsigned int i, key& mask, hw::device& hwdev) {
  if (!is_rct_simple(rv.type)) {
    MCERROR("ringct", "decodeRct called on non simple rctSig");
    return 0;
  }
  // Must name the same types as compact_encoding in construction, or the two sides would disagree
  // on the tuple's format.
  const bool compact =
      rv.type == RctBulletproofCompact || rv.type == RctClsag || rv.type == RctBulletproofPlus;
  return decode_checked(rv, sk, i, mask, hwdev, compact);
}

kvl_amount decodeRctSimple(const rctSig& rv, const key& sk, unsigned int i, hw::device& hwdev) {
  key mask;
  return decodeRctSimple(rv, sk, i, mask, hwdev);
}

}  // namespace rct
