/*
 * Picks the curve arithmetic backend from the processor's features and an environment setting, and
 * keeps the choice in one process-wide atomic. The first call of active_curve_backend() gathers
 * the processor's identity, passes it with the setting to chosen_backend() and stores the result;
 * later calls just load it. Judging a setting and asking whether a backend is available work from
 * the processor afresh and leave the stored choice alone. A forced_backend guard overwrites that
 * choice and puts the previous one back when it is destroyed.
 */
#include "crypto/curve_backend.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "crypto/curve_backend_test_seam.h"

namespace crypto {
namespace {

using curve_backend_test_seam::processor_identity;

// Lies outside the enum's values, which start at 0, so the atomic holds an int rather than a
// curve_backend.
constexpr int UNDECIDED = -1;
// Relaxed order is enough: the number is the whole message, and no other data is published through
// it.
std::atomic<int> g_backend{UNDECIDED};

bool cpu_has_ifma() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  // All three features are required together; AVX-512F alone does not qualify.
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

bool processor_has(const processor_identity& cpu, curve_backend backend) {
  switch (backend) {
    case curve_backend::ifma:
      return cpu.has_ifma;
    case curve_backend::avx2:
      return cpu.has_avx2;
    case curve_backend::portable:
      break;
  }
  // Portable needs no feature, so it is reported as present on every processor.
  return true;
}

// The vector backends do each step of every product with fewer instructions than the
// portable code (four coordinates, or eight field elements, at once), and where timed
// the vector code verified fastest; the portable code is for processors that have
// neither.
curve_backend widest_backend(const processor_identity& cpu) {
  // IFMA is tested first, so a processor with both features gets IFMA.
  if (cpu.has_ifma) return curve_backend::ifma;
  return cpu.has_avx2 ? curve_backend::avx2 : curve_backend::portable;
}

// Whether `setting` names a backend; sets `named` to it when it does.
bool backend_named(const char* setting, curve_backend& named) {
  // The match is exact and case-sensitive: "avx2" is found, "AVX2" and "" are not. On false,
  // `named` keeps the caller's value.
  if (setting == nullptr) return false;
  for (const curve_backend b : {curve_backend::portable, curve_backend::avx2, curve_backend::ifma})
    if (std::strcmp(setting, curve_backend_name(b)) == 0) {
      named = b;
      return true;
    }
  return false;
}

}  // namespace

curve_backend active_curve_backend() {
  int v = g_backend.load(std::memory_order_relaxed);
  if (v == UNDECIDED) {
    // A racing thread computes the same value: storing it twice changes nothing.
    const curve_backend chosen = curve_backend_test_seam::chosen_backend(curve_backend_test_seam::this_processor(),
                                                                         std::getenv(CURVE_BACKEND_VARIABLE));
    v = static_cast<int>(chosen);
    g_backend.store(v, std::memory_order_relaxed);
  }
  return static_cast<curve_backend>(v);
}

curve_backend_setting judged_curve_backend_setting() {
  return curve_backend_test_seam::judged_setting(curve_backend_test_seam::this_processor(),
                                                 std::getenv(CURVE_BACKEND_VARIABLE));
}

// Reads the features directly, so a forced backend does not alter the answer. Vendor, family and
// model stay unset because processor_has() looks at the two flags only.
bool curve_backend_available(curve_backend backend) {
  processor_identity features;
  features.has_avx2 = cpu_has_avx2();
  features.has_ifma = cpu_has_ifma();
  return processor_has(features, backend);
}

// These strings are also what backend_named() compares a setting with, so changing one changes the
// accepted settings.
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

processor_identity processor_with_signature(const std::string& vendor, std::uint32_t signature) {
  processor_identity cpu;
  cpu.vendor = vendor;
  const unsigned base_family = (signature >> 8) & 0xf, base_model = (signature >> 4) & 0xf;
  // Both vendors extend the family only past 0Fh, and the model only in families 06h and 0Fh.
  cpu.family = base_family == 0xf ? base_family + ((signature >> 20) & 0xff) : base_family;
  // Shifting by 12 drops the extended model, bits 16 to 19, straight into the high nibble.
  // Signature 0x906EA has base family 6, base model 0xE and extended model 9, giving model 0x9E.
  cpu.model = base_family == 0x6 || base_family == 0xf ? ((signature >> 12) & 0xf0) | base_model : base_model;
  return cpu;
}

processor_identity this_processor() {
  // Twelve characters and a terminating zero; if CPUID gives nothing, the vendor is the empty
  // string.
  char vendor[13] = {};
  std::uint32_t signature = 0;
#if defined(__x86_64__)
  unsigned max_leaf = 0, eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &max_leaf, &ebx, &ecx, &edx)) {
    std::memcpy(vendor, &ebx, 4);  // the vendor string's order is EBX, EDX, ECX
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
  }
  // max_leaf is still 0 when the first query failed, so leaf 1 is then skipped and the signature
  // stays 0.
  if (max_leaf >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx)) signature = eax;
#endif
  processor_identity cpu = processor_with_signature(vendor, signature);
  cpu.has_avx2 = cpu_has_avx2();
  cpu.has_ifma = cpu_has_ifma();
  return cpu;
}

curve_backend chosen_backend(const processor_identity& cpu, const char* setting) {
  curve_backend named = curve_backend::portable;
  // A recognised but lacking backend falls to portable, not to the next widest: on an AVX2-only
  // processor "ifma" gives portable, while an unknown word gives avx2.
  if (backend_named(setting, named)) return processor_has(cpu, named) ? named : curve_backend::portable;
  return widest_backend(cpu);
}

curve_backend_setting judged_setting(const processor_identity& cpu, const char* setting) {
  // Tested before the lookup, since backend_named() returns false for both an absent setting and
  // an unknown name.
  if (setting == nullptr) return curve_backend_setting::not_set;
  curve_backend named = curve_backend::portable;
  if (!backend_named(setting, named)) return curve_backend_setting::no_such_backend;
  return processor_has(cpu, named) ? curve_backend_setting::taken : curve_backend_setting::lacking;
}

// Calling active_curve_backend() here settles an undecided choice first, so m_previous is always a
// real backend.
forced_backend::forced_backend(curve_backend backend) : m_previous(static_cast<int>(active_curve_backend())) {
  const curve_backend chosen = curve_backend_available(backend) ? backend : curve_backend::portable;
  g_backend.store(static_cast<int>(chosen), std::memory_order_relaxed);
}

// Nested guards must end in reverse order of creation, as scoped objects do, or an older value
// overwrites a newer one.
forced_backend::~forced_backend() { g_backend.store(m_previous, std::memory_order_relaxed); }

}  // namespace curve_backend_test_seam
}  // namespace crypto
