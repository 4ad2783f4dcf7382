// The delivered demonstration driver through the host, as the program uses
// it: loaded without a display, its c names answer with the d family's
// channels, and its analog output feeds its input 3. The cases are skipped
// while the driver has not been built into the stage folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host.h"

namespace dravilo {
namespace {

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class SystemPcTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    file = GetParam();
    if (!exists(std::string(DRAVILO_STAGE_DIR) + "/" + file))
      GTEST_SKIP() << file << " is not built in " << DRAVILO_STAGE_DIR;
    // The driver sets up its toolkit when it loads; it must load without a
    // display, as on a machine without one.
    unsetenv("DISPLAY");
    // Relative names, so that the folder of the build adds no marker.
    ASSERT_EQ(chdir(DRAVILO_STAGE_DIR), 0);
  }

  std::string file;
  DriverHost& host = dynamic_host();
  Slots slots;
};

TEST_P(SystemPcTest, NamesTitleAndOutputThroughTheCNames) {
  const bool ansi = file.find("ansi") != std::string::npos;
  for (SlotId id : {SLOT_P, SLOT_A, SLOT_SA}) {
    ASSERT_NE(host.load(slots, id, "./" + file), nullptr) << file << " slot " << id;
    EXPECT_EQ(slots[id].encoding, ansi ? ENCODING_LATIN1 : ENCODING_UTF16) << id;
  }
  EXPECT_TRUE(slots.calibration_available);
  EXPECT_EQ(slots[SLOT_P].handle, slots[SLOT_SA].handle);

  EXPECT_EQ(host.title(slots, SLOT_P), "titre dll");
  EXPECT_EQ(host.title(slots, SLOT_SA), "titre dll");
  const std::vector<std::string> inputs = {"date.heure", "millisecondes", "secondes dans min",
                                           "valeur de la SA", "sinus 50 Hz", "carré 1 kHz",
                                           "charge et décharge RC", "oscillation amortie",
                                           "RC commandé par SB1"};
  EXPECT_EQ(list_channels(host, slots, SLOT_P), inputs);
  EXPECT_EQ(list_channels(host, slots, SLOT_A), inputs);
  const std::vector<std::string> outputs = {"SB0 0..1", "sortie analogique (fictive)"};
  EXPECT_EQ(list_channels(host, slots, SLOT_SA), outputs);

  const double seconds = host.read_channel(slots, SLOT_P, 2);
  EXPECT_GE(seconds, 0.0);
  EXPECT_LE(seconds, 59.0);
  EXPECT_EQ(host.read_channel(slots, SLOT_P, 9), -777.0);

  // csad on channel 1 sets the value that cead(3) reads, in every slot
  // that shares the library.
  host.set_output(slots, 1, 2.5);
  EXPECT_EQ(host.read_channel(slots, SLOT_P, 3), 2.5);
  EXPECT_EQ(host.read_channel(slots, SLOT_A, 3), 2.5);
  host.set_output(slots, 1, -40.125);
  EXPECT_EQ(host.read_channel(slots, SLOT_A, 3), -40.125);
  host.set_output(slots, 2, 9.0);  // no such output: nothing changes
  EXPECT_EQ(host.read_channel(slots, SLOT_P, 3), -40.125);
}

INSTANTIATE_TEST_SUITE_P(Builds, SystemPcTest,
                         ::testing::Values("drv_systempc.so", "drv_systempc_ansi.so"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.index == 0 ? "wide" : "ansi");
                         });

}  // namespace
}  // namespace dravilo
