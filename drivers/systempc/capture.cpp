// The demonstration driver's synthetic signals and block capture.
//
// The capture needs no thread: the signals are functions of the clock, so
// every call works out from the clock what has been sampled by then. The
// samples of a capture lie on the grid of its interval on the driver's
// clock (sample k at k * interval), and a value is computed only when it
// is asked for; nothing is stored but the grid indices.
#include <math.h>

#include "platform.h"
#include "signals.h"

namespace systempc {

const char* const kSyntheticNames[kSyntheticCount] = {
    "sinus 50 Hz", "carré 1 kHz", "charge et décharge RC", "oscillation amortie"};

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

// The capture limits: up to four channels, each at least 10 µs apart, up
// to 100 000 samples; intervals beyond an hour are refused too, so that
// no time on the grid can overflow.
constexpr int32_t kMostChannels = kSyntheticCount;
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
};

Capture cap;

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
    default: return 0.0;
  }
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
  update();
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
  cap = c;
  return DV_ACQ_OK;
}

int32_t capture_state(int32_t* progress) {
  update();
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
  update();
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
  update();
  if (cap.state == DV_ACQ_ATTENTE) {
    cap.state = DV_ACQ_REPOS;
  } else if (cap.state == DV_ACQ_CAPTURE) {
    cap.kept = taken_so_far();
    cap.state = cap.kept == 0 ? DV_ACQ_REPOS : cap.by_timeout ? DV_ACQ_FINI_DELAI : DV_ACQ_FINI;
  }
  return cap.state;
}

}  // namespace systempc
