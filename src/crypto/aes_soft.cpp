#include "crypto/aes_soft.h"

#include <cstdlib>
#include <cstring>

#include "crypto/aes_tables.h"
#include "crypto/random.h"
#include "memwipe.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "T-table columns are laid out for little-endian loads of the state");

namespace {

// Round constants of the key expansion: powers of x in GF(2^8), x^0 .. x^9.
constexpr std::uint8_t round_constant(int index) {
  std::uint8_t value = 1;
  for (int i = 1; i < index; ++i) value = aes_tables::gf_double(value);
  return value;
}

inline std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

// One full round on the four state columns held as little-endian words.
inline void round_columns(std::uint32_t state[4], const std::uint8_t* round_key) {
  const auto& te = aes_tables::encryption.te;
  std::uint32_t next[4];
#pragma GCC unroll 4
  for (int c = 0; c < 4; ++c) {
    // ShiftRows brings row r of column (c + r) mod 4 into column c.
    next[c] = te[0][state[c] & 0xff] ^ te[1][(state[(c + 1) & 3] >> 8) & 0xff] ^
              te[2][(state[(c + 2) & 3] >> 16) & 0xff] ^ te[3][state[(c + 3) & 3] >> 24] ^
              load32(round_key + 4 * c);
  }
  std::memcpy(state, next, sizeof(next));
}

void destroy_key(aes_key*& key) {
  if (!key) return;
  if (key->key) {
    memwipe(key->key, key->key_length);
    std::free(key->key);
  }
  if (key->expanded) {
    memwipe(key->expanded, key->expanded_length);
    std::free(key->expanded);
  }
  std::free(key);
  key = nullptr;
}

}  // namespace

aes_ctx* aes_ctx_alloc() {
  auto* ctx = static_cast<aes_ctx*>(std::calloc(1, sizeof(aes_ctx)));
  if (!ctx) return nullptr;
  aes_ctx_set_mode(ctx, AES_OPTION_CBC, nullptr);
  return ctx;
}

aes_result aes_ctx_free(aes_ctx** ctx) {
  if (!ctx) return AES_RET_ARG1;
  if (*ctx) {
    destroy_key((*ctx)->key);
    std::free(*ctx);
    *ctx = nullptr;
  }
  return AES_RET_SUCCESS;
}

aes_result aes_ctx_set_mode(aes_ctx* ctx, std::uint16_t mode, const std::uint8_t* iv) {
  if (!ctx) return AES_RET_ARG1;
  if (mode == AES_OPTION_ECB) {
    ctx->mode_flags = AES_OPTION_ECB;
    std::memset(ctx->iv, 0, sizeof(ctx->iv));
  } else if (mode == AES_OPTION_CBC) {
    ctx->mode_flags = AES_OPTION_CBC;
    if (iv)
      std::memcpy(ctx->iv, iv, sizeof(ctx->iv));
    else
      crypto::generate_random_bytes_thread_safe(sizeof(ctx->iv), ctx->iv);
  } else {
    return AES_RET_ARG2;
  }
  return AES_RET_SUCCESS;
}

aes_result aes_key_expand(aes_ctx* ctx) {
  if (!ctx) return AES_RET_ARG1;
  aes_key* key = ctx->key;
  if (!key) return AES_RET_NOKEY;
  const std::size_t nk = key->key_length / 4;
  const std::size_t rounds = nk + 7;
  auto* words = static_cast<std::uint8_t*>(std::calloc(rounds, AES_BLOCK_SIZE));
  if (!words) return AES_RET_MEM;
  if (key->expanded) {
    memwipe(key->expanded, key->expanded_length);
    std::free(key->expanded);
  }
  key->words_per_key = nk;
  key->round_key_count = rounds;
  key->expanded_length = rounds * AES_BLOCK_SIZE;
  key->expanded = words;

  std::memcpy(words, key->key, key->key_length);
  const auto& s = aes_tables::sbox.value;
  for (std::size_t i = nk; i < 4 * rounds; ++i) {
    std::uint8_t temp[4];
    std::memcpy(temp, words + 4 * (i - 1), 4);
    if (i % nk == 0) {
      const std::uint8_t first = temp[0];
      temp[0] = static_cast<std::uint8_t>(s[temp[1]] ^ round_constant(static_cast<int>(i / nk)));
      temp[1] = s[temp[2]];
      temp[2] = s[temp[3]];
      temp[3] = s[first];
    } else if (nk > 6 && i % nk == 4) {
      for (auto& byte : temp) byte = s[byte];
    }
    for (int b = 0; b < 4; ++b) words[4 * i + b] = static_cast<std::uint8_t>(words[4 * (i - nk) + b] ^ temp[b]);
  }
  return AES_RET_SUCCESS;
}

aes_result aes_key_import_raw(aes_ctx* ctx, const std::uint8_t* key, std::size_t length) {
  if (!ctx) return AES_RET_ARG1;
  if (!key) return AES_RET_ARG2;
  if (length != 16 && length != 24 && length != 32) return AES_RET_ARG3;
  destroy_key(ctx->key);
  auto* record = static_cast<aes_key*>(std::calloc(1, sizeof(aes_key)));
  if (!record) return AES_RET_MEM;
  record->key = static_cast<std::uint8_t*>(std::malloc(length));
  if (!record->key) {
    std::free(record);
    return AES_RET_MEM;
  }
  std::memcpy(record->key, key, length);
  record->key_length = length;
  ctx->key = record;
  const aes_result expanded = aes_key_expand(ctx);
  if (expanded != AES_RET_SUCCESS) {
    destroy_key(ctx->key);
    return expanded == AES_RET_MEM ? AES_RET_MEM : AES_RET_UNKNOWN;
  }
  return AES_RET_SUCCESS;
}

const std::uint8_t* aes_ctx_expanded_key(const aes_ctx* ctx) {
  return ctx && ctx->key ? ctx->key->expanded : nullptr;
}

void aes_round_ttable(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* round_key) {
  std::uint32_t state[4];
  std::memcpy(state, in, sizeof(state));
  round_columns(state, round_key);
  std::memcpy(out, state, sizeof(state));
}

void aes_ten_rounds_ttable(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* expanded_key) {
  std::uint32_t state[4];
  std::memcpy(state, in, sizeof(state));
#pragma GCC unroll 10
  for (int round = 0; round < 10; ++round) round_columns(state, expanded_key + AES_BLOCK_SIZE * round);
  std::memcpy(out, state, sizeof(state));
}
