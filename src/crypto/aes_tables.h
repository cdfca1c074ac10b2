// The AES S-box and the four 32-bit encryption T-tables, derived at compile
// time from their definitions so that no table of magic numbers has to be
// trusted: the S-box is the multiplicative inverse in GF(2^8) (polynomial
// x^8 + x^4 + x^3 + x + 1, 0 mapped to 0) followed by the affine map
// b ^ rotl(b,1) ^ rotl(b,2) ^ rotl(b,3) ^ rotl(b,4) ^ 0x63.
//
// A T-table entry is one column of four bytes, byte 0 in the low eight bits,
// so that a little-endian load of a state column lines up with it:
//   te[0][x] = (2.S[x], S[x], S[x], 3.S[x]),  te[k][x] = te[0][x] rotated k bytes up.
// One round column is then te[0][a] ^ te[1][b] ^ te[2][c] ^ te[3][d] ^ key.
// The Groestl permutations use the same S-box.
#pragma once

#include <cstdint>

namespace aes_tables {

constexpr std::uint8_t gf_double(std::uint8_t x) {
  return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00));
}

// Product in GF(2^8) with the AES polynomial (shift and add).
constexpr std::uint8_t gf_multiply(std::uint8_t a, std::uint8_t b) {
  std::uint8_t product = 0;
  while (b) {
    if (b & 1) product ^= a;
    a = gf_double(a);
    b >>= 1;
  }
  return product;
}

struct sbox_table {
  std::uint8_t value[256];
};

constexpr std::uint8_t rotl8(std::uint8_t x, int n) {
  return static_cast<std::uint8_t>((x << n) | (x >> (8 - n)));
}

constexpr sbox_table make_sbox() {
  // Powers of the generator 3 walk through every non-zero element, which
  // gives the inverse as 3^(255 - log x).
  std::uint8_t power[255] = {};
  std::uint8_t log[256] = {};
  std::uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {
    power[i] = x;
    log[x] = static_cast<std::uint8_t>(i);
    x = static_cast<std::uint8_t>(x ^ gf_double(x));
  }
  sbox_table s{};
  for (int v = 0; v < 256; ++v) {
    const std::uint8_t inverse = v == 0 ? 0 : power[(255 - log[v]) % 255];
    s.value[v] = static_cast<std::uint8_t>(inverse ^ rotl8(inverse, 1) ^ rotl8(inverse, 2) ^ rotl8(inverse, 3) ^
                                           rotl8(inverse, 4) ^ 0x63);
  }
  return s;
}

inline constexpr sbox_table sbox = make_sbox();

struct t_tables {
  std::uint32_t te[4][256];
};

constexpr std::uint32_t rotl32(std::uint32_t x, int n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }

constexpr t_tables make_t_tables() {
  t_tables t{};
  for (int x = 0; x < 256; ++x) {
    const std::uint8_t s = sbox.value[x];
    const std::uint32_t column = static_cast<std::uint32_t>(gf_multiply(s, 2)) | (static_cast<std::uint32_t>(s) << 8) |
                                 (static_cast<std::uint32_t>(s) << 16) |
                                 (static_cast<std::uint32_t>(gf_multiply(s, 3)) << 24);
    for (int k = 0; k < 4; ++k) t.te[k][x] = rotl32(column, 8 * k);
  }
  return t;
}

inline constexpr t_tables encryption = make_t_tables();

static_assert(sbox.value[0x00] == 0x63 && sbox.value[0x01] == 0x7c && sbox.value[0x53] == 0xed,
              "S-box entries of the standard's worked examples");

}  // namespace aes_tables
