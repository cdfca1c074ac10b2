// Which implementation of the vectorised curve arithmetic runs: the portable code,
// always there and the reference for every other, the four-lane AVX2 code or the
// AVX-512 IFMA code on processors that have them. IFMA holds one point's four
// coordinates side by side for the double and triple products, Straus's bands and the
// decoders' exponentiation, and eight field elements side by side for Pippenger's
// buckets; AVX2 holds one point's coordinates in four lanes for the products and the
// running sums of both multi-exponentiations.
// The choice is made once, at first use, from CPUID: IFMA where present, else AVX2, else
// portable. KAVREL_CURVE_BACKEND=portable, =avx2 or =ifma forces one (so the whole suite
// can run on each). The choice at first use refuses nothing: a backend the processor
// lacks leaves the portable code and another value changes nothing, so that a test
// program runs wherever it is started; the node's start takes the setting as written or
// refuses it (judged_curve_backend_setting). The IFMA backend runs the AVX2 code where it
// has none of its own (Pippenger's running sums around its bucket step) and for the
// constant-time variable-base product of key derivation, whose freedom from secret
// branches and indices memcheck can show for AVX2 code only. No result depends on the
// choice.
#pragma once

namespace crypto {

enum class curve_backend { portable, ifma, avx2 };

// The backend in use now.
curve_backend active_curve_backend();

// Whether this processor (and this build) can run the backend.
bool curve_backend_available(curve_backend backend);

const char* curve_backend_name(curve_backend backend);

// The environment variable that forces a backend.
constexpr const char CURVE_BACKEND_VARIABLE[] = "KAVREL_CURVE_BACKEND";

// What KAVREL_CURVE_BACKEND asks of this processor.
enum class curve_backend_setting {
  not_set,          // the choice is the processor's
  taken,            // names a backend the processor has: the one in use
  no_such_backend,  // names no backend (the empty text among them)
  lacking,          // names a backend the processor lacks
};
curve_backend_setting judged_curve_backend_setting();

}  // namespace crypto
