// How the ring signers and verifiers report a failed check: one error line in "ringct"
// with the check's text, then an exception carrying the same text (signing) or the
// answer false (verifying).
#pragma once

#include <stdexcept>
#include <string>

#include "crypto/crypto_ops.h"
#include "log/misc_log_ex.h"
#include "ringct/rctTypes.h"

namespace rct {
namespace sig_detail {

[[noreturn]] inline void fail(const std::string& what) {
  MCERROR("ringct", what);
  throw std::runtime_error(what);
}

inline bool refuse(const char* what) {
  MCERROR("ringct", what);
  return false;
}

inline key encoded(const ge_p3& p) {
  key out;
  ge_p3_tobytes(out.bytes, &p);
  return out;
}

}  // namespace sig_detail
}  // namespace rct
