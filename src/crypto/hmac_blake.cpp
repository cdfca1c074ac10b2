/*
 * Computes HMAC over either BLAKE width with one set of internal functions steered by a
 * blake_kind. begin feeds a padded key block to both the inner and the outer hash, message data
 * goes to the inner one alone, and finish passes the inner digest through the outer hash. The
 * public functions just choose the kind, so begin and finish of one MAC must be of the same width.
 */
#include "crypto/hmac_blake.h"

#include <cstring>

#include "memwipe.h"

namespace {

constexpr std::size_t BLOCK = 64;

// The two BLAKE widths differ only in their begin, finish and digest size.
struct blake_kind {
  void (*begin)(blake_state*);
  void (*finish)(blake_state*, std::uint8_t*);
  std::size_t digest_size;
};

const blake_kind blake256_kind{blake256_begin, blake256_finish, 32};
const blake_kind blake224_kind{blake224_begin, blake224_finish, 28};

void digest(const blake_kind& kind, std::uint8_t* out, const std::uint8_t* in, std::uint64_t length) {
  blake_state state;
  kind.begin(&state);
  blake_add_bits(&state, in, 8 * length);
  kind.finish(&state, out);
  memwipe(&state, sizeof(state));
}

void begin(const blake_kind& kind, hmac_blake_state* state, const std::uint8_t* key, std::uint64_t key_length) {
  std::uint8_t hashed_key[32];
  // A 64-byte key is used as it is; a 65-byte key is replaced by its 32- or 28-byte digest. `key`
  // then points into hashed_key, which therefore has to stay intact until both pads are built.
  if (key_length > BLOCK) {
    digest(kind, hashed_key, key, key_length);
    key = hashed_key;
    key_length = kind.digest_size;
  }
  std::uint8_t pad[BLOCK];
  std::memset(pad, 0x36, BLOCK);
  // Bytes past the key stay 0x36, the same as XOR with zero fill; an empty key is never read.
  for (std::size_t i = 0; i < key_length; ++i) pad[i] ^= key[i];
  kind.begin(&state->inner);
  blake_add_bits(&state->inner, pad, 8 * BLOCK);  // a whole block: compressed now, counter 512

  std::memset(pad, 0x5c, BLOCK);
  for (std::size_t i = 0; i < key_length; ++i) pad[i] ^= key[i];
  kind.begin(&state->outer);
  blake_add_bits(&state->outer, pad, 8 * BLOCK);

  memwipe(hashed_key, sizeof(hashed_key));
  memwipe(pad, sizeof(pad));
}

void finish(const blake_kind& kind, hmac_blake_state* state, std::uint8_t* out) {
  // Sized for the wider digest; BLAKE-224 fills 28 bytes, and digest_size keeps the rest out of
  // the outer hash.
  std::uint8_t inner_digest[32];
  kind.finish(&state->inner, inner_digest);
  blake_add_bits(&state->outer, inner_digest, 8 * kind.digest_size);
  kind.finish(&state->outer, out);
  memwipe(inner_digest, sizeof(inner_digest));
}

void mac(const blake_kind& kind, std::uint8_t* out, const std::uint8_t* key, std::uint64_t key_length,
         const std::uint8_t* in, std::uint64_t length) {
  hmac_blake_state state;
  begin(kind, &state, key, key_length);
  blake_add_bits(&state.inner, in, 8 * length);
  finish(kind, &state, out);
  // Both hash states were derived from the key, so they are wiped once the MAC is written.
  memwipe(&state, sizeof(state));
}

}  // namespace

void hmac_blake256_begin(hmac_blake_state* state, const std::uint8_t* key, std::uint64_t key_length) {
  begin(blake256_kind, state, key, key_length);
}

void hmac_blake224_begin(hmac_blake_state* state, const std::uint8_t* key, std::uint64_t key_length) {
  begin(blake224_kind, state, key, key_length);
}

void hmac_blake256_add_bits(hmac_blake_state* state, const std::uint8_t* data, std::uint64_t bits) {
  blake_add_bits(&state->inner, data, bits);
}

void hmac_blake224_add_bits(hmac_blake_state* state, const std::uint8_t* data, std::uint64_t bits) {
  blake_add_bits(&state->inner, data, bits);
}

void hmac_blake256_finish(hmac_blake_state* state, std::uint8_t out[32]) { finish(blake256_kind, state, out); }

void hmac_blake224_finish(hmac_blake_state* state, std::uint8_t out[28]) { finish(blake224_kind, state, out); }

void hmac_blake256_digest(std::uint8_t out[32], const std::uint8_t* key, std::uint64_t key_length,
                          const std::uint8_t* in, std::uint64_t length) {
  mac(blake256_kind, out, key, key_length, in, length);
}

void hmac_blake224_digest(std::uint8_t out[28], const std::uint8_t* key, std::uint64_t key_length,
                          const std::uint8_t* in, std::uint64_t length) {
  mac(blake224_kind, out, key, key_length, in, length);
}
