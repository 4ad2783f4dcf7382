// A whole run through the real host and the real demonstration driver,
// with a fake clock: slot SA writes the driver's double output memory and
// slot P reads it back through its d-family input 3.
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "tests/support/app_fixture.h"

namespace dravilo {
namespace {

TEST(AcquisitionWithDriver, OutputSetAtEachPointIsReadBackByTheNextTicks) {
  const std::string path = std::string(DRAVILO_STAGE_DIR) + "/drv_systempc.so";
  if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << path << " is not built";
  test::AppParts<> f;
  ProgramState& st = f.st;
  FakeClock& clock = f.clock;
  test::FakeWindow& window = f.window;
  App& app = f.app;
  CommandTable& table = f.table;
  clock.set(20000);

  app.host.load(st.slots, SLOT_P, path);
  app.host.load(st.slots, SLOT_SA, path);
  ASSERT_TRUE(st.slots[SLOT_P].loaded);
  st.slots[SLOT_P].channel = 3;   // "valeur de la SA": the double output memory
  st.slots[SLOT_SA].channel = 1;  // "sortie analogique (fictive)": writes it
  st.quantities[SLOT_SA].formula = "xt*10";
  app.host.set_output(st.slots, 1, 0.0);  // the memory is shared by every test

  table.run(app, CMD_START_RUN);
  for (int i = 0; i < 4 * 3; ++i) {
    clock.advance(250);
    acquisition_tick(app);
  }
  ASSERT_EQ(st.lists[LIST_P].size(), 3u);
  EXPECT_EQ(st.lists[LIST_P][0].y, 0.0);
  EXPECT_EQ(st.lists[LIST_P][1].y, 10.0);
  EXPECT_EQ(st.lists[LIST_P][2].y, 20.0);
  EXPECT_EQ(window.title.rfind("titre dll:valeur de la SA:", 0), 0u) << window.title;
  // The last refresh, at 22.75 s, saw xt = 2.
  EXPECT_NE(window.title.find("||sortie analogique (fictive):20.000"), std::string::npos)
      << window.title;
}

}  // namespace
}  // namespace dravilo
