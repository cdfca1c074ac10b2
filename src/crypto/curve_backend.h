// Which implementation of the vectorised curve arithmetic runs: the portable code,
// always there and the reference for every other, or the AVX-512 IFMA code on
// processors that have it (eight field elements side by side for the buckets of the
// multi-exponentiation, one point's four coordinates side by side for the double and
// triple products). The choice is made once, at first use, from CPUID, and
// KAVREL_CURVE_BACKEND=portable forces the portable code (so the whole suite can run
// on each); KAVREL_CURVE_BACKEND=ifma asks for the lanes and still gets the portable
// code on a processor without them. No result depends on the choice.
#pragma once

namespace crypto {

enum class curve_backend { portable, ifma };

// The backend in use now.
curve_backend active_curve_backend();

// Whether this processor (and this build) can run the backend.
bool curve_backend_available(curve_backend backend);

const char* curve_backend_name(curve_backend backend);

}  // namespace crypto
