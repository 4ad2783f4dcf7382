// The part of the calling thread's floating-point state that changes how
// the program computes: MXCSR without its exception flags (rounding,
// flush-to-zero, denormals-are-zero, the masks), the x87 control word
// (precision, rounding) and the C rounding mode. x86 only, as the program.
#pragma once

#include <cfenv>
#include <cstdint>
#include <ostream>

namespace dravilo {
namespace test {

// MXCSR's flush-to-zero and denormals-are-zero bits.
constexpr uint32_t kMxcsrFlushToZero = 0x8000;
constexpr uint32_t kMxcsrDenormalsAreZero = 0x0040;
// The x87 control word's precision field.
constexpr uint32_t kX87Precision = 0x0300;

struct FpState {
  uint32_t mxcsr = 0;
  uint32_t x87 = 0;
  int rounding = 0;
  bool operator==(const FpState& o) const {
    return mxcsr == o.mxcsr && x87 == o.x87 && rounding == o.rounding;
  }
  bool operator!=(const FpState& o) const { return !(*this == o); }
};

inline std::ostream& operator<<(std::ostream& os, const FpState& s) {
  const auto flags = os.flags();
  os << "MXCSR " << std::hex << s.mxcsr << ", x87 " << s.x87 << std::dec << ", rounding "
     << s.rounding;
  os.flags(flags);
  return os;
}

inline FpState fp_state() {
  FpState s;
  uint32_t m = 0;
  uint16_t cw = 0;
  __asm__ volatile("stmxcsr %0" : "=m"(m));
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  s.mxcsr = m & ~0x3Fu;
  s.x87 = cw;
  s.rounding = std::fegetround();
  return s;
}

inline void set_mxcsr(uint32_t m) { __asm__ volatile("ldmxcsr %0" : : "m"(m)); }

}  // namespace test
}  // namespace dravilo
