// The Firmata driver's core (see board.h).
#include "drivers/firmata/board.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "dravilo_driver.h"

namespace dravilo::firmata {

namespace {
constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
constexpr int kReplyMs = 200;  // a reading's wait for its first report
}  // namespace

// The clock is kept by reference, so it must outlive the board.
Board::Board(serial::LinkClock& clock) : clock_(clock) {}

Board::~Board() { close(); }

// The thread works on the link, so it is stopped and destroyed before the link is closed. mutex_
// is taken only afterwards, because the thread's hooks take it too. Calling this on a board that
// is already closed does no harm: both pointers are tested first.
void Board::close() {
  if (thread_) thread_->stop();
  thread_.reset();
  if (link_) link_->close();
  link_.reset();
  std::lock_guard<std::mutex> lock(mutex_);
  connection_ = Connection::no_port;
}

// The wait releases mutex_, which lets received() store the answer and wake the caller. The result
// is what pred gives at the end, so false means the time ran out.
template <typename P>
bool Board::wait(std::unique_lock<std::mutex>& lock, int ms, P pred) {
  return changed_.wait_for(lock, std::chrono::milliseconds(ms), pred);
}

// Without a port thread the bytes are dropped.
void Board::send(const std::string& bytes) {
  if (thread_) thread_->send(bytes);
}

// Opens the port, starts the thread, asks for the firmware and then for the pins, and builds the
// channel lists from the answers. The outcome is left in connection_, and errno is that of opening
// the link, 0 if it set none.
void Board::open(const std::string& path) {
  close();
  path_ = path;
  link_ = std::make_unique<serial::Link>(clock_, serial::PortSettings{kBaud, false});
  errno = 0;
  bool opened = link_->open(path);
  // Saved at once, since later calls may change errno; each way out of this method puts it back.
  int err = errno;
  {
    // What an earlier board said is cleared before the thread starts, so that its answers can't
    // pass for those of the new one.
    std::lock_guard<std::mutex> lock(mutex_);
    reader_.reset();
    have_firmware_ = have_capabilities_ = have_mapping_ = false;
    first_byte_us_ = 0;
    foreign_.clear();
    connection_ = opened ? Connection::waiting : Connection::no_port;
  }
  texte::PortThread::Hooks hooks;
  hooks.received = [this](const char* d, size_t n, int64_t t) {
    received(reinterpret_cast<const uint8_t*>(d), n, t);
  };
  // A packet cut off by the loss must not be joined to the first bytes of the next connection. The
  // capture fails, and nothing is sent to restore the reports.
  hooks.lost = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    reader_.reset();
    capture_.fail();
    capturing_ = false;
  };
  hooks.reopened = [this] {
    // A board that restarted forgot what it was asked: ask again.
    std::lock_guard<std::mutex> lock(mutex_);
    reader_.reset();
    // With the modes unknown and the reports marked as off, the next eb, sb, sad or ead sends its
    // set-up again.
    std::fill(mode_.begin(), mode_.end(), -1);
    std::fill(reporting_.begin(), reporting_.end(), false);
    std::fill(port_in_.begin(), port_in_.end(), -1);
  };
  thread_ = std::make_unique<texte::PortThread>(*link_, hooks);
  thread_->start();
  if (!opened) {
    errno = err;
    return;
  }
  // The connection: the firmware query, again every 250 ms (a board that
  // restarts when its port opens listens only a while later).
  const int64_t t0 = clock_.now_us();
  std::unique_lock<std::mutex> lock(mutex_);
  // The wait ends early only when the firmware is known, so the two time limits are checked about
  // every 250 ms and may be passed by that much. The firmware is tested first: a board that
  // answers late, but within the last wait, is accepted.
  for (;;) {
    if (!have_firmware_) send(query_firmware());
    wait(lock, 250, [this] { return have_firmware_; });
    int64_t now = clock_.now_us();
    if (have_firmware_) break;
    if (first_byte_us_ && now - first_byte_us_ >= int64_t(kNotFirmataMs) * 1000) {
      connection_ = Connection::not_firmata;
      errno = err;
      return;
    }
    // This limit holds only while no byte at all has come; after the first byte the shorter one
    // above applies.
    if (!first_byte_us_ && now - t0 >= int64_t(kSilentMs) * 1000) {
      connection_ = Connection::silent;
      errno = err;
      return;
    }
  }
  // At most three rounds of 500 ms, each asking only for what is still lacking. A mapping that
  // arrives before the capabilities is ignored by message(), so it may have to be asked for again.
  for (int attempt = 0; attempt < 3 && !(have_capabilities_ && have_mapping_); ++attempt) {
    if (!have_capabilities_) send(query_capabilities());
    if (!have_mapping_) send(query_analog_mapping());
    wait(lock, 500, [this] { return have_capabilities_ && have_mapping_; });
  }
  // Only the capabilities are indispensable. Without the mapping, the analog pins are numbered
  // below in the order of their pins.
  if (!have_capabilities_) {
    connection_ = Connection::silent;
    errno = err;
    return;
  }
  // The channel lists, from the board's answer.
  analog_pins_.clear();
  input_pins_.clear();
  output_pins_.clear();
  pwm_pins_.clear();
  std::vector<std::pair<int, int>> analog;  // (analog number, pin)
  for (size_t p = 0; p < pins_.size(); ++p) {
    const Pin& pin = pins_[p];
    int n = static_cast<int>(p);
    if (pin.has(kAnalog)) {
      // A pin without an analog number takes the count of analog pins found so far: if pins 14 and
      // 15 are the first two, they get 0 and 1.
      analog.push_back({pin.analog >= 0 ? pin.analog : static_cast<int>(analog.size()), n});
      // Analog pins stay out of the digital and PWM lists.
      continue;
    }
    if (pin.has(kInput)) input_pins_.push_back(n);
    if (pin.has(kOutput)) output_pins_.push_back(n);
    if (pin.has(kPwm)) pwm_pins_.push_back(n);
  }
  std::sort(analog.begin(), analog.end());
  for (auto& a : analog)
    if (a.first < 16) analog_pins_.push_back(a.second);
  mode_.assign(pins_.size(), -1);
  // One entry for each 8 pins, rounded up: 20 pins need (20 + 7) / 8 = 3 ports.
  port_out_.assign((pins_.size() + 7) / 8, 0);
  port_in_.assign((pins_.size() + 7) / 8, -1);
  analog_value_.assign(16, -1);
  analog_us_.assign(16, 0);
  reporting_.assign(16, false);
  connection_ = Connection::firmata;
  lock.unlock();
  send(sampling_interval(kDefaultIntervalMs));
  errno = err;
}

// Holds mutex_ while the packets are decoded, so message() runs under it and must not lock it
// again. A first_byte_us_ of 0 stands for no byte yet.
void Board::received(const uint8_t* data, size_t n, int64_t now_us) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!first_byte_us_ && n > 0) first_byte_us_ = now_us;
  // Until the firmware is known, the first 40 bytes are kept for problem() to show.
  if (connection_ == Connection::waiting && foreign_.size() < 40)
    foreign_.append(reinterpret_cast<const char*>(data), std::min<size_t>(n, 40 - foreign_.size()));
  reader_.feed(data, n, [&](const Message& m) { message(m, now_us); });
}

// With mutex_ held.
void Board::message(const Message& m, int64_t now_us) {
  last_message_us_ = now_us;
  switch (m.kind) {
    case Message::sysex: {
      if (m.data.empty()) break;
      if (m.data[0] == 0x79 && parse_firmware(m.data, &firmware_)) have_firmware_ = true;
      if (m.data[0] == 0x6C && parse_capabilities(m.data, &pins_)) have_capabilities_ = true;
      // The mapping is written into the pins that the capability answer lists, so it is accepted
      // only after that answer.
      if (m.data[0] == 0x6A && have_capabilities_ && parse_analog_mapping(m.data, &pins_))
        have_mapping_ = true;
      changed_.notify_all();
      break;
    }
    case Message::version: break;
    case Message::digital:
      // The table is empty until open() has built the channel lists, so reports that come before
      // then on a new board are dropped.
      if (static_cast<size_t>(m.channel) < port_in_.size()) {
        // Eight bits keep the stored value from 0 to 255, so -1 can mean that no report has come.
        port_in_[m.channel] = m.value & 0xFF;
        changed_.notify_all();
      }
      break;
    case Message::analog: {
      if (static_cast<size_t>(m.channel) >= analog_value_.size()) break;
      analog_value_[m.channel] = m.value;
      analog_us_[m.channel] = now_us;
      if (analog_value_[m.channel] >= 0) changed_.notify_all();
      // A sample is complete when the highest captured channel reports. This relies on the board
      // sending its channels in ascending order, so that the others are already up to date.
      if (!capturing_ || m.channel != capture_last_) break;
      // The last channel of the board's round: one sample of them all.
      const int64_t step = static_cast<int64_t>(capture_interval_ * 1e6);
      // The first round is sample 0, at time 0.
      if (capture_k_ < 0) {
        capture_k_ = 0;
      } else {
        int64_t gap = now_us - capture_prev_us_;
        int64_t k = 1;
        // At a 20 ms interval the limit is 3 * 20 + 50 = 110 ms. A gap of 90 ms counts as one
        // step, as reports may merely arrive late; a gap of 130 ms gives (130 + 10) / 20 = 7
        // steps. The half step added makes the integer division round to the nearest.
        if (gap > 3 * step + 50000) k = std::max<int64_t>(1, (gap + step / 2) / step);
        capture_k_ += k;
      }
      capture_prev_us_ = now_us;
      // Indexed by analog number; channels outside the capture stay missing.
      std::vector<double> all(16, kMissing);
      for (int32_t ch : capture_channels_) {
        int raw = analog_value_[ch];
        all[ch] = raw < 0 ? kMissing : raw * reference_ / resolution_;
      }
      // The time comes from the sample number, so uneven arrival does not show in it: number 2 at
      // 20 ms is stamped 0.04 s.
      capture_.push(static_cast<double>(capture_k_) * capture_interval_, all);
      int32_t st = capture_.state(nullptr);
      // The capture ended by itself with this sample, so the board goes back to its earlier
      // reports at once.
      if (st != DV_ACQ_ATTENTE && st != DV_ACQ_CAPTURE) end_capture_reports();
      break;
    }
  }
}

Connection Board::connection() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connection_;
}

std::string Board::firmware() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!have_firmware_) return "";
  return firmware_.name + " " + std::to_string(firmware_.major) + "." +
         std::to_string(firmware_.minor);
}

std::string Board::problem() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (connection_ == Connection::not_firmata) {
    std::string shown;
    size_t printable = 0;
    for (char c : foreign_) {
      unsigned char u = static_cast<unsigned char>(c);
      bool text = (u >= 0x20 && u < 0x7F) || u == '\r' || u == '\n' || u == '\t';
      printable += text;
      // Line breaks and tabs become spaces and unreadable bytes become dots, so the excerpt fits
      // in a sentence.
      shown += u == '\r' || u == '\n' || u == '\t' ? ' ' : text ? c : '.';
    }
    // Mostly unreadable bytes: a sketch that writes at another speed.
    std::string what = printable * 10 >= foreign_.size() * 8
                           ? "autre chose (« " + shown + " »)"
                           : "des octets illisibles (un croquis qui écrit à une autre vitesse "
                             "que 57600 bauds ?)";
    return "La carte de " + path_ + " ne parle pas Firmata : elle envoie " + what +
           ". Téléversez-y le croquis StandardFirmata (Fichier > Exemples > Firmata), "
           "ou choisissez le pilote qui lit ce qu'elle envoie (Flux texte pour des lignes de "
           "nombres).";
  }
  if (connection_ == Connection::silent)
    return "La carte de " + path_ + " ne répond pas : aucun croquis Firmata ne tourne dessus, "
           "ou elle n'est pas à 57600 bauds.";
  return "";
}

std::string Board::nead(int32_t ch) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ch < 0 || static_cast<size_t>(ch) >= analog_pins_.size()) return "";
  return "A" + std::to_string(ch) + " (V)";
}
std::string Board::neb(int32_t ch) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ch < 0 || static_cast<size_t>(ch) >= input_pins_.size()) return "";
  return "D" + std::to_string(input_pins_[ch]);
}
std::string Board::nsb(int32_t ch) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ch < 0 || static_cast<size_t>(ch) >= output_pins_.size()) return "";
  return "D" + std::to_string(output_pins_[ch]);
}
std::string Board::nsad(int32_t ch) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ch < 0 || static_cast<size_t>(ch) >= pwm_pins_.size()) return "";
  return "D" + std::to_string(pwm_pins_[ch]) + " PWM (V)";
}

int Board::analog_pin(int32_t ch) const {
  if (ch < 0 || static_cast<size_t>(ch) >= analog_pins_.size()) return -1;
  return analog_pins_[ch];
}

// The first read of a channel turns its reports on and waits up to kReplyMs for one; later reads
// return the latest stored report without waiting.
double Board::ead(int32_t ch) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (connection_ != Connection::firmata || !thread_ || !thread_->open()) return kMissing;
  if (analog_pin(ch) < 0) return kMissing;
  if (!reporting_[ch]) {
    reporting_[ch] = true;
    // Forgets any old report, so that the wait below can be met only by a new one.
    analog_value_[ch] = -1;
    send(report_analog(ch, true));
    wait(lock, kReplyMs, [&] { return analog_value_[ch] >= 0; });
  }
  if (analog_value_[ch] < 0) return kMissing;
  // An old value is not passed off as a current one when the board has stopped reporting.
  if (clock_.now_us() - analog_us_[ch] > int64_t(kStaleMs) * 1000) return kMissing;
  // On the 5 V reference, a report of 512 gives 512 * 5 / 1024 = 2.5 V.
  return analog_value_[ch] * reference_ / resolution_;
}

int32_t Board::eb(int32_t ch) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (connection_ != Connection::firmata || !thread_ || !thread_->open()) return 0;
  if (ch < 0 || static_cast<size_t>(ch) >= input_pins_.size()) return 0;
  int pin = input_pins_[ch], port = pin / 8;
  if (mode_[pin] != kInput) {
    mode_[pin] = kInput;
    // A later write to another pin of this port sends all its bits, and must not carry an old 1
    // for this pin.
    port_out_[port] &= ~(1 << (pin % 8));
    // Drops the state of the whole port, so that the wait ends on a report that follows the change
    // of mode.
    port_in_[port] = -1;
    send(set_pin_mode(pin, kInput));
    send(report_digital(port, true));  // the board answers with the port at once
    wait(lock, kReplyMs, [&] { return port_in_[port] >= 0; });
  }
  if (port_in_[port] < 0) return 0;
  // Pin 10 is bit 2 of port 1. The shift binds tighter than the mask.
  return port_in_[port] >> (pin % 8) & 1;
}

// Returns v even when nothing could be sent. The mode is sent before the value, and only when it
// changes; a later eb on the same pin makes it an input again.
int32_t Board::sb(int32_t ch, int32_t v) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (connection_ != Connection::firmata) return v;
  if (ch < 0 || static_cast<size_t>(ch) >= output_pins_.size()) return v;
  int pin = output_pins_[ch], port = pin / 8;
  if (mode_[pin] != kOutput) {
    mode_[pin] = kOutput;
    send(set_pin_mode(pin, kOutput));
  }
  // A digital message carries a whole port, so the bits of its other pins are remembered and sent
  // along. Pin 13 is bit 5 of port 1, value 32.
  if (v) port_out_[port] |= 1 << (pin % 8);
  else port_out_[port] &= ~(1 << (pin % 8));
  send(digital_port(port, port_out_[port]));
  return v;
}

double Board::sad(int32_t ch, double v) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (connection_ != Connection::firmata) return v;
  if (ch < 0 || static_cast<size_t>(ch) >= pwm_pins_.size()) return v;
  int pin = pwm_pins_[ch];
  if (mode_[pin] != kPwm) {
    mode_[pin] = kPwm;
    send(set_pin_mode(pin, kPwm));
  }
  // NaN and infinities give 0, and other values are clamped to the range before rounding.
  double x = std::isfinite(v) ? v / reference_ * 255.0 : 0.0;
  int duty = static_cast<int>(std::lround(std::clamp(x, 0.0, 255.0)));
  if (pin < 16) send(analog_write(pin, duty));
  // Returns the voltage of the rounded duty rather than v: 2.5 V of 5 is 127.5, rounded to 128,
  // which gives about 2.51 V.
  return duty * reference_ / 255.0;
}

int32_t Board::state() const {
  if (!thread_ || !thread_->open()) return DV_ETAT_PERDU;
  std::lock_guard<std::mutex> lock(mutex_);
  if (connection_ != Connection::firmata) return DV_ETAT_MUET;
  // Silence counts against the board only when it was asked to report some input; otherwise it may
  // have nothing to send.
  bool any = std::find(reporting_.begin(), reporting_.end(), true) != reporting_.end();
  if (any && clock_.now_us() - last_message_us_ > int64_t(kStaleMs) * 1000) return DV_ETAT_MUET;
  return DV_ETAT_OK;
}

// Locks mutex_ itself, so it must not be called with the mutex held. Six channels need 3 * 6 /
// 5.76 * 1.25 = 3.9 ms, rounded up to 4; a sketch before 2.5 raises that to 10.
int Board::shortest_ms(int n) const {
  // Three bytes per channel and sample at 57600 baud (5760 bytes/s), with
  // a quarter kept free for the board's other messages.
  double ms = 3.0 * n / 5.76 * 1.25;
  int sketch = 10;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (have_firmware_ && (firmware_.major > 2 || (firmware_.major == 2 && firmware_.minor >= 5)))
      sketch = 1;
  }
  return std::max(sketch, static_cast<int>(std::ceil(ms)));
}

int32_t Board::limits(int32_t n, double* shortest, int32_t* most) const {
  size_t have;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    have = analog_pins_.size();
  }
  // With no analog input known, one channel is still accepted, so the limits can be asked before a
  // board is connected.
  if (n < 1 || static_cast<size_t>(n) > std::max<size_t>(have, 1)) return DV_ACQ_ERR_CANAL;
  if (shortest) *shortest = shortest_ms(n) * 1e-3;
  if (most) *most = kMostSamples;
  return DV_ACQ_OK;
}

int32_t Board::capture_start(const texte::CaptureRequest& r) {
  // Computed before the lock below, because shortest_ms() takes the same mutex.
  const int shortest = shortest_ms(static_cast<int>(r.channels.size()));
  std::lock_guard<std::mutex> lock(mutex_);
  if (connection_ != Connection::firmata || !thread_ || !thread_->open())
    return DV_ACQ_ERR_APPAREIL;
  int n = static_cast<int>(r.channels.size());
  if (n < 1) return DV_ACQ_ERR_CANAL;
  // The factor lets through an interval that rounding left just under the limit, and the negated
  // test also refuses NaN.
  if (!(r.interval >= shortest * 1e-3 * 0.999)) return DV_ACQ_ERR_INTERVALLE;
  int ms = static_cast<int>(std::lround(r.interval * 1000));
  // The message has room for 14 bits, so 16383 ms is the longest interval.
  if (ms > 16383) return DV_ACQ_ERR_INTERVALLE;
  texte::CaptureRequest req = r;
  req.interval = 0;  // the board keeps the interval
  // Times of the samples are the board's (k * interval), so the time-out
  // counts from the first sample.
  int32_t got = capture_.start(req, static_cast<int>(analog_pins_.size()), kMostSamples, kMissing);
  if (got != DV_ACQ_OK) return got;
  // end_capture_reports() brings this set back.
  saved_reporting_ = reporting_;
  capture_channels_ = r.channels;
  capture_last_ = *std::max_element(r.channels.begin(), r.channels.end());
  capture_values_.assign(16, kMissing);
  capture_interval_ = ms * 1e-3;
  capture_k_ = -1;
  capturing_ = true;
  for (size_t ch = 0; ch < analog_pins_.size(); ++ch) {
    bool want = std::find(r.channels.begin(), r.channels.end(), static_cast<int32_t>(ch)) !=
                r.channels.end();
    // Captured channels are asked for even if already reported; the others are turned off only if
    // they were on, which leaves the wire to the capture.
    if (reporting_[ch] != want || want) send(report_analog(static_cast<int>(ch), want));
    reporting_[ch] = want;
  }
  send(sampling_interval(ms));
  return DV_ACQ_OK;
}

// Reached from message() when a capture ends by itself and from capture_stop(). It restores the
// default interval and sends only the changes between the capture's reports and those saved before
// it.
void Board::end_capture_reports() {
  capturing_ = false;
  send(sampling_interval(kDefaultIntervalMs));
  for (size_t ch = 0; ch < analog_pins_.size(); ++ch) {
    if (reporting_[ch] != saved_reporting_[ch])
      send(report_analog(static_cast<int>(ch), saved_reporting_[ch]));
    reporting_[ch] = saved_reporting_[ch];
  }
}

int32_t Board::capture_state(int32_t* progress) { return capture_.state(progress); }

int32_t Board::capture_read(int32_t ch, double* t, double* v, int32_t max) {
  return capture_.read(ch, t, v, max);
}

int32_t Board::capture_stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  int32_t st = capture_.stop();
  // Already false when the capture ended by itself or the port was lost, so the reports are not
  // restored a second time.
  if (capturing_) end_capture_reports();
  return st;
}

}  // namespace dravilo::firmata
