// analysis_fit_tool <model> <file> [origin]: fits one model to the points
// of a text file ("x y" per line) and prints, one line per parameter, its
// value and standard uncertainty, then "n chi2 rms r2", all with 17
// significant digits; on failure, the error text on standard error and
// status 1. The model is its number in the order of analysis::Model. Used
// by reference_fit.py to compare our fits with an independent one.
// The process keeps the C locale, so numbers are read and written with ".".
#include <cstdio>
#include <cstdlib>

#include "analysis/fit.h"

using namespace dravilo;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <model> <file> [origin]\n", argv[0]);
    return 2;
  }
  const int m = std::atoi(argv[1]);
  if (m < 0 || m >= analysis::kModelCount) return 2;
  FILE* f = std::fopen(argv[2], "r");
  if (!f) return 2;
  PointList pts;
  double x, y;
  while (std::fscanf(f, "%lf %lf", &x, &y) == 2) pts.push_back(Point{x, y});
  std::fclose(f);
  analysis::FitOptions o;
  if (argc > 3) o.origin = std::strtod(argv[3], nullptr);
  const analysis::FitResult r = analysis::fit(pts, analysis::Model(m), o);
  if (!r.ok) {
    std::fprintf(stderr, "fit error %d\n", int(r.error));
    return 1;
  }
  for (size_t i = 0; i < r.value.size(); ++i) std::printf("%.17g %.17g\n", r.value[i], r.sigma[i]);
  std::printf("%zu %.17g %.17g %.17g\n", r.n, r.chi2, r.rms, r.r2);
  return 0;
}
