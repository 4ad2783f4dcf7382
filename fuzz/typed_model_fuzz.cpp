// A typed model from any text (what a user types, what a lesson file
// holds): it reads or says why, and evaluates to a number or NaN, never
// crashes; a model that reads fits three points or says why.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/typed_model.h"

using dravilo::analysis::TypedModel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const TypedModel m = TypedModel::parse(text, {"t", "x", "V"});
  if (m.error() == TypedModel::syntax || m.error() == TypedModel::unknown_function) {
    // The place is inside the text (in characters, at most its bytes).
    if (m.position() > text.size()) abort();
  }
  if (m.error() != TypedModel::ok) return 0;
  std::vector<double> p(m.params().size(), 1.5);
  for (double x : {-1.0, 0.0, 0.5, 1e300, std::nan("")}) {
    const double v = m.eval(x, p.data());
    if (std::isinf(v)) abort();  // a non-number is NaN, never an infinity
  }
  if (m.params().size() <= 3) {
    const dravilo::PointList pts = {{0, 1}, {1, 2}, {2, 3}, {3, 5}, {4, 4}};
    dravilo::analysis::fit_typed(m, pts, {}, 20);
  }
  return 0;
}
