// Rounding each result of the formula language to single precision.
#pragma once

#include <cfloat>

namespace dravilo {

// Where the processor keeps floats in a wider format (x87), a store through
// a volatile rounds each result to single precision. With SSE it is free.
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0
inline float single(float v) {
  volatile float r = v;
  return r;
}
#else
inline float single(float v) { return v; }
#endif

}  // namespace dravilo
