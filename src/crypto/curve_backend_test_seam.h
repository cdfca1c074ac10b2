// Test and benchmark hook of the curve backend choice: the choice as a function of a
// processor and a setting, so a test can put any processor to it, and a guard that runs
// one backend forced, so a run can hold every backend side by side in one process.
// Production only reaches these through active_curve_backend().
#pragma once

#include <cstdint>
#include <string>

#include "crypto/curve_backend.h"

namespace crypto {
namespace curve_backend_test_seam {

// What the choice reads of a processor; its vendor, family and model name the
// processor a benchmark's figures belong to.
struct processor_identity {
  std::string vendor;   // CPUID's vendor string: "AuthenticAMD", "GenuineIntel", ...
  unsigned family = 0;  // family and model as the vendors number them, the extended
  unsigned model = 0;   // fields folded in (as /proc/cpuinfo shows them)
  bool has_avx2 = false;
  bool has_ifma = false;  // AVX-512 F, VL and IFMA, as the IFMA backend needs them
};

// The identity of a processor whose CPUID leaf 1 gave `signature` in EAX; no features.
processor_identity processor_with_signature(const std::string& vendor, std::uint32_t signature);

// The processor this program runs on.
processor_identity this_processor();

// The backend chosen on `cpu` with KAVREL_CURVE_BACKEND set to `setting` (nullptr:
// not set), as active_curve_backend() chooses it at first use.
curve_backend chosen_backend(const processor_identity& cpu, const char* setting);

// What KAVREL_CURVE_BACKEND set to `setting` (nullptr: not set) asks of `cpu`, as
// judged_curve_backend_setting() judges it.
curve_backend_setting judged_setting(const processor_identity& cpu, const char* setting);

// Makes `backend` the active one until the returned guard goes away; a backend this
// processor lacks leaves the portable code active. Not thread-safe: call it while no
// other thread multiplies.
class forced_backend {
 public:
  explicit forced_backend(curve_backend backend);
  ~forced_backend();
  forced_backend(const forced_backend&) = delete;
  forced_backend& operator=(const forced_backend&) = delete;

 private:
  int m_previous;
};

}  // namespace curve_backend_test_seam
}  // namespace crypto
