// An engine for tests that holds sweeps back: sweep() makes one sweep now
// through the host (as the worker would at its period), and the tick takes
// every sweep made since the last one. With a fake clock it shows what the
// tick makes of a backlog (a dialog that held the GUI thread) without a
// thread and without waiting.
#pragma once

#include <algorithm>
#include <vector>

#include "base/clock.h"
#include "engine/engine.h"
#include "host/host.h"

namespace dravilo {
namespace test {

class BacklogEngine : public Engine {
 public:
  BacklogEngine(DriverHost& host, Clock& clock) : host_(host), clock_(clock) {}

  // One sweep of the current plan at the clock's time, kept for the tick;
  // none, as in the worker, while the plan has no slot P.
  void sweep() {
    if (plan_.slots[SLOT_P].in_use())
      backlog_.push_back(make_sweep(host_, clock_, plan_, clock_.monotonic_ms()));
  }

  void set_plan(const SweepPlan& plan) override { plan_ = plan; }
  void take_sweeps(int64_t, std::vector<Sweep>& out) override {
    out.insert(out.end(), backlog_.begin(), backlog_.end());
    backlog_.clear();
  }
  SweepTexts texts() override { return fetch_texts(host_, plan_); }
  void set_output(const Slots& slots, int32_t channel, double value) override {
    host_.set_output(slots, channel, value);
  }
  void pause() override { ++pauses; }
  void resume() override {}
  bool busy(const void* library) override {
    return std::find(stuck_in.begin(), stuck_in.end(), library) != stuck_in.end();
  }

  int pauses = 0;
  // Libraries the worker is taken to be stuck in: a pause cannot wait for
  // them.
  std::vector<const void*> stuck_in;

 private:
  DriverHost& host_;
  Clock& clock_;
  SweepPlan plan_;
  std::vector<Sweep> backlog_;
};

}  // namespace test
}  // namespace dravilo
