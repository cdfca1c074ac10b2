// The four final hashes of the slow hash, in one form: input bytes, input
// length, 32-byte output (which may be the input). The slow hash picks one
// by the low two bits of the first byte of its final Keccak state.
#pragma once

#include <cstddef>

#include "crypto/blake256.h"
#include "crypto/groestl.h"
#include "crypto/jh.h"
#include "crypto/skein.h"

using final_hash_fn = void (*)(const void* data, std::size_t length, void* hash32);

// Index 0 BLAKE-256, 1 Groestl-256, 2 JH-256, 3 Skein-512-256.
extern const final_hash_fn final_hashes[4];
