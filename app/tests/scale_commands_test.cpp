// "Échelle…": the four limits of the scale in one form.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "tests/support/app_fixture.h"

namespace dravilo {
namespace {

struct ScaleForm : test::AppTest<test::NoDriverHost> {};

TEST_F(ScaleForm, TheFourLimitsAreCheckedTogetherAndSetAtOnce) {
  st.scale = UserScale{-1, 1, -2, 2};
  dialogs.answer_form({"0", "60", "deux", "3"});        // not a number
  dialogs.answer_form({"0", "60", "3", "-3"});          // a minimum above its maximum
  dialogs.answer_form({" 0 ", "60", "-1,5", "2.5"});    // either decimal mark
  table.run(app, CMD_SCALE_DIALOG);
  const auto forms = dialogs.of_kind("form");
  ASSERT_EQ(forms.size(), 3u);
  EXPECT_EQ(forms[0].title, "Cadrages du graphique");
  EXPECT_EQ(forms[0].text, "x minimum|x maximum|y minimum|y maximum");
  EXPECT_EQ(forms[0].preset, "-1.000|1.000|-2.000|2.000");
  EXPECT_EQ(forms[1].preset, "0|60|deux|3") << "opens again with what was typed";
  const auto messages = dialogs.of_kind("message");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text,
            "Chaque limite doit être un nombre, et chaque minimum plus petit que son maximum.");
  EXPECT_EQ(st.scale.minx, 0.0);
  EXPECT_EQ(st.scale.maxx, 60.0);
  EXPECT_EQ(st.scale.miny, -1.5);
  EXPECT_EQ(st.scale.maxy, 2.5);

  // Cancelled: nothing changes.
  table.run(app, CMD_SCALE_DIALOG);
  EXPECT_EQ(st.scale.maxx, 60.0);
}

}  // namespace
}  // namespace dravilo
