#include "eval/value_text.h"

#include <cstdint>
#include <cstring>

#include "base/numtext.h"
#include "eval/single.h"

namespace dravilo {

namespace {

// |v| * 10^10 rounded half to even, as printf's "%.10f" rounds the exact
// binary value; false from 2^30 on (and for infinities and NaN), where it
// would not fit 64 bits.
bool ten_decimal_units(float v, uint64_t* units) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const uint32_t biased = (bits >> 23) & 0xFF;
  if (biased >= 127 + 30) return false;
  // |v| = mant / 2^shift exactly.
  uint64_t mant = bits & 0x7FFFFF;
  int shift;
  if (biased == 0) {
    shift = 149;  // subnormal
  } else {
    mant |= 0x800000;
    shift = 150 - int(biased);
  }
  constexpr uint64_t kTen10 = 10000000000ull;
  uint64_t q;
  if (mant == 0 || shift >= 64) {
    q = 0;  // below 2^-40 everything rounds to 0
  } else if (shift <= 0) {
    q = (mant << -shift) * kTen10;
  } else {
    const uint64_t n = mant * kTen10;  // < 2^58
    q = n >> shift;
    const uint64_t rest = n & ((uint64_t(1) << shift) - 1);
    const uint64_t half = uint64_t(1) << (shift - 1);
    if (rest > half || (rest == half && (q & 1))) ++q;
  }
  *units = q;
  return true;
}

}  // namespace

size_t write_ten_decimals(float v, char* buf) {
  uint64_t q;
  if (!ten_decimal_units(v, &q)) return 0;
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  constexpr uint64_t kTen10 = 10000000000ull;
  char* p = buf;
  if ((bits >> 31) && (bits & 0x7FFFFFFF)) *p++ = '-';  // -0.0 has no sign
  uint32_t whole = uint32_t(q / kTen10);
  const uint64_t frac = q % kTen10;
  char tmp[12];
  int len = 0;
  do {
    tmp[len++] = char('0' + whole % 10);
    whole /= 10;
  } while (whole);
  while (len) *p++ = tmp[--len];
  *p++ = '.';
  uint32_t hi = uint32_t(frac / 100000), lo = uint32_t(frac % 100000);
  for (int i = 4; i >= 0; --i) {
    p[i] = char('0' + hi % 10);
    p[5 + i] = char('0' + lo % 10);
    hi /= 10;
    lo /= 10;
  }
  return size_t(p + 10 - buf);
}

bool ten_decimal_value(float v, float* out) {
  uint64_t q;
  if (!ten_decimal_units(v, &q)) return false;
  if (q == 0) {
    *out = 0.0f;
    return true;
  }
  // The text's digits without its trailing zeros, times a power of ten, as
  // the number reader takes them; it reads up to 15 significant digits
  // exactly and the others through strtod.
  int scale = -10;
  while (q % 10 == 0) {
    q /= 10;
    ++scale;
  }
  if (q >= 1000000000000000ull) return false;
  double d;
  if (!exact_decimal(q, scale, &d)) return false;
  *out = single(float(d));
  return true;
}

void slot_value_text(float v, std::string& out) {
  char buf[32];
  const size_t n = write_ten_decimals(v, buf);
  if (n) out.assign(buf, n);
  else out = fixed_text(double(v), 10, true);  // large, infinite or NaN
}

}  // namespace dravilo
