// Table-driven AES for the slow hash's software path: an AES key context
// with the standard key expansion, a single AES encryption round and the
// ten-round pseudo-encryption of the scratchpad fill and read-back.
//
// A 16-byte block is the AES state in the standard's byte order (column c is
// bytes 4c..4c+3, row r is byte r of each column); round keys are XORed byte
// by byte at the same positions. This makes one aes_round_ttable equal one
// processor AES encryption-round instruction, so the software and hardware
// paths of the slow hash give bit-identical results.
//
// Timing: the round functions index their tables with state bytes, so their
// memory access pattern depends on the data (they are meant for the slow
// hash, whose inputs are block data; the processor instructions are used
// whenever present). Contexts belong to one caller; nothing here takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>

// Result codes of the context operations.
enum aes_result : int {
  AES_RET_SUCCESS = 0,
  AES_RET_UNKNOWN = 1,    // key expansion or block operation failed
  AES_RET_ARG1 = 2,       // first argument missing
  AES_RET_ARG2 = 3,       // second argument missing or invalid
  AES_RET_ARG3 = 4,       // third argument invalid (wrong length, wrong key size)
  AES_RET_ARG5 = 6,       // fifth argument missing
  AES_RET_NOKEY = 7,      // the context has no key
  AES_RET_MEM = 8,        // out of memory
  AES_RET_BUF = 9,        // output buffer too small
  AES_RET_HEADER = 10,    // bad header or data
};

constexpr std::size_t AES_BLOCK_SIZE = 16;
constexpr std::uint16_t AES_OPTION_ECB = 0x0001;
constexpr std::uint16_t AES_OPTION_CBC = 0x0002;

// A key and its expansion, owned by one context. The expanded key holds the
// round keys back to back, 16 bytes each, standard word w[i] at bytes 4i..4i+3.
struct aes_key {
  std::size_t key_length;        // 16, 24 or 32
  std::uint8_t* key;             // copy of the key bytes
  std::size_t expanded_length;   // 16 * round_key_count
  std::uint8_t* expanded;        // the round keys
  std::size_t round_key_count;   // words_per_key + 7: 11, 13 or 15
  std::size_t words_per_key;     // key_length / 4
};

struct aes_ctx {
  aes_key* key;                  // null until a key is imported
  std::uint16_t mode_flags;      // AES_OPTION_ECB or AES_OPTION_CBC
  std::uint8_t iv[AES_BLOCK_SIZE];
};

// A new context without a key, in CBC mode with a random IV; null when
// memory runs out. The IV comes from the process's random generator.
aes_ctx* aes_ctx_alloc();

// Destroys *ctx (its key bytes and expansion are wiped first) and sets *ctx
// to null. AES_RET_ARG1 when ctx is null, success otherwise (also when *ctx
// already is null).
aes_result aes_ctx_free(aes_ctx** ctx);

// Mode AES_OPTION_ECB zeroes the IV; AES_OPTION_CBC copies `iv` (16 bytes)
// or, when it is null, draws a random one. AES_RET_ARG2 for any other mode.
aes_result aes_ctx_set_mode(aes_ctx* ctx, std::uint16_t mode, const std::uint8_t* iv);

// Gives the context a copy of `length` key bytes (16, 24 or 32) and their
// expansion. Arguments are checked before anything changes: a wrong length
// (AES_RET_ARG3) keeps the earlier key. Otherwise the earlier key is destroyed;
// when memory runs out (AES_RET_MEM) the context is left without a key.
aes_result aes_key_import_raw(aes_ctx* ctx, const std::uint8_t* key, std::size_t length);

// Replaces the context's expansion by a fresh one of its current key
// (standard key expansion for 4, 6 or 8 key words).
aes_result aes_key_expand(aes_ctx* ctx);

// The context's round keys, or null when it has no key. The slow hash reads
// round keys 0..9 of a 32-byte key here.
const std::uint8_t* aes_ctx_expanded_key(const aes_ctx* ctx);

// out = AddRoundKey(MixColumns(ShiftRows(SubBytes(in))), round_key).
// `in` and `out` may be the same block.
void aes_round_ttable(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* round_key);

// Ten aes_round_ttable rounds with round keys 0..9 of `expanded_key` (at
// least 160 bytes): no key before the first round and MixColumns in the
// tenth, so this is not AES encryption. `in` and `out` may be the same block.
void aes_ten_rounds_ttable(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* expanded_key);
