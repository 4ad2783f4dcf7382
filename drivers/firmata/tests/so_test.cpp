// The real drv_firmata.so and drv_firmata_ansi.so, loaded as the host loads
// them and called by their exported names. No display here: the port
// dialog cannot show, so the driver loads without a port, which is also
// what a closed dialog gives. Every call must then return at once with a
// missing value, the lost state and a refused capture, never a number.
#include <cstdint>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "loaded_driver.h"

namespace {

using drvtest::SharedBuild;

class FirmataLibraries : public drvtest::SharedBuildsTest<FirmataLibraries> {
 public:
  static SharedBuild libs[2];
};
SharedBuild FirmataLibraries::libs[2] = {{"drv_firmata.so", true}, {"drv_firmata_ansi.so", false}};

TEST_F(FirmataLibraries, ExportExactlyItsNames) {
  const std::set<std::string> want = drvtest::names_of(
      {"ead", "eb", "sb", "sad", "nead", "neb", "nsb", "nsad", "titre", "detail", "etat", "acqlim",
       "acqdebut", "acqetat", "acqlire", "acqarret", "eadouble", "ebdouble", "sbdouble",
       "sadouble", "neadouble", "nebdouble", "nsbdouble", "nsadouble"});
  for (const SharedBuild& lib : libs) EXPECT_EQ(drvtest::exported_names(lib.path()), want) << lib.file;
}

using NameFn = const void* (*)(int32_t);
using IntReadFn = int32_t (*)(int32_t);
using IntSetFn = int32_t (*)(int32_t, int32_t);
using DblSetFn = double (*)(int32_t, double);
using TextFn = const void* (*)();

TEST_F(FirmataLibraries, WithoutAPortEverythingAnswersAtOnceAndNothingIsMadeUp) {
  for (const SharedBuild& lib : libs) {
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
      EXPECT_EQ(drvtest::expect_portless_capture(lib, p), 0.010)
          << "no board: the older sketches' limit";
    }
  }
}

}  // namespace
