// The real drv_sigrok libraries, loaded as the host loads them, on the
// demo device named by DRAVILO_SIGROK_DEVICE (no dialog), and with a
// device that does not exist.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "loaded_driver.h"

namespace {

using namespace std::chrono_literals;
using drvtest::DriverBuild;
using drvtest::LoadedDriver;

// The flag tells LoadedDriver which text and channel number widths the build uses.
const DriverBuild kBuilds[] = {{"drv_sigrok.so", false}, {"drv_sigrok_ansi.so", true}};

// A private copy of each build, loaded with the device `device`: each test
// gets its own driver state.
std::unique_ptr<LoadedDriver> load(const DriverBuild& b, const char* device) {
  // The library picks its device in a static constructor, so the variable must be set before
  // loading. It is removed straight after, so that it does not reach later code in this process.
  setenv("DRAVILO_SIGROK_DEVICE", device, 1);
  auto d = std::make_unique<LoadedDriver>(drvtest::stage_path(b.path), b.ansi, true);
  unsetenv("DRAVILO_SIGROK_DEVICE");
  return d;
}

class SigrokBuild : public testing::TestWithParam<DriverBuild> {};

TEST_P(SigrokBuild, DemoChannelsValuesAndState) {
  auto d = load(GetParam(), "demo");
  ASSERT_TRUE(d->ok()) << d->error();
  EXPECT_EQ(d->text("ctitre"), "sigrok : Demo device");
  EXPECT_EQ(d->name("cnead", 0), "Demo device A0 (V DC)");
  EXPECT_EQ(d->name("cnead", 4), "Demo device A4 (V DC)");
  // The demo device has channels 0 to 4; one past the end gives an empty name, not an error.
  EXPECT_EQ(d->name("cnead", 5), "");
  EXPECT_EQ(d->name("cnsad", 0), "");
  EXPECT_EQ(d->fn<int32_t (*)()>("cetat")(), DV_ETAT_OK);
  for (int ch = 0; ch < 4; ++ch) {
    // A read must return the latest value already received, not wait for the device; the 10 ms
    // bound checks that.
    const auto t0 = std::chrono::steady_clock::now();
    const double v = d->call_d("cead", ch);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10ms);
    EXPECT_TRUE(std::isfinite(v) && std::fabs(v) <= 10.0) << v;
  }
  // A channel that does not exist reads as NaN, so it cannot be mistaken for a measured 0.
  EXPECT_TRUE(std::isnan(d->call_d("cead", 7)));
}

TEST_P(SigrokBuild, CaptureThroughTheExportedFunctions) {
  auto d = load(GetParam(), "demo");
  ASSERT_TRUE(d->ok()) << d->error();
  auto lim = d->fn<dv_cacqlim_fn>("cacqlim");
  auto debut = d->fn<dv_cacqdebut_fn>("cacqdebut");
  auto etat = d->fn<dv_cacqetat_fn>("cacqetat");
  auto lire = d->fn<dv_cacqlire_fn>("cacqlire");
  double shortest = 0;
  int32_t most = 0;
  ASSERT_EQ(lim(2, &shortest, &most), DV_ACQ_OK);
  // The limit is the larger of 1e-5 s and one period of the device's top rate, so this also shows
  // that the demo device reaches at least 100 kHz.
  EXPECT_DOUBLE_EQ(shortest, 1e-5);
  EXPECT_EQ(most, 1000000);
  // Six channels are more than the five present; the count is checked before the output pointers,
  // which may be null.
  EXPECT_EQ(lim(6, nullptr, nullptr), DV_ACQ_ERR_CANAL);

  const int32_t one[] = {3}, twice[] = {3, 3}, absent[] = {9};
  struct Refused {
    int32_t n;
    const int32_t* ch;
    int32_t count;
    double interval;
    int32_t edge, pre;
    int32_t result;
  };
  // Each row breaks one rule and keeps valid what is checked before it, since the order is
  // channels, count, interval, trigger. NaN is refused because it fails the comparison with the
  // shortest interval. In the last row a pretrigger of 10 with 10 samples would leave no place for
  // the trigger sample, the most allowed being 9.
  for (const Refused r : {Refused{1, absent, 10, 1e-3, 0, 0, DV_ACQ_ERR_CANAL},
                          Refused{2, twice, 10, 1e-3, 0, 0, DV_ACQ_ERR_CANAL},
                          Refused{1, one, 0, 1e-3, 0, 0, DV_ACQ_ERR_NOMBRE},
                          Refused{1, one, 2000000, 1e-3, 0, 0, DV_ACQ_ERR_NOMBRE},
                          Refused{1, one, 10, 1e-7, 0, 0, DV_ACQ_ERR_INTERVALLE},
                          Refused{1, one, 10, NAN, 0, 0, DV_ACQ_ERR_INTERVALLE},
                          Refused{1, one, 10, 1e-3, 3, 0, DV_ACQ_ERR_DECLENCHEMENT},
                          Refused{1, one, 10, 1e-3, 1, 10, DV_ACQ_ERR_DECLENCHEMENT}})
    EXPECT_EQ(debut(r.n, r.ch, r.count, r.interval, 3, r.edge, 0.5, r.pre, 0), r.result);

  // The refused calls above returned before reaching the bridge, so none of them left a capture
  // running.
  ASSERT_EQ(debut(1, one, 200, 1e-3, 3, DV_FRONT_MONTANT, 0.5, 20, 0), DV_ACQ_OK);
  const auto until = std::chrono::steady_clock::now() + 10s;
  int32_t s, progress = 0;
  // Only DV_ACQ_FINI ends the wait early; any other final state runs to the 10 s limit and then
  // fails the assertion below.
  while ((s = etat(&progress)) != DV_ACQ_FINI && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(s, DV_ACQ_FINI);
  EXPECT_EQ(progress, 200);
  std::vector<double> t(200), v(200);
  ASSERT_EQ(lire(3, t.data(), v.data(), 200), 200);
  // With 20 samples kept before it, the trigger is at index 20 and time 0; the rising crossing of
  // 0.5 lies between samples 19 and 20.
  EXPECT_DOUBLE_EQ(t[20], 0.0);
  EXPECT_LT(v[19], 0.5);
  EXPECT_GE(v[20], 0.5);
}

// A device that fails to open must not stop the library from loading: the functions stay callable
// and report the absence themselves.
TEST_P(SigrokBuild, NoDeviceGivesMissingValuesNotNumbers) {
  auto d = load(GetParam(), "no-such-driver");
  ASSERT_TRUE(d->ok()) << d->error();
  EXPECT_EQ(d->text("ctitre"), "sigrok : aucun appareil");
  EXPECT_EQ(d->name("cnead", 0), "");
  EXPECT_TRUE(std::isnan(d->call_d("cead", 0)));
  EXPECT_EQ(d->fn<int32_t (*)()>("cetat")(), DV_ETAT_PERDU);
  const int32_t one[] = {0};
  // The open device is checked before the channels, so the answer is the device error although
  // channel 0 does not exist either.
  EXPECT_EQ(d->fn<dv_cacqdebut_fn>("cacqdebut")(1, one, 10, 1e-3, 0, 0, 0, 0, 0),
            DV_ACQ_ERR_APPAREIL);
}

// Runs each test above once per build, so both libraries must behave alike.
INSTANTIATE_TEST_SUITE_P(Builds, SigrokBuild, testing::ValuesIn(kBuilds));

}  // namespace
