// The map from 32 hash bytes to a curve point, behind key images and the ring equations
// that check them. Every node must get bit-identical points, so the steps, constants and
// the sign rule below are exact requirements, not one choice among equivalent ones.
//
// From u (all 256 bits, mod p) it forms w = 2u^2 + 1 and picks the Montgomery point with
// u-coordinate -A/w or -2Au^2/w (A = 486662, 2 the non-square) by a square test, then
// returns the Edwards form: y = (z - w)/(z + w) with z/w the Montgomery coordinate, and
// x even for the first candidate, odd for the second. The result is projective; no
// inversion is needed. Variable time: the input is a public hash.
#include "crypto/crypto_ops.h"

#include "crypto/crypto_ops_internal.h"

void ge_fromfe_frombytes_vartime(ge_p2 *r, const unsigned char *s)
{
  fe u, v, w, x, y, z, one;
  unsigned char sign;

  fe_load(u, s, true);
  fe_sq2(v, u);                 // 2u^2
  fe_1(one);
  fe_add(w, v, one);            // w = 2u^2 + 1
  fe_sq(x, w);
  fe_mul(y, fe_ma2, v);
  fe_add(x, x, y);              // x = w^2 - 2A^2u^2
  fe_divpowm1_vartime(r->X, w, x);      // root candidate of w/x
  fe_sq(y, r->X);
  fe_mul(x, y, x);              // t = X^2 * x
  fe_sub(y, w, x);
  fe_copy(z, fe_ma);

  if (!fe_isnonzero(y)) {                 // w = t
    fe_mul(r->X, r->X, fe_fffb2);
    fe_mul(r->X, r->X, u);
    fe_mul(z, z, v);
    sign = 0;
  } else {
    fe_add(y, w, x);
    if (!fe_isnonzero(y)) {               // w = -t
      fe_mul(r->X, r->X, fe_fffb1);
      fe_mul(r->X, r->X, u);
      fe_mul(z, z, v);
      sign = 0;
    } else {                              // w/x is not a square
      fe_mul(x, x, fe_sqrtm1);
      fe_sub(y, w, x);
      if (!fe_isnonzero(y))
        fe_mul(r->X, r->X, fe_fffb4);
      else
        fe_mul(r->X, r->X, fe_fffb3);
      sign = 1;
    }
  }

  if (fe_isnegative(r->X) != sign) fe_neg(r->X, r->X);

  fe_add(r->Z, z, w);
  fe_sub(r->Y, z, w);
  fe_mul(r->X, r->X, r->Z);
}
