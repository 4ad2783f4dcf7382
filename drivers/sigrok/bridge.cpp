/*
 * Drives one sigrok device from a worker thread and serves its analog values to callers. open()
 * finds the device, keeps its analog channels and starts the thread, which loops in run_session()
 * and reads mode_ before each round to choose between live values and a capture. Packets arrive on
 * that thread through packet(), which updates the channels and feeds a running capture's window.
 * The two sides share the state under mu_; to switch sessions, a caller sets mode_ first and then
 * stops the current session, so the next round sees the new choice. close() joins the thread
 * before it closes the device.
 */
#include "drivers/sigrok/bridge.h"

#include <glib.h>
#include <libsigrok/libsigrok.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <limits>

namespace dravilo::sigrok {

namespace {

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
// The rate of the continuous acquisition behind the latest values, on a
// device whose rate can be set: enough for a live value, light on the CPU.
constexpr uint64_t kContinuousRate = 1000;
bool running(CaptureState s) { return s == CaptureState::waiting || s == CaptureState::capturing; }

// Reads the steady clock, so setting the system time shifts neither a capture's deadline nor the
// age of the last value. The results only make sense relative to each other.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The libsigrok context of the library: scans and the device. Made at the
// first use, ended by release_context().
std::mutex context_mutex;
sr_context* shared_context = nullptr;

// Gives null when libsigrok cannot start; the pointer is then left null, so the next call tries
// again. The lock covers the creation, not the later use of the context.
sr_context* context() {
  std::lock_guard<std::mutex> lock(context_mutex);
  if (!shared_context) {
    sr_log_loglevel_set(SR_LOG_ERR);
    if (sr_init(&shared_context) != SR_OK) shared_context = nullptr;
  }
  return shared_context;
}

// Matches the name exactly and initialises the driver, which libsigrok requires before a scan. An
// unknown name and a failed initialisation both give null.
sr_dev_driver* find_driver(const std::string& name) {
  sr_context* ctx = context();
  if (!ctx) return nullptr;
  sr_dev_driver** list = sr_driver_list(ctx);
  for (int i = 0; list && list[i]; ++i)
    if (name == list[i]->name) return sr_driver_init(ctx, list[i]) == SR_OK ? list[i] : nullptr;
  return nullptr;
}

// "key=value" scan options of a device string's tail ("conn=/dev/ttyUSB0:analog_channels=2");
// unknown keys and values that do not parse are left out.
GSList* scan_options(sr_dev_driver* driver, const std::vector<std::string>& parts) {
  GSList* opts = nullptr;
  for (const std::string& part : parts) {
    const size_t eq = part.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = part.substr(0, eq), value = part.substr(eq + 1);
    const sr_key_info* info = sr_key_info_name_get(SR_KEY_CONFIG, key.c_str());
    if (!info) continue;
    GVariant* v = nullptr;
    char* end = nullptr;
    switch (info->datatype) {
      case SR_T_STRING: v = g_variant_new_string(value.c_str()); break;
      case SR_T_INT32: {
        const long n = std::strtol(value.c_str(), &end, 10);
        // The parse must reach the end of the text, so "2x" is refused. Empty text also ends at
        // once at '\0', hence the separate test for it.
        if (end && *end == '\0' && !value.empty()) v = g_variant_new_int32(int32_t(n));
        break;
      }
      case SR_T_UINT64: {
        uint64_t n = 0;
        // Accepts sigrok's size suffixes: "2k" gives 2000.
        if (sr_parse_sizestring(value.c_str(), &n) == SR_OK) v = g_variant_new_uint64(n);
        break;
      }
      default: break;
    }
    if (!v) continue;
    auto* src = static_cast<sr_config*>(g_malloc0(sizeof(sr_config)));
    src->key = info->key;
    // A new GVariant has a floating reference; sinking it makes this list its owner, and
    // free_option() drops that reference after the scan.
    src->data = g_variant_ref_sink(v);
    opts = g_slist_append(opts, src);
  }
  (void)driver;
  return opts;
}

void free_option(gpointer p) {
  auto* src = static_cast<sr_config*>(p);
  g_variant_unref(src->data);
  g_free(src);
}

// Keeps empty parts: "a::b" gives "a", "" and "b", and an empty string gives one empty part. That
// is why open() tests parts[0] as well as the vector.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    const size_t at = s.find(sep, from);
    out.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  return out;
}

std::string describe(const sr_dev_inst* sdi) {
  std::string d;
  for (const char* part : {sr_dev_inst_vendor_get(sdi), sr_dev_inst_model_get(sdi),
                           sr_dev_inst_version_get(sdi)}) {
    if (!part || !*part) continue;
    if (!d.empty()) d += ' ';
    d += part;
  }
  const char* conn = sr_dev_inst_connid_get(const_cast<sr_dev_inst*>(sdi));
  if (conn && *conn) d += std::string(d.empty() ? "" : " ") + "(" + conn + ")";
  return d;
}

}  // namespace

// `ch` belongs to the device instance and is what packet() compares to recognise a channel, so
// these entries must go when the device is closed.
struct Bridge::Channel {
  sr_channel* ch = nullptr;
  AnalogChannel info;
  double latest = kMissing;
};

// A capture in progress or finished: its channels (indexes into
// channels_) and its window.
struct Bridge::Capture {
  uint64_t generation = 0;    // the sessions started for it carry this number
  std::vector<int> channels;
  // Seconds between samples; above zero, it is also what run_session() turns back into the sample
  // rate to set.
  double dt = 0;
  CaptureWindow window;
  Capture(const CaptureSettings& settings, int64_t now) : dt(settings.dt), window(settings, now) {}
};

void release_context() {
  std::lock_guard<std::mutex> lock(context_mutex);
  if (shared_context) sr_exit(shared_context);
  shared_context = nullptr;
}

std::vector<std::string> driver_names() {
  std::vector<std::string> names;
  sr_context* ctx = context();
  if (!ctx) return names;
  sr_dev_driver** list = sr_driver_list(ctx);
  for (int i = 0; list && list[i]; ++i) names.push_back(list[i]->name);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<FoundDevice> scan(const std::string& driver, const std::string& conn) {
  std::vector<FoundDevice> found;
  std::vector<std::string> names = driver.empty() ? driver_names() : std::vector<std::string>{driver};
  for (const std::string& name : names) {
    sr_dev_driver* drv = find_driver(name);
    if (!drv) continue;
    std::vector<std::string> parts;
    if (!conn.empty()) parts.push_back("conn=" + conn);
    GSList* opts = scan_options(drv, parts);
    GSList* devs = sr_driver_scan(drv, opts);
    g_slist_free_full(opts, free_option);
    for (GSList* l = devs; l; l = l->next) {
      auto* sdi = static_cast<sr_dev_inst*>(l->data);
      FoundDevice f;
      f.driver = name;
      f.description = describe(sdi);
      f.device = name;
      const char* c = sr_dev_inst_connid_get(sdi);
      if (c && *c && !conn.empty()) f.device += ":conn=" + conn;
      found.push_back(f);
    }
    // Frees the list only: the device instances in it stay with the driver. open() relies on the
    // same rule when it keeps the first instance after freeing its list.
    g_slist_free(devs);
  }
  return found;
}

Bridge::Bridge() = default;

Bridge::~Bridge() { close(); }

bool Bridge::open(const std::string& device, int learn_ms) {
  close();
  const std::vector<std::string> parts = split(device, ':');
  if (parts.empty() || parts[0].empty()) return false;
  sr_dev_driver* drv = find_driver(parts[0]);
  if (!drv) return false;
  GSList* opts = scan_options(drv, std::vector<std::string>(parts.begin() + 1, parts.end()));
  GSList* devs = sr_driver_scan(drv, opts);
  g_slist_free_full(opts, free_option);
  sr_dev_inst* sdi = devs ? static_cast<sr_dev_inst*>(devs->data) : nullptr;
  g_slist_free(devs);
  if (!sdi || sr_dev_open(sdi) != SR_OK) return false;
  ctx_ = context();
  sdi_ = sdi;
  const char* model = sr_dev_inst_model_get(sdi);
  model_ = model && *model ? model : parts[0];

  std::vector<Channel> chans;
  for (GSList* l = sr_dev_inst_channels_get(sdi); l; l = l->next) {
    auto* ch = static_cast<sr_channel*>(l->data);
    const bool analog = ch->type == SR_CHANNEL_ANALOG;
    // Logic channels are switched off, since packet() takes nothing but analog data.
    sr_dev_channel_enable(ch, analog);
    if (!analog) continue;
    Channel c;
    c.ch = ch;
    c.info.name = ch->name ? ch->name : "";
    chans.push_back(c);
  }

  // The rates the device takes, if it takes one.
  GVariant* list = nullptr;
  if (sr_config_list(drv, sdi, nullptr, SR_CONF_SAMPLERATE, &list) == SR_OK && list) {
    GVariant* steps = g_variant_lookup_value(list, "samplerate-steps", G_VARIANT_TYPE("at"));
    GVariant* rates = g_variant_lookup_value(list, "samplerates", G_VARIANT_TYPE("at"));
    gsize n = 0;
    if (steps) {
      const guint64* v = static_cast<const guint64*>(g_variant_get_fixed_array(steps, &n, sizeof(guint64)));
      // The steps are lowest rate, highest rate and increment, so index 1 is the maximum. A plain
      // list of rates is searched for its largest instead.
      if (n >= 2) max_rate_ = v[1];
      g_variant_unref(steps);
    } else if (rates) {
      const guint64* v = static_cast<const guint64*>(g_variant_get_fixed_array(rates, &n, sizeof(guint64)));
      for (gsize i = 0; i < n; ++i) max_rate_ = std::max<uint64_t>(max_rate_, v[i]);
    }
    if (rates) g_variant_unref(rates);
    g_variant_unref(list);
  }
  // With no rate listed, max_rate_ is still the 0 that close() left, and the device runs on its
  // own clock. Otherwise the live rate is capped: a maximum of 200 Hz gives 200, one of 1 MHz
  // gives 1000.
  rate_settable_ = max_rate_ > 0;
  continuous_rate_ = std::min<uint64_t>(max_rate_, kContinuousRate);
  {
    std::lock_guard<std::mutex> lock(mu_);
    channels_ = std::move(chans);
    last_value_ms_ = -1;
  }
  if (channels_.empty()) {
    close();
    return false;
  }
  start_session(false);

  // Learn the units: wait for a first value of every channel.
  std::unique_lock<std::mutex> lock(mu_);
  // The wait releases mu_, so packet() can fill in the units and wake it. A channel that never
  // gets a unit only uses up learn_ms; open() still succeeds.
  cv_.wait_for(lock, std::chrono::milliseconds(learn_ms), [this] {
    for (const Channel& c : channels_)
      if (c.info.unit.empty()) return false;
    return true;
  });
  return true;
}

void Bridge::close() {
  // Must come first: once the thread is joined, no session uses sdi_ and no callback touches
  // channels_. With no device open there is no thread to join, which lets open() and the
  // destructor call this in any state.
  stop_session();
  if (sdi_) sr_dev_close(sdi_);
  sdi_ = nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  channels_.clear();
  capture_.reset();
  max_rate_ = 0;
  rate_settable_ = false;
}

std::vector<AnalogChannel> Bridge::channels() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<AnalogChannel> out;
  for (const Channel& c : channels_) out.push_back(c.info);
  return out;
}

double Bridge::latest(size_t i) const {
  std::lock_guard<std::mutex> lock(mu_);
  return i < channels_.size() ? channels_[i].latest : kMissing;
}

int64_t Bridge::ms_since_last_value() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Half the int64 maximum leaves a caller room to add to the result without overflow.
  return last_value_ms_ < 0 ? std::numeric_limits<int64_t>::max() / 2 : now_ms() - last_value_ms_;
}

// The session thread runs one session after the other, the continuous one
// behind the latest values or a capture's, until the bridge closes. `mode_`
// is what it should run next; a change of it stops the session running.
void Bridge::start_session(bool for_capture) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    mode_ = for_capture ? Mode::capture : Mode::continuous;
  }
  // One thread serves all sessions until stop_session() joins it; after that it is no longer
  // joinable, and the next open() makes a new one.
  if (!thread_.joinable()) thread_ = std::thread([this] { run_session(false); });
}

void Bridge::stop_session() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    mode_ = Mode::quit;
    if (session_) sr_session_stop(session_);
  }
  // Wakes the thread if it is in the pause after a failed start, so closing does not wait out the
  // 500 ms. The join below is done without mu_, because the thread needs that lock to leave its
  // loop.
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Each round copies the mode, sets the rate, runs one session until it is stopped or ends, then
// settles what comes next. The argument is not used; mode_ decides.
void Bridge::run_session(bool) {
  GMainContext* mc = g_main_context_new();
  // libsigrok attaches a session's event sources to the thread's default context, so this has to
  // precede the first session.
  g_main_context_push_thread_default(mc);
  for (;;) {
    Mode mode;
    {
      std::lock_guard<std::mutex> lock(mu_);
      mode = mode_;
    }
    if (mode == Mode::quit) break;
    const bool capture = mode == Mode::capture;
    uint64_t rate = continuous_rate_;
    uint64_t generation = 0;
    if (capture) {
      std::lock_guard<std::mutex> lock(mu_);
      // Recovers the whole rate that capture_start() chose: a dt of 0.005 gives 200 Hz. Rounding
      // matters, as 1/dt may fall just below the integer and a plain cast would lose one.
      if (capture_ && capture_->dt > 0) rate = uint64_t(std::llround(1.0 / capture_->dt));
      if (capture_) generation = capture_->generation;
    }
    if (rate_settable_ && rate > 0)
      sr_config_set(sdi_, nullptr, SR_CONF_SAMPLERATE, g_variant_new_uint64(rate));

    sr_session* s = nullptr;
    bool started = sr_session_new(ctx_, &s) == SR_OK && sr_session_dev_add(s, sdi_) == SR_OK &&
                   sr_session_datafeed_callback_add(s, &Bridge::on_packet, this) == SR_OK &&
                   sr_session_start(s) == SR_OK;
    if (started) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        session_ = s;
        session_running_ = true;
        capture_session_ = capture;
        session_generation_ = generation;
        // A mode changed before the session could be stopped stops it now.
        if (mode_ != mode) sr_session_stop(s);
      }
      // Blocks for the whole session and calls on_packet() from inside. mu_ must not be held here,
      // because packet() locks it itself.
      sr_session_run(s);
      // session_ is cleared under the lock before the session is destroyed, so no other thread can
      // stop one that is already gone.
      std::lock_guard<std::mutex> lock(mu_);
      session_ = nullptr;
      session_running_ = false;
      capture_session_ = false;
    }
    // A session can exist even when a later step of its start failed, so this does not depend on
    // `started`.
    if (s) sr_session_destroy(s);

    std::unique_lock<std::mutex> lock(mu_);
    // Without this a capture whose session could not start would stay running for good, and
    // capture_start() would keep answering busy.
    if (!started && capture && capture_ && running(capture_->window.state()))
      capture_->window.finish(CaptureState::failed);
    // A capture that ended goes back to the live values.
    if (mode_ == Mode::capture && capture_ && !running(capture_->window.state()))
      mode_ = Mode::continuous;
    // A device that would not start is tried again a little later.
    if (!started) cv_.wait_for(lock, std::chrono::milliseconds(500), [this] {
      return mode_ == Mode::quit;
    });
  }
  g_main_context_pop_thread_default(mc);
  g_main_context_unref(mc);
}

void Bridge::on_packet(const sr_dev_inst*, const sr_datafeed_packet* packet, void* self) {
  static_cast<Bridge*>(self)->packet(packet);
}

// Converts the packet to floats before taking mu_, so callers reading values do not wait for it,
// then hands each channel its own samples.
void Bridge::packet(const sr_datafeed_packet* packet) {
  if (!packet || packet->type != SR_DF_ANALOG || !packet->payload) return;
  const auto* analog = static_cast<const sr_datafeed_analog*>(packet->payload);
  if (!analog->meaning || !analog->encoding || !analog->data) return;
  const guint nch = g_slist_length(analog->meaning->channels);
  const size_t n = analog->num_samples;
  // Bounds the buffer to 2^26 floats. Dividing rather than multiplying keeps the test itself from
  // overflowing: with 2 channels, up to 33554432 samples each pass.
  if (nch == 0 || n == 0 || n > (size_t(1) << 26) / nch) return;
  std::vector<float> buf(n * nch);
  if (sr_analog_to_float(analog, buf.data()) != SR_OK) return;
  char* unit = nullptr;
  sr_analog_unit_to_string(analog, &unit);
  const std::string unit_text = unit ? unit : "";
  g_free(unit);

  std::lock_guard<std::mutex> lock(mu_);
  guint k = 0;
  for (GSList* l = analog->meaning->channels; l; l = l->next, ++k) {
    auto* ch = static_cast<sr_channel*>(l->data);
    for (size_t i = 0; i < channels_.size(); ++i) {
      Channel& c = channels_[i];
      if (c.ch != ch) continue;
      // The unit is the whole packet's, so its channels share it. An empty one does not erase a
      // unit learnt earlier.
      if (!unit_text.empty()) c.info.unit = unit_text;
      std::vector<float> one(n);
      // Samples are interleaved by channel: with 3 channels, the one at position k = 1 takes
      // elements 1, 4, 7 and so on.
      for (size_t j = 0; j < n; ++j) one[j] = buf[j * nch + k];
      const double last = one[n - 1];
      c.latest = std::isfinite(last) ? last : kMissing;
      last_value_ms_ = now_ms();
      // If capture 3 is stopped and capture 4 started while the old session still delivers,
      // session_generation_ is 3 and its samples are not taken for capture 4.
      if (capture_session_ && capture_ && capture_->generation == session_generation_ &&
          running(capture_->window.state()))
        capture_samples(i, one.data(), n);
    }
  }
  cv_.notify_all();
}

// Adds channel `channel`'s samples to the capture; once it is done, the
// session goes back to the live values. Called with mu_ held.
void Bridge::capture_samples(size_t channel, const float* v, size_t n) {
  Capture& cap = *capture_;
  // Translates a device channel into its position in the window: for a capture of channels {3, 0},
  // samples of channel 0 go to position 1. The loop runs on after a match, so a channel listed
  // twice fills both positions.
  for (size_t c = 0; c < cap.channels.size(); ++c) {
    if (size_t(cap.channels[c]) != channel) continue;
    if (cap.window.add(int(c), v, n, now_ms())) back_to_live_locked();
  }
}

// Stops the capture's session so that the live values' one runs again.
// Called with mu_ held.
void Bridge::back_to_live_locked() {
  // The mode is set before the stop, so the thread finds it when the session ends. With no session
  // published yet, run_session() notices the changed mode itself.
  mode_ = Mode::continuous;
  if (session_) sr_session_stop(session_);
}

// Only records the request under mu_ and returns; the thread starts the session on its next round,
// so samples come later and a failed start shows up in capture_state().
int32_t Bridge::capture_start(const std::vector<int>& channels, int32_t count, double interval,
                              int trig_index, int32_t edge, double level, int32_t pretrigger,
                              double timeout) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!sdi_) return -6;  // DV_ACQ_ERR_APPAREIL
  if (capture_ && running(capture_->window.state())) return -5;  // DV_ACQ_ERR_OCCUPE
  CaptureSettings settings;
  settings.channels = int(channels.size());
  settings.count = count;
  settings.pretrigger = pretrigger;
  settings.edge = edge;
  settings.level = level;
  // The window counts channels by position: with channels {2, 5} and trig_index 5, the trigger is
  // position 1.
  for (size_t c = 0; c < channels.size(); ++c)
    if (channels[c] == trig_index) settings.trigger = int(c);
  if (rate_settable_) {
    // dt is computed from the rate actually requested, not from `interval`, so sample times match
    // it. An interval of 0.001 on a device limited to 500 Hz gives rate 500 and dt 0.002.
    const uint64_t rate = std::clamp<uint64_t>(uint64_t(std::llround(1.0 / interval)), 1, max_rate_);
    settings.dt = 1.0 / double(rate);
  }
  // A timeout of 2.5 sets the deadline 2500 ms ahead; -1 means none. The window checks it only as
  // trigger channel samples arrive.
  settings.deadline_ms = timeout > 0 ? now_ms() + int64_t(timeout * 1000.0) : -1;
  capture_ = std::make_unique<Capture>(settings, now_ms());
  capture_->generation = ++generations_;
  capture_->channels = channels;
  mode_ = Mode::capture;
  if (session_) sr_session_stop(session_);
  return 0;
}

CaptureState Bridge::capture_state(int32_t* progress) const {
  std::lock_guard<std::mutex> lock(mu_);
  const CaptureState s = capture_ ? capture_->window.state() : CaptureState::idle;
  if (progress) {
    switch (s) {
      // Counts what the slowest channel has, so progress reaches the full count only when every
      // channel does.
      case CaptureState::capturing: *progress = capture_->window.taken(); break;
      case CaptureState::done:
      case CaptureState::done_timeout:
        *progress = int32_t(capture_->window.values(0).size());
        break;
      default: *progress = 0;
    }
  }
  return s;
}

// Copies at most `max` samples but returns how many the capture holds: with 1000 held and a max of
// 200, it copies 200 and returns 1000. Either output may be null to skip it. The result is -1
// without a finished capture or for a channel that was not part of it.
int32_t Bridge::capture_read(int channel, double* times, double* values, int32_t max) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!capture_) return -1;
  const CaptureState s = capture_->window.state();
  if (s != CaptureState::done && s != CaptureState::done_timeout) return -1;
  for (size_t c = 0; c < capture_->channels.size(); ++c) {
    if (capture_->channels[c] != channel) continue;
    const std::vector<double>& t = capture_->window.times(int(c));
    const std::vector<double>& v = capture_->window.values(int(c));
    const int32_t n = int32_t(v.size());
    for (int32_t i = 0; i < std::min(n, max); ++i) {
      if (times) times[i] = t[size_t(i)];
      if (values) values[i] = v[size_t(i)];
    }
    return n;
  }
  return -1;
}

CaptureState Bridge::capture_stop() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!capture_) return CaptureState::idle;
  // Read before stop(), which changes the state. A capture that had already ended must not stop
  // the live session now running.
  const bool was_running = running(capture_->window.state());
  const CaptureState s = capture_->window.stop();
  if (was_running) back_to_live_locked();
  // Idle means the capture ended with no samples taken, so nothing is kept to read. One stopped
  // part way keeps its samples and reads as done.
  if (s == CaptureState::idle) capture_.reset();
  return s;
}

}  // namespace dravilo::sigrok
