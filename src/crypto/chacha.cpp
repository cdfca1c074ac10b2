// The state is 16 little-endian 32-bit words: the constant "expand 32-byte k",
// eight key words, the 64-bit block counter (low word first) and the two IV words.
// Each 64-byte block is the state after rounds/2 double rounds, added word by word
// to the state it started from.
#include "crypto/chacha.h"

#include <cstring>

#include "memwipe.h"

namespace {

constexpr uint32_t SIGMA[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

uint32_t load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void quarter_round(uint32_t* x, int a, int b, int c, int d) {
  x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
  x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
  x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
  x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
}

void keystream_block(unsigned rounds, const uint32_t* input, uint8_t* out) {
  uint32_t x[16];
  std::memcpy(x, input, sizeof x);
  for (unsigned i = 0; i < rounds; i += 2) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i) store32(out + 4 * i, x[i] + input[i]);
  memwipe(x, sizeof x);
}

}  // namespace

void chacha_from_block(unsigned rounds, const void* data, std::size_t length,
                       const uint8_t* key, const uint8_t* iv, uint64_t first_block,
                       char* cipher) {
  if (length == 0) return;
  uint32_t state[16];
  for (int i = 0; i < 4; ++i) state[i] = SIGMA[i];
  for (int i = 0; i < 8; ++i) state[4 + i] = load32(key + 4 * i);
  state[14] = load32(iv);
  state[15] = load32(iv + 4);

  const uint8_t* in = static_cast<const uint8_t*>(data);
  uint8_t* out = reinterpret_cast<uint8_t*>(cipher);
  uint64_t block = first_block;
  uint8_t stream[64];
  while (length > 0) {
    state[12] = uint32_t(block);
    state[13] = uint32_t(block >> 32);
    keystream_block(rounds, state, stream);
    const std::size_t n = length < 64 ? length : 64;
    for (std::size_t i = 0; i < n; ++i) out[i] = in[i] ^ stream[i];
    in += n;
    out += n;
    length -= n;
    ++block;
  }
  // The keystream and the key words are as secret as the key.
  memwipe(stream, sizeof stream);
  memwipe(state, sizeof state);
}

void chacha(unsigned rounds, const void* data, std::size_t length, const uint8_t* key,
            const uint8_t* iv, char* cipher) {
  chacha_from_block(rounds, data, length, key, iv, 0, cipher);
}

void chacha8(const void* data, std::size_t length, const uint8_t* key, const uint8_t* iv,
             char* cipher) {
  chacha(8, data, length, key, iv, cipher);
}

void chacha20(const void* data, std::size_t length, const uint8_t* key, const uint8_t* iv,
              char* cipher) {
  chacha(20, data, length, key, iv, cipher);
}
