// Curve arithmetic next to libsodium doing the same job, in one binary so the ratios
// hold for one machine and one build. Pairs (ours / libsodium):
//   fixed-base multiplication + encoding   vs crypto_scalarmult_ed25519_base_noclamp
//   decode + variable-base mult + encoding vs crypto_scalarmult_ed25519_noclamp
//   variable-base multiplication alone     vs (no bare libsodium equivalent; reported alone)
//   key derivation (decode, a*A, times 8,  vs crypto_scalarmult_ed25519_noclamp above
//     encoding)
//   decode                                 vs crypto_core_ed25519_is_valid_point
//   decode of 64 points in one call        (reported per point, next to the decode above)
//   decode + a*A + b*G + encoding          vs crypto_sign_verify_detached (the nearest
//                                             public use of a double product), on the
//                                             backend in use and on each one forced, and
//                                             the product alone on each backend
//   scalar multiply / muladd / reduce      vs crypto_core_ed25519_scalar_mul / _reduce
//   scalar multiply, each product the next input (the latency an inversion sees)
//                                          vs crypto_core_ed25519_scalar_mul the same way
//   scalar add / sub                       vs crypto_core_ed25519_scalar_add / _sub
//   hash to point + times 8                vs crypto_core_ed25519_from_uniform
// The double product (decode, a*A + b*G, encoding), the triple product, the decoder,
// the hash to point, the fixed- and variable-base products and key derivation also run
// on each curve backend forced in turn (portable, AVX2 and IFMA, each where the
// processor has it), so one run holds every side and libsodium.
#include <sodium.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/crypto_ops.h"
#include "crypto/curve_backend.h"
#include "curve_backend_bench.h"

namespace {

using bytes32 = std::array<unsigned char, 32>;

struct inputs {
  bytes32 scalar_a, scalar_b, point, point2;
  unsigned char message[32];
  unsigned char public_key[32];
  unsigned char signature[64];

  inputs()
  {
    if (sodium_init() < 0) std::abort();
    for (int i = 0; i < 32; ++i) {
      scalar_a[i] = (unsigned char)(17 * i + 3);
      scalar_b[i] = (unsigned char)(29 * i + 11);
      message[i] = (unsigned char)i;
    }
    sc_reduce32(scalar_a.data());
    sc_reduce32(scalar_b.data());
    crypto_scalarmult_ed25519_base_noclamp(point.data(), scalar_b.data());
    crypto_scalarmult_ed25519_base_noclamp(point2.data(), scalar_a.data());
    unsigned char seed[32] = {7};
    unsigned char secret[64];
    crypto_sign_seed_keypair(public_key, secret, seed);
    crypto_sign_detached(signature, nullptr, message, sizeof message, secret);
  }
};

const inputs &in()
{
  static const inputs instance;
  return instance;
}

void FixedBase_Ours(benchmark::State &state)
{
  unsigned char out[32];
  for (auto _ : state) {
    ge_p3 h;
    ge_scalarmult_base(&h, in().scalar_a.data());
    ge_p3_tobytes(out, &h);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(FixedBase_Ours);

void FixedBase_Libsodium(benchmark::State &state)
{
  unsigned char out[32];
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_scalarmult_ed25519_base_noclamp(out, in().scalar_a.data()));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(FixedBase_Libsodium);

void VariableBase_Ours(benchmark::State &state)
{
  unsigned char out[32];
  for (auto _ : state) {
    ge_p3 A;
    benchmark::DoNotOptimize(ge_frombytes_vartime(&A, in().point.data()));
    ge_p2 r;
    ge_scalarmult(&r, in().scalar_a.data(), &A);
    ge_tobytes(out, &r);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(VariableBase_Ours);

void VariableBase_Libsodium(benchmark::State &state)
{
  unsigned char out[32];
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_scalarmult_ed25519_noclamp(out, in().scalar_a.data(), in().point.data()));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(VariableBase_Libsodium);

void VariableBaseMultiplyOnly_Ours(benchmark::State &state)
{
  ge_p3 A;
  ge_frombytes_vartime(&A, in().point.data());
  for (auto _ : state) {
    ge_p2 r;
    ge_scalarmult(&r, in().scalar_a.data(), &A);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(VariableBaseMultiplyOnly_Ours);

void Decode_Ours(benchmark::State &state)
{
  for (auto _ : state) {
    ge_p3 A;
    benchmark::DoNotOptimize(ge_frombytes_vartime(&A, in().point.data()));
    benchmark::DoNotOptimize(A);
  }
}
BENCHMARK(Decode_Ours);

// A run of 64 encodings decoded by one call, as a range-proof batch decodes its points;
// items are points, so the rate compares with Decode_Ours.
void DecodeMany_Ours(benchmark::State &state)
{
  constexpr std::size_t COUNT = 64;
  std::vector<unsigned char> encodings;
  for (std::size_t i = 0; i < COUNT; ++i) encodings.insert(encodings.end(), in().point.begin(), in().point.end());
  std::vector<ge_p3> points(COUNT);
  std::vector<int> results(COUNT);
  for (auto _ : state) {
    ge_frombytes_vartime_n(points.data(), results.data(), encodings.data(), COUNT);
    benchmark::DoNotOptimize(points.data());
    benchmark::DoNotOptimize(results.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * COUNT));
}
BENCHMARK(DecodeMany_Ours);

// libsodium has no bare decoder in its API; its point check decodes and then also tests
// the subgroup, so this pair overstates our advantage. Reported as is.
void Decode_LibsodiumIsValidPoint(benchmark::State &state)
{
  for (auto _ : state) benchmark::DoNotOptimize(crypto_core_ed25519_is_valid_point(in().point.data()));
}
BENCHMARK(Decode_LibsodiumIsValidPoint);

void double_product(benchmark::State &state)
{
  unsigned char out[32];
  for (auto _ : state) {
    ge_p3 A;
    benchmark::DoNotOptimize(ge_frombytes_vartime(&A, in().point.data()));
    ge_p2 r;
    ge_double_scalarmult_base_vartime(&r, in().scalar_a.data(), &A, in().scalar_b.data());
    ge_tobytes(out, &r);
    benchmark::DoNotOptimize(out);
  }
}

// The product alone, without the decoding and encoding around it.
void double_product_only(benchmark::State &state)
{
  ge_p3 A;
  ge_frombytes_vartime(&A, in().point.data());
  for (auto _ : state) {
    ge_p2 r;
    ge_double_scalarmult_base_vartime(&r, in().scalar_a.data(), &A, in().scalar_b.data());
    benchmark::DoNotOptimize(r);
  }
}

void DoubleProduct_Ours(benchmark::State &state)
{
  double_product(state);
}
BENCHMARK(DoubleProduct_Ours);

void DoubleProduct_LibsodiumVerify(benchmark::State &state)
{
  for (auto _ : state)
    benchmark::DoNotOptimize(crypto_sign_verify_detached(in().signature, in().message, sizeof in().message,
                                                         in().public_key));
}
BENCHMARK(DoubleProduct_LibsodiumVerify);

void triple_product(benchmark::State &state)
{
  ge_p3 B, C;
  ge_frombytes_vartime(&B, in().point.data());
  ge_frombytes_vartime(&C, in().point2.data());
  ge_dsmp Bi, Ci;
  ge_dsm_precomp(Bi, &B);
  ge_dsm_precomp(Ci, &C);
  for (auto _ : state) {
    ge_p2 r;
    ge_triple_scalarmult_base_vartime(&r, in().scalar_a.data(), in().scalar_b.data(), Bi, in().scalar_a.data(), Ci);
    benchmark::DoNotOptimize(r);
  }
}

void TripleProduct_Ours(benchmark::State &state)
{
  triple_product(state);
}
BENCHMARK(TripleProduct_Ours);

void ScalarMul_Ours(benchmark::State &state)
{
  unsigned char out[32];
  for (auto _ : state) {
    sc_mul(out, in().scalar_a.data(), in().scalar_b.data());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(ScalarMul_Ours);

void ScalarMul_Libsodium(benchmark::State &state)
{
  unsigned char out[32];
  for (auto _ : state) {
    crypto_core_ed25519_scalar_mul(out, in().scalar_a.data(), in().scalar_b.data());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(ScalarMul_Libsodium);

void ScalarMulAdd_Ours(benchmark::State &state)
{
  unsigned char out[32];
  for (auto _ : state) {
    sc_muladd(out, in().scalar_a.data(), in().scalar_b.data(), in().scalar_a.data());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(ScalarMulAdd_Ours);

void ScalarReduce64_Ours(benchmark::State &state)
{
  unsigned char wide[64];
  std::memset(wide, 0xa5, sizeof wide);
  for (auto _ : state) {
    unsigned char copy[64];
    std::memcpy(copy, wide, 64);
    sc_reduce(copy);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(ScalarReduce64_Ours);

void ScalarReduce64_Libsodium(benchmark::State &state)
{
  unsigned char wide[64];
  std::memset(wide, 0xa5, sizeof wide);
  for (auto _ : state) {
    unsigned char out[32];
    crypto_core_ed25519_scalar_reduce(out, wide);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(ScalarReduce64_Libsodium);

void ScalarMulChain_Ours(benchmark::State &state)
{
  bytes32 x = in().scalar_a;
  for (auto _ : state) {
    sc_mul(x.data(), x.data(), in().scalar_b.data());
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(ScalarMulChain_Ours);

void ScalarMulChain_Libsodium(benchmark::State &state)
{
  bytes32 x = in().scalar_a;
  for (auto _ : state) {
    crypto_core_ed25519_scalar_mul(x.data(), x.data(), in().scalar_b.data());
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(ScalarMulChain_Libsodium);

void ScalarMulSub_Ours(benchmark::State &state)
{
  unsigned char out[32];
  for (auto _ : state) {
    sc_mulsub(out, in().scalar_a.data(), in().scalar_b.data(), in().scalar_a.data());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(ScalarMulSub_Ours);

void ScalarAdd_Ours(benchmark::State &state)
{
  unsigned char out[32];
  for (auto _ : state) {
    sc_add(out, in().scalar_a.data(), in().scalar_b.data());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(ScalarAdd_Ours);

void ScalarAdd_Libsodium(benchmark::State &state)
{
  unsigned char out[32];
  for (auto _ : state) {
    crypto_core_ed25519_scalar_add(out, in().scalar_a.data(), in().scalar_b.data());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(ScalarAdd_Libsodium);

void ScalarSub_Ours(benchmark::State &state)
{
  unsigned char out[32];
  for (auto _ : state) {
    sc_sub(out, in().scalar_a.data(), in().scalar_b.data());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(ScalarSub_Ours);

void ScalarSub_Libsodium(benchmark::State &state)
{
  unsigned char out[32];
  for (auto _ : state) {
    crypto_core_ed25519_scalar_sub(out, in().scalar_a.data(), in().scalar_b.data());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(ScalarSub_Libsodium);

void HashToPointTimes8_Ours(benchmark::State &state)
{
  unsigned char out[32];
  for (auto _ : state) {
    ge_p2 p;
    ge_fromfe_frombytes_vartime(&p, in().scalar_a.data());
    ge_p1p1 r;
    ge_mul8(&r, &p);
    ge_p3 h;
    ge_p1p1_to_p3(&h, &r);
    ge_p3_tobytes(out, &h);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(HashToPointTimes8_Ours);

void HashToPoint_LibsodiumFromUniform(benchmark::State &state)
{
  unsigned char out[32];
  for (auto _ : state) {
    crypto_core_ed25519_from_uniform(out, in().scalar_a.data());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(HashToPoint_LibsodiumFromUniform);

// Key derivation: decode of the public key, its variable-base product with the secret
// key, times 8 and encoding (beside VariableBase_Libsodium, whose product it contains).
void KeyDerivation_Ours(benchmark::State &state)
{
  crypto::public_key pub;
  crypto::secret_key sec;
  std::memcpy(pub.data, in().point.data(), 32);
  std::memcpy(sec.data, in().scalar_a.data(), 32);
  crypto::key_derivation derivation;
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::generate_key_derivation(pub, sec, derivation));
    benchmark::DoNotOptimize(derivation);
  }
}

// The products, the decoder and the hash to point once more on each backend forced:
// DoubleProduct_OursPortable, DoubleProduct_OursAvx2, DoubleProduct_OursIfma,
// DoubleProductOnly_..., TripleProduct_..., Decode_..., DecodeMany_..., HashToPointTimes8_...,
// and the constant-time fixed- and variable-base products (the IFMA backend runs the
// AVX2 ones): FixedBase_..., VariableBase_..., VariableBaseMultiplyOnly_..., KeyDerivation_...
const bool registered_per_backend = [] {
  bench_support::register_per_backend("FixedBase", FixedBase_Ours);
  bench_support::register_per_backend("VariableBase", VariableBase_Ours);
  bench_support::register_per_backend("VariableBaseMultiplyOnly", VariableBaseMultiplyOnly_Ours);
  bench_support::register_per_backend("KeyDerivation", KeyDerivation_Ours);
  bench_support::register_per_backend("DoubleProduct", double_product);
  bench_support::register_per_backend("DoubleProductOnly", double_product_only);
  bench_support::register_per_backend("TripleProduct", triple_product);
  bench_support::register_per_backend("Decode", Decode_Ours);
  bench_support::register_per_backend("DecodeMany", DecodeMany_Ours);
  bench_support::register_per_backend("HashToPointTimes8", HashToPointTimes8_Ours);
  return true;
}();

}  // namespace
