// The amplitude spectrum of a curve: the FFT (GSL) of evenly spaced
// samples, with a window, scaled so that a sine of amplitude A reads A at
// its frequency, and its main peaks.
//
// Scaling: with N samples, window w and its coherent gain G = Σw / N, the
// amplitude at bin k (0 < k < N/2) is 2·|X_k| / (N·G); at 0 (and at N/2)
// |X_k| / (N·G). A sine that falls between two bins is spread over them:
// the peaks are read with an interpolation of the window's main lobe (for
// Hann and Hamming, from the two largest bins; with no window, from the
// parabola through the log-amplitudes), so a peak's frequency is within a
// small fraction of a bin and, with Hann, its amplitude within 1 %.
#pragma once

#include <cstddef>
#include <vector>

#include "base/types.h"

namespace dravilo {
namespace analysis {

enum class SpectrumWindow { none, hann, hamming };

struct SpectrumPeak {
  double frequency = 0;  // Hz (1 / the unit of x)
  double amplitude = 0;  // in the unit of y
};

struct Spectrum {
  enum Error { ok, too_few_points, uneven_times, missing_values, failed } error = ok;
  double step = 0;           // the samples' time step
  double resolution = 0;     // the bins' spacing, 1 / (N · step)
  PointList amplitude;       // t = frequency, y = amplitude, bins 0 .. N/2
  std::vector<SpectrumPeak> peaks;  // the largest first, at most `max_peaks`
};

// The spectrum of `in` (x evenly spaced within 1e-6 of the step; at least 4
// points, every value finite). The mean is kept (bin 0). Peaks: local
// maxima of the amplitude above `threshold` × the largest one, bin 0 left
// out.
Spectrum amplitude_spectrum(const PointList& in, SpectrumWindow window = SpectrumWindow::hann,
                            size_t max_peaks = 5, double threshold = 0.05);

}  // namespace analysis
}  // namespace dravilo
