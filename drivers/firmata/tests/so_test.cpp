// The real drv_firmata.so and drv_firmata_ansi.so, loaded as the host loads
// them and called by their exported names. No display here: the port
// dialog cannot show, so the driver loads without a port, which is also
// what a closed dialog gives. Every call must then return at once with a
// missing value, the lost state and a refused capture, never a number.
#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/textconv.h"
#include "dravilo_driver.h"
#include "loaded_driver.h"

namespace {

struct Lib {
  const char* file;
  bool wide;
  void* handle = nullptr;
  template <typename F>
  drvtest::DriverFn<F> fn(const std::string& name) const {
    return drvtest::symbol<F>(handle, name);
  }
  std::string text(const void* p) const {
    if (!p) return "<null>";
    if (wide) {
      std::u16string units;
      for (const uint16_t* u = static_cast<const uint16_t*>(p); *u; ++u) units += char16_t(*u);
      return dravilo::utf16_to_utf8(units);
    }
    return dravilo::latin1_to_utf8(static_cast<const char*>(p));
  }
};

Lib libs[] = {{"drv_firmata.so", true}, {"drv_firmata_ansi.so", false}};

class FirmataLibraries : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unsetenv("DISPLAY");
    for (Lib& lib : libs)
      if (!lib.handle)
        lib.handle = dlopen(drvtest::stage_path(lib.file).c_str(), RTLD_LAZY | RTLD_GLOBAL);
  }
  void SetUp() override {
    for (const Lib& lib : libs) ASSERT_NE(lib.handle, nullptr) << lib.file << ": " << dlerror();
  }
};

TEST_F(FirmataLibraries, ExportExactlyItsNames) {
  std::set<std::string> want;
  for (const char* op : {"ead", "eb", "sb", "sad", "nead", "neb", "nsb", "nsad", "titre", "detail",
                         "etat", "acqlim", "acqdebut", "acqetat", "acqlire", "acqarret",
                         "eadouble", "ebdouble", "sbdouble", "sadouble", "neadouble", "nebdouble",
                         "nsbdouble", "nsadouble"})
    for (const char* pre : {"", "std", "c"}) want.insert(std::string(pre) + op);
  for (const Lib& lib : libs) {
    std::set<std::string> got = drvtest::exported_names(drvtest::stage_path(lib.file));
    EXPECT_EQ(got, want) << lib.file;
  }
}

using NameFn = const void* (*)(int32_t);
using IntReadFn = int32_t (*)(int32_t);
using IntSetFn = int32_t (*)(int32_t, int32_t);
using DblSetFn = double (*)(int32_t, double);
using TextFn = const void* (*)();
using ReadFn = double (*)(int32_t);
using StateFn = int32_t (*)();
using LimFn = int32_t (*)(int32_t, double*, int32_t*);
using StartFn = int32_t (*)(int32_t, const int32_t*, int32_t, double, int32_t, int32_t, double,
                            int32_t, double);
using ProgressFn = int32_t (*)(int32_t*);
using ReadBlockFn = int32_t (*)(int32_t, double*, double*, int32_t);

TEST_F(FirmataLibraries, WithoutAPortEverythingAnswersAtOnceAndNothingIsMadeUp) {
  for (const Lib& lib : libs) {
    const char* f = lib.file;
    for (const char* pre : {"", "std", "c"}) {
      std::string p = pre;
      EXPECT_EQ(lib.text(lib.fn<TextFn>(p + "titre")()), "Firmata") << f;
      EXPECT_NE(lib.text(lib.fn<TextFn>(p + "detail")()).find("StandardFirmata"), std::string::npos);
      for (const char* op : {"nead", "neb", "nsb", "nsad"})
        EXPECT_EQ(lib.text(lib.fn<NameFn>(p + op)(0)), "") << f << " " << p << op
                                                           << ": no board, no channel";
      EXPECT_EQ(lib.fn<IntReadFn>(p + "eb")(0), 0) << f;
      EXPECT_EQ(lib.fn<IntSetFn>(p + "sb")(0, 1), 1) << f;
      EXPECT_EQ(lib.fn<DblSetFn>(p + "sad")(0, 2.5), 2.5) << f;
      auto t0 = std::chrono::steady_clock::now();
      EXPECT_TRUE(std::isnan(lib.fn<ReadFn>(p + "ead")(0))) << f << " " << p;
      EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0);
      EXPECT_EQ(lib.fn<StateFn>(p + "etat")(), DV_ETAT_PERDU) << f << " " << p;
      double shortest = 0;
      int32_t most = 0;
      EXPECT_EQ(lib.fn<LimFn>(p + "acqlim")(1, &shortest, &most), DV_ACQ_OK) << f;
      EXPECT_EQ(shortest, 0.010) << "no board: the older sketches' limit";
      EXPECT_GT(shortest, 0);
      EXPECT_GT(most, 1000);
      EXPECT_EQ(lib.fn<LimFn>(p + "acqlim")(0, nullptr, nullptr), DV_ACQ_ERR_CANAL) << f;
      int32_t ch = 0;
      EXPECT_EQ(lib.fn<StartFn>(p + "acqdebut")(1, &ch, 10, 0.01, 0, 0, 0, 0, 0),
                DV_ACQ_ERR_APPAREIL)
          << f;
      EXPECT_EQ(lib.fn<StartFn>(p + "acqdebut")(1, nullptr, 10, 0.01, 0, 0, 0, 0, 0),
                DV_ACQ_ERR_CANAL)
          << f;
      int32_t progress = -1;
      EXPECT_EQ(lib.fn<ProgressFn>(p + "acqetat")(&progress), DV_ACQ_REPOS) << f;
      EXPECT_EQ(lib.fn<ReadBlockFn>(p + "acqlire")(0, nullptr, nullptr, 0), -1) << f;
      EXPECT_EQ(lib.fn<StateFn>(p + "acqarret")(), DV_ACQ_REPOS) << f;
    }
  }
}

}  // namespace
