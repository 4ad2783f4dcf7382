// A board-timed capture whose driver hands its samples over as they come
// (its optional cacqflux, host/testdrivers/drv_flux.c, which receives
// samples when the test says so): the frames put them into the lists and
// draw them while the capture runs, each sample once, the end adding only
// the rest; a stop keeps what was received; two channels of one library
// give their rows together.
#include <dlfcn.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "tests/support/app_fixture.h"

namespace dravilo {
namespace {

FastDialogValues fast_values(const std::string& interval, const std::string& count) {
  FastDialogValues v;
  v.interval = interval;
  v.count = count;
  v.trigger = 0;
  v.level = "0";
  v.pretrigger = "10";
  return v;
}

struct FastLive : test::AppTest<> {
  void SetUp() override {
    host.load(st.slots, SLOT_P, std::string(HOST_TESTDRIVER_DIR) + "/drv_flux.so");
    ASSERT_TRUE(st.slots[SLOT_P].loaded);
    st.slots[SLOT_P].channel = 0;
    arrive = reinterpret_cast<void (*)(int32_t)>(dlsym(st.slots[SLOT_P].handle, "essai_arrivent"));
    ASSERT_NE(arrive, nullptr);
  }
  void start(const std::string& count) {
    dialogs.answer_fast(fast_values("0,1", count));
    table.run(app, CMD_FAST_ACQUISITION);
    ASSERT_TRUE(st.fast.running);
    ASSERT_TRUE(st.fast.board);
  }
  // One frame of the window, 40 ms after the last.
  void frame() {
    clock.advance(40);
    fast_capture_frame(app);
  }
  // List `l` holds samples 0 .. n-1 of channel `ch`, in order, once each.
  void expect_samples(int l, size_t n, int ch) {
    const PointList& p = st.lists[l];
    ASSERT_EQ(p.size(), n);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_DOUBLE_EQ(p[i].t, double(i) * 1e-4) << i;
      EXPECT_DOUBLE_EQ(p[i].y, 1000.0 * ch + double(i)) << i;
    }
  }
  void (*arrive)(int32_t) = nullptr;
};

TEST_F(FastLive, SamplesAreDrawnAsTheyArriveAndTheEndAddsOnlyTheRest) {
  start("100");
  frame();
  EXPECT_TRUE(st.lists[LIST_P].empty()) << "nothing received yet";
  int shown = window.images_shown;
  for (size_t have : {30u, 31u, 75u}) {
    arrive(int32_t(have - st.lists[LIST_P].size()));
    frame();
    ASSERT_TRUE(st.fast.running) << have;
    expect_samples(LIST_P, have, 0);
    EXPECT_GT(window.images_shown, shown) << "drawn while it runs: " << have;
    shown = window.images_shown;
  }
  frame();  // nothing new: nothing drawn
  EXPECT_EQ(window.images_shown, shown);
  arrive(25);
  frame();
  EXPECT_FALSE(st.fast.running);
  expect_samples(LIST_P, 100, 0);
  EXPECT_TRUE(dialogs.of_kind("message").empty());
}

TEST_F(FastLive, AStopKeepsWhatWasReceived) {
  start("1000");
  arrive(40);
  frame();
  expect_samples(LIST_P, 40, 0);
  arrive(7);  // received by the driver after the last frame
  stop_fast_capture(app);
  frame();
  EXPECT_FALSE(st.fast.running);
  expect_samples(LIST_P, 47, 0);
}

TEST_F(FastLive, TwoChannelsOfTheLibraryComeRowByRow) {
  host.load(st.slots, SLOT_A, std::string(HOST_TESTDRIVER_DIR) + "/drv_flux.so");
  st.slots[SLOT_A].channel = 1;
  start("50");
  arrive(20);
  frame();
  expect_samples(LIST_P, 20, 0);
  expect_samples(LIST_A, 20, 1);
  arrive(30);
  frame();
  EXPECT_FALSE(st.fast.running);
  expect_samples(LIST_P, 50, 0);
  expect_samples(LIST_A, 50, 1);
}

}  // namespace
}  // namespace dravilo
