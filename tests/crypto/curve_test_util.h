// Helpers of the curve arithmetic tests: 32-byte values, encodings of every point form,
// and a seeded source of random bytes.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>

#include "support/hex_text.h"
#include "crypto/crypto_ops.h"
#include "crypto/crypto_ops_internal.h"
#include "test_support.h"

namespace curve_test {

using bytes32 = std::array<unsigned char, 32>;

inline bytes32 b32(const std::string &text)
{
  return test_support::from_hex<bytes32>(text);
}

// Points and scalars are handed around as pointers to their 32 bytes here
// (a 64-byte buffer shows its first 32 unless told otherwise).
inline std::string hex(const unsigned char *p, std::size_t n = 32)
{
  return test_support::hex(p, n);
}

inline std::string hex(const bytes32 &b)
{
  return test_support::hex(b.data(), b.size());
}

inline bytes32 enc(const ge_p3 &p)
{
  bytes32 out;
  ge_p3_tobytes(out.data(), &p);
  return out;
}

inline bytes32 enc(const ge_p2 &p)
{
  bytes32 out;
  ge_tobytes(out.data(), &p);
  return out;
}

inline bytes32 enc(const ge_p1p1 &p)
{
  ge_p2 q;
  ge_p1p1_to_p2(&q, &p);
  return enc(q);
}

inline bytes32 fe_bytes(const fe f)
{
  bytes32 out;
  fe_tobytes(out.data(), f);
  return out;
}

inline ge_p3 to_p3(const ge_p1p1 &p)
{
  ge_p3 r;
  ge_p1p1_to_p3(&r, &p);
  return r;
}

inline ge_p3 decode(const bytes32 &s)
{
  ge_p3 p;
  EXPECT_EQ(ge_frombytes_vartime(&p, s.data()), 0) << hex(s);
  return p;
}

// The encoding of P + Q, for checking products against sums of single products.
inline bytes32 sum(const bytes32 &p, const bytes32 &q)
{
  const ge_p3 P = decode(p), Q = decode(q);
  ge_cached c;
  ge_p3_to_cached(&c, &Q);
  ge_p1p1 r;
  ge_add(&r, &P, &c);
  return enc(r);
}

// Seeded random bytes; the seed is printed by test_support::test_seed.
class random_source {
public:
  explicit random_source(uint64_t seed) : m_engine(seed) {}

  bytes32 bytes()
  {
    bytes32 out;
    for (std::size_t i = 0; i < 32; i += 8) {
      const uint64_t v = m_engine();
      std::memcpy(out.data() + i, &v, 8);
    }
    return out;
  }

  // Uniform below 2^255: the range every constant-time multiplication accepts.
  bytes32 below_2_255()
  {
    bytes32 out = bytes();
    out[31] &= 0x7f;
    return out;
  }

  // A reduced scalar (below l).
  bytes32 scalar()
  {
    bytes32 out = bytes();
    sc_reduce32(out.data());
    return out;
  }

  uint64_t next() { return m_engine(); }

private:
  std::mt19937_64 m_engine;
};

// The eight points of order dividing 8, as encodings.
inline const char *const SMALL_ORDER[8] = {
    "0100000000000000000000000000000000000000000000000000000000000000",  // identity
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // order 2
    "0000000000000000000000000000000000000000000000000000000000000000",  // order 4
    "0000000000000000000000000000000000000000000000000000000000000080",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",  // order 8
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
};

// The same point with every coordinate multiplied by a random field element: Z is no
// longer one, as for points that come out of arithmetic rather than a decoder.
inline ge_p3 rescaled(const ge_p3 &p, random_source &rng)
{
  fe k;
  fe_load(k, rng.bytes().data(), false);
  ge_p3 r;
  fe_mul(r.X, p.X, k);
  fe_mul(r.Y, p.Y, k);
  fe_mul(r.Z, p.Z, k);
  fe_mul(r.T, p.T, k);
  return r;
}

// Adds v * 2^shift into a 320-bit integer held as five little-endian 64-bit words.
inline void add_shifted(uint64_t words[5], uint64_t v, int shift)
{
  unsigned __int128 carry = (unsigned __int128)v << (shift % 64);
  for (int w = shift / 64; w < 5 && carry != 0; ++w) {
    carry += words[w];
    words[w] = uint64_t(carry);
    carry >>= 64;
  }
}

// A 320-bit integer (five little-endian 64-bit words, the top one below 2^20) as a
// portable element: its low 256 bits loaded with bit 255, plus 38 (2^256 mod p) times
// the bits above. The oracle of the vector field forms' values.
inline void fe_from_words(fe out, const uint64_t words[5])
{
  unsigned char bytes[32];
  for (int i = 0; i < 32; ++i) bytes[i] = (unsigned char)(words[i / 8] >> (8 * (i % 8)));
  fe_load(out, bytes, true);
  fe high;
  fe_0(high);
  high[0] = int32_t(38 * words[4]);
  fe_add(out, out, high);
}

// The scale of the randomized differential tests of the curve backends against the
// portable code: KAVREL_CURVE_DIFFERENTIAL_ROUNDS, or 1000 (each test says what one
// round holds). Printed, so a failing run's log says how far it went.
inline int differential_rounds()
{
  const char *given = std::getenv("KAVREL_CURVE_DIFFERENTIAL_ROUNDS");
  const int rounds = given ? std::max(1, std::atoi(given)) : 1000;
  std::cout << "random rounds: " << rounds << " (KAVREL_CURVE_DIFFERENTIAL_ROUNDS)" << std::endl;
  return rounds;
}

inline const bytes32 &identity_encoding()
{
  static const bytes32 id = b32("0100000000000000000000000000000000000000000000000000000000000000");
  return id;
}

inline const bytes32 &base_encoding()
{
  static const bytes32 g = b32("5866666666666666666666666666666666666666666666666666666666666666");
  return g;
}

}  // namespace curve_test
