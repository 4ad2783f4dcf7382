// The demonstration driver's synthetic signals and block capture.
//
// The capture needs no thread: the signals are functions of the clock, so
// every call works out from the clock what has been sampled by then. The
// samples of a capture lie on the grid of its interval on the driver's
// clock (sample k at k * interval), and a value is computed only when it
// is asked for; nothing is stored but the grid indices.
//
// Binary output 1 drives one more input: a capacitor charged through a
// resistor to 5 V while the output is 1 and discharged while it is 0. Its
// voltage is a function of the clock and of the times the output changed,
// which are all that is stored: one entry per change.
#include <math.h>

#include <algorithm>
#include <vector>

#include "platform.h"
#include "signals.h"

namespace systempc {

const char* const kSyntheticNames[kSyntheticCount] = {
    "sinus 50 Hz", "carré 1 kHz", "charge et décharge RC", "oscillation amortie",
    "RC commandé par SB1"};

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// Periods, in nanoseconds.
constexpr int64_t kSinePeriod = 20000000;      // 50 Hz
constexpr int64_t kSquarePeriod = 1000000;     // 1 kHz
constexpr int64_t kRcPeriod = 100000000;       // charge 50 ms, discharge 50 ms
constexpr double kRcTau = 10000000.0;          // 10 ms
constexpr int64_t kDampedRepeat = 10000000000; // plucked again every 10 s
constexpr double kDampedPeriod = 500000000.0;  // 0.5 s
constexpr double kDampedDecay = 2000000000.0;  // amplitude / e every 2 s

// The RC circuit (source 1 V) in its steady state: it charges from low to
// high for half the period and discharges back to low, so the signal is
// continuous. With a = exp(-half / tau): high = 1 / (1 + a), low = a high.
double rc(int64_t p) {
  const int64_t half = kRcPeriod / 2;
  const double a = exp(-(double)half / kRcTau);
  const double high = 1.0 / (1.0 + a), low = a * high;
  if (p < half) return 1.0 - (1.0 - low) * exp(-(double)p / kRcTau);
  return high * exp(-(double)(p - half) / kRcTau);
}

// The capture limits: up to four of the synthetic channels, each at least
// 10 µs apart, up to 100 000 samples; intervals beyond an hour are refused
// too, so that no time on the grid can overflow.
constexpr int32_t kMostChannels = 4;
constexpr int64_t kShortestNs = 10000;
constexpr int32_t kMostSamples = 100000;
constexpr double kLongestInterval = 3600.0;
// Trigger samples tested per call at most, so that a call after a long
// wait still returns at once; the search goes on at the next call.
constexpr int64_t kScanPerCall = 1000000;

struct Capture {
  int32_t state = DV_ACQ_REPOS;
  int32_t nch = 0;
  dv_channel channel[kMostChannels] = {};  // channel numbers, as captured
  int32_t count = 0;
  int64_t dt = 0;          // interval in ns
  int32_t edge = DV_FRONT_AUCUN;
  int trig = 0;            // signal index the trigger watches
  double level = 0.0;
  int32_t pre = 0;
  int64_t timeout_k = 0;   // grid index from which the time-out starts it; 0: none
  int64_t scan = 0;        // next grid index to test for the trigger
  int64_t first = 0;       // grid index of the first sample
  int64_t trigger = 0;     // grid index of the trigger sample (time 0)
  int32_t kept = 0;        // samples held once finished
  bool by_timeout = false;
  int64_t k0 = 0;          // grid index of the first grid time at the start
  int out_level = -1;      // level output 1 takes at the trigger sample; -1: none, or done
};

Capture cap;
int armed_level = -1;  // what acqsortie asked for the next capture; -1: nothing

// The RC circuit on binary output 1: 5 V through R onto C, R C = 10 ms.
constexpr double kDrivenVolts = 5.0;
constexpr double kDrivenTau = 10000000.0;  // ns

// A change of output 1: from time t on, the output is at `level`; `v` is
// the capacitor's voltage at t (continuous across the change).
struct Change {
  int64_t t;
  int level;
  double v;
};
// In time order. Before the first one the output is 0 and the capacitor
// empty, as at load.
std::vector<Change> changes;
// Changes kept at most (1.5 MB): when there are this many, those older
// than any time still to be computed go; should that free nothing (output
// 1 changed this often since the held capture started), the oldest half
// goes, and that capture's first samples of the RC input are lost with it.
constexpr size_t kMostChanges = 65536;

// The capacitor's voltage at time t: V + (5 - V)(1 - e^(-(t - t0)/tau))
// after a rise at t0 from V, V e^(-(t - t0)/tau) after a fall.
double driven(int64_t t) {
  auto after = std::upper_bound(changes.begin(), changes.end(), t,
                                [](int64_t x, const Change& c) { return x < c.t; });
  if (after == changes.begin()) return 0.0;
  const Change& c = *(after - 1);
  const double e = exp(-(double)(t - c.t) / kDrivenTau);
  return c.level ? c.v + (kDrivenVolts - c.v) * (1.0 - e) : c.v * e;
}

int output_level() { return changes.empty() ? 0 : changes.back().level; }

// The earliest time whose voltage may still be asked for: the start of the
// capture held (its samples, and the sample before its first trigger
// test), or now.
int64_t needed_from() {
  if (cap.state != DV_ACQ_REPOS) return cap.k0 * cap.dt;
  return clock_ns();
}

void forget_old_changes() {
  if (changes.size() < kMostChanges) return;
  const int64_t from = needed_from();
  auto after = std::upper_bound(changes.begin(), changes.end(), from,
                                [](int64_t x, const Change& c) { return x < c.t; });
  if (after - changes.begin() > 1) changes.erase(changes.begin(), after - 1);
  if (changes.size() >= kMostChanges) changes.erase(changes.begin(), changes.begin() + kMostChanges / 2);
}

// Output 1 to `level` at time t, which is never before the last change.
void switch_output(int64_t t, int level) {
  if (level == output_level()) return;
  if (!changes.empty() && t < changes.back().t) t = changes.back().t;
  const double v = driven(t);
  forget_old_changes();
  changes.push_back({t, level, v});
}

int64_t last_sampled(int64_t now, int64_t dt) { return now / dt; }

bool crosses(double before, double after) {
  if (cap.edge == DV_FRONT_MONTANT) return before < cap.level && after >= cap.level;
  return before > cap.level && after <= cap.level;
}

// Brings the capture up to the clock: looks for the trigger among the
// samples taken since the last call, then counts the samples taken.
void update() {
  if (cap.state != DV_ACQ_ATTENTE && cap.state != DV_ACQ_CAPTURE) return;
  const int64_t now_k = last_sampled(clock_ns(), cap.dt);
  if (cap.state == DV_ACQ_ATTENTE) {
    const int64_t end = now_k < cap.scan + kScanPerCall ? now_k : cap.scan + kScanPerCall;
    for (int64_t k = cap.scan; k <= end; ++k) {
      const bool hit = crosses(synthetic(cap.trig, (k - 1) * cap.dt), synthetic(cap.trig, k * cap.dt));
      if (hit || (cap.timeout_k > 0 && k >= cap.timeout_k)) {
        cap.by_timeout = !hit;
        cap.trigger = k;
        cap.first = k - cap.pre;
        cap.state = DV_ACQ_CAPTURE;
        break;
      }
      cap.scan = k + 1;
    }
    if (cap.state == DV_ACQ_ATTENTE) return;
  }
  if (now_k - cap.first + 1 >= cap.count) {
    cap.kept = cap.count;
    cap.state = cap.by_timeout ? DV_ACQ_FINI_DELAI : DV_ACQ_FINI;
  }
}

// The output asked for at the trigger, switched once the trigger sample is
// known and its time has come (with no trigger, the first sample may still
// be ahead of the clock).
void switch_at_trigger() {
  if (cap.out_level < 0 || cap.state == DV_ACQ_ATTENTE || cap.state == DV_ACQ_REPOS) return;
  const int64_t t = cap.trigger * cap.dt;
  if (t > clock_ns()) return;
  switch_output(t, cap.out_level);
  cap.out_level = -1;
}

// update, then the output at the trigger.
void bring_up() {
  update();
  switch_at_trigger();
}

// As bring_up, but while a capture that is to switch output 1 waits for
// its trigger, the search goes on to the clock, so that a trigger already
// passed switches the output before anything happens to it at this time.
void bring_up_fully() {
  bring_up();
  while (cap.state == DV_ACQ_ATTENTE && cap.out_level >= 0 &&
         cap.scan <= last_sampled(clock_ns(), cap.dt))
    bring_up();
}

int32_t taken_so_far() {
  const int64_t n = last_sampled(clock_ns(), cap.dt) - cap.first + 1;
  return n < 0 ? 0 : n > cap.count ? cap.count : (int32_t)n;
}

int slot_of(int32_t channel) {
  for (int i = 0; i < cap.nch; ++i)
    if (cap.channel[i] == (dv_channel)channel) return i;
  return -1;
}

}  // namespace

double synthetic(int index, int64_t t) {
  switch (index) {
    case 0: return sin(kTwoPi * (double)(t % kSinePeriod) / (double)kSinePeriod);
    case 1: return t % kSquarePeriod < kSquarePeriod / 2 ? 1.0 : -1.0;
    case 2: return rc(t % kRcPeriod);
    case 3: {
      const double p = (double)(t % kDampedRepeat);
      return exp(-p / kDampedDecay) * cos(kTwoPi * p / kDampedPeriod);
    }
    case 4: return driven(t);
    default: return 0.0;
  }
}

void set_rc_output(int level) {
  bring_up_fully();
  switch_output(clock_ns(), level ? 1 : 0);
}

int rc_output() {
  bring_up_fully();
  return output_level();
}

double rc_voltage() {
  bring_up_fully();
  return driven(clock_ns());
}

int64_t clock_ns() {
  static bool started = false;
  static int64_t origin = 0;
  const int64_t now = monotonic_ns();
  if (!started) {
    started = true;
    origin = now;
  }
  return now - origin;
}

int32_t capture_limits(int32_t nchannels, double* shortest, int32_t* most) {
  if (nchannels < 1 || nchannels > kMostChannels) return DV_ACQ_ERR_CANAL;
  if (shortest) *shortest = (double)kShortestNs / 1e9;
  if (most) *most = kMostSamples;
  return DV_ACQ_OK;
}

int32_t capture_start(int32_t nchannels, const int32_t* channels, int32_t count, double interval,
                      int32_t trig_channel, int32_t edge, double level, int32_t pretrigger,
                      double timeout) {
  bring_up();
  if (cap.state == DV_ACQ_ATTENTE || cap.state == DV_ACQ_CAPTURE) return DV_ACQ_ERR_OCCUPE;
  if (nchannels < 1 || nchannels > kMostChannels || !channels) return DV_ACQ_ERR_CANAL;
  Capture c;
  c.nch = nchannels;
  for (int i = 0; i < nchannels; ++i) {
    const dv_channel ch = (dv_channel)channels[i];
    if (ch < kFirstSynthetic || ch >= kFirstSynthetic + kSyntheticCount) return DV_ACQ_ERR_CANAL;
    for (int j = 0; j < i; ++j)
      if (c.channel[j] == ch) return DV_ACQ_ERR_CANAL;
    c.channel[i] = ch;
  }
  if (count < 1 || count > kMostSamples) return DV_ACQ_ERR_NOMBRE;
  if (!(interval * 1e9 >= (double)kShortestNs - 0.5 && interval <= kLongestInterval))
    return DV_ACQ_ERR_INTERVALLE;
  c.dt = llround(interval * 1e9);
  if (edge < DV_FRONT_AUCUN || edge > DV_FRONT_DESCENDANT) return DV_ACQ_ERR_DECLENCHEMENT;
  c.count = count;
  c.edge = edge;
  const int64_t start = clock_ns();
  const int64_t k0 = (start + c.dt - 1) / c.dt;  // the first grid time not yet past
  c.k0 = k0;
  if (edge == DV_FRONT_AUCUN) {
    c.first = c.trigger = k0;
    c.state = DV_ACQ_CAPTURE;
  } else {
    // The trigger must watch a captured channel.
    bool watched = false;
    for (int i = 0; i < nchannels; ++i) watched = watched || c.channel[i] == (dv_channel)trig_channel;
    if (!watched || pretrigger < 0 || pretrigger >= count) return DV_ACQ_ERR_DECLENCHEMENT;
    c.trig = (dv_channel)trig_channel - kFirstSynthetic;
    c.level = level;
    c.pre = pretrigger;
    c.scan = k0 + (pretrigger > 0 ? pretrigger : 1);
    if (timeout > 0.0) {
      const double end = (double)start + (timeout < 1e6 ? timeout : 1e6) * 1e9;
      c.timeout_k = (int64_t)ceil(end / (double)c.dt);
      if (c.timeout_k < c.scan) c.timeout_k = c.scan;
    }
    c.state = DV_ACQ_ATTENTE;
  }
  // The output asked for goes with this capture only.
  c.out_level = armed_level;
  armed_level = -1;
  cap = c;
  switch_at_trigger();
  return DV_ACQ_OK;
}

int32_t capture_state(int32_t* progress) {
  bring_up();
  if (progress) {
    switch (cap.state) {
      case DV_ACQ_CAPTURE: *progress = taken_so_far(); break;
      case DV_ACQ_FINI:
      case DV_ACQ_FINI_DELAI: *progress = cap.kept; break;
      default: *progress = 0;
    }
  }
  return cap.state;
}

int32_t capture_read(int32_t channel, double* times, double* values, int32_t max) {
  bring_up();
  if (cap.state != DV_ACQ_FINI && cap.state != DV_ACQ_FINI_DELAI) return -1;
  const int slot = slot_of(channel);
  if (slot < 0) return -1;
  const int signal = cap.channel[slot] - kFirstSynthetic;
  for (int32_t i = 0; i < cap.kept && i < max; ++i) {
    const int64_t k = cap.first + i;
    if (times) times[i] = (double)((k - cap.trigger) * cap.dt) / 1e9;
    if (values) values[i] = synthetic(signal, k * cap.dt);
  }
  return cap.kept;
}

int32_t capture_stop() {
  bring_up();
  if (cap.state == DV_ACQ_ATTENTE) {
    cap.state = DV_ACQ_REPOS;
  } else if (cap.state == DV_ACQ_CAPTURE) {
    cap.kept = taken_so_far();
    cap.state = cap.kept == 0 ? DV_ACQ_REPOS : cap.by_timeout ? DV_ACQ_FINI_DELAI : DV_ACQ_FINI;
    // Once a sample is kept, the trigger sample (the first, or a later
    // one) has been taken: its output is switched, however close the call.
    if (cap.kept > 0 && cap.out_level >= 0) switch_output(cap.trigger * cap.dt, cap.out_level);
  }
  // Stopped before its trigger sample, the capture switches nothing.
  cap.out_level = -1;
  return cap.state;
}

// Only output 1 can be switched at the trigger: output 0 ejects the CD
// tray, which no capture should do.
int32_t capture_output(int32_t output, int32_t level) {
  if (output == -1) {
    armed_level = -1;
    return DV_ACQ_OK;
  }
  if (output != 1 || (level != 0 && level != 1)) return DV_ACQ_ERR_CANAL;
  armed_level = level;
  return DV_ACQ_OK;
}

}  // namespace systempc
