// The real drv_texte.so and drv_texte_ansi.so, loaded as the host loads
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

class TexteLibraries : public drvtest::SharedBuildsTest<TexteLibraries> {
 public:
  static SharedBuild libs[2];
};
SharedBuild TexteLibraries::libs[2] = {{"drv_texte.so", true}, {"drv_texte_ansi.so", false}};

TEST_F(TexteLibraries, ExportExactlyItsNames) {
  const std::set<std::string> want =
      drvtest::names_of({"ead", "nead", "titre", "detail", "etat", "acqlim", "acqdebut", "acqetat",
                         "acqlire", "acqarret", "eadouble", "neadouble"});
  for (const SharedBuild& lib : libs) EXPECT_EQ(drvtest::exported_names(lib.path()), want) << lib.file;
}

using NameFn = const void* (*)(int32_t);
using NameXFn = const void* (*)(double);
using TextFn = const void* (*)();

TEST_F(TexteLibraries, WithoutAPortEverythingAnswersAtOnceAndNothingIsMadeUp) {
  for (const SharedBuild& lib : libs) {
    const char* f = lib.file;
    for (const char* pre : {"", "std", "c"}) {
      std::string p = pre;
      EXPECT_EQ(lib.text(lib.fn<TextFn>(p + "titre")()), "Flux texte") << f;
      EXPECT_NE(lib.text(lib.fn<TextFn>(p + "detail")()).find("sériel"), std::string::npos) << f;
      EXPECT_EQ(lib.text(lib.fn<NameFn>(p + "nead")(0)), "valeur 1") << f << " " << p;
      EXPECT_EQ(lib.text(lib.fn<NameFn>(p + "nead")(1)), "") << f << " " << p;
      EXPECT_EQ(lib.text(lib.fn<NameXFn>(p + "neadouble")(0.4)), "valeur 1") << f << " " << p;
      drvtest::expect_portless_capture(lib, p);
    }
    // Channel numbers keep the build's low bits.
    EXPECT_EQ(lib.text(lib.fn<NameFn>("cnead")(256)), lib.wide ? "" : "valeur 1") << f;
    EXPECT_EQ(lib.text(lib.fn<NameFn>("cnead")(65536)), "valeur 1") << f;
  }
}

}  // namespace
