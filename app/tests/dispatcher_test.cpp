// The dispatch guard: ticks and commands that GTK delivers from inside a
// nested loop (a dialog of a running handler) must not run in the middle of
// that handler. The nested deliveries are simulated by calling the
// dispatcher from inside the actions, as GTK would.
#include "app/dispatcher.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/app_fixture.h"
#include "tests/support/fakes.h"
#include "tests/support/recording_dispatch.h"

namespace dravilo {
namespace {

// The shared recording dispatcher, with "Quitte" setting the quit flag as
// the program's handler does.
struct Guard : test::RecordingDispatch {
  Guard() { quit_command = CMD_QUIT; }
};

using Log = std::vector<std::string>;

TEST(Dispatcher, EventsOutsideHandlersRunAtOnce) {
  Guard g;
  g.d.tick();
  g.d.command(CMD_ABOUT);
  g.d.resize(300, 200);
  g.d.tick();
  EXPECT_EQ(g.log, (Log{"tick", "command 50", "redraw 300x200", "tick"}));
  EXPECT_EQ(g.left, 0);
  EXPECT_FALSE(g.d.busy());
}

// What arrives while a command's dialog is open, and what runs after it.
TEST(Dispatcher, NestedEventsTable) {
  struct Row {
    const char* name;
    std::function<void(Dispatcher&)> nested;
    Log expected;
  };
  const std::vector<Row> rows = {
      {"no tick inside, one after, however many fell",
       [](Dispatcher& d) {
         for (int i = 0; i < 12; ++i) d.tick();
       },
       {"command 10", "tick"}},
      {"frames inside are dropped, not remembered",
       [](Dispatcher& d) {
         d.frame();
         d.frame();
       },
       {"command 10"}},
      {"commands inside are dropped, not queued",
       [](Dispatcher& d) {
         d.command(CMD_ABOUT);
         d.command(CMD_QUIT);
       },
       {"command 10"}},
      {"the latest size is redrawn after the handler, before the tick",
       [](Dispatcher& d) {
         d.tick();
         d.resize(100, 80);
         d.resize(400, 300);
       },
       {"command 10", "redraw 400x300", "tick"}},
      {"ticks inside a list choice are thrown away",
       [](Dispatcher& d) {
         Dispatcher::TickDiscard discard(&d);
         d.tick();
         d.tick();
       },
       {"command 10"}},
      {"a tick remembered before the list choice still runs",
       [](Dispatcher& d) {
         d.tick();  // during a file dialog before the list
         Dispatcher::TickDiscard discard(&d);
         d.tick();
       },
       {"command 10", "tick"}},
      {"after the list choice ticks are remembered again",
       [](Dispatcher& d) {
         { Dispatcher::TickDiscard discard(&d); d.tick(); }
         d.tick();
       },
       {"command 10", "tick"}},
      {"discard_pending_ticks forgets the remembered tick",
       [](Dispatcher& d) {
         d.tick();
         d.discard_pending_ticks();
       },
       {"command 10"}},
  };
  for (const Row& row : rows) {
    Guard g;
    g.on_command = [&](int id) {
      EXPECT_TRUE(g.d.busy()) << row.name;
      if (id == 10) row.nested(g.d);
    };
    g.d.command(CMD_READ_TABLE);
    EXPECT_EQ(g.log, row.expected) << row.name;
    EXPECT_FALSE(g.d.busy()) << row.name;
    EXPECT_EQ(g.left, 0) << row.name;
  }
}

TEST(Dispatcher, MadeUpTickIsNotMadeUpInTurn) {
  Guard g;
  g.on_tick = [&] {
    g.d.tick();  // falls inside the tick's own dialog
    g.d.command(CMD_ABOUT);
  };
  g.on_command = [&](int) { g.d.tick(); };
  g.d.command(CMD_READ_TABLE);
  // The made-up tick's nested tick is not made up again, and the command
  // that fell inside it is dropped.
  EXPECT_EQ(g.log, (Log{"command 10", "tick"}));
  // An outer tick is a handler like any other: one tick made up after it.
  g.log.clear();
  g.d.tick();
  EXPECT_EQ(g.log, (Log{"tick", "tick"}));
}

TEST(Dispatcher, QuitLeavesTheLoopOnlyWhenTheOuterHandlerReturns) {
  Guard g;
  g.d.command(CMD_QUIT);
  EXPECT_EQ(g.left, 1);

  Guard closed_inside;
  closed_inside.on_command = [&](int) {
    closed_inside.d.close_request();  // the main window closed under a dialog
    EXPECT_TRUE(closed_inside.quit);
    EXPECT_EQ(closed_inside.left, 0);
    closed_inside.d.tick();
  };
  closed_inside.d.command(CMD_READ_TABLE);
  EXPECT_EQ(closed_inside.left, 1);

  Guard closed;
  closed.d.close_request();
  EXPECT_TRUE(closed.quit);
  EXPECT_EQ(closed.left, 1);
}

TEST(Dispatcher, StartupStepsAreGuardedToo) {
  Guard g;
  g.d.run_startup([&] {
    g.log.push_back("auto settings");
    g.d.tick();  // a driver's dialog while its library loads
    g.d.tick();
  });
  EXPECT_EQ(g.log, (Log{"auto settings", "tick"}));
}

// The program's own actions on a fake window and scripted dialogs.
struct Program : test::AppParts<> {
  int left = 0;
  Dispatcher d{Dispatcher::program_actions(app, table, [this] { ++left; })};
};

// Pointer and key events over the graph run like commands: at once
// outside handlers, dropped inside one.
TEST(Dispatcher, PointerAndKeyEventsRunAsHandlersAndAreDroppedInsideOne) {
  Guard g;
  g.d.pointer({PointerAction::press, 1, 10, 20, 0});
  g.d.pointer({PointerAction::drag, 1, 12, 22, 0});
  g.d.pointer({PointerAction::release, 1, 14, 24, 0});
  g.d.key({65, 0});
  EXPECT_EQ(g.log, (Log{"pointer press 1 at 10,20", "pointer drag 1 at 12,22",
                        "pointer release 1 at 14,24", "key 65"}));
  g.log.clear();
  g.on_command = [&](int) {
    g.d.pointer({PointerAction::press, 3, 1, 1, kShift});
    g.d.key({66, 0});
  };
  g.d.command(CMD_ABOUT);
  EXPECT_EQ(g.log, (Log{"command 50"}));
}

// The core starts its own timers: the tick, at the core's rate, and the
// frames of live drawing.
TEST(Dispatcher, TheCoreStartsTheTickTimerAtItsRate) {
  struct Recorder : Timers {
    std::vector<int> periods;
    std::vector<std::function<void()>> fns;
    void start_timer(int period_ms, std::function<void()> fn) override {
      periods.push_back(period_ms);
      fns.push_back(std::move(fn));
    }
  } timers;
  Guard g;
  start_core_timers(timers, g.d);
  ASSERT_EQ(timers.periods, (std::vector<int>{kTickPeriodMs, kFramePeriodMs}));
  EXPECT_EQ(kTickPeriodMs, 250);
  EXPECT_EQ(kFramePeriodMs, 40);
  timers.fns[0]();
  timers.fns[1]();
  EXPECT_EQ(g.log, (Log{"tick", "frame"}));
}

TEST(ProgramDispatch, TickEnablesAcquisitionItem) {
  Program p;
  p.window.set_item_enabled(CMD_START_RUN, false);
  p.window.set_item_enabled(CMD_STOP_RUN, false);
  p.d.tick();
  EXPECT_TRUE(p.window.item_enabled(CMD_START_RUN));
  EXPECT_FALSE(p.window.item_enabled(CMD_STOP_RUN));
  EXPECT_TRUE(p.dialogs.calls.empty());
}

TEST(ProgramDispatch, UnknownIdShowsInfoAndQuitLeavesTheLoop) {
  Program p;
  p.d.command(999);
  ASSERT_EQ(p.dialogs.calls.size(), 1u);
  EXPECT_EQ(p.dialogs.calls[0].title, "Info");
  EXPECT_EQ(p.dialogs.calls[0].text, "MenuItem: 999");
  EXPECT_EQ(p.left, 0);
  p.d.command(CMD_QUIT);
  EXPECT_TRUE(p.st.quit);
  EXPECT_EQ(p.left, 1);
}

TEST(ProgramDispatch, CloseRequestSetsQuitFlag) {
  Program p;
  p.d.close_request();
  EXPECT_TRUE(p.st.quit);
  EXPECT_EQ(p.left, 1);
}

TEST(ProgramDispatch, ResizeRedrawsAtTheNewSize) {
  Program p;
  p.d.resize(500, 300);
  EXPECT_EQ(p.window.images_shown, 1);
  EXPECT_EQ(p.window.last_image_w, 500);
  EXPECT_EQ(p.window.last_image_h, 300);
}

}  // namespace
}  // namespace dravilo
