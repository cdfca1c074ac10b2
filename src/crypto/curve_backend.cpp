#include "crypto/curve_backend.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "crypto/curve_backend_test_seam.h"

namespace crypto {
namespace {

constexpr int UNDECIDED = -1;
std::atomic<int> g_backend{UNDECIDED};

bool cpu_has_ifma() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma") &&
         __builtin_cpu_supports("avx512vl");
#else
  return false;
#endif
}

bool cpu_has_avx2() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

curve_backend best_allowed_backend() {
  if (const char* setting = std::getenv("KAVREL_CURVE_BACKEND")) {
    for (const curve_backend named : {curve_backend::portable, curve_backend::avx2, curve_backend::ifma})
      if (std::strcmp(setting, curve_backend_name(named)) == 0)
        return curve_backend_available(named) ? named : curve_backend::portable;
  }
  if (cpu_has_ifma()) return curve_backend::ifma;
  return cpu_has_avx2() ? curve_backend::avx2 : curve_backend::portable;
}

}  // namespace

curve_backend active_curve_backend() {
  int v = g_backend.load(std::memory_order_relaxed);
  if (v == UNDECIDED) {
    // A racing thread computes the same value: storing it twice changes nothing.
    v = static_cast<int>(best_allowed_backend());
    g_backend.store(v, std::memory_order_relaxed);
  }
  return static_cast<curve_backend>(v);
}

bool curve_backend_available(curve_backend backend) {
  switch (backend) {
    case curve_backend::ifma:
      return cpu_has_ifma();
    case curve_backend::avx2:
      return cpu_has_avx2();
    case curve_backend::portable:
      break;
  }
  return true;
}

const char* curve_backend_name(curve_backend backend) {
  switch (backend) {
    case curve_backend::ifma:
      return "ifma";
    case curve_backend::avx2:
      return "avx2";
    case curve_backend::portable:
      break;
  }
  return "portable";
}

namespace curve_backend_test_seam {

forced_backend::forced_backend(curve_backend backend) : m_previous(static_cast<int>(active_curve_backend())) {
  const curve_backend chosen = curve_backend_available(backend) ? backend : curve_backend::portable;
  g_backend.store(static_cast<int>(chosen), std::memory_order_relaxed);
}

forced_backend::~forced_backend() { g_backend.store(m_previous, std::memory_order_relaxed); }

}  // namespace curve_backend_test_seam
}  // namespace crypto
