// The amplitude spectrum of synthetic sines: the peak's frequency within
// one bin and its amplitude within 1 % (Hann), on and between bins; two
// sines apart; the refusals.
#include "analysis/spectrum.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dravilo {
namespace analysis {
namespace {

PointList sines(size_t n, double step, std::initializer_list<std::pair<double, double>> parts,
                double offset = 0) {
  PointList l(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) * step;
    double y = offset;
    for (auto [f, a] : parts) y += a * std::sin(2 * M_PI * f * t + 0.3);
    l[i] = {t, y};
  }
  return l;
}

TEST(Spectrum, ASineReadsItsAmplitudeAtItsFrequency) {
  struct Case {
    SpectrumWindow window;
    double f;          // Hz; the bin is 1 / (4096 · 1e-4 s) = 2.44 Hz
    double tolerance;  // relative, on the amplitude
  };
  for (const Case c : {Case{SpectrumWindow::hann, 440.0, 0.01},
                       Case{SpectrumWindow::hann, 441.2, 0.01},  // between bins
                       Case{SpectrumWindow::hann, 50.0 * 2.44140625, 0.001},  // on a bin
                       Case{SpectrumWindow::hamming, 440.0, 0.01},
                       Case{SpectrumWindow::none, 50.0 * 2.44140625, 0.001}}) {
    SCOPED_TRACE(c.f);
    const Spectrum s = amplitude_spectrum(sines(4096, 1e-4, {{c.f, 1.0}}, 0.25), c.window);
    ASSERT_EQ(s.error, Spectrum::ok);
    EXPECT_NEAR(s.resolution, 2.44140625, 1e-9);
    ASSERT_FALSE(s.peaks.empty());
    EXPECT_NEAR(s.peaks[0].frequency, c.f, s.resolution);
    EXPECT_NEAR(s.peaks[0].frequency, c.f, 0.1 * s.resolution);
    EXPECT_NEAR(s.peaks[0].amplitude, 1.0, c.tolerance);
    EXPECT_NEAR(s.amplitude[0].y, 0.25, 0.01);  // the mean
  }
}

TEST(Spectrum, TwoSinesGiveTwoPeaksLargestFirst) {
  const Spectrum s = amplitude_spectrum(sines(8192, 1e-4, {{440, 0.5}, {1320, 2.0}}));
  ASSERT_GE(s.peaks.size(), 2u);
  EXPECT_NEAR(s.peaks[0].frequency, 1320, 0.2);
  EXPECT_NEAR(s.peaks[0].amplitude, 2.0, 0.02);
  EXPECT_NEAR(s.peaks[1].frequency, 440, 0.2);
  EXPECT_NEAR(s.peaks[1].amplitude, 0.5, 0.005);
}

TEST(Spectrum, RefusesWhatItCannotRead) {
  PointList uneven = sines(100, 1e-3, {{50, 1}});
  uneven[40].t += 3e-4;
  PointList missing = sines(100, 1e-3, {{50, 1}});
  missing[7].y = std::nan("");
  EXPECT_EQ(amplitude_spectrum(uneven).error, Spectrum::uneven_times);
  EXPECT_EQ(amplitude_spectrum(missing).error, Spectrum::missing_values);
  EXPECT_EQ(amplitude_spectrum(PointList{{0, 1}, {1, 2}}).error, Spectrum::too_few_points);
}

}  // namespace
}  // namespace analysis
}  // namespace dravilo
