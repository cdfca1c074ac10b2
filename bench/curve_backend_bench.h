// Running one benchmark body on one curve backend forced (crypto/curve_backend.h), so a
// single run holds every backend's figures side by side.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "crypto/curve_backend.h"
#include "crypto/curve_backend_test_seam.h"

namespace bench_support {

// Runs body(state) with `backend` active, or reports the backend missing on this
// processor.
template <class Body>
void on_backend(benchmark::State& state, crypto::curve_backend backend, Body body) {
  if (!crypto::curve_backend_available(backend)) {
    state.SkipWithError("backend not available on this processor");
    return;
  }
  const crypto::curve_backend_test_seam::forced_backend forced(backend);
  body(state);
}

// The processor a run's figures belong to (its vendor, family and model), and the
// backend the run's plain benchmarks use, in the run's context.
inline const bool processor_in_context = [] {
  const crypto::curve_backend_test_seam::processor_identity cpu = crypto::curve_backend_test_seam::this_processor();
  char identity[96];
  std::snprintf(identity, sizeof identity, "%s family 0x%02x model 0x%02x", cpu.vendor.c_str(), cpu.family,
                cpu.model);
  benchmark::AddCustomContext("curve_processor", identity);
  benchmark::AddCustomContext("curve_backend", crypto::curve_backend_name(crypto::active_curve_backend()));
  return true;
}();

// The backends as benchmark name suffixes, in the order the runs list them.
struct named_backend {
  const char* suffix;
  crypto::curve_backend backend;
};
inline constexpr named_backend NAMED_BACKENDS[] = {{"_OursPortable", crypto::curve_backend::portable},
                                                   {"_OursAvx2", crypto::curve_backend::avx2},
                                                   {"_OursIfma", crypto::curve_backend::ifma}};

// Registers body once per backend as name + suffix; returns the registered benchmarks
// so the caller can give them arguments.
template <class Body>
std::vector<benchmark::internal::Benchmark*> register_per_backend(const std::string& name, Body body) {
  std::vector<benchmark::internal::Benchmark*> registered;
  for (const named_backend& b : NAMED_BACKENDS)
    registered.push_back(benchmark::RegisterBenchmark((name + b.suffix).c_str(), [body, b](benchmark::State& state) {
      on_backend(state, b.backend, body);
    }));
  return registered;
}

}  // namespace bench_support
