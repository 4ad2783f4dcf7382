// Block captures on the board's own timer (see capture.h).
#include "drivers/arduino/capture.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "base/missing.h"
#include "dravilo_driver.h"

namespace dravilo::arduino {

namespace {

bool starts_with(const std::string& text, const char* head) {
  return text.compare(0, std::char_traits<char>::length(head), head) == 0;
}

// The longest block line: 'D', five digits, ':', 32 samples, '*', two.
constexpr int kBlockLineBytes = 1 + 5 + 1 + 64 + 3;

bool finished(int32_t s) {
  return s == DV_ACQ_FINI || s == DV_ACQ_FINI_DELAI || s == DV_ACQ_ERREUR || s == DV_ACQ_REPOS;
}

}  // namespace

bool parse_abilities(const std::string& line, Abilities* out) {
  std::istringstream in(line);
  std::string word;
  Abilities a;
  if (!(in >> word) || word != "CI") return false;
  if (!(in >> a.version >> a.inputs >> a.buffer_bytes >> a.shortest_us10 >> a.shortest_us8 >>
        a.fastest_baud))
    return false;
  // The line comes from outside: beyond what a board can hold or take it
  // is no board's, and the limits and plans worked out from it could
  // overflow.
  if (a.version < 1 || a.inputs < 1 || a.inputs > 6 || a.buffer_bytes < 2 ||
      a.buffer_bytes > kLargestBuffer || a.shortest_us10 < 1 || a.shortest_us10 > kLongestUs ||
      a.shortest_us8 < 1 || a.shortest_us8 > kLongestUs)
    return false;
  *out = a;
  return true;
}

bool capture_limits(const Abilities& a, int32_t nchannels, double* shortest, int32_t* most) {
  if (nchannels < 1 || nchannels > a.inputs) return false;
  if (shortest) *shortest = static_cast<double>(nchannels) * a.shortest_us8 * 1e-6;
  if (most) *most = a.version >= 2 ? kMostStreamed : a.buffer_bytes / nchannels;
  return true;
}

std::string Plan::arm_line() const {
  std::string ch;
  for (int i : inputs) ch += static_cast<char>('0' + i);
  std::string trig = edge == DV_FRONT_AUCUN ? "N"
                                            : std::string(edge == DV_FRONT_MONTANT ? "R" : "F") +
                                                  static_cast<char>('0' + trigger_input);
  std::string out = out_output < 0 ? "-"
                                   : std::string(1, static_cast<char>('A' + out_output)) +
                                         static_cast<char>('0' + out_level);
  return (stream ? "CF" : "CA") + ch + "," + std::to_string(count) + "," + std::to_string(us) + "," +
         std::to_string(bits) + "," + trig + "," + std::to_string(level) + "," +
         std::to_string(pre) + "," + std::to_string(timeout_ms) + "," + out;
}

int32_t make_plan(const Abilities& a, uint32_t mask, int32_t nchannels, const int32_t* channels,
                  int32_t count, double interval, int32_t trig_channel, int32_t edge,
                  double level, int32_t pretrigger, double timeout, Plan* plan) {
  Plan p;
  if (nchannels < 1 || nchannels > a.inputs || !channels) return DV_ACQ_ERR_CANAL;
  for (int i = 0; i < nchannels; ++i) {
    uint32_t ch = static_cast<uint32_t>(channels[i]) & mask;
    if (ch >= static_cast<uint32_t>(a.inputs)) return DV_ACQ_ERR_CANAL;
    for (int used : p.inputs)
      if (used == static_cast<int>(ch)) return DV_ACQ_ERR_CANAL;
    p.inputs.push_back(static_cast<int>(ch));
  }
  int32_t most = a.buffer_bytes / nchannels;
  // Beyond the block, a board that streams takes the count in frames.
  p.stream = a.version >= 2 && count > most;
  if (count < 1 || count > (a.version >= 2 ? kMostStreamed : most)) return DV_ACQ_ERR_NOMBRE;
  p.count = count;
  // Conversions are interval / nchannels apart, in whole µs.
  double us = interval * 1e6 / nchannels;
  // (The margins only absorb the rounding of a double in seconds.)
  if (!(us >= a.shortest_us8 - 1e-6) || !(us < kLongestUs + 0.5)) return DV_ACQ_ERR_INTERVALLE;
  p.us = static_cast<int>(std::lround(us));
  if (p.us < a.shortest_us8) p.us = a.shortest_us8;
  p.bits = p.us >= a.shortest_us10 && (p.stream || p.total() * 2 <= a.buffer_bytes) ? 10 : 8;
  if (edge != DV_FRONT_AUCUN && edge != DV_FRONT_MONTANT && edge != DV_FRONT_DESCENDANT)
    return DV_ACQ_ERR_DECLENCHEMENT;
  p.edge = edge;
  if (edge != DV_FRONT_AUCUN) {
    uint32_t t = static_cast<uint32_t>(trig_channel) & mask;
    bool captured = false;
    for (int used : p.inputs) captured = captured || used == static_cast<int>(t);
    if (!captured || pretrigger < 0 || pretrigger >= count || std::isnan(level))
      return DV_ACQ_ERR_DECLENCHEMENT;
    // A stream's pre-trigger sets wait in the board's buffer.
    if (p.stream && pretrigger >= (p.bits == 10 ? a.buffer_bytes / 2 : a.buffer_bytes) / nchannels)
      return DV_ACQ_ERR_DECLENCHEMENT;
    p.trigger_input = static_cast<int>(t);
    p.pre = pretrigger;
    // Exactly the interface's edge in volts: v × 5 / 1024 ≥ level is
    // v ≥ level × 1024 / 5 (rising), ≤ for falling.
    double units = level * 1024.0 / 5.0;
    double whole = edge == DV_FRONT_MONTANT ? std::ceil(units - 1e-9) : std::floor(units + 1e-9);
    p.level = whole < 0 ? 0 : whole > 1023 ? 1023 : static_cast<int>(whole);
    if (timeout > 0) {
      double ms = std::ceil(timeout * 1000.0 - 1e-9);
      p.timeout_ms = ms < 1 ? 1 : ms > kLongestTimeoutMs ? kLongestTimeoutMs : static_cast<int>(ms);
    }
  }
  *plan = p;
  return DV_ACQ_OK;
}

std::string lost_text(long lost, long total) {
  auto grouped = [](long v) {
    std::string d = std::to_string(v), out;
    for (size_t i = 0; i < d.size(); ++i) {
      if (i > 0 && (d.size() - i) % 3 == 0) out += ' ';
      out += d[i];
    }
    return out;
  };
  return grouped(lost) + (lost > 1 ? " mesures perdues sur " : " mesure perdue sur ") +
         grouped(total);
}

int FrameReader::frame_at(size_t i) const {
  if (pending_[i] != 0xA5) return -1;
  unsigned sum = 0;
  for (int k = 1; k < bytes_ - 1; ++k) sum += pending_[i + static_cast<size_t>(k)];
  if ((sum & 0xFF) != pending_[i + static_cast<size_t>(bytes_ - 1)]) return -1;
  return pending_[i + 1];
}

void FrameReader::feed(const unsigned char* data, int n, std::vector<int>* out) {
  pending_.insert(pending_.end(), data, data + n);
  size_t i = 0;
  const size_t fb = static_cast<size_t>(bytes_);
  while (!ended_ && i < pending_.size()) {
    unsigned char c = pending_[i];
    if (c == 'C') {
      // The end line, "CF E <samples>" LF, looked for where a frame would
      // begin.
      size_t lf = i;
      while (lf < pending_.size() && lf - i < 24 && pending_[lf] != '\n') ++lf;
      if (lf == pending_.size() && lf - i < 24) break;  // wait for more
      std::string line(pending_.begin() + static_cast<long>(i), pending_.begin() + static_cast<long>(lf));
      long v = -1;
      char tail = 0;
      if (lf < pending_.size() && std::sscanf(line.c_str(), "CF E %ld%c", &v, &tail) == 1 && v >= 0) {
        ended_ = true;
        end_count_ = v;
        i = lf + 1;
        break;
      }
      ++i;
      continue;
    }
    if (c != 0xA5) {
      ++i;
      continue;
    }
    if (pending_.size() - i < fb + 1) break;  // wait for more
    int number = frame_at(i);
    // Its check sum is only 8 bits: a frame counts when the next one (or
    // the end line) begins right after it, or, the next sync byte lost,
    // when the next frame's number follows. But not by its number when its
    // check byte is a sync byte: a frame a byte short (one dropped on the
    // way) reads the next frame's sync byte as its check byte, and one time
    // in 256 its sum would match, turning shifted bytes into values. A
    // sync byte inside damaged bytes is not a frame's either.
    if (number >= 0) {
      const unsigned char after = pending_[i + fb];
      const bool next_begins = after == 0xA5 || after == 'C';
      const bool next_number = after == ((number + 1) & 0xFF) && pending_[i + fb - 1] != 0xA5;
      if (!next_begins && !next_number) number = -1;
    }
    if (number < 0) {
      ++i;
      continue;
    }
    int gap = started_ ? ((number - next_) & 0xFF) : number;
    started_ = true;
    for (int k = 0; k < gap * 32; ++k) out->push_back(-1);
    frames_ += gap;
    lost_frames_ += gap;
    const unsigned char* f = &pending_[i + 2];
    if (bits_ == 10) {
      for (int g = 0; g < 8; ++g, f += 5)
        for (int k = 0; k < 4; ++k) out->push_back(f[k] | ((f[4] >> (2 * k)) & 3) << 8);
    } else {
      for (int k = 0; k < 32; ++k) out->push_back(f[k]);
    }
    ++frames_;
    next_ = (number + 1) & 0xFF;
    i += fb;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(i));
}

int block_line_number(const std::string& text) {
  if (text.size() < 3 || text[0] != 'D') return -1;
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon < 2 || colon > 6) return -1;
  int k = 0;
  for (size_t i = 1; i < colon; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    k = k * 10 + (text[i] - '0');
  }
  return k;
}

bool decode_block_line(const std::string& text, int k, std::vector<int>* samples) {
  if (block_line_number(text) != k) return false;
  size_t head = text.find(':') + 1;
  if (text.size() < head + 3) return false;
  size_t star = text.size() - 3;
  if (text[star] != '*' || (star - head) % 2 != 0) return false;
  unsigned sum = 0;
  for (size_t i = 0; i < star; ++i) sum = (sum + static_cast<unsigned char>(text[i])) & 0xFF;
  unsigned want = 0;
  for (size_t i = star + 1; i < text.size(); ++i) {
    char c = text[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    want = want * 16 + static_cast<unsigned>(d);
  }
  if (sum != want) return false;
  std::vector<int> out;
  for (size_t i = head; i < star; i += 2) {
    int hi = text[i] - '0', lo = text[i + 1] - '0';
    if (hi < 0 || hi > 15 || lo < 0 || lo > 63) return false;
    out.push_back(hi << 6 | lo);
  }
  if (out.empty() || out.size() > 32) return false;
  *samples = std::move(out);
  return true;
}

Capture::~Capture() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  if (thread_.joinable()) thread_.join();
}

int32_t Capture::abilities() {
  std::lock_guard<std::mutex> link(link_mutex_);
  if (!link_.is_open()) {
    // Give a lost port its chance to come back; still none: no device. A
    // board found again may run another firmware: ask it afresh.
    known_ = Known::unknown;
    link_.discard_input();
    if (!link_.is_open()) return DV_ACQ_ERR_APPAREIL;
  }
  if (known_ == Known::yes) return DV_ACQ_OK;
  if (known_ == Known::no) return DV_ACQ_ERR_CANAL;
  if (parse_abilities(link_.exchange("CI", kAbilitiesMs), &abilities_)) {
    known_ = Known::yes;
    return DV_ACQ_OK;
  }
  // No abilities line: an older firmware still answers its readings.
  if (!link_.exchange("EA0", kAbilitiesMs).empty()) {
    known_ = Known::no;
    return DV_ACQ_ERR_CANAL;
  }
  return DV_ACQ_ERR_APPAREIL;
}

void Capture::join_finished() {
  bool done;
  {
    std::lock_guard<std::mutex> lock(mu_);
    done = !running_ || finished(state_);
  }
  // A thread that is ending (an abort being sent) is waited for: short.
  if (thread_.joinable() && done) thread_.join();
}

int32_t Capture::limits(int32_t nchannels, double* shortest, int32_t* most) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (running_ && known_ == Known::yes)
      return capture_limits(abilities_, nchannels, shortest, most) ? DV_ACQ_OK : DV_ACQ_ERR_CANAL;
  }
  join_finished();
  int32_t r = abilities();
  if (r != DV_ACQ_OK) return r;
  return capture_limits(abilities_, nchannels, shortest, most) ? DV_ACQ_OK : DV_ACQ_ERR_CANAL;
}

int32_t Capture::bits(int32_t nchannels, int32_t count, double interval) {
  double shortest = 0;
  int32_t most = 0;
  if (nchannels < 1 || nchannels > 6 || limits(nchannels, &shortest, &most) != DV_ACQ_OK) return 0;
  int32_t channels[6];
  for (int32_t c = 0; c < nchannels; ++c) channels[c] = c;
  Plan plan;
  std::lock_guard<std::mutex> lock(mu_);
  if (make_plan(abilities_, mask_, nchannels, channels, count, interval, 0, DV_FRONT_AUCUN, 0.0, 0,
                0.0, &plan) != DV_ACQ_OK)
    return 0;
  return plan.bits;
}

int32_t Capture::output_at_trigger(int32_t output, int32_t level) {
  if (output == -1) {
    out_output_ = -1;
    return DV_ACQ_OK;
  }
  if (output < 0 || output > 3 || (level != 0 && level != 1)) return DV_ACQ_ERR_CANAL;
  out_output_ = output;
  out_level_ = level;
  return DV_ACQ_OK;
}

int32_t Capture::start(int32_t nchannels, const int32_t* channels, int32_t count,
                       double interval, int32_t trig_channel, int32_t edge, double level,
                       int32_t pretrigger, double timeout) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (running_ && !finished(state_)) return DV_ACQ_ERR_OCCUPE;
  }
  join_finished();
  if (thread_.joinable()) return DV_ACQ_ERR_OCCUPE;
  int32_t r = abilities();
  if (r != DV_ACQ_OK) return r;
  Plan plan;
  r = make_plan(abilities_, mask_, nchannels, channels, count, interval, trig_channel, edge,
                level, pretrigger, timeout, &plan);
  if (r != DV_ACQ_OK) return r;
  plan.out_output = out_output_;
  plan.out_level = out_level_;
  out_output_ = -1;  // for this capture only
  {
    std::lock_guard<std::mutex> lock(mu_);
    plan_ = plan;
    samples_.clear();
    live_sets_ = 0;
    keep_ = 0;
    progress_ = 0;
    stop_asked_ = false;
    stop_transfer_ = false;
    state_ = edge == DV_FRONT_AUCUN ? DV_ACQ_CAPTURE : DV_ACQ_ATTENTE;
    running_ = true;
  }
  repaired_ = 0;
  thread_ = std::thread([this, plan] { run(plan); });
  return DV_ACQ_OK;
}

int32_t Capture::state(int32_t* progress) {
  std::lock_guard<std::mutex> lock(mu_);
  if (progress) *progress = state_ == DV_ACQ_ERREUR || state_ == DV_ACQ_REPOS ? 0 : progress_;
  return state_;
}

int Capture::input_position(int32_t channel) const {
  const int ch = static_cast<int>(static_cast<uint32_t>(channel) & mask_);
  for (size_t i = 0; i < plan_.inputs.size(); ++i)
    if (plan_.inputs[i] == ch) return static_cast<int>(i);
  return -1;
}

void Capture::copy_sets(int pos, int first, int sets, double* times, double* values,
                        int32_t max) const {
  const int n = static_cast<int>(plan_.inputs.size());
  for (int j = first < 0 ? 0 : first, out = 0; j < sets && out < max; ++j, ++out) {
    int i = j * n + pos;
    // The trigger set starts at sample pre × n, at t = 0; each conversion
    // is us after the one before, channel pos at pos × us in its set.
    if (times) times[out] = static_cast<double>(i - plan_.pre * n) * plan_.us * 1e-6;
    // A point lost on the way (a stream's lost frame) is missing.
    int v = samples_[static_cast<size_t>(i)];
    if (values) values[out] = v < 0 ? missing_value() : sample_volts(v, plan_.bits);
  }
}

int32_t Capture::read(int32_t channel, double* times, double* values, int32_t max) {
  std::lock_guard<std::mutex> lock(mu_);
  if (state_ != DV_ACQ_FINI && state_ != DV_ACQ_FINI_DELAI) return -1;
  const int pos = input_position(channel);
  if (pos < 0) return -1;
  copy_sets(pos, 0, keep_, times, values, max);
  return keep_;
}

int32_t Capture::flow(int32_t channel, int32_t first, double* times, double* values,
                      int32_t max) {
  std::lock_guard<std::mutex> lock(mu_);
  if (plan_.inputs.empty()) return -1;  // no capture started
  const int pos = input_position(channel);
  if (pos < 0) return -1;
  const bool finished = state_ == DV_ACQ_FINI || state_ == DV_ACQ_FINI_DELAI;
  const int sets = finished ? keep_ : live_sets_;
  copy_sets(pos, first, sets, times, values, max);
  return sets;
}

int32_t Capture::stop() {
  std::lock_guard<std::mutex> lock(mu_);
  if (state_ == DV_ACQ_ATTENTE) {
    state_ = DV_ACQ_REPOS;  // the thread aborts the board's capture
  } else if (state_ == DV_ACQ_CAPTURE) {
    // What the board has taken by now is kept: the thread asks it at once.
    stop_asked_ = true;
    state_ = DV_ACQ_TRANSFERT;
    progress_ = 0;
  } else if (state_ == DV_ACQ_TRANSFERT) {
    stop_transfer_ = true;
  }
  return state_;
}

void Capture::nap_ms(int ms) {
  for (int slept = 0; slept < ms; slept += kStopLookMs) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (quit_ || stop_asked_ || stop_transfer_ || state_ == DV_ACQ_REPOS) return;
    }
    sleep_ms(ms - slept < kStopLookMs ? ms - slept : kStopLookMs);
  }
}

void Capture::fail() {
  std::lock_guard<std::mutex> lock(mu_);
  state_ = DV_ACQ_ERREUR;
  progress_ = 0;
  live_sets_ = 0;
  running_ = false;
}

bool Capture::poll(char* letter, int* count) {
  std::string r;
  {
    std::lock_guard<std::mutex> link(link_mutex_);
    r = link_.exchange("CS", kAnswerMs);
  }
  char s = 0;
  int c = 0;
  if (std::sscanf(r.c_str(), "CS %c %d", &s, &c) != 2) return false;
  *letter = s;
  *count = c;
  return true;
}

void Capture::run(Plan plan) {
  if (plan.stream) return run_stream(plan);
  const int n = static_cast<int>(plan.inputs.size());
  std::string answer;
  {
    std::lock_guard<std::mutex> link(link_mutex_);
    answer = link_.exchange(plan.arm_line(), kAnswerMs);
  }
  if (answer != "CA 0") return fail();
  // Wait for the board to finish sampling, telling how far it has come by
  // the board's own count, at least every kLongestPollMs. 8-bit captures
  // waiting for their edge are asked less often (each poll is line
  // traffic, and their conversions are the closest).
  const int waiting_poll_ms = plan.bits == 10 ? kPollMs : 5 * kPollMs;
  bool by_timeout = false;
  int silent = 0;
  int keep = plan.count;
  for (;;) {
    bool aborted, stopping;
    {
      std::lock_guard<std::mutex> lock(mu_);
      aborted = quit_ || state_ == DV_ACQ_REPOS;
      stopping = stop_asked_;
    }
    if (aborted) {
      std::lock_guard<std::mutex> link(link_mutex_);
      link_.exchange("CX", kAnswerMs);
      std::lock_guard<std::mutex> lock(mu_);
      running_ = false;
      return;
    }
    char letter = 0;
    int count = 0;
    if (!poll(&letter, &count)) {
      bool open;
      {
        std::lock_guard<std::mutex> link(link_mutex_);
        open = link_.is_open();
      }
      if (++silent >= kSilentPolls || !open) return fail();
      nap_ms(kPollMs);
      continue;
    }
    silent = 0;
    if (letter == 'D' || letter == 'T') {
      by_timeout = letter == 'T';
      break;
    }
    if (letter != 'A' && letter != 'C') return fail();  // the board lost it (a restart)
    if (stopping && letter == 'C') {
      // Stopped while sampling: the samples the board has taken by now
      // are kept, whole sets of them; the board finishes its block
      // meanwhile and the rest of it is not fetched.
      keep = count / n;
      std::lock_guard<std::mutex> lock(mu_);
      stop_asked_ = false;
      keep_ = keep;
      if (keep == 0) state_ = DV_ACQ_REPOS;  // nothing taken yet: the board aborts
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (letter == 'C' && (state_ == DV_ACQ_ATTENTE || state_ == DV_ACQ_CAPTURE)) {
        state_ = DV_ACQ_CAPTURE;
        progress_ = count / n;
      }
    }
    // Sampling: ask again when the block should be complete (the board's
    // clock is its own: a millisecond more), at least every kLongestPollMs.
    int wait = waiting_poll_ms;
    if (letter == 'C') {
      int64_t left_us = static_cast<int64_t>(plan.total() - count) * plan.us;
      wait = static_cast<int>(left_us / 1000) + 1;
      if (wait > kLongestPollMs) wait = kLongestPollMs;
    }
    nap_ms(wait);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (quit_ || state_ == DV_ACQ_REPOS) {  // stopped while it was ending
      running_ = false;
      return;
    }
    // A stop not yet answered by a count: the board had finished, so all
    // of it was taken by then.
    stop_asked_ = false;
    if (state_ == DV_ACQ_TRANSFERT && keep_ > 0) keep = keep_;
    keep_ = keep;
    state_ = DV_ACQ_TRANSFERT;
    progress_ = 0;
  }
  // The block is readable as soon as its lines are in; the line goes back
  // to 9600 after that (a reading asked for meanwhile waits for it).
  std::lock_guard<std::mutex> link(link_mutex_);
  bool fast = to_fast_line();
  transfer_baud_ = fast ? kFastBaud : kSlowBaud;
  std::vector<std::vector<int>> got;
  bool ok = fetch_lines(block_lines(keep * n), &got);
  std::vector<int> samples;
  for (const auto& line : got) samples.insert(samples.end(), line.begin(), line.end());
  // A stop during the transfer keeps the whole sets of the lines in.
  int have = static_cast<int>(samples.size()) / n;
  if (have < keep) keep = have;
  ok = ok && keep > 0;
  if (ok) {
    samples.resize(static_cast<size_t>(keep * n));
    std::lock_guard<std::mutex> lock(mu_);
    samples_ = std::move(samples);
    keep_ = keep;
    progress_ = keep;
    state_ = by_timeout ? DV_ACQ_FINI_DELAI : DV_ACQ_FINI;
  }
  if (fast) to_slow_line();
  if (!ok) return fail();
  std::lock_guard<std::mutex> lock(mu_);
  running_ = false;
}

bool Capture::to_fast_line(int baud) {
  if (!use_fast_line || abilities_.fastest_baud < baud) return false;
  if (link_.exchange("CB" + std::to_string(baud), kAnswerMs) != "CB " + std::to_string(baud))
    return false;
  sleep_ms(kSpeedSettleMs);
  // The next exchange confirms the speed; without it both ends go back.
  if (link_.set_speed(baud) && starts_with(link_.exchange("CS", kAnswerMs), "CS ")) return true;
  link_.set_speed(kSlowBaud);
  sleep_ms(kFallbackMs);
  link_.send("\r");  // what came at the wrong speed is noise: end it
  sleep_ms(kSpeedSettleMs);
  link_.discard_input();
  return false;
}

void Capture::to_slow_line(int from) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string r = link_.exchange("CB" + std::to_string(kSlowBaud), kAnswerMs);
    sleep_ms(kSpeedSettleMs);
    link_.set_speed(kSlowBaud);
    if (r == "CB " + std::to_string(kSlowBaud)) return;
    // No answer at the faster speed: perhaps the board is at 9600 already.
    if (starts_with(link_.exchange("CS", kAnswerMs), "CS ")) return;
    link_.set_speed(from);
  }
  link_.set_speed(kSlowBaud);
}

bool Capture::halted() {
  std::lock_guard<std::mutex> lock(mu_);
  return quit_ || stop_transfer_;
}

bool Capture::partial(int lines, const std::vector<bool>& good,
                      std::vector<std::vector<int>>* got) {
  // Stopped during the transfer: the lines from the first on, up to the
  // first one missing, are kept (an early end gives fewer samples).
  int k = 0;
  while (k < lines && good[static_cast<size_t>(k)]) ++k;
  got->resize(static_cast<size_t>(k));
  std::lock_guard<std::mutex> lock(mu_);
  return !quit_ && k > 0;
}

bool Capture::fetch_lines(int lines, std::vector<std::vector<int>>* got) {
  got->assign(static_cast<size_t>(lines), {});
  std::vector<bool> good(static_cast<size_t>(lines), false);
  auto count_good = [&] {
    int samples = 0;
    for (size_t k = 0; k < good.size(); ++k)
      if (good[k]) samples += static_cast<int>((*got)[k].size());
    return samples;
  };
  auto tell = [&](int samples) {
    std::lock_guard<std::mutex> lock(mu_);
    int sets = samples / static_cast<int>(plan_.inputs.size());
    int most = keep_ > 0 ? keep_ : plan_.count;  // fewer after a stop
    progress_ = sets < most ? sets : most;
  };
  // The whole block in one go, then each damaged or missing line alone.
  // The board's lines are bounded: no more than the block's lines and a
  // few strays, within the time they take at the line's speed (twice, and
  // a second more); a board that goes on sending is cut off there. A stop
  // or the driver's end is looked at before every line.
  link_.discard_input();
  link_.send("CD\r");
  const int64_t bytes = static_cast<int64_t>(lines) * (kBlockLineBytes + 1);
  const int64_t budget_us =
      bytes * 10 * 1000000 / (link_.speed() > 0 ? link_.speed() : kSlowBaud) * 2 + 1000000;
  const int64_t t0 = link_.clock().now_us();
  for (int read = 0; read < lines + kStrayLines; ++read) {
    if (halted()) return partial(lines, good, got);
    if (link_.clock().now_us() - t0 > budget_us) break;
    std::string line = trim_spaces(link_.read_reply(kBlockLineMs));
    if (line.empty() || starts_with(line, "CE")) break;
    int k = block_line_number(line);
    if (k < 0 || k >= lines) continue;
    good[static_cast<size_t>(k)] = decode_block_line(line, k, &(*got)[static_cast<size_t>(k)]);
    if (k % 4 == 3) tell(count_good());
  }
  for (int k = 0; k < lines; ++k) {
    for (int attempt = 0; !good[static_cast<size_t>(k)] && attempt < kRetries; ++attempt) {
      if (halted()) return partial(lines, good, got);
      std::string line = link_.exchange("CD" + std::to_string(k), kBlockLineMs);
      good[static_cast<size_t>(k)] = decode_block_line(line, k, &(*got)[static_cast<size_t>(k)]);
      if (good[static_cast<size_t>(k)]) ++repaired_;
    }
    if (!good[static_cast<size_t>(k)]) return false;
  }
  tell(count_good());
  return true;
}

}  // namespace dravilo::arduino

namespace dravilo::arduino {

std::string Capture::report() {
  std::lock_guard<std::mutex> lock(mu_);
  long lost = lost_.load();
  return lost > 0 ? lost_text(lost, stream_points_) : std::string();
}

bool Capture::latest(int input, int* value) {
  if (!streaming_) return false;
  std::lock_guard<std::mutex> lock(mu_);
  if (!streaming_ || input < 0 || input > 5 || latest_[input] < 0) return false;
  *value = latest_[input];
  return true;
}

void Capture::run_stream(Plan plan) {
  const int n = static_cast<int>(plan.inputs.size());
  const long want = static_cast<long>(plan.count) * n;
  lost_ = 0;
  std::unique_lock<std::mutex> link(link_mutex_);
  // The speed: the fastest the board offers, confirmed as for a block;
  // refused (a bridge that cannot carry it), each slower one in turn, down
  // to 115200. A speed too slow for the rate loses frames, counted.
  int baud = 0;
  for (int i = 3; i >= 0 && !baud; --i) {
    int b = kStreamBauds[i];
    if (b <= abilities_.fastest_baud && to_fast_line(b)) baud = b;
  }
  transfer_baud_ = baud ? baud : kSlowBaud;
  auto back = [&] {
    if (baud) to_slow_line(baud);
  };
  if (link_.exchange(plan.arm_line(), kAnswerMs) != "CF 0") {
    back();
    link.unlock();
    return fail();
  }
  streaming_ = true;
  link_.set_binary_input(true);  // a CR byte of a frame stays itself
  FrameReader frames(plan.bits);
  std::vector<int> samples;
  samples.reserve(static_cast<size_t>(want));
  // Silence longer than this ends the stream: two frames' time and a
  // second; while waiting for the edge, the time-out and a second more.
  const int64_t frame_us = static_cast<int64_t>(32) * plan.us;
  const int64_t silent_us = 2 * frame_us + 1000000;
  const int64_t wait_us =
      plan.edge == DV_FRONT_AUCUN || plan.timeout_ms == 0
          ? -1
          : static_cast<int64_t>(plan.timeout_ms) * 1000 + silent_us;
  int64_t last = link_.clock().now_us();
  const int64_t armed = last;
  bool told_stop = false;
  bool failed = false;
  std::vector<unsigned char> buf(8192);
  while (!frames.ended()) {
    bool quit, stop;
    {
      std::lock_guard<std::mutex> lock(mu_);
      quit = quit_;
      stop = stop_asked_ || state_ == DV_ACQ_REPOS;
    }
    if ((quit || stop) && !told_stop) {
      link_.send("CX\r");  // the board ends the stream with what it has taken
      told_stop = true;
      last = link_.clock().now_us();
    }
    if (quit) break;  // the driver's end: no waiting for the rest
    int got = link_.read_some(buf.data(), static_cast<int>(buf.size()), 20);
    int64_t now = link_.clock().now_us();
    if (got > 0) {
      last = now;
      size_t before = samples.size();
      frames.feed(buf.data(), got, &samples);
      if (samples.size() > before) {
        std::lock_guard<std::mutex> lock(mu_);
        if (state_ == DV_ACQ_ATTENTE) state_ = DV_ACQ_CAPTURE;
        if (state_ == DV_ACQ_CAPTURE) progress_ = static_cast<int32_t>(samples.size() / n);
        // Readable as they come (acqflux), whole sets of the count; once
        // "CX" is sent, the last frame's padding may follow: the rest
        // waits for the end line's count.
        if (!told_stop) {
          samples_.insert(samples_.end(), samples.begin() + static_cast<long>(samples_.size()),
                          samples.end());
          long sets = static_cast<long>(samples_.size()) / n;
          live_sets_ = static_cast<int>(sets < plan.count ? sets : plan.count);
        }
        for (size_t k = before; k < samples.size(); ++k)
          if (samples[k] >= 0) latest_[plan.inputs[k % static_cast<size_t>(n)]] =
                                   plan.bits == 10 ? samples[k] : samples[k] * 4;
      }
      // Never more than the capture's count (and its last frame's padding).
      if (static_cast<long>(samples.size()) > want + 32) break;
      continue;
    }
    if (!link_.is_open()) {
      failed = true;
      break;
    }
    // Waiting for the edge: for ever without a time-out (until a stop).
    bool waiting = frames.frames() == 0 && !told_stop && plan.edge != DV_FRONT_AUCUN;
    if (waiting && (wait_us < 0 || now - armed < wait_us)) continue;
    if (now - last > (told_stop ? 1000000 : silent_us)) break;
  }
  streaming_ = false;
  link_.set_binary_input(false);
  bool ended = frames.ended();
  long total = ended ? frames.end_count() : static_cast<long>(samples.size());
  bool by_timeout = false;
  bool quitting;
  {
    std::lock_guard<std::mutex> lock(mu_);
    quitting = quit_;
  }
  if (!ended && !quitting) {
    // The end line lost on the way: the board's own count says how many
    // it took (the frames not received are missing points).
    // What is still on its way is drained first (at most a few seconds);
    // a board still streaming (it hears nothing but "CX") is stopped.
    auto drain = [&] {
      const int64_t t0 = link_.clock().now_us();
      int64_t heard = t0;
      while (link_.is_open() && link_.clock().now_us() - heard < 300000 &&
             link_.clock().now_us() - t0 < 3000000)
        if (link_.read_some(buf.data(), static_cast<int>(buf.size()), 50) > 0)
          heard = link_.clock().now_us();
    };
    drain();
    char letter = 0;
    long count = 0;
    std::string st = link_.exchange("CS", kAnswerMs);
    if (!starts_with(st, "CS ")) {
      link_.send("CX\r");
      drain();
      st = link_.exchange("CS", kAnswerMs);
    }
    if (std::sscanf(st.c_str(), "CS %c %ld", &letter, &count) == 2 && (letter == 'D' || letter == 'T')) {
      total = count;
      by_timeout = letter == 'T';
    }
  }
  if (total > want) total = want;
  // The board's count: lost frames at the end are missing points too.
  samples.resize(static_cast<size_t>(total), -1);
  int keep = static_cast<int>(total / n);
  samples.resize(static_cast<size_t>(keep) * n);
  long lost_sets = 0;
  for (int j = 0; j < keep; ++j) {
    bool lost = false;
    for (int c = 0; c < n; ++c) lost = lost || samples[static_cast<size_t>(j * n + c)] < 0;
    if (lost) ++lost_sets;
  }
  // After the end line the board is back to its commands: how it started.
  if (ended) by_timeout = starts_with(link_.exchange("CS", kAnswerMs), "CS T");
  back();
  link.unlock();
  bool quit;
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit = quit_;
  }
  if (quit || failed || (keep == 0 && !told_stop)) return fail();
  std::lock_guard<std::mutex> lock(mu_);
  live_sets_ = 0;
  if (keep == 0) {
    samples_.clear();
    state_ = DV_ACQ_REPOS;
  } else {
    samples_ = std::move(samples);
    keep_ = keep;
    progress_ = keep;
    stream_points_ = keep;
    lost_ = lost_sets;
    state_ = by_timeout ? DV_ACQ_FINI_DELAI : DV_ACQ_FINI;
  }
  stop_asked_ = false;
  running_ = false;
}

}  // namespace dravilo::arduino
