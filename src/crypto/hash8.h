// The 8-byte value of short payment ids, kept encrypted in a transaction's extra bytes.
#pragma once

#include <cstring>

namespace crypto {

struct hash8 {
  unsigned char data[8];
};
static_assert(sizeof(hash8) == 8, "a short payment id is exactly its 8 bytes");

inline bool operator==(const hash8& a, const hash8& b) { return std::memcmp(a.data, b.data, 8) == 0; }
inline bool operator!=(const hash8& a, const hash8& b) { return !(a == b); }

}  // namespace crypto
