// The threaded engine with the real host and a test driver whose reads are
// slow or block until the test releases them. Nothing here asserts a
// duration: the tests wait for states (with a generous deadline) and check
// what the worker did, so a loaded machine makes them slower, not wrong.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "fp_state.h"

namespace dravilo {
namespace {

using Setter = void (*)(int);
using Getter = int (*)();

class ThreadedEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(chdir(HOST_TESTDRIVER_DIR), 0) << HOST_TESTDRIVER_DIR; }

  void SetUp() override {
    ASSERT_NE(host.load(slots, SLOT_P, "drv_slow.so"), nullptr);
    slots[SLOT_P].channel = 0;
    block = fn<Setter>("essai_bloquer");
    delay = fn<Setter>("essai_delai");
    inside = fn<Getter>("essai_dedans");
    reads = fn<Getter>("essai_lectures");
    block(0);
    delay(0);
  }
  void TearDown() override {
    block(0);
    delay(0);
  }
  template <typename F>
  F fn(const char* name) {
    return reinterpret_cast<F>(dlsym(slots[SLOT_P].handle, name));
  }
  SweepPlan plan() const { return SweepPlan{slots}; }

  // Waits (sleeping) until `done` holds; false after 10 s.
  template <typename Pred>
  static bool eventually(Pred done) {
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  DriverHost& host = dynamic_host();
  Clock& clock = system_clock();
  Slots slots;
  Setter block = nullptr, delay = nullptr;
  Getter inside = nullptr, reads = nullptr;
};

// While the worker is stuck inside a read, take_sweeps() returns at once
// and, once the read is overdue, gives sweeps in which the slot has no
// answer; after the release real readings come back.
TEST_F(ThreadedEngineTest, ABlockedReadNeverHoldsTheTaker) {
  ThreadedEngine engine(host, clock, 20);
  block(1);
  engine.set_plan(plan());
  ASSERT_TRUE(eventually([&] { return inside() == 1; }));
  std::vector<Sweep> got;
  ASSERT_TRUE(eventually([&] {
    engine.take_sweeps(clock.monotonic_ms(), got);
    return !got.empty();
  }));
  EXPECT_EQ(inside(), 1) << "the read is still in progress";
  EXPECT_TRUE(got.back().read[SLOT_P]);
  EXPECT_FALSE(got.back().answered[SLOT_P]);

  block(0);
  ASSERT_TRUE(eventually([&] {
    got.clear();
    engine.take_sweeps(clock.monotonic_ms(), got);
    return !got.empty() && got.back().answered[SLOT_P];
  }));
  EXPECT_EQ(got.back().x[SLOT_P], 1.5);
  EXPECT_TRUE(engine.shutdown(5000));
}

// At exit a read that never returns is left behind: shutdown() gives up
// after its wait and says so.
TEST_F(ThreadedEngineTest, ShutdownAbandonsAReadThatNeverReturns) {
  {
    ThreadedEngine engine(host, clock, 20);
    block(1);
    engine.set_plan(plan());
    ASSERT_TRUE(eventually([&] { return inside() == 1; }));
    EXPECT_FALSE(engine.shutdown(50));
  }  // the engine object goes; the abandoned worker must not need it
  block(0);
  EXPECT_TRUE(eventually([&] { return inside() == 0; }));
}

// Sweeps stand for the times of the period's grid, whenever they are
// taken: a GUI thread held by a dialog gets evenly spaced times.
TEST_F(ThreadedEngineTest, SweepsKeepTheirTimesWhileNobodyTakesThem) {
  ThreadedEngine engine(host, clock, 20);
  engine.set_plan(plan());
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  std::vector<Sweep> got;
  engine.take_sweeps(clock.monotonic_ms(), got);
  ASSERT_GE(got.size(), 5u);
  for (size_t i = 1; i < got.size(); ++i) {
    EXPECT_GT(got[i].t_ms, got[i - 1].t_ms);
    EXPECT_EQ((got[i].t_ms - got[0].t_ms) % 20, 0) << i;
    EXPECT_TRUE(got[i].answered[SLOT_P]);
  }
  EXPECT_TRUE(engine.shutdown(5000));
}

// A pause waits for the read in progress and keeps the worker out of the
// drivers until it ends.
TEST_F(ThreadedEngineTest, APauseKeepsTheWorkerOutOfTheDrivers) {
  ThreadedEngine engine(host, clock, 5);
  delay(30);
  engine.set_plan(plan());
  ASSERT_TRUE(eventually([&] { return inside() == 1; }));
  {
    EnginePause pause(&engine);
    EXPECT_EQ(inside(), 0);
    const int before = reads();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(reads(), before) << "no read during the pause";
  }
  const int after = reads();
  EXPECT_TRUE(eventually([&] { return reads() > after; })) << "reads resume";
  EXPECT_TRUE(engine.shutdown(5000));
}

// With three slow slots a pause waits for the read in progress, not for
// the rest of the sweep; the sweep it cut short is dropped.
TEST_F(ThreadedEngineTest, APauseWaitsForOneReadNotAWholeSweep) {
  for (SlotId id : {SLOT_A, SLOT_S}) {
    ASSERT_NE(host.load(slots, id, "drv_slow.so"), nullptr);
    slots[id].channel = 1;
  }
  ThreadedEngine engine(host, clock, 5);
  delay(100);
  engine.set_plan(plan());
  ASSERT_TRUE(eventually([&] { return inside() == 1; }));
  const int before = reads();
  engine.pause();
  EXPECT_LE(reads() - before, 1) << "the pause waited for more than one more read";
  EXPECT_EQ(inside(), 0);
  engine.resume();
  EXPECT_TRUE(engine.shutdown(5000));
}

// Asked for, the next sweep comes at once instead of a period later, and
// the next ones keep the period from it.
TEST_F(ThreadedEngineTest, ASweepAskedForComesAtOnce) {
  constexpr int32_t kPeriod = 60000;  // no sweep of its own within the test
  ThreadedEngine engine(host, clock, kPeriod);
  engine.set_plan(plan());
  engine.sweep_now();
  std::vector<Sweep> got;
  ASSERT_TRUE(eventually([&] {
    engine.take_sweeps(clock.monotonic_ms(), got);
    return !got.empty();
  }));
  EXPECT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].answered[SLOT_P]);
  EXPECT_EQ(got[0].x[SLOT_P], 1.5);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  got.clear();
  engine.take_sweeps(clock.monotonic_ms(), got);
  EXPECT_TRUE(got.empty()) << "the next sweep is a period later";
  EXPECT_TRUE(engine.shutdown(5000));
}

// A read that never returns does not hold a pause for ever: the pause
// begins with the worker still inside it, that library is busy and every
// other one free, and the worker enters no other call until the pause
// ends, even once the read has returned.
TEST_F(ThreadedEngineTest, APauseGivesUpOnAReadThatDoesNotReturn) {
  ASSERT_NE(host.load(slots, SLOT_A, "drv_ab.so"), nullptr);
  slots[SLOT_A].channel = 0;
  ThreadedEngine engine(host, clock, 20);
  block(1);
  engine.set_plan(plan());
  ASSERT_TRUE(eventually([&] { return inside() == 1; }));
  {
    EnginePause pause(&engine);
    EXPECT_EQ(inside(), 1) << "the read is still in progress";
    EXPECT_TRUE(pause.busy(slots[SLOT_P].handle));
    EXPECT_FALSE(pause.busy(slots[SLOT_A].handle));
    EXPECT_FALSE(pause.busy(nullptr));
    const int before = reads();
    block(0);
    ASSERT_TRUE(eventually([&] { return !pause.busy(slots[SLOT_P].handle); }));
    EXPECT_EQ(inside(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(reads(), before) << "no read during the pause";
  }
  const int after = reads();
  EXPECT_TRUE(eventually([&] { return reads() > after; })) << "reads resume";
  EXPECT_TRUE(engine.shutdown(5000));
}

// The pause gave up on a read; the user loads drivers meanwhile (the same
// library again into another record, and new ones) while the read returns
// and the worker goes on with that slot (its link state, the next reads):
// the worker uses the tables its plan carries, never the host's list that
// the loads change (the sanitizer build sees any shared access).
TEST_F(ThreadedEngineTest, LoadsWhileTheWorkerComesBackFromAReadLeaveItItsOwnTables) {
  ThreadedEngine engine(host, clock, 20);
  block(1);
  engine.set_plan(plan());
  ASSERT_TRUE(eventually([&] { return inside() == 1; }));
  {
    EnginePause pause(&engine);
    ASSERT_TRUE(pause.busy(slots[SLOT_P].handle));
    block(0);
    Slots other;
    for (const char* file : {"drv_slow.so", "drv_nan.so", "drv_wide.so", "drv_null.so"})
      for (SlotId id : {SLOT_P, SLOT_A, SLOT_S, SLOT_SA}) host.load(other, id, file);
    ASSERT_TRUE(eventually([&] { return !pause.busy(slots[SLOT_P].handle); }));
  }
  std::vector<Sweep> got;
  ASSERT_TRUE(eventually([&] {
    got.clear();
    engine.take_sweeps(clock.monotonic_ms(), got);
    return !got.empty() && got.back().answered[SLOT_P];
  }));
  EXPECT_EQ(got.back().x[SLOT_P], 1.5);
  EXPECT_TRUE(engine.shutdown(5000));
}

// A read slower than a sweep but within the drivers' own time-outs is
// waited for: nothing is busy when the pause begins.
TEST_F(ThreadedEngineTest, APauseWaitsForASlowReadThatEnds) {
  ThreadedEngine engine(host, clock, 5);
  delay(400);
  engine.set_plan(plan());
  ASSERT_TRUE(eventually([&] { return inside() == 1; }));
  EnginePause pause(&engine);
  EXPECT_EQ(inside(), 0);
  EXPECT_FALSE(pause.busy(slots[SLOT_P].handle));
  delay(0);
}

// The output goes out from the worker, before its next sweep: the state
// driver gives back on channel 1 what it was last set to.
TEST_F(ThreadedEngineTest, OutputsAreSentByTheWorker) {
  Slots s;
  ASSERT_NE(host.load(s, SLOT_P, "drv_state.so"), nullptr);
  ASSERT_NE(host.load(s, SLOT_SA, "drv_state.so"), nullptr);
  s[SLOT_P].channel = 1;
  s[SLOT_SA].channel = 0;
  ThreadedEngine engine(host, clock, 10);
  engine.set_plan(SweepPlan{s});
  engine.set_output(s, 0, 7.25);
  std::vector<Sweep> got;
  EXPECT_TRUE(eventually([&] {
    engine.take_sweeps(clock.monotonic_ms(), got);
    return !got.empty() && got.back().x[SLOT_P] == 7.25;
  }));
  const SweepTexts t = engine.texts();
  EXPECT_EQ(t.title_p, "pilote à état");
  EXPECT_EQ(t.output_name, "mémoire");
  EXPECT_TRUE(engine.shutdown(5000));
}

// With `cetat` the driver's word decides; without, the read's duration.
TEST_F(ThreadedEngineTest, AnswerJudgedByLinkStateOrReadDuration) {
  Slots s;
  ASSERT_NE(host.load(s, SLOT_P, "drv_etat.so"), nullptr);
  s[SLOT_P].channel = 0;
  auto set_state = reinterpret_cast<Setter>(dlsym(s[SLOT_P].handle, "essai_etat"));
  ASSERT_NE(set_state, nullptr);
  struct Row { int state; bool answered; } rows[] = {{0, true}, {1, false}, {2, false}};
  for (const Row& r : rows) {
    set_state(r.state);
    EXPECT_EQ(host.link_state(s, SLOT_P), r.state);
    EXPECT_EQ(make_sweep(host, clock, SweepPlan{s}, 0).answered[SLOT_P], r.answered) << r.state;
  }
  set_state(0);

  EXPECT_EQ(host.link_state(slots, SLOT_P), -1) << "drv_slow has no cetat";
  delay(kSlowReadMs + 50);
  EXPECT_FALSE(make_sweep(host, clock, plan(), 0).answered[SLOT_P]);
  delay(0);
  EXPECT_TRUE(make_sweep(host, clock, plan(), 0).answered[SLOT_P]);
}

// On the worker too, a driver that changes the floating-point state in a
// call (drv_fpu: upward rounding, single x87 precision) finds at every call
// the state the worker started with, not the one its previous call left.
TEST_F(ThreadedEngineTest, EachCallOnTheWorkerFindsTheWorkersFloatingPointState) {
  const test::FpState start = test::fp_state();  // the worker's too: it inherits it
  Slots s;
  ASSERT_NE(host.load(s, SLOT_P, "drv_fpu.so"), nullptr);
  ASSERT_EQ(test::fp_state(), start) << "after the load";
  s[SLOT_P].channel = 0;
  void* lib = s[SLOT_P].handle;
  auto mxcsr = reinterpret_cast<unsigned (*)()>(dlsym(lib, "essai_mxcsr"));
  auto x87 = reinterpret_cast<unsigned (*)()>(dlsym(lib, "essai_x87"));
  auto rounding = reinterpret_cast<int (*)()>(dlsym(lib, "essai_arrondi"));
  auto calls = reinterpret_cast<int (*)()>(dlsym(lib, "essai_appels"));
  ASSERT_TRUE(mxcsr && x87 && rounding && calls);
  const int before = calls();
  ThreadedEngine engine(host, clock, 5);
  engine.set_plan(SweepPlan{s});
  std::vector<Sweep> got;
  ASSERT_TRUE(eventually([&] {
    engine.take_sweeps(clock.monotonic_ms(), got);
    return calls() >= before + 4 && !got.empty();
  }));
  EXPECT_TRUE(engine.shutdown(5000));
  EXPECT_EQ((test::FpState{mxcsr(), x87(), rounding()}), start);
  EXPECT_EQ(got.back().x[SLOT_P], 0.25);
  EXPECT_EQ(test::fp_state(), start);
}

}  // namespace
}  // namespace dravilo
