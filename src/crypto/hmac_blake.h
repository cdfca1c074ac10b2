// HMAC over BLAKE-256 and BLAKE-224 (the usual construction with 64-byte
// blocks: a key over 64 bytes is first hashed, zero-filled to a block and
// XORed with 0x36 for the inner and 0x5c for the outer hash). No caller yet;
// kept beside the hash it is built on.
//
// A state lives for one MAC: begin, any number of add_bits, finish. Key
// material the functions derive (the hashed key, the padded blocks, the
// inner digest) is wiped before they return.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/blake256.h"

struct hmac_blake_state {
  blake_state inner;
  blake_state outer;
};

void hmac_blake256_begin(hmac_blake_state* state, const std::uint8_t* key, std::uint64_t key_length);
void hmac_blake224_begin(hmac_blake_state* state, const std::uint8_t* key, std::uint64_t key_length);

// `bits` message bits, a multiple of 8.
void hmac_blake256_add_bits(hmac_blake_state* state, const std::uint8_t* data, std::uint64_t bits);
void hmac_blake224_add_bits(hmac_blake_state* state, const std::uint8_t* data, std::uint64_t bits);

void hmac_blake256_finish(hmac_blake_state* state, std::uint8_t out[32]);
void hmac_blake224_finish(hmac_blake_state* state, std::uint8_t out[28]);

// One-shot MACs of `length` bytes.
void hmac_blake256_digest(std::uint8_t out[32], const std::uint8_t* key, std::uint64_t key_length,
                          const std::uint8_t* in, std::uint64_t length);
void hmac_blake224_digest(std::uint8_t out[28], const std::uint8_t* key, std::uint64_t key_length,
                          const std::uint8_t* in, std::uint64_t length);
