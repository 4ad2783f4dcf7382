// The example driver of the documentation, loaded as the host loads a
// driver: its channels are listed by name, its inputs and its output work,
// it exports the whole family except calibration.
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>

#include "dravilo_driver.h"
#include "loaded_driver.h"

namespace {

using drvtest::LoadedDriver;

using drvtest::DriverBuild;

// Tests of this fixture run once for each build in the suite at the end of the file, so the 16-bit
// and 8-bit texts must meet the same expectations.
class ExampleDriver : public drvtest::DriverBuildTest {
 protected:
  ExampleDriver() : DriverBuildTest(true) {}
};

// As a host counts channels: names 0, 1, 2 ... until the first empty one.
std::vector<std::string> list(LoadedDriver& d, const char* fn) {
  std::vector<std::string> names;
  // The bound stops the count even when a driver never returns an empty name.
  for (int32_t ch = 0; ch < 256; ++ch) {
    std::string n = d.name(fn, ch);
    // A name of a single character ends the list just as an empty one does.
    if (n.size() < 2) break;
    names.push_back(n);
  }
  return names;
}

TEST_P(ExampleDriver, ChannelLists) {
  using V = std::vector<std::string>;
  EXPECT_EQ(list(d(), "cnea"), (V{"compteur", "valeur de sa"}));
  EXPECT_EQ(list(d(), "cnead"), (V{"compteur", "valeur de sad"}));
  EXPECT_EQ(list(d(), "cnsad"), (V{"sortie mémorisée"}));
  EXPECT_EQ(list(d(), "neb"), (V{"entrée toujours 1"}));
  // Channel 0 already has the empty name, so a driver without binary outputs gives an empty list.
  EXPECT_EQ(list(d(), "nsb"), V{});
  EXPECT_EQ(d().text("ctitre"), "Exemple");
}

TEST_P(ExampleDriver, InputsAndOutput) {
  // The counter is a global of the driver, shared by ea and ead, so this result needs a library in
  // which input 0 has not been read yet. The order of the calls in this test matters.
  EXPECT_EQ(d().call_d("cead", 0), 1.0);
  EXPECT_EQ(d().call_d("cead", 0), 2.0) << "counts its reads";
  EXPECT_EQ(d().call_id("csad", 0, 4.5), 4.5);
  EXPECT_EQ(d().call_d("cead", 1), 4.5);
  EXPECT_EQ(d().call_x("eadouble", 0.6), 4.5) << "0.6 is channel 1";
  EXPECT_EQ(d().call_i("rsa", 0), 0) << "sa and sad keep separate values";
  // The driver keeps 16 bits of the value: 40000 - 65536 = -25536.
  EXPECT_EQ(d().call_ii("csa", 0, 40000), -25536);
  // Input 1 gives back the value of sa through the integer family, and that of sad through cead.
  EXPECT_EQ(d().call_i("cea", 1), -25536);
  EXPECT_EQ(d().call_x("ebdouble", 0.0), 1.0);
}

// The documentation shows the examples in full; they must be these files.
TEST(ExampleDriverDoc, DocumentationShowsThisSource) {
  // Binary mode keeps line endings as they are, since the texts are compared byte for byte. A file
  // that can't be opened gives an empty string.
  auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string doc = slurp(std::string(DRAVILO_SOURCE_DIR) + "/docs/drivers.md");
  for (const char* file : {"drv_example.cpp", "drv_example_capture.cpp"}) {
    const std::string source = slurp(std::string(DRAVILO_SOURCE_DIR) + "/drivers/example/" + file);
    ASSERT_FALSE(source.empty()) << file;
    // The fences are part of the text looked for, so a block that shows only an extract, or has
    // lines before or after the source, does not match.
    EXPECT_NE(doc.find("```cpp\n" + source + "```\n"), std::string::npos)
        << "docs/drivers.md must show drivers/example/" << file << " unchanged";
  }
}

TEST_P(ExampleDriver, ExportsTheFamilyWithoutCalibration) {
  // The sets must be equal: an operation that is not exported fails the test, and so does an
  // additional export. Calibration is removed under its plain, std and c names.
  std::set<std::string> want = drvtest::family_names();
  for (const char* n : {"calibration", "stdcalibration", "ccalibration"}) want.erase(n);
  EXPECT_EQ(drvtest::exported_names(GetParam().path), want);
}

// The capture example: limits, a capture sampled by its thread, the
// refusals, a stop that keeps what was sampled.
class ExampleCapture : public testing::Test {
 protected:
  // Members are initialised in the order they are declared, so the library must stay ahead of the
  // functions looked up in it.
  LoadedDriver d{EXAMPLE_CAPTURE_PATH, false, true};
  drvtest::DriverFn<dv_cacqlim_fn> lim = d.fn<dv_cacqlim_fn>("cacqlim");
  drvtest::DriverFn<dv_cacqdebut_fn> debut = d.fn<dv_cacqdebut_fn>("cacqdebut");
  drvtest::DriverFn<dv_cacqetat_fn> etat = d.fn<dv_cacqetat_fn>("cacqetat");
  drvtest::DriverFn<dv_cacqlire_fn> lire = d.fn<dv_cacqlire_fn>("cacqlire");
  drvtest::DriverFn<dv_cacqarret_fn> arret = d.fn<dv_cacqarret_fn>("cacqarret");

  // Polls until the capture leaves the running state and returns the state it ended in. Progress
  // is not wanted here, hence the null pointer.
  int32_t wait_end() {
    int32_t s;
    while ((s = etat(nullptr)) == DV_ACQ_CAPTURE)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return s;
  }
};

TEST_F(ExampleCapture, CapturesTheRampOnItsOwnClock) {
  ASSERT_TRUE(d.ok()) << d.error();
  double shortest = 0;
  int32_t most = 0;
  EXPECT_EQ(lim(1, &shortest, &most), DV_ACQ_OK);
  EXPECT_EQ(shortest, 0.001);
  EXPECT_EQ(most, 10000);
  EXPECT_EQ(lim(2, &shortest, &most), DV_ACQ_ERR_CANAL);

  const int32_t ch = 0;
  // 0.5 ms is under the 1 ms limit. The driver refuses before it changes any state, so the valid
  // start below still finds it idle.
  EXPECT_EQ(debut(1, &ch, 30, 0.0005, 0, 0, 0.0, 0, 0.0), DV_ACQ_ERR_INTERVALLE);
  EXPECT_EQ(debut(1, &ch, 30, 0.002, 0, DV_FRONT_MONTANT, 0.0, 0, 0.0), DV_ACQ_ERR_DECLENCHEMENT)
      << "no trigger offered";
  ASSERT_EQ(debut(1, &ch, 30, 0.002, 0, DV_FRONT_AUCUN, 0.0, 0, 0.0), DV_ACQ_OK);
  // The last of the 30 samples is due 29 * 2 = 58 ms after the start, so the capture is still
  // running here.
  EXPECT_EQ(debut(1, &ch, 30, 0.002, 0, DV_FRONT_AUCUN, 0.0, 0, 0.0), DV_ACQ_ERR_OCCUPE);
  EXPECT_EQ(wait_end(), DV_ACQ_FINI);
  double t[30], v[30];
  ASSERT_EQ(lire(0, t, v, 30), 30);
  for (int i = 0; i < 30; ++i) {
    // Exact equality holds because the driver computes the same product, index times interval, on
    // the same doubles.
    EXPECT_EQ(t[i], i * 0.002);
    EXPECT_EQ(v[i], std::floor(v[i]));
    EXPECT_GE(v[i], 0.0);
    EXPECT_LT(v[i], 100.0);
  }
  // Sampled 2 ms apart, the ramp mostly climbs (it starts again at 100).
  int climbs = 0;
  // Samples that a late thread takes within one millisecond are equal and do not count as a climb,
  // so the threshold stays well below the 29 possible.
  for (int i = 1; i < 30; ++i) climbs += v[i] > v[i - 1];
  EXPECT_GE(climbs, 10);

  // 10 000 samples of 10 ms take 100 s: stopped, it keeps the first ones.
  ASSERT_EQ(debut(1, &ch, 10000, 0.01, 0, DV_FRONT_AUCUN, 0.0, 0, 0.0), DV_ACQ_OK);
  // Samples are due at 0, 10 and 20 ms, so some are taken before the stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // The stop joins the sampling thread before it returns, so the state and the count read below no
  // longer change.
  EXPECT_EQ(arret(), DV_ACQ_FINI);
  int32_t kept = 0;
  EXPECT_EQ(etat(&kept), DV_ACQ_FINI);
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, 10000);
  // With room for 0 samples nothing is copied, and the result is still the number of samples kept.
  EXPECT_EQ(lire(0, nullptr, nullptr, 0), kept);
}

INSTANTIATE_TEST_SUITE_P(Builds, ExampleDriver,
                         testing::Values(DriverBuild{EXAMPLE_PATH, false},
                                         DriverBuild{EXAMPLE_ANSI_PATH, true}),
                         [](const testing::TestParamInfo<DriverBuild>& i) {
                           return std::string(i.param.ansi ? "ansi" : "utf16");
                         });

}  // namespace
