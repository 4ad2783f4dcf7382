/*
 * Runs single command ids straight through a table, with scripted dialogs recording what would be
 * shown, and pins the values a fresh ProgramState starts with.
 */
#include "app/commands.h"
#include "tests/support/app_fixture.h"
#include "tests/support/fakes.h"

#include <gtest/gtest.h>

namespace dravilo {
namespace {

using Fixture = test::AppParts<>;

TEST(Commands, UnknownIdShowsInfoBoxAndChangesNothing) {
  Fixture f;
  // A bare table, not the one from make_command_table(), so 999 takes the fallback that puts the
  // id in the message text.
  CommandTable table;
  table.run(f.app, 999);
  // ASSERT, not EXPECT: a failure stops the test before calls[0] is read from an empty list.
  ASSERT_EQ(f.dialogs.calls.size(), 1u);
  EXPECT_EQ(f.dialogs.calls[0].kind, "message");
  EXPECT_EQ(f.dialogs.calls[0].title, "Info");
  EXPECT_EQ(f.dialogs.calls[0].text, "MenuItem: 999");
  EXPECT_FALSE(f.st.quit);
}

TEST(Commands, QuitSetsTheFlagWithoutQuestion) {
  Fixture f;
  make_command_table().run(f.app, 16);
  // Only the flag is set here; leaving the loop is the Dispatcher's work, once the outermost
  // handler returns.
  EXPECT_TRUE(f.st.quit);
  EXPECT_TRUE(f.dialogs.calls.empty());
}

TEST(ProgramState, StartValues) {
  ProgramState st;
  EXPECT_EQ(st.title, "Dravilo");
  for (const Slot& s : st.slots.slot) {
    EXPECT_FALSE(s.loaded);
    EXPECT_EQ(s.channel, -1);
    EXPECT_EQ(s.handle, nullptr);
  }
  EXPECT_EQ(st.quantities[SLOT_P].formula, "xp");
  EXPECT_EQ(st.quantities[SLOT_A].formula, "xa");
  EXPECT_EQ(st.quantities[SLOT_S].formula, "xs");
  EXPECT_EQ(st.quantities[SLOT_SA].formula, "0");
  EXPECT_EQ(st.experiment.interval, 1);
  EXPECT_EQ(st.experiment.max_points, 100);
  // Exact comparison is fine for these doubles: whole numbers this small have no rounding in
  // binary.
  EXPECT_EQ(st.scale.minx, -10.0);
  EXPECT_EQ(st.scale.maxy, 10.0);
  EXPECT_EQ(st.plot.xmax, 200.0);
  EXPECT_EQ(st.plot.ymax, 500.0);
  EXPECT_EQ(st.driver_pattern, "*.so");
  EXPECT_EQ(st.texts.get("ch_program_aide$"), "firefox");
  EXPECT_EQ(st.texts.get("ch_fichier_aide$"), "dravilo-hlp.html");
  EXPECT_FALSE(st.run.running);
  EXPECT_FALSE(st.slots.calibration_available);
}

}  // namespace
}  // namespace dravilo
