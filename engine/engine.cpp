#include "engine/engine.h"

#include <sys/prctl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>

namespace dravilo {

bool SweepPlan::operator==(const SweepPlan& o) const {
  for (int i = 0; i < kSlotCount; ++i) {
    const Slot& a = slots.slot[i];
    const Slot& b = o.slots.slot[i];
    if (a.handle != b.handle || a.loaded != b.loaded || a.driver != b.driver ||
        a.channel != b.channel || a.encoding != b.encoding || a.driver_file != b.driver_file)
      return false;
  }
  return true;
}

namespace {

// A driver's link state, or how long its read took when it has none.
bool slot_answered(DriverHost& host, const Slots& slots, SlotId id, int64_t took_ms) {
  const int32_t state = host.link_state(slots, id);
  if (state >= 0) return state == kLinkAnswers;
  return took_ms <= kSlowReadMs;
}

// Reads slot `i` of the plan into `s` (nothing for a slot not in use).
void read_slot(DriverHost& host, Clock& clock, const Slots& slots, int i, Sweep& s) {
  const SlotId id = SlotId(i);
  s.read[i] = slots[id].in_use();
  if (!s.read[i]) {
    s.answered[i] = true;
    return;
  }
  const int64_t before = clock.monotonic_ms();
  s.x[i] = host.read_channel(slots, id, slots[id].channel);
  s.answered[i] = slot_answered(host, slots, id, clock.monotonic_ms() - before);
}

}  // namespace

Sweep make_sweep(DriverHost& host, Clock& clock, const SweepPlan& plan, int64_t t_ms) {
  Sweep s;
  s.t_ms = t_ms;
  for (int i = 0; i < kSweepSlots; ++i) read_slot(host, clock, plan.slots, i, s);
  return s;
}

SweepTexts fetch_texts(DriverHost& host, const SweepPlan& plan) {
  SweepTexts t;
  const Slots& s = plan.slots;
  t.title_p = host.title(s, SLOT_P);
  t.input_name[SLOT_P] = host.input_name(s, SLOT_P, s[SLOT_P].channel);
  if (s[SLOT_A].in_use()) t.input_name[SLOT_A] = host.input_name(s, SLOT_A, s[SLOT_A].channel);
  if (s[SLOT_S].in_use()) t.input_name[SLOT_S] = host.input_name(s, SLOT_S, s[SLOT_S].channel);
  if (s[SLOT_SA].in_use()) t.output_name = host.output_name(s, s[SLOT_SA].channel);
  return t;
}

void SyncEngine::take_sweeps(int64_t now_ms, std::vector<Sweep>& out) {
  if (fast_) return;  // the slots are the capture's
  out.push_back(make_sweep(host_, clock_, plan_, now_ms));
}

int32_t SyncEngine::start_fast(const FastRequest& r) {
  if (fast_) stop_fast();
  request_ = r;
  board_ = r.board;
  sampler_.reset();
  if (board_) {
    const int32_t result = capture_.start(host_, r);
    fast_ = result == DV_ACQ_OK;
    return result;
  }
  sampler_ = std::make_unique<ProgramSampler>(r, clock_.monotonic_ms() * 1000000);
  fast_ = true;
  return DV_ACQ_OK;
}

void SyncEngine::take_fast(int64_t now_ms, std::vector<FastSample>& out, FastStatus& status) {
  if (board_) {
    if (fast_ && !capture_.poll(host_, out)) fast_ = false;
    status = capture_.status();
    return;
  }
  if (!sampler_) {
    status = FastStatus();
    return;
  }
  const int64_t now_ns = now_ms * 1000000;
  while (!sampler_->finished() && sampler_->deadline_ns() <= now_ns) {
    const int64_t d = sampler_->deadline_ns();
    double x[3];
    bool read[3];
    for (int i = 0; i < 3; ++i) {
      const SlotId id = SlotId(i);
      read[i] = request_.slots[id].in_use();
      x[i] = read[i] ? host_.read_channel(request_.slots, id, request_.slots[id].channel) : 0.0;
    }
    sampler_->record(d, d, x, read, d, out);
  }
  if (sampler_->finished()) fast_ = false;
  status = sampler_->status();
}

void SyncEngine::stop_fast() {
  if (!fast_) return;
  if (board_)
    capture_.stop(host_);
  else if (sampler_)
    sampler_->stop();
}

// ---------------------------------------------------------------------------

struct ThreadedEngine::Shared {
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  bool done = false;           // the worker has left its loop
  int pauses = 0;
  bool sweep_now = false;      // asked: the next sweep at once
  bool in_driver = false;      // the worker is inside a driver call
  int64_t call_started = 0;    // monotonic time the current sweep began
  int64_t call_entered = 0;    // monotonic time the worker entered that call
  // The libraries (slot handles) the call in progress may go into.
  std::array<const void*, kSlotCount> libraries{};

  // Marks the worker as inside a call into the libraries of `slots` named
  // by `which` (bit i: slot i). With the lock held.
  void enter(const Slots& slots, unsigned which, int64_t now_ms) {
    in_driver = true;
    call_entered = now_ms;
    for (int i = 0; i < kSlotCount; ++i)
      libraries[i] = (which >> i & 1) && slots.slot[i].loaded ? slots.slot[i].handle : nullptr;
  }

  SweepPlan plan;
  uint64_t plan_version = 0;
  SweepTexts texts;
  uint64_t texts_version = ~uint64_t(0);

  std::deque<Sweep> done_sweeps;
  std::vector<std::pair<Slots, std::pair<int32_t, double>>> outputs;

  // What the GUI side has been given: times never go back.
  bool emitted_any = false;
  int64_t last_emitted = 0;
  Sweep last;  // the latest sweep handed out
  Sweep newest;              // the latest sweep completed, for latest_sweep
  bool newest_known = false;  // of the current plan

  // Fast captures. The request and its answer go through here; the
  // sampler and the capture are the worker's alone.
  bool fast_request = false;  // asked, not yet taken up by the worker
  FastRequest fast_req;
  uint64_t fast_asked = 0, fast_answered = 0;  // request numbers
  int32_t fast_result = DV_ACQ_OK;
  bool fast_active = false;
  bool fast_stop = false;     // "stop" asked
  bool fast_stop_sent = false;
  std::unique_ptr<ProgramSampler> sampler;
  BoardCapture capture;
  std::vector<FastSample> fast_out;
  FastStatus fast_status;
};

ThreadedEngine::ThreadedEngine(DriverHost& host, Clock& clock, int32_t period_ms, NsClock* ns)
    : host_(host),
      clock_(clock),
      ns_(ns ? *ns : monotonic_ns_clock()),
      period_ms_(period_ms > 0 ? period_ms : 1),
      shared_(new Shared) {
  worker_ = std::thread(worker_loop, std::ref(host_), std::ref(clock_), std::ref(ns_), period_ms_,
                        shared_);
}

void ThreadedEngine::fast_step(DriverHost& host, Clock& clock, NsClock& ns, Shared& sh,
                               std::unique_lock<std::mutex>& lock) {
  // Leaves the lock for a driver call, marked as inside the drivers.
  auto in_driver = [&](auto&& call) {
    sh.call_started = clock.monotonic_ms();
    sh.enter(sh.fast_req.slots, 1u << SLOT_P | 1u << SLOT_A | 1u << SLOT_S, sh.call_started);
    lock.unlock();
    call();
    lock.lock();
    sh.in_driver = false;
    sh.cv.notify_all();
  };
  constexpr int64_t kLongestSleepNs = 20000000;  // looks at stop and pause this often
  constexpr int64_t kPollNs = 5000000;           // a board's state, every 5 ms

  if (sh.fast_request) {
    const FastRequest req = sh.fast_req;
    const uint64_t asked = sh.fast_asked;
    sh.fast_request = false;
    const bool was_board = sh.fast_active && !sh.sampler;
    int32_t result = DV_ACQ_OK;
    in_driver([&] {
      if (was_board) sh.capture.stop(host);
      if (req.board) result = sh.capture.start(host, req);
    });
    sh.sampler.reset();
    if (!req.board && result == DV_ACQ_OK)
      sh.sampler = std::make_unique<ProgramSampler>(req, ns.now_ns());
    sh.fast_out.clear();
    sh.fast_result = result;
    sh.fast_answered = asked;
    sh.fast_active = result == DV_ACQ_OK;
    sh.fast_stop = sh.fast_stop_sent = false;
    sh.fast_status = sh.sampler ? sh.sampler->status() : sh.capture.status();
    sh.cv.notify_all();
    return;
  }

  if (sh.sampler) {
    ProgramSampler& sampler = *sh.sampler;
    if (sh.fast_stop) sampler.stop();
    if (sampler.finished()) {
      sh.fast_status = sampler.status();
      sh.fast_active = false;
      sh.cv.notify_all();
      return;
    }
    const int64_t now = ns.now_ns();
    sampler.skip_missed(now);  // woken late (a loaded machine, a pause)
    const int64_t due = sampler.earliest_read_ns();
    if (now < due) {
      lock.unlock();
      ns.sleep_until_ns(std::min(due, now + kLongestSleepNs));
      lock.lock();
      return;  // the loop looks at stop and pause, then comes back
    }
    const Slots slots = sh.fast_req.slots;
    double x[3];
    bool read[3];
    int64_t t0 = 0, t1 = 0, after = 0;
    in_driver([&] {
      read_fast_sample(host, ns, slots, x, read, t0, t1);
      after = ns.now_ns();
    });
    sampler.record(t0, t1, x, read, after, sh.fast_out);
    sh.fast_status = sampler.status();
    return;
  }

  // A board-timed capture.
  if (sh.fast_stop && !sh.fast_stop_sent) {
    sh.fast_stop_sent = true;
    in_driver([&] { sh.capture.stop(host); });
    return;
  }
  lock.unlock();
  ns.sleep_until_ns(ns.now_ns() + kPollNs);
  lock.lock();
  if (sh.pauses > 0 || sh.stop) return;
  std::vector<FastSample> got;
  bool more = true;
  in_driver([&] { more = sh.capture.poll(host, got); });
  sh.fast_out.insert(sh.fast_out.end(), got.begin(), got.end());
  sh.fast_status = sh.capture.status();
  if (!more) sh.fast_active = false;
}

ThreadedEngine::~ThreadedEngine() {
  if (worker_.joinable()) shutdown(100);
}

void ThreadedEngine::worker_loop(DriverHost& host_, Clock& clock_, NsClock& ns_,
                                 int32_t period_ms_, Shared* shared) {
  Shared& sh = *shared;
  // The worker's sleeps end as close to their deadlines as the kernel can
  // make them (the default slack of 50 us would add to every sample's
  // lateness in a fast capture).
  prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
  int64_t next = clock_.monotonic_ms() + period_ms_;
  std::unique_lock<std::mutex> lock(sh.m);
  for (;;) {
    // Sleep until the next sweep is due and nothing holds the worker back.
    // A fast capture, or the request for one, takes the place of the
    // sweeps while it runs.
    for (;;) {
      if (sh.stop) break;
      if (sh.pauses == 0 && (sh.fast_request || sh.fast_active)) break;
      const int64_t now = clock_.monotonic_ms();
      if (sh.sweep_now) {
        sh.sweep_now = false;
        next = now;
      }
      if (sh.pauses == 0 && now >= next) break;
      const int64_t wait = sh.pauses > 0 ? 50 : next - now;
      sh.cv.wait_for(lock, std::chrono::milliseconds(wait));
    }
    if (sh.stop) break;
    if (sh.fast_request || sh.fast_active) {
      fast_step(host_, clock_, ns_, sh, lock);
      if (!sh.fast_active && !sh.fast_request) next = clock_.monotonic_ms() + period_ms_;
      continue;
    }

    const SweepPlan plan = sh.plan;
    const uint64_t version = sh.plan_version;
    const bool want_texts = version != sh.texts_version;
    auto outputs = std::move(sh.outputs);
    sh.outputs.clear();
    sh.call_started = next;
    bool whole = plan.slots[SLOT_P].in_use();
    if (!outputs.empty() || want_texts) {
      // The outputs, then the texts, stored before the reads, which may
      // take long.
      sh.enter(plan.slots, want_texts ? (1u << kSlotCount) - 1 : 1u << SLOT_SA,
               clock_.monotonic_ms());
      lock.unlock();
      for (auto& o : outputs) host_.set_output(o.first, o.second.first, o.second.second);
      SweepTexts texts;
      if (want_texts) texts = fetch_texts(host_, plan);
      lock.lock();
      if (want_texts) {
        sh.texts = std::move(texts);
        sh.texts_version = version;
      }
      if (sh.pauses > 0 || sh.stop) whole = false;
      sh.in_driver = false;
      sh.cv.notify_all();
    }
    // One read at a time, each marked with its own library, leaving the
    // drivers between reads, so that a pause waits for one read at most;
    // a sweep a pause cut short is dropped.
    Sweep s;
    s.t_ms = next;
    for (int i = 0; whole && i < kSweepSlots; ++i) {
      sh.enter(plan.slots, 1u << i, clock_.monotonic_ms());
      lock.unlock();
      read_slot(host_, clock_, plan.slots, i, s);
      lock.lock();
      sh.in_driver = false;
      sh.cv.notify_all();
      if (i + 1 < kSweepSlots && (sh.pauses > 0 || sh.stop)) whole = false;
    }

    sh.in_driver = false;
    if (whole) {
      sh.done_sweeps.push_back(s);
      sh.newest = s;
      sh.newest_known = true;
    }
    sh.cv.notify_all();
    // The next sweep on the period's grid; periods a slow sweep overran
    // are skipped, not made up.
    next += period_ms_;
    const int64_t now = clock_.monotonic_ms();
    if (next <= now) next += ((now - next) / period_ms_ + 1) * period_ms_;
  }
  sh.done = true;
  sh.cv.notify_all();
}

void ThreadedEngine::set_plan(const SweepPlan& plan) {
  std::lock_guard<std::mutex> lock(shared_->m);
  if (plan == shared_->plan) return;
  shared_->plan = plan;
  ++shared_->plan_version;
  shared_->done_sweeps.clear();  // readings of the old slots are of no use
  shared_->newest_known = false;
}

bool ThreadedEngine::latest_sweep(Sweep& out) {
  std::lock_guard<std::mutex> lock(shared_->m);
  if (!shared_->newest_known) return false;
  out = shared_->newest;
  return true;
}

void ThreadedEngine::take_sweeps(int64_t now_ms, std::vector<Sweep>& out) {
  Shared& sh = *shared_;
  std::lock_guard<std::mutex> lock(sh.m);
  bool gave = false;
  while (!sh.done_sweeps.empty()) {
    Sweep s = sh.done_sweeps.front();
    sh.done_sweeps.pop_front();
    if (sh.emitted_any && s.t_ms <= sh.last_emitted) continue;  // stood in for already
    sh.emitted_any = true;
    sh.last_emitted = s.t_ms;
    sh.last = s;
    out.push_back(s);
    gave = true;
  }
  if (gave) return;
  // The worker is stuck in a driver: the tick goes on with no answer.
  const bool stuck = sh.in_driver && now_ms - sh.call_started > kSlowReadMs;
  if (!stuck || (sh.emitted_any && now_ms - sh.last_emitted < period_ms_)) return;
  Sweep s = sh.last;
  s.t_ms = now_ms;
  for (int i = 0; i < kSweepSlots; ++i) {
    s.read[i] = sh.plan.slots[SlotId(i)].in_use();
    s.answered[i] = !s.read[i];
  }
  sh.emitted_any = true;
  sh.last_emitted = now_ms;
  out.push_back(s);
}

SweepTexts ThreadedEngine::texts() {
  std::lock_guard<std::mutex> lock(shared_->m);
  return shared_->texts;
}

void ThreadedEngine::set_output(const Slots& slots, int32_t channel, double value) {
  std::lock_guard<std::mutex> lock(shared_->m);
  shared_->outputs.push_back({slots, {channel, value}});
}

void ThreadedEngine::pause() {
  Shared& sh = *shared_;
  std::unique_lock<std::mutex> lock(sh.m);
  ++sh.pauses;
  // The call in progress is waited for until it has lasted kPauseWaitMs.
  for (;;) {
    if (!sh.in_driver || sh.done) return;
    const int64_t left = sh.call_entered + kPauseWaitMs - clock_.monotonic_ms();
    if (left <= 0) return;  // taken as a call that never returns: its libraries are busy
    sh.cv.wait_for(lock, std::chrono::milliseconds(left));
  }
}

void ThreadedEngine::sweep_now() {
  std::lock_guard<std::mutex> lock(shared_->m);
  shared_->sweep_now = true;
  shared_->cv.notify_all();
}

bool ThreadedEngine::busy(const void* library) {
  Shared& sh = *shared_;
  std::lock_guard<std::mutex> lock(sh.m);
  if (!sh.in_driver || sh.done || !library) return false;
  for (const void* l : sh.libraries)
    if (l == library) return true;
  return false;
}

void ThreadedEngine::resume() {
  Shared& sh = *shared_;
  std::lock_guard<std::mutex> lock(sh.m);
  if (sh.pauses > 0) --sh.pauses;
  // Texts may have changed under the pause (a language, a new driver).
  ++sh.plan_version;
  sh.cv.notify_all();
}

int32_t ThreadedEngine::start_fast(const FastRequest& r) {
  Shared& sh = *shared_;
  std::unique_lock<std::mutex> lock(sh.m);
  sh.fast_req = r;
  sh.fast_request = true;
  const uint64_t asked = ++sh.fast_asked;
  sh.fast_out.clear();
  sh.cv.notify_all();
  // The worker answers after the read it is in, at most; a driver that
  // holds it longer gets the capture refused.
  const bool answered = sh.cv.wait_for(lock, std::chrono::seconds(2), [&] {
    return sh.fast_answered == asked || sh.done;
  });
  if (!answered || sh.done) {
    sh.fast_request = false;
    return DV_ACQ_ERR_APPAREIL;
  }
  return sh.fast_result;
}

void ThreadedEngine::take_fast(int64_t, std::vector<FastSample>& out, FastStatus& status) {
  Shared& sh = *shared_;
  std::lock_guard<std::mutex> lock(sh.m);
  if (out.empty())
    out.swap(sh.fast_out);
  else
    out.insert(out.end(), sh.fast_out.begin(), sh.fast_out.end());
  sh.fast_out.clear();
  status = sh.fast_status;
  if (sh.fast_active && (status.phase == FastPhase::done || status.phase == FastPhase::failed))
    status.phase = FastPhase::sampling;  // the worker has not let go of it yet
}

void ThreadedEngine::stop_fast() {
  std::lock_guard<std::mutex> lock(shared_->m);
  if (shared_->fast_active) shared_->fast_stop = true;
  shared_->cv.notify_all();
}

bool ThreadedEngine::shutdown(int32_t wait_ms) {
  if (!worker_.joinable()) return true;
  Shared& sh = *shared_;
  bool ended;
  {
    std::unique_lock<std::mutex> lock(sh.m);
    sh.stop = true;
    sh.cv.notify_all();
    ended = sh.cv.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return sh.done; });
  }
  if (ended) {
    worker_.join();
    delete shared_;
    shared_ = nullptr;
    return true;
  }
  worker_.detach();  // inside a driver that does not return: left behind
  return false;
}

// ---------------------------------------------------------------------------

namespace {
std::mutex& hooks_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::function<void()>>& hooks() {
  static std::vector<std::function<void()>> h;
  return h;
}
}  // namespace

void add_exit_hook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(hooks_mutex());
  hooks().push_back(std::move(hook));
}

void run_exit_hooks() {
  std::vector<std::function<void()>> h;
  {
    std::lock_guard<std::mutex> lock(hooks_mutex());
    h.swap(hooks());
  }
  for (auto& f : h) f();
}

}  // namespace dravilo
