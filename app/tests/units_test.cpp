// Units of P, A and S: set with "Unité de P…" (and A, S), kept in the
// settings file after the other keys only when set, shown in the axis
// titles and the saved table's header. With no unit set, every file and
// picture is what it was before units existed.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/analysis_view.h"
#include "app/cmd_journal.h"
#include "app/commands.h"
#include "app/tests/fake_driver_run.h"
#include "tests/support/files.h"

namespace dravilo {
namespace {

class Units : public test::FakeDriverRun {
 protected:
  test::TempDir dir;
  void SetUp() override {
    test::FakeDriverRun::SetUp();
    use(SLOT_A, 1);
    st.lists[LIST_P] = {{0, 1}, {1, 4}, {2, 2}};
    st.lists[LIST_A] = {{0, -3}, {1, 0}, {2, 5}};
    refresh_channel_names(app);
  }
  void set_unit(int command, const std::string& typed) {
    dialogs.answer(typed);
    table.run(app, command);
  }
  std::string saved_table(const char* name) {
    dialogs.answer(dir.file(name));
    table.run(app, CMD_SAVE_COMMA);
    return test::slurp(dir.file(name));
  }
  // The picture of a redraw at 400 x 300, as its pixels.
  std::vector<uint32_t> picture() {
    redraw_graph(app, 400, 300);
    std::vector<uint32_t> px;
    for (int y = 0; y < st.image.height(); ++y)
      for (int x = 0; x < st.image.width(); ++x) px.push_back(st.image.pixel(x, y));
    return px;
  }
};

TEST_F(Units, TheDialogSetsAndClearsAUnitAndTheSettingsKeepItOnlyWhenSet) {
  const std::string before = current_settings_text(app);
  const int images = window.images_shown;
  set_unit(CMD_UNIT_P, "  V ");
  ASSERT_EQ(dialogs.calls.back().kind, "input");
  EXPECT_EQ(dialogs.calls.back().title, "Unité de P");
  EXPECT_EQ(st.quantities[SLOT_P].unit, "V");
  EXPECT_EQ(window.images_shown, images + 1) << "the picture is redrawn";
  set_unit(CMD_UNIT_S, "°C");
  EXPECT_EQ(dialogs.calls.back().preset, "") << "the box shows the unit as it is";

  const std::string after = current_settings_text(app);
  EXPECT_EQ(after, before + "unite_p$=V\nunite_s$=°C\n");
  test::AppParts<test::FakeHost> other;
  other.host.add("fake.so");
  test::write_bytes(dir.file("u.cfg"), after);
  other.dialogs.answer(dir.file("u.cfg"));
  other.table.run(other.app, CMD_LOAD_SETTINGS);
  EXPECT_EQ(other.st.quantities[SLOT_P].unit, "V");
  EXPECT_EQ(other.st.quantities[SLOT_A].unit, "");
  EXPECT_EQ(other.st.quantities[SLOT_S].unit, "°C");

  // Cleared again (an empty answer), the file is the one before units.
  set_unit(CMD_UNIT_P, "");
  set_unit(CMD_UNIT_S, " ");
  EXPECT_EQ(current_settings_text(app), before);
  const int now = window.images_shown;
  set_unit(CMD_UNIT_A, "");  // no change: nothing to redraw
  EXPECT_EQ(window.images_shown, now);
}

TEST_F(Units, AUnitShowsInTheAxisTitlesOnlyWhenSet) {
  st.analysis.readable = true;
  EXPECT_EQ(analysis_layers(app).y_title, "P : V0, A : V1");
  const std::vector<uint32_t> plain_readable = picture();
  st.analysis.readable = false;
  const std::vector<uint32_t> plain = picture();

  set_unit(CMD_UNIT_P, "V");
  EXPECT_EQ(analysis_layers(app).x_title, "") << "no title: the picture of before";
  EXPECT_TRUE(picture() == plain);
  st.analysis.readable = true;
  EXPECT_EQ(analysis_layers(app).y_title, "P : V0 (V), A : V1");
  EXPECT_FALSE(picture() == plain_readable);
  // In an XY plot against P, the x title has P's unit.
  st.analysis.readable = false;
  st.analysis.x = XAxis::of_list(LIST_P);
  EXPECT_EQ(analysis_layers(app).x_title, "P : V0 (V)");
  st.analysis.x = XAxis::of_list(LIST_A);
  EXPECT_EQ(analysis_layers(app).x_title, "A : V1");
}

TEST_F(Units, AUnitShowsInTheSavedHeaderOnlyWhenSet) {
  const std::string plain = saved_table("plain.txt");
  EXPECT_NE(plain.find("V0|xp"), std::string::npos) << plain;
  set_unit(CMD_UNIT_A, "m/s");
  const std::string with = saved_table("with.txt");
  const size_t at = with.find("V1 (m/s)|xa");
  ASSERT_NE(at, std::string::npos) << with;
  EXPECT_EQ(std::string(with).erase(at + 2, 6), plain) << "only the header changes";
  // The set-up the journal and the workbook take carries the unit.
  EXPECT_EQ(current_run_setup(app, RunKind::run, 1).slot[SLOT_A].unit, "m/s");
  EXPECT_EQ(current_run_setup(app, RunKind::run, 1).slot[SLOT_P].unit, "");
}

}  // namespace
}  // namespace dravilo
