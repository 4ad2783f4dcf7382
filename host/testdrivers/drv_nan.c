/* A driver whose reads are values no measurement gives: a NaN with a
 * payload, the infinities, a negative zero, the largest double and the
 * smallest subnormal. */
#include <float.h>
#include <math.h>

#include "testdriver.h"

TD_EXPORT double DV_CDECL cead(int32_t ch) {
  union { uint64_t bits; double value; } nan_payload = {0x7FF8000000001234ull};
  switch (ch) {
    case 0: return nan_payload.value;
    case 1: return INFINITY;
    case 2: return -INFINITY;
    case 3: return -0.0;
    case 4: return DBL_MAX;
    case 5: return DBL_TRUE_MIN;
    default: return 0.0;
  }
}
TD_EXPORT const void* DV_CDECL cnead(int32_t ch) { return ch < 6 ? td_wide(u"NaN et infinis") : td_wide(u""); }
TD_EXPORT const void* DV_CDECL ctitre(void) { return td_wide(u"valeurs spéciales"); }
