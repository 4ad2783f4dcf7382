// "Sorties…": outputs of the loaded drivers set by hand.
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/tests/fake_host.h"
#include "tests/support/app_fixture.h"

namespace dravilo {
namespace {

// The demonstration driver: its binary output 1 charges (1) or discharges
// (0) the RC circuit its channel 8 reads, with τ = 10 ms.
struct Outputs : test::AppTest<> {
  void SetUp() override {
    const std::string path = std::string(DRAVILO_STAGE_DIR) + "/drv_systempc.so";
    if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << path << " is not built";
    host.load(st.slots, SLOT_P, path);
    ASSERT_TRUE(st.slots[SLOT_P].loaded);
  }
  // Channel 8 read until `done` holds, for at most 2 s of the real clock
  // the driver's circuit follows.
  double read_until(bool (*done)(double)) {
    double v = 0;
    for (int i = 0; i < 200; ++i) {
      v = host.read_channel(st.slots, SLOT_P, 8);
      if (done(v)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return v;
  }
};

TEST_F(Outputs, ABinaryOutputSetByHandDrivesTheCircuit) {
  dialogs.answer_list(1);  // "SB1 circuit RC"
  dialogs.answer_list(1);  // level 1
  table.run(app, CMD_SET_OUTPUTS);
  const auto lists = dialogs.of_kind("list");
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].text,
            "éjection CD (sortie binaire)|SB1 circuit RC (sortie binaire)|SB0 0..1 (sortie "
            "analogique)|sortie analogique (fictive) (sortie analogique)");
  EXPECT_EQ(lists[1].title, "Niveau de SB1 circuit RC");
  EXPECT_EQ(lists[1].text, "0|1");
  EXPECT_GT(read_until([](double v) { return v > 4.9; }), 4.9);

  // Back to 0: the capacitor discharges, ready for the next charge.
  dialogs.answer_list(1);
  dialogs.answer_list(0);
  table.run(app, CMD_SET_OUTPUTS);
  EXPECT_LT(read_until([](double v) { return v < 0.05; }), 0.05);
  EXPECT_TRUE(dialogs.of_kind("message").empty());

  // An analog output takes a typed value; one that is not a number is
  // refused and nothing is set; cancelled lists set nothing.
  dialogs.answer_list(3);
  dialogs.answer("deux");
  table.run(app, CMD_SET_OUTPUTS);
  ASSERT_EQ(dialogs.of_kind("message").size(), 1u);
  EXPECT_EQ(dialogs.of_kind("message")[0].text, "La valeur doit être un nombre.");
  EXPECT_EQ(dialogs.of_kind("input").back().text, "Valeur de sortie analogique (fictive) :");
  table.run(app, CMD_SET_OUTPUTS);  // no answer: cancelled
  EXPECT_EQ(dialogs.of_kind("message").size(), 1u);
}

TEST(OutputsWithout, NoDriverWithOutputsSaysSo) {
  test::AppParts<test::FakeHost> parts;
  parts.host.add("fake.so");
  parts.host.load(parts.st.slots, SLOT_P, "fake.so");
  parts.table.run(parts.app, CMD_SET_OUTPUTS);
  ASSERT_EQ(parts.dialogs.of_kind("message").size(), 1u);
  EXPECT_EQ(parts.dialogs.of_kind("message")[0].text,
            "Aucun pilote chargé n'a de sortie que le programme puisse régler.");
  EXPECT_TRUE(parts.dialogs.of_kind("list").empty());
}

}  // namespace
}  // namespace dravilo
