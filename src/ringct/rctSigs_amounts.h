// Decoding the amount of one output by the holder of its shared secret: the encrypted
// tuple is opened through the key device and the result is proved against the output's
// commitment before it is believed.
#pragma once

#include <cstdint>

#include "ringct/rctTypes.h"

namespace hw {
class device;
}

namespace rct {

// Full type (1), old amount encoding. A signature of another type gives 0 after an error
// line. Otherwise throws std::runtime_error (after an error line in "ringct") on "Bad
// index", "Mismatched sizes of rv.outPk and rv.ecdhInfo", a decoded mask or amount that
// is not a reduced scalar ("warning, bad ECDH mask", "warning, bad ECDH amount") and a
// result that does not open commitment i ("warning, amount decoded incorrectly, will be
// unable to spend"). mask receives the decoded mask before those checks.
kvl_amount decodeRct(const rctSig& rv, const key& sk, unsigned int i, key& mask, hw::device& hwdev);
kvl_amount decodeRct(const rctSig& rv, const key& sk, unsigned int i, hw::device& hwdev);

// Simple types (2 to 6); the compact encoding for 4, 5 and 6. Failures as decodeRct.
kvl_amount decodeRctSimple(const rctSig& rv, const key& sk, unsigned int i, key& mask, hw::device& hwdev);
kvl_amount decodeRctSimple(const rctSig& rv, const key& sk, unsigned int i, hw::device& hwdev);

}  // namespace rct
