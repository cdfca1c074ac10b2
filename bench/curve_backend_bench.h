// Running one benchmark body on one curve backend forced (crypto/curve_backend.h), so a
// single run holds both backends' figures side by side.
#pragma once

#include <benchmark/benchmark.h>

#include "crypto/curve_backend.h"
#include "crypto/curve_backend_test_seam.h"

namespace bench_support {

// Runs body with `backend` active, or reports the backend missing on this processor.
inline void on_backend(benchmark::State& state, void (*body)(benchmark::State&), crypto::curve_backend backend) {
  if (!crypto::curve_backend_available(backend)) {
    state.SkipWithError("backend not available on this processor");
    return;
  }
  const crypto::curve_backend_test_seam::forced_backend forced(backend);
  body(state);
}

}  // namespace bench_support
