// The operations that see secret scalars must take no branch and no memory index from
// them. Checked with valgrind's memcheck: the probe marks the secret bytes undefined,
// and memcheck reports any conditional jump or address computed from undefined data.
// The driver runs the probe in this same binary under valgrind and also runs a control
// probe that does branch on the secret, to show the check would catch one.
#include <valgrind/memcheck.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

#include "crypto/curve_backend.h"
#include "curve_test_util.h"
#include "support/child_process.h"

using namespace curve_test;

namespace {

// Copies of secret bytes that memcheck treats as unknown from here on.
bytes32 secret(bytes32 value)
{
  VALGRIND_MAKE_MEM_UNDEFINED(value.data(), value.size());
  return value;
}

template <class T>
void declassify(T &value)
{
  VALGRIND_MAKE_MEM_DEFINED(&value, sizeof value);
}

// The path scripts/install-deps.sh installs valgrind at.
const char *const VALGRIND = "/usr/bin/valgrind";

// Runs the probe under valgrind with the given curve backend forced.
int run_probe(const std::string &filter, crypto::curve_backend backend = crypto::curve_backend::portable)
{
  const std::string setting = std::string("KAVREL_CURVE_BACKEND=") + crypto::curve_backend_name(backend);
  return test_support::run_child({"/usr/bin/env", setting, VALGRIND, "--error-exitcode=1", "--quiet",
                                  test_support::own_program_path(), "--gtest_also_run_disabled_tests",
                                  "--gtest_filter=" + filter},
                                 true)
      .status;
}

// Sanitizer builds cannot run under valgrind.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED_BUILD = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool SANITIZED_BUILD = true;
#else
constexpr bool SANITIZED_BUILD = false;
#endif
#else
constexpr bool SANITIZED_BUILD = false;
#endif

}  // namespace

// Run only by the driver below, under valgrind.
TEST(ConstantTimeProbe, DISABLED_SecretScalarOperations)
{
  // The driver forces a backend; were it not the one running here (valgrind hiding the
  // processor feature), the probe would check other code than it claims to.
  if (const char *forced = std::getenv("KAVREL_CURVE_BACKEND")) {
    ASSERT_STREQ(crypto::curve_backend_name(crypto::active_curve_backend()), forced) << "the forced backend is not in use";
  }
  random_source rng(1);
  ge_p3 A;
  ge_scalarmult_base(&A, rng.scalar().data());  // a public point
  const bytes32 k = secret(rng.scalar()), m = secret(rng.scalar()), c = secret(rng.bytes());

  // Fixed- and variable-base multiplication, and the encoding of their results (on the
  // AVX2 backend both run its own code).
  ge_p3 h;
  ge_scalarmult_base(&h, k.data());
  bytes32 out;
  ge_p3_tobytes(out.data(), &h);
  ge_p2 r;
  ge_scalarmult(&r, k.data(), &A);
  ge_tobytes(out.data(), &r);
  ge_p3 r3;
  ge_scalarmult_p3(&r3, m.data(), &A);
  // A secret point (the product above) through the group law and mul8.
  ge_cached cached;
  ge_p3_to_cached(&cached, &r3);
  ge_p1p1 sum;
  ge_add(&sum, &h, &cached);
  ge_sub(&sum, &h, &cached);
  ge_p2 s2;
  ge_p1p1_to_p2(&s2, &sum);
  ge_mul8(&sum, &s2);
  ge_p3_clear_torsion_tobytes(out.data(), &r3);

  // Scalar arithmetic.
  bytes32 t = c;
  sc_reduce32(t.data());
  sc_add(out.data(), k.data(), c.data());
  sc_sub(out.data(), k.data(), c.data());
  sc_mul(out.data(), k.data(), m.data());
  sc_muladd(out.data(), k.data(), m.data(), c.data());
  sc_mulsub(out.data(), k.data(), m.data(), c.data());
  unsigned char wide[64];
  std::memcpy(wide, k.data(), 32);
  std::memcpy(wide + 32, c.data(), 32);
  sc_reduce(wide);
  int flags = sc_check(k.data()) + sc_isnonzero(k.data());
  declassify(flags);
  declassify(out);
  // Kept only so that the compiler cannot drop the code under probe: the probe
  // reports through valgrind, not through a check here.
  volatile int sink = flags + out[0];
  (void)sink;
}

// A deliberate branch on a secret byte: the driver expects valgrind to report it.
TEST(ConstantTimeProbe, DISABLED_ControlBranchesOnSecret)
{
  random_source rng(2);
  const bytes32 k = secret(rng.bytes());
  volatile int taken = 0;
  if (k[0] & 1) taken = taken + 1;
}

TEST(ConstantTime, SecretPathsTakeNoBranchOrIndexFromSecrets)
{
  if (SANITIZED_BUILD) GTEST_SKIP() << "sanitizer builds do not run under valgrind";
  ASSERT_EQ(access(VALGRIND, X_OK), 0) << VALGRIND << " is missing: scripts/install-deps.sh installs it";
  EXPECT_EQ(run_probe("ConstantTimeProbe.DISABLED_ControlBranchesOnSecret"), 1)
      << "the control probe branches on a secret and must be reported";
  // On every backend valgrind can run: it does not run AVX-512 code, and under it CPUID
  // reports none, so a forced IFMA backend would be the portable one again.
  for (const auto backend : {crypto::curve_backend::portable, crypto::curve_backend::avx2}) {
    if (!crypto::curve_backend_available(backend)) {
      std::cout << "skipped on the " << crypto::curve_backend_name(backend)
                << " curve backend: this processor lacks it" << std::endl;
      continue;
    }
    EXPECT_EQ(run_probe("ConstantTimeProbe.DISABLED_SecretScalarOperations", backend), 0)
        << "a secret-dependent branch or index in the curve arithmetic on the " << crypto::curve_backend_name(backend)
        << " backend; run the probe under valgrind by hand to see where";
  }
}
