// Small helpers shared by the key, signature and ring-signature code.
#pragma once

#include <cstddef>

#include "crypto/crypto.h"

namespace crypto {

// The encoding of the identity point: 01 followed by 31 zero bytes.
inline constexpr public_key IDENTITY = {{{1}}};

// Writes the message and a newline to standard error and ends the process at once
// with status 1, without exit handlers: misuse that leaves the caller untrustworthy.
[[noreturn]] void fatal_misuse(const char* message);

}  // namespace crypto
