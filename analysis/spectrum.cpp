#include "analysis/spectrum.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_fft_real.h>

#include <algorithm>
#include <cmath>

namespace dravilo {
namespace analysis {

namespace {

double window_value(SpectrumWindow w, size_t i, size_t n) {
  const double a = 2 * M_PI * double(i) / double(n);  // periodic form
  switch (w) {
    case SpectrumWindow::hann: return 0.5 - 0.5 * std::cos(a);
    case SpectrumWindow::hamming: return 0.54 - 0.46 * std::cos(a);
    default: return 1.0;
  }
}

// The main lobe of the window's transform at `d` bins from its centre,
// relative to its centre: how much a sine `d` bins away reads at a bin.
double lobe(SpectrumWindow w, double d) {
  if (std::fabs(d) < 1e-12) return 1.0;
  const double sinc = std::sin(M_PI * d) / (M_PI * d);
  switch (w) {
    case SpectrumWindow::hann: return sinc / (1 - d * d);
    case SpectrumWindow::hamming: {
      // 0.54 D(d) + 0.23 (D(d-1) + D(d+1)), D the Dirichlet kernel's
      // large-N form (the shifted kernels' phase turns the cosine's minus
      // into a plus).
      auto D = [](double x) { return std::fabs(x) < 1e-12 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); };
      return (0.54 * D(d) + 0.23 * (D(d - 1) + D(d + 1))) / 0.54;
    }
    default: return sinc;
  }
}

// The offset (-0.5 .. 0.5 bins) of a peak at bin k from the ratio of its
// larger neighbour to it, solving lobe(1 - d) / lobe(d) = ratio by
// bisection (the ratio grows with d on that interval).
double peak_offset(SpectrumWindow w, double ratio) {
  double lo = 0, hi = 0.5;
  for (int it = 0; it < 60; ++it) {
    const double d = (lo + hi) / 2;
    const double r = std::fabs(lobe(w, 1 - d)) / std::fabs(lobe(w, d));
    (r < ratio ? lo : hi) = d;
  }
  return (lo + hi) / 2;
}

}  // namespace

Spectrum amplitude_spectrum(const PointList& in, SpectrumWindow window, size_t max_peaks,
                            double threshold) {
  Spectrum s;
  const size_t n = in.size();
  if (n < 4) {
    s.error = Spectrum::too_few_points;
    return s;
  }
  const double step = (in.back().t - in.front().t) / double(n - 1);
  if (!(step > 0) || !std::isfinite(step)) {
    s.error = Spectrum::uneven_times;
    return s;
  }
  for (size_t i = 0; i < n; ++i) {
    if (!std::isfinite(in[i].y)) {
      s.error = Spectrum::missing_values;
      return s;
    }
    if (std::fabs(in[i].t - (in.front().t + double(i) * step)) > 1e-6 * step) {
      s.error = Spectrum::uneven_times;
      return s;
    }
  }
  s.step = step;
  s.resolution = 1.0 / (double(n) * step);

  std::vector<double> x(n);
  double gain = 0;
  for (size_t i = 0; i < n; ++i) {
    const double w = window_value(window, i, n);
    gain += w;
    x[i] = in[i].y * w;
  }
  gain /= double(n);
  gsl_set_error_handler_off();  // return codes, never an abort
  gsl_fft_real_wavetable* table = gsl_fft_real_wavetable_alloc(n);
  gsl_fft_real_workspace* work = gsl_fft_real_workspace_alloc(n);
  const bool done = table && work && gsl_fft_real_transform(x.data(), 1, n, table, work) == GSL_SUCCESS;
  if (work) gsl_fft_real_workspace_free(work);
  if (table) gsl_fft_real_wavetable_free(table);
  if (!done) {
    s.error = Spectrum::failed;
    return s;
  }

  // GSL's half-complex order: x[0] = re0, then (re_k, im_k) pairs, and
  // re_{n/2} last for even n.
  const size_t bins = n / 2 + 1;
  s.amplitude.resize(bins);
  const double scale = 1.0 / (double(n) * gain);
  for (size_t k = 0; k < bins; ++k) {
    double re, im = 0;
    if (k == 0) {
      re = x[0];
    } else if (n % 2 == 0 && k == n / 2) {
      re = x[n - 1];
    } else {
      re = x[2 * k - 1];
      im = x[2 * k];
    }
    const bool edge = k == 0 || (n % 2 == 0 && k == n / 2);
    s.amplitude[k] = {double(k) * s.resolution, (edge ? 1.0 : 2.0) * std::hypot(re, im) * scale};
  }

  // Peaks: local maxima above the threshold, bin 0 left out.
  double top = 0;
  for (size_t k = 1; k < bins; ++k) top = std::max(top, s.amplitude[k].y);
  std::vector<size_t> maxima;
  for (size_t k = 1; k + 1 < bins; ++k) {
    const double a = s.amplitude[k].y;
    if (a >= s.amplitude[k - 1].y && a > s.amplitude[k + 1].y && a > threshold * top)
      maxima.push_back(k);
  }
  std::sort(maxima.begin(), maxima.end(),
            [&](size_t a, size_t b) { return s.amplitude[a].y > s.amplitude[b].y; });
  for (size_t k : maxima) {
    if (s.peaks.size() >= max_peaks) break;
    const double a = s.amplitude[k].y, left = s.amplitude[k - 1].y, right = s.amplitude[k + 1].y;
    const bool up = right >= left;
    const double nb = up ? right : left;
    double d = peak_offset(window, nb / a);
    double amp = a / std::fabs(lobe(window, d));
    if (!up) d = -d;
    if (!std::isfinite(amp)) amp = a, d = 0;
    s.peaks.push_back({(double(k) + d) * s.resolution, amp});
  }
  return s;
}

}  // namespace analysis
}  // namespace dravilo
