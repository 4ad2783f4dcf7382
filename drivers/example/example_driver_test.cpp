// The example driver of the documentation, loaded as the host loads a
// driver: its channels are listed by name, its inputs and its output work,
// it exports the whole family except calibration.
#include <fstream>
#include <iterator>

#include "loaded_driver.h"

namespace {

using drvtest::LoadedDriver;

using drvtest::DriverBuild;

class ExampleDriver : public drvtest::DriverBuildTest {
 protected:
  ExampleDriver() : DriverBuildTest(true) {}
};

// As a host counts channels: names 0, 1, 2 ... until the first empty one.
std::vector<std::string> list(LoadedDriver& d, const char* fn) {
  std::vector<std::string> names;
  for (int32_t ch = 0; ch < 256; ++ch) {
    std::string n = d.name(fn, ch);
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
  EXPECT_EQ(list(d(), "nsb"), V{});
  EXPECT_EQ(d().text("ctitre"), "Exemple");
}

TEST_P(ExampleDriver, InputsAndOutput) {
  EXPECT_EQ(d().call_d("cead", 0), 1.0);
  EXPECT_EQ(d().call_d("cead", 0), 2.0) << "counts its reads";
  EXPECT_EQ(d().call_id("csad", 0, 4.5), 4.5);
  EXPECT_EQ(d().call_d("cead", 1), 4.5);
  EXPECT_EQ(d().call_x("eadouble", 0.6), 4.5) << "0.6 is channel 1";
  EXPECT_EQ(d().call_i("rsa", 0), 0) << "sa and sad keep separate values";
  EXPECT_EQ(d().call_ii("csa", 0, 40000), -25536);
  EXPECT_EQ(d().call_i("cea", 1), -25536);
  EXPECT_EQ(d().call_x("ebdouble", 0.0), 1.0);
}

// The documentation shows the example in full; it must be this file.
TEST(ExampleDriverDoc, DocumentationShowsThisSource) {
  auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string source = slurp(std::string(DRAVILO_SOURCE_DIR) + "/drivers/example/drv_example.cpp");
  const std::string doc = slurp(std::string(DRAVILO_SOURCE_DIR) + "/docs/drivers.md");
  ASSERT_FALSE(source.empty());
  EXPECT_NE(doc.find("```cpp\n" + source + "```\n"), std::string::npos)
      << "docs/drivers.md must show drivers/example/drv_example.cpp unchanged";
}

TEST_P(ExampleDriver, ExportsTheFamilyWithoutCalibration) {
  std::set<std::string> want = drvtest::family_names();
  for (const char* n : {"calibration", "stdcalibration", "ccalibration"}) want.erase(n);
  EXPECT_EQ(drvtest::exported_names(GetParam().path), want);
}

INSTANTIATE_TEST_SUITE_P(Builds, ExampleDriver,
                         testing::Values(DriverBuild{EXAMPLE_PATH, false},
                                         DriverBuild{EXAMPLE_ANSI_PATH, true}),
                         [](const testing::TestParamInfo<DriverBuild>& i) {
                           return std::string(i.param.ansi ? "ansi" : "utf16");
                         });

}  // namespace
