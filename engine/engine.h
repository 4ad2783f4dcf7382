// The acquisition engine: the one place where the program reads its
// measurement slots and sets its analog output.
//
// Threads. The engine has two sides.
//  - The GUI thread (the tick, the handlers) owns GTK and the program
//    state. It hands the engine a plan (a copy of the slot records it
//    reads), takes the sweeps the engine has completed, and queues the
//    output values. None of these calls waits on a driver.
//  - The worker (ThreadedEngine only) makes every read and output call to
//    the drivers, one sweep per period, and touches nothing but the drivers
//    and its own queue. A sweep reads P, then A and S when in use, and
//    first sends the outputs queued since the previous sweep.
//
// Pause. Loading and unloading drivers, listing channels and calibration
// run on the GUI thread (they show dialogs) and must never overlap a worker
// call into the same library: they run inside an EnginePause, which waits
// until the worker is outside every driver and keeps it there until the
// pause ends. The worker leaves the drivers between the reads of a sweep,
// so a pause waits for one read at most (the sweep it cuts short is
// dropped). It does not wait for ever: a call that has gone on for
// kPauseWaitMs (longer than any delivered driver's own time-out) is taken
// as one that never returns, and the pause begins with the worker still
// inside it. The libraries of that call are then busy() until it returns:
// the GUI thread must not call into them (it tells the user the driver
// does not answer, or uses the names the worker fetched earlier), while
// every other library is free, as the worker enters no new call during a
// pause. Loading a library calls nothing in it and is always allowed, also
// while the worker is still in (or coming back from) such a call: the
// worker reaches its drivers through the tables its plan's slot records
// carry, never through the host's own list, which a load changes.
//
// No answer. A slot "had no answer" in a sweep when its driver says so
// through its optional link-state function (`cetat`: 1 no answer,
// 2 lost), or, for a driver without one, when the read took longer than
// kSlowReadMs. While the worker is stuck inside a read, take_sweeps() gives
// the GUI thread one sweep per period with every slot marked as not
// answering, so that the title and the points go on at their times.
//
// Tests use SyncEngine: the same interface, each take_sweeps() makes one
// sweep at once on the calling thread at the clock's current time, so a
// fake clock keeps every test deterministic.
//
// Exit. ThreadedEngine::shutdown() asks the worker to stop and waits a
// bounded time. A worker still inside a driver then is abandoned: the
// caller must not return from main() or call exit() (static destructors
// and the libraries' own finalisers would run under the worker's feet); it
// runs the exit hooks (run_exit_hooks(): flushes of files that must reach
// the disk) and ends with _exit(0).
//
// Fast captures (engine/fast.h). The program-timed sampler and board-timed
// captures are further sources of the worker, scheduled by the same loop
// (ThreadedEngine::worker_loop) in place of the sweeps while one runs, and
// paused by the same EnginePause. Their samples go out through their own
// queue (take_fast), raw, for the GUI thread's formulas.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "engine/fast.h"
#include "host/host.h"

namespace dravilo {

// The period of the tick and of the engine's sweeps.
constexpr int32_t kTickPeriodMs = 250;
// A read that takes longer than this, by a driver without a link state,
// counts as no answer.
constexpr int32_t kSlowReadMs = 500;
// The longest a pause waits for the driver call in progress (counted from
// the call's start); see the header comment.
constexpr int32_t kPauseWaitMs = 1500;

// The measurement slots a sweep reads, P, A, S.
constexpr int kSweepSlots = 3;

// What the worker reads: a copy of the slot records, taken on the GUI
// thread. A slot is read when it is in use (slot P only when it is). The
// records carry their drivers' bound functions (Slot::driver), so the
// worker calls them without reading the host, which the GUI thread may be
// changing by loading another driver meanwhile.
struct SweepPlan {
  Slots slots;
  bool operator==(const SweepPlan& o) const;
  bool operator!=(const SweepPlan& o) const { return !(*this == o); }
};

// The texts of the window title, fetched by whoever calls the drivers.
struct SweepTexts {
  std::string title_p;
  std::string input_name[kSweepSlots];
  std::string output_name;
};

// One completed sweep.
struct Sweep {
  int64_t t_ms = 0;                   // monotonic time the sweep stands for
  bool read[kSweepSlots] = {};        // the slot was in the plan
  double x[kSweepSlots] = {};         // raw values; 0 for slots not read
  bool answered[kSweepSlots] = {};    // false: no answer (see above)
};

class Engine {
 public:
  virtual ~Engine() = default;

  // The slots to read from the next sweep on. Cheap when unchanged.
  virtual void set_plan(const SweepPlan& plan) = 0;
  // The sweeps completed since the last call, oldest first, with times
  // that never go back. `now_ms` is the monotonic time of the call.
  virtual void take_sweeps(int64_t now_ms, std::vector<Sweep>& out) = 0;
  // The title texts for the current plan (fetched by the worker once per
  // plan in ThreadedEngine; at once in SyncEngine).
  virtual SweepTexts texts() = 0;
  // Slot SA's output, sent before the next sweep (at once in SyncEngine).
  virtual void set_output(const Slots& slots, int32_t channel, double value) = 0;
  // See EnginePause.
  virtual void pause() = 0;
  virtual void resume() = 0;
  // True while the worker is inside a call into `library` (a slot's
  // handle) that a pause could not wait for; see the header comment.
  virtual bool busy(const void* /*library*/) { return false; }
  // The next sweep at once, and the period's grid from it: at the start of
  // the program, so that the first readings do not wait for a period.
  virtual void sweep_now() {}
  // The newest completed sweep of the current plan, without taking it
  // from those take_sweeps hands over (the big read-out shows it, also
  // while a dialog holds the tick back). False when there is none yet.
  virtual bool latest_sweep(Sweep& /*out*/) { return false; }

  // Fast captures. start_fast begins one (ending a capture still running)
  // and gives DV_ACQ_OK, or the driver's refusal of a board-timed capture
  // (nothing started). take_fast hands over the samples delivered since
  // the last call, oldest first, and the capture's status. stop_fast ends
  // it; what was sampled is kept and still handed over. No sweeps are made
  // while a capture runs. An engine without them refuses every capture.
  virtual int32_t start_fast(const FastRequest&) { return DV_ACQ_ERR_APPAREIL; }
  virtual void take_fast(int64_t /*now_ms*/, std::vector<FastSample>& /*out*/,
                         FastStatus& status) {
    status = FastStatus();
  }
  virtual void stop_fast() {}
};

// Keeps the worker outside every driver while it lives. May nest.
class EnginePause {
 public:
  explicit EnginePause(Engine* e) : e_(e) {
    if (e_) e_->pause();
  }
  ~EnginePause() {
    if (e_) e_->resume();
  }
  // The library must not be called during this pause: the worker is stuck
  // in it. Null (no driver) is never busy.
  bool busy(const void* library) const { return e_ && library && e_->busy(library); }
  EnginePause(const EnginePause&) = delete;
  EnginePause& operator=(const EnginePause&) = delete;

 private:
  Engine* e_;
};

// Reads the slots of `plan` through `host` now; times the reads with
// `clock`. Shared by both engines.
Sweep make_sweep(DriverHost& host, Clock& clock, const SweepPlan& plan, int64_t t_ms);
SweepTexts fetch_texts(DriverHost& host, const SweepPlan& plan);

// Everything on the calling thread: for tests and for the benchmark.
//
// Its fast captures: a board-timed one is polled once per take_fast; a
// program-timed one takes, at each take_fast(now_ms), every sample whose
// deadline is at or before now_ms, each read as if exactly on time.
class SyncEngine : public Engine {
 public:
  SyncEngine(DriverHost& host, Clock& clock) : host_(host), clock_(clock) {}
  int32_t start_fast(const FastRequest& r) override;
  void take_fast(int64_t now_ms, std::vector<FastSample>& out, FastStatus& status) override;
  void stop_fast() override;
  void set_plan(const SweepPlan& plan) override { plan_ = plan; }
  void take_sweeps(int64_t now_ms, std::vector<Sweep>& out) override;
  SweepTexts texts() override { return fetch_texts(host_, plan_); }
  void set_output(const Slots& slots, int32_t channel, double value) override {
    host_.set_output(slots, channel, value);
  }
  // A sweep made now (everything is on the calling thread here).
  bool latest_sweep(Sweep& out) override {
    if (fast_) return false;
    out = make_sweep(host_, clock_, plan_, clock_.monotonic_ms());
    return true;
  }
  void pause() override {}
  void resume() override {}

 private:
  DriverHost& host_;
  Clock& clock_;
  SweepPlan plan_;
  bool fast_ = false, board_ = false;
  FastRequest request_;
  std::unique_ptr<ProgramSampler> sampler_;
  BoardCapture capture_;
};

// The worker thread of the program.
class ThreadedEngine : public Engine {
 public:
  // `ns`: the clock of fast captures; the monotonic one when null.
  ThreadedEngine(DriverHost& host, Clock& clock, int32_t period_ms = kTickPeriodMs,
                 NsClock* ns = nullptr);
  ~ThreadedEngine() override;  // shutdown(…) with a short wait, then join or abandon

  void set_plan(const SweepPlan& plan) override;
  void take_sweeps(int64_t now_ms, std::vector<Sweep>& out) override;
  SweepTexts texts() override;
  void set_output(const Slots& slots, int32_t channel, double value) override;
  void pause() override;
  void resume() override;
  bool busy(const void* library) override;
  void sweep_now() override;
  bool latest_sweep(Sweep& out) override;
  int32_t start_fast(const FastRequest& r) override;
  void take_fast(int64_t now_ms, std::vector<FastSample>& out, FastStatus& status) override;
  void stop_fast() override;

  // Stops the worker: true when it ended within `wait_ms`, false when it is
  // still inside a driver and has been abandoned (see the header comment).
  bool shutdown(int32_t wait_ms);

 private:
  struct Shared;
  // Runs on the worker with no reference to the engine object, which may
  // be gone while an abandoned worker is still inside a driver.
  static void worker_loop(DriverHost& host, Clock& clock, NsClock& ns, int32_t period_ms,
                          Shared* sh);
  // One step of a fast capture, called by the worker with the lock held.
  static void fast_step(DriverHost& host, Clock& clock, NsClock& ns, Shared& sh,
                        std::unique_lock<std::mutex>& lock);

  DriverHost& host_;
  Clock& clock_;
  NsClock& ns_;
  const int32_t period_ms_;
  Shared* shared_;  // owned; leaked on purpose when the worker is abandoned
  std::thread worker_;
};

// Functions run at the end of the program, also when it ends with _exit().
void add_exit_hook(std::function<void()> hook);
void run_exit_hooks();

}  // namespace dravilo
