// The "Flux texte" driver's core (see stream.h).
#include "drivers/texte/stream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "dravilo_driver.h"

namespace dravilo::texte {

namespace {
// NaN does not compare equal to itself, so a missing value must be tested with isnan or isfinite,
// not with ==.
constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
}

const std::vector<int>& speeds() {
  static const std::vector<int> list = {9600,   19200,  38400,   57600,   115200,  230400,
                                        460800, 500000, 921600, 1000000, 1500000, 2000000};
  return list;
}

Stream::Stream(serial::LinkClock& clock) : clock_(clock) {}

// Members are destroyed in reverse order, so capture_, table_ and mutex_ would go before thread_.
// Closing here joins the thread while its callbacks still have them.
Stream::~Stream() { close(); }

// The order matters: PortThread holds a reference to the link, so the thread is joined and deleted
// before the link is closed and freed. Calling it with nothing open does nothing.
void Stream::close() {
  if (thread_) thread_->stop();
  thread_.reset();
  if (link_) link_->close();
  link_.reset();
}

void Stream::load(const PortDialog& dialog,
                  const std::function<void(const std::string&, int)>& open_failed,
                  int first_line_ms) {
  serial::PortSettings probe{kDefaultBaud, false};
  std::string found = serial::probe_ports(default_candidates(), probe);
  std::string proposal = serial::first_port(found, "/dev/ttyACM0");
  const std::string message = serial::ports_message(default_candidates(), found, probe);
  // Without a dialog the choice has an empty path, and load() returns before open() can close a
  // port already in use.
  PortChoice choice = dialog ? dialog(message, proposal) : PortChoice{};
  if (choice.path.empty()) return;
  open(choice, first_line_ms);
  if (link_ && !link_->is_open() && open_failed) open_failed(choice.path, errno);
}

void Stream::open(const PortChoice& choice, int first_line_ms) {
  close();
  baud_ = choice.baud;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    time_column_ = choice.time_column;
    samples_ = 0;
    period_us_ = 0;
  }
  // The link reads bytes as they are: CR and LF both end a line here.
  link_ = std::make_unique<serial::Link>(clock_, serial::PortSettings{choice.baud, false});
  errno = 0;
  bool opened = link_->open(choice.path);
  int err = errno;
  PortThread::Hooks hooks;
  hooks.received = [this](const char* d, size_t n, int64_t t) { received(d, n, t); };
  // Runs on the port thread. A half line is forgotten so that "12" before the loss and "34" after
  // it do not become 1234.
  hooks.lost = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    cutter_.reset();
    capture_.fail();
  };
  // The names line may come again after a restart of the board, and the cut-in test starts anew
  // from this opening. Channels already found keep their names and places.
  hooks.reopened = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    cutter_.reset();
    table_.restart();
    opened_us_ = clock_.now_us();
    first_bytes_ = true;
  };
  // Written without the mutex, since close() joined the old thread and the new one is not started
  // yet. They must be set before start(), as received() reads them.
  opened_us_ = clock_.now_us();
  first_bytes_ = true;
  thread_ = std::make_unique<PortThread>(*link_, hooks);
  thread_->start();
  if (opened && first_line_ms > 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait releases mutex_, which received() needs to count the first sample. It ends at the
    // time-out even if no line came.
    first_.wait_for(lock, std::chrono::milliseconds(first_line_ms), [this] { return samples_ > 0; });
  }
  // Starting the thread and waiting may change errno; load() hands the value left by the link's
  // open to open_failed.
  errno = err;
}

void Stream::received(const char* data, size_t n, int64_t now_us) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the first bytes after an opening decide. If they come at 60 ms, under the 100 ms of
  // kCutInMs, "7 2\n3 4\n" gives just the line "3 4".
  if (first_bytes_) {
    first_bytes_ = false;
    skip_to_end_ = now_us - opened_us_ < int64_t(kCutInMs) * 1000;
  }
  // The flag outlives the call, so a cut line spread over several reads is skipped up to its end.
  // After CR LF the LF left over makes an empty line, which the cutter ignores.
  while (skip_to_end_ && n > 0) {
    skip_to_end_ = *data != '\n' && *data != '\r';
    ++data;
    --n;
  }
  cutter_.feed(data, n, [&](const std::string& text) { line(text, now_us); });
}

// With mutex_ held.
void Stream::line(const std::string& text, int64_t now_us) {
  if (!table_.read_line(text)) return;
  const std::vector<double>& v = table_.values();
  latest_.resize(table_.size(), kMissing);
  latest_us_.resize(table_.size(), 0);
  for (size_t i = 0; i < v.size(); ++i) {
    latest_[i] = v[i];
    latest_us_[i] = now_us;
  }
  double t = static_cast<double>(now_us) * 1e-6;
  if (!time_column_.empty()) {
    int c = table_.find(time_column_);
    double ms = c >= 0 ? table_.value(static_cast<size_t>(c)) : kMissing;
    // The latest values are already stored by now; the sample count, the period and the capture go
    // without this line.
    if (!std::isfinite(ms)) return;  // a sample without its time is no sample
    t = ms * 1e-3;
  }
  if (samples_ > 0) {
    int64_t gap = now_us - last_sample_us_;
    // The first gap has no earlier one to compare with. After gaps of 1 s and then 10 s the period
    // stays 1 s.
    period_us_ = samples_ > 1 ? std::min(gap, last_gap_us_) : gap;
    last_gap_us_ = gap;
  }
  last_sample_us_ = now_us;
  ++samples_;
  capture_.push(t, v);
  if (samples_ == 1) first_.notify_all();
}

// A period of 0.1 s gives 0.25 s, raised to 1 s; 3 s gives 7.5 s; 30 s gives 75 s, cut to 60 s.
int64_t Stream::stale_us() const {
  int64_t at_least = int64_t(kStaleMs) * 1000;
  int64_t slow = static_cast<int64_t>(kStalePeriods * static_cast<double>(period_us_));
  return std::min<int64_t>(std::max(at_least, slow), 60 * 1000000LL);
}

double Stream::now_s() const { return static_cast<double>(clock_.now_us()) * 1e-6; }

size_t Stream::channels() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return table_.size();
}

std::string Stream::name(int32_t ch) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Before the first channel is found, channel 0 already has a name, matching the one channel that
  // limits() accepts then.
  if (table_.size() == 0) return ch == 0 ? "valeur 1" : "";
  return ch < 0 ? "" : table_.name(static_cast<size_t>(ch));
}

double Stream::read(int32_t ch) const {
  // The clock is read before the lock, so a line stored in between gives a negative age, which
  // counts as fresh.
  int64_t now = clock_.now_us();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!thread_ || !thread_->open()) return kMissing;
  size_t c = static_cast<size_t>(ch);
  if (ch < 0 || c >= latest_.size()) return kMissing;
  if (now - latest_us_[c] > stale_us()) return kMissing;
  return latest_[c];
}

int32_t Stream::state() const {
  if (!thread_ || !thread_->open()) return DV_ETAT_PERDU;
  int64_t now = clock_.now_us();
  std::lock_guard<std::mutex> lock(mutex_);
  if (samples_ == 0) return DV_ETAT_MUET;
  return now - last_sample_us_ > stale_us() ? DV_ETAT_MUET : DV_ETAT_OK;
}

int32_t Stream::limits(int32_t n, double* shortest, int32_t* most) const {
  size_t have = std::max<size_t>(channels(), 1);
  if (n < 1 || static_cast<size_t>(n) > have) return DV_ACQ_ERR_CANAL;
  if (shortest) *shortest = kShortestInterval;
  if (most) *most = kMostSamples;
  return DV_ACQ_OK;
}

int32_t Stream::capture_start(const CaptureRequest& r) {
  if (!thread_ || !thread_->open()) return DV_ACQ_ERR_APPAREIL;
  // Written as a negated >= so that a NaN interval is refused too.
  if (!(r.interval >= kShortestInterval)) return DV_ACQ_ERR_INTERVALLE;
  CaptureRequest req = r;
  // Exactly the shortest interval becomes 0, which asks for every line instead of thinning by
  // time.
  if (req.interval <= kShortestInterval) req.interval = 0;
  // On the sketch's clock the time-out counts from the first line.
  double now = time_column_.empty() ? now_s() : kMissing;
  return capture_.start(req, static_cast<int>(channels()), kMostSamples, now);
}

uint64_t Stream::samples() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_;
}

uint64_t Stream::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cutter_.dropped();
}

}  // namespace dravilo::texte
