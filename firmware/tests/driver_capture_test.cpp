// Block captures through the real Arduino driver libraries: drv_arduino.so and
// drv_arduino_ansi.so, loaded with dlopen as the host loads them, each on
// its own emulated board (boardemu running the built firmware), their port
// dialog answered with xdotool in a private Xvfb. The emulator's inputs
// play exact signals of the emulated clock, so each captured sample is
// checked against the signal at its nominal instant; the block goes
// through the capture functions only (acqlim, acqdebut, acqetat, acqlire,
// acqarret, acqsortie). A board with the older firmware (boardsim) offers
// no capture, and says so at once, while its readings go on.
//
// Skipped (exit 77) without the emulator, the firmware, xdotool or a display.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/fit.h"
#include "dravilo_driver.h"
#include "drivers/arduino/capture.h"
#include "drivers/arduino/tests/board_fixtures.h"
#include "emulator_tests.h"
#include "tools/boardemu/client.h"

namespace {

using arduino_test::BoardProcess;
using arduino_test::seconds_since;
using steady = std::chrono::steady_clock;

const std::string kStage = DRAVILO_STAGE_DIR;
constexpr double kCyclesPerSecond = 16e6;
constexpr double kVoltsPerUnit = 5.0 / 1024.0;

[[maybe_unused]] const bool kReady = firmware_test::require_emulator(kStage);

// The emulator's ADC: the 10-bit code of a voltage, before rounding down.
double code_of(double millivolts) { return millivolts * 1023 / 5000; }

using LimFn = int32_t (*)(int32_t, double*, int32_t*);
using StartFn = int32_t (*)(int32_t, const int32_t*, int32_t, double, int32_t, int32_t, double,
                            int32_t, double);
using StateFn = int32_t (*)(int32_t*);
using ReadFn = int32_t (*)(int32_t, double*, double*, int32_t);
using StopFn = int32_t (*)();
using OutFn = int32_t (*)(int32_t, int32_t);
using EadFn = double (*)(int32_t);
using IntFn = int32_t (*)(int32_t);
using SetFn = int32_t (*)(int32_t, int32_t);
using EtatFn = int32_t (*)();
using TextFn = const void* (*)();
using FluxFn = int32_t (*)(int32_t, int32_t, double*, double*, int32_t);

// The capture names of one loaded library.
struct Api {
  void* lib = nullptr;
  LimFn lim = nullptr;
  StartFn start = nullptr;
  StateFn state = nullptr;
  ReadFn read = nullptr;
  StopFn stop = nullptr;
  OutFn out = nullptr;
  EadFn ead = nullptr;
  IntFn ea = nullptr;
  SetFn sb = nullptr;
  EtatFn etat = nullptr;
  TextFn bilan = nullptr;
  FluxFn flux = nullptr;
  bool wide = true;  // texts in UTF-16 (else Latin-1)

  // acqbilan's text (every character of it is ASCII).
  std::string report() const {
    std::string out;
    const void* p = bilan ? bilan() : nullptr;
    if (!p) return out;
    if (wide)
      for (const uint16_t* u = static_cast<const uint16_t*>(p); *u; ++u) out += static_cast<char>(*u);
    else
      out = static_cast<const char*>(p);
    return out;
  }

  bool ok() const { return lib && lim && start && state && read && stop && out && ead && ea && sb && etat; }
};

// Loads `file` while `pty` is chosen in its port dialog.
Api load(const std::string& file, const std::string& pty) {
  Api a;
  std::thread user(firmware_test::answer_port_dialog, pty);
  a.lib = dlopen(file.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  user.join();
  if (!a.lib) return a;
  auto sym = [&](const char* name) { return dlsym(a.lib, name); };
  a.lim = reinterpret_cast<LimFn>(sym("cacqlim"));
  a.start = reinterpret_cast<StartFn>(sym("cacqdebut"));
  a.state = reinterpret_cast<StateFn>(sym("cacqetat"));
  a.read = reinterpret_cast<ReadFn>(sym("cacqlire"));
  a.stop = reinterpret_cast<StopFn>(sym("cacqarret"));
  a.out = reinterpret_cast<OutFn>(sym("cacqsortie"));
  a.ead = reinterpret_cast<EadFn>(sym("cead"));
  a.ea = reinterpret_cast<IntFn>(sym("cea"));
  a.sb = reinterpret_cast<SetFn>(sym("csb"));
  a.etat = reinterpret_cast<EtatFn>(sym("cetat"));
  a.bilan = reinterpret_cast<TextFn>(sym("cacqbilan"));
  a.flux = reinterpret_cast<FluxFn>(sym("cacqflux"));
  a.wide = file.find("ansi") == std::string::npos;
  return a;
}

// One library on its own emulated board, loaded once for the whole run.
struct Board {
  std::unique_ptr<boardemu::EmulatorProcess> emu;
  Api api;
};

Board& board_for(const std::string& library) {
  static std::map<std::string, Board> boards;
  auto found = boards.find(library);
  if (found != boards.end()) return found->second;
  Board& b = boards[library];
  b.emu = std::make_unique<boardemu::EmulatorProcess>(kStage + "/boardemu",
                                                      kStage + "/dravilo_board.elf");
  if (b.emu->pty().empty()) return b;
  b.api = load(kStage + "/" + library, b.emu->pty());
  return b;
}

// A finished capture: its end state, the states it went through, and the
// samples of each channel asked for.
struct Result {
  int32_t state = -1;
  std::vector<int32_t> states;  // each state seen, once per change
  std::vector<std::vector<double>> t, v;
  int32_t count = -1;
};

// Asks acqetat every 2 ms (each call returns at once) until the capture
// ends, then reads `channels`.
Result finish(const Api& a, const std::vector<int32_t>& channels, double limit_s = 30) {
  Result r;
  auto t0 = steady::now();
  for (;;) {
    int32_t progress = -1;
    int32_t s = a.state(&progress);
    if (r.states.empty() || r.states.back() != s) r.states.push_back(s);
    if (s == DV_ACQ_FINI || s == DV_ACQ_FINI_DELAI || s == DV_ACQ_ERREUR || s == DV_ACQ_REPOS) {
      r.state = s;
      r.count = progress;
      break;
    }
    if (seconds_since(t0) > limit_s) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (int32_t ch : channels) {
    int32_t n = a.read(ch, nullptr, nullptr, 0);
    std::vector<double> t(n > 0 ? n : 0), v(n > 0 ? n : 0);
    if (n > 0) {
      EXPECT_EQ(a.read(ch, t.data(), v.data(), n), n);
    }
    r.t.push_back(t);
    r.v.push_back(v);
  }
  return r;
}

class CaptureOnBoard : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    b_ = &board_for(GetParam());
    ASSERT_TRUE(b_->api.ok()) << GetParam() << " did not load on the emulated board";
    a_ = b_->api;
    for (int ch = 0; ch < 6; ++ch) ctl("adc " + std::to_string(ch) + " 0");
  }
  void ctl(const std::string& cmd) { ASSERT_EQ(b_->emu->command(cmd), "ok") << cmd; }
  std::string ask(const std::string& cmd) { return b_->emu->command(cmd); }
  // The sampling instant (in cycles) of the first conversion started
  // since "convs clear": its start and the ADC's hold delay; 0 for none.
  double first_conversion() {
    std::istringstream in(ask("convs"));
    std::string word;
    long count = 0;
    double first = 0, last = 0, shortest = 0, longest = 0, hold = 0;
    in >> word >> count >> first >> last >> shortest >> longest >> hold;
    return count > 0 ? first + hold : 0;
  }
  Result capture(std::vector<int32_t> channels, int32_t count, double interval, int32_t trig,
                 int32_t edge, double level, int32_t pre, double timeout) {
    int32_t rc = a_.start(static_cast<int32_t>(channels.size()), channels.data(), count, interval,
                          trig, edge, level, pre, timeout);
    EXPECT_EQ(rc, DV_ACQ_OK);
    if (rc != DV_ACQ_OK) return Result();
    return finish(a_, channels);
  }

  Board* b_ = nullptr;
  Api a_;
};

TEST_P(CaptureOnBoard, LimitsFollowTheBoardsAbilities) {
  const struct {
    int32_t n;
    int32_t rc;
    double shortest;
    int32_t most;
  } rows[] = {
      // The board streams: a million samples of each channel, whatever
      // their number.
      {1, DV_ACQ_OK, 26e-6, 1000000}, {2, DV_ACQ_OK, 52e-6, 1000000},
      {3, DV_ACQ_OK, 78e-6, 1000000}, {6, DV_ACQ_OK, 156e-6, 1000000},
      {0, DV_ACQ_ERR_CANAL, -1, -1},  {7, DV_ACQ_ERR_CANAL, -1, -1},
  };
  for (const auto& row : rows) {
    double shortest = -1;
    int32_t most = -1;
    EXPECT_EQ(a_.lim(row.n, &shortest, &most), row.rc) << row.n;
    EXPECT_NEAR(shortest, row.shortest, 1e-12) << row.n;
    EXPECT_EQ(most, row.most) << row.n;
  }
  EXPECT_EQ(a_.lim(1, nullptr, nullptr), DV_ACQ_OK);
}

TEST_P(CaptureOnBoard, RefusedArgumentsStartNothing) {
  const int32_t one[] = {0}, same[] = {1, 1}, seven[] = {6}, two[] = {0, 1};
  const struct {
    const int32_t* ch;
    int32_t n, count;
    double interval;
    int32_t trig, edge, pre;
    int32_t rc;
    const char* why;
  } rows[] = {
      {one, 1, 1000001, 104e-6, 0, DV_FRONT_AUCUN, 0, DV_ACQ_ERR_NOMBRE, "1000001 samples"},
      {two, 2, 1000001, 208e-6, 0, DV_FRONT_AUCUN, 0, DV_ACQ_ERR_NOMBRE, "2 x 1000001 samples"},
      {one, 1, 5000, 104e-6, 0, DV_FRONT_MONTANT, 512, DV_ACQ_ERR_DECLENCHEMENT,
       "a stream's 512 sets before the trigger: more than the board holds"},
      {one, 1, 0, 104e-6, 0, DV_FRONT_AUCUN, 0, DV_ACQ_ERR_NOMBRE, "no sample"},
      {one, 1, 100, 25e-6, 0, DV_FRONT_AUCUN, 0, DV_ACQ_ERR_INTERVALLE, "faster than 26 us"},
      {two, 2, 100, 51e-6, 0, DV_FRONT_AUCUN, 0, DV_ACQ_ERR_INTERVALLE, "2 channels in 51 us"},
      {one, 1, 100, 0.04, 0, DV_FRONT_AUCUN, 0, DV_ACQ_ERR_INTERVALLE, "slower than 32767 us"},
      {one, 1, 100, NAN, 0, DV_FRONT_AUCUN, 0, DV_ACQ_ERR_INTERVALLE, "not a number"},
      {seven, 1, 100, 104e-6, 0, DV_FRONT_AUCUN, 0, DV_ACQ_ERR_CANAL, "input 6"},
      {same, 2, 100, 208e-6, 1, DV_FRONT_AUCUN, 0, DV_ACQ_ERR_CANAL, "input 1 twice"},
      {one, 1, 100, 104e-6, 0, 3, 0, DV_ACQ_ERR_DECLENCHEMENT, "edge 3"},
      {one, 1, 100, 104e-6, 2, DV_FRONT_MONTANT, 0, DV_ACQ_ERR_DECLENCHEMENT, "trigger not captured"},
      {one, 1, 100, 104e-6, 0, DV_FRONT_MONTANT, 100, DV_ACQ_ERR_DECLENCHEMENT, "pre = count"},
  };
  for (const auto& row : rows) {
    int32_t rc = a_.start(row.n, row.ch, row.count, row.interval, row.trig, row.edge, 2.5, row.pre, 0);
    EXPECT_EQ(rc, row.rc) << row.why;
    if (rc == DV_ACQ_OK) {  // not to leave it running for the next rows
      a_.stop();
      finish(a_, {});
    }
    EXPECT_NE(a_.state(nullptr), DV_ACQ_ATTENTE) << row.why;
    EXPECT_NE(a_.state(nullptr), DV_ACQ_CAPTURE) << row.why;
  }
}

// 512 samples every 104 µs of a 50 Hz sine of 2 V around 2.5 V: each
// sample within 2 LSB of the signal at its nominal instant, the times
// those instants, the frequency fitted from the samples within 0.1 %.
// The block came over the faster line and the line is back at 9600.
TEST_P(CaptureOnBoard, SineEvery104usMatchesTheSignal) {
  ctl("sig 0 sine 50 2000 2500");
  ctl("convs clear");
  Result r = capture({0}, 512, 104e-6, 0, DV_FRONT_AUCUN, 0, 0, 0);
  ASSERT_EQ(r.state, DV_ACQ_FINI);
  EXPECT_EQ(r.count, 512);
  ASSERT_EQ(r.v[0].size(), 512u);
  EXPECT_EQ(r.states.front(), DV_ACQ_CAPTURE);
  EXPECT_NE(std::find(r.states.begin(), r.states.end(), DV_ACQ_TRANSFERT), r.states.end());
  const double first = first_conversion();
  dravilo::PointList points;
  for (size_t i = 0; i < 512; ++i) {
    ASSERT_NEAR(r.t[0][i], 104e-6 * i, 1e-12) << "time of sample " << i;
    double t = (first + 1664.0 * i) / kCyclesPerSecond;
    double want = code_of(2500 + 2000 * std::sin(2 * M_PI * 50 * t));
    ASSERT_NEAR(r.v[0][i] / kVoltsPerUnit, want, 2.0) << "sample " << i;
    ASSERT_EQ(std::fmod(r.v[0][i] / kVoltsPerUnit, 1.0), 0.0) << "a whole 10-bit unit";
    points.push_back({r.t[0][i], r.v[0][i]});
  }
  auto f = dravilo::analysis::fit(points, dravilo::analysis::Model::sinusoide);
  ASSERT_TRUE(f.ok) << f.error;
  const double period = f.value[1];  // y = A·sin(2π·x/T + φ) + B
  EXPECT_NEAR(1.0 / period, 50.0, 0.05) << "fitted frequency";
  std::printf("fitted: %.4f Hz, amplitude %.4f V, offset %.4f V\n", 1.0 / period,
              std::fabs(f.value[0]), f.value[3]);
  // Readings as before; the first one waits until the line is back at
  // 9600.
  ctl("sig 0 const 1000");
  EXPECT_EQ(a_.ead(0), int(code_of(1000)) * kVoltsPerUnit);
  EXPECT_EQ(ask("uart"), "uart 9615 9600 ok");
}

TEST_P(CaptureOnBoard, RisingEdgeWithTenPercentPreTrigger) {
  ctl("sig 0 sine 50 2000 2500 90");
  Result r = capture({0}, 512, 104e-6, 0, DV_FRONT_MONTANT, 2.5, 51, 1.0);
  ASSERT_EQ(r.state, DV_ACQ_FINI);
  ASSERT_EQ(r.v[0].size(), 512u);
  EXPECT_EQ(r.states.front(), DV_ACQ_ATTENTE);
  int crossing = -1;
  for (int i = 1; i < 512 && crossing < 0; ++i)
    if (r.v[0][i - 1] < 2.5 && r.v[0][i] >= 2.5) crossing = i;
  EXPECT_NEAR(crossing, 51, 1);
  EXPECT_NEAR(r.t[0][51], 0.0, 1e-12) << "the trigger sample at t = 0";
  EXPECT_NEAR(r.t[0][0], -51 * 104e-6, 1e-12);
  for (int i = 0; i < 45; ++i) EXPECT_LT(r.v[0][i], 2.5) << "pre-trigger sample " << i;
}

TEST_P(CaptureOnBoard, FallingEdgeAtALevelBetweenTwoUnits) {
  // 2.0 V is 409.6 units: a falling edge is the first sample at or below
  // 409 after one above it.
  ctl("sig 0 sine 50 2000 2500 -90");
  Result r = capture({0}, 200, 104e-6, 0, DV_FRONT_DESCENDANT, 2.0, 20, 1.0);
  ASSERT_EQ(r.state, DV_ACQ_FINI);
  ASSERT_EQ(r.v[0].size(), 200u);
  EXPECT_GT(r.v[0][19], 2.0);
  EXPECT_LE(r.v[0][20], 2.0);
  EXPECT_NEAR(r.t[0][20], 0.0, 1e-12);
}

// Output pin 10 → R → C on A0: the output set at the trigger starts the
// charge at t = 0, sample 0's sampling instant, so that every sample is
// within 1 LSB of the ideal charge at its time, also at τ = 1 ms (where
// the charge moves a unit a microsecond at first).
TEST_P(CaptureOnBoard, RcStepStartedByTheOutputAtTheTrigger) {
  for (double tau_ms : {5.0, 1.0}) {
    a_.sb(0, 0);
    a_.ea(5);  // in order: pin 10 is low now
    ctl("sig 0 rc 10 " + std::to_string(tau_ms));
    EXPECT_EQ(a_.out(0, 1), DV_ACQ_OK);
    Result r = capture({0}, 512, 104e-6, 0, DV_FRONT_AUCUN, 0, 0, 0);
    ASSERT_EQ(r.state, DV_ACQ_FINI);
    ASSERT_EQ(r.v[0].size(), 512u);
    for (size_t i = 0; i < 512; ++i) {
      double mv = 5000 * (1 - std::exp(-r.t[0][i] / (tau_ms * 1e-3)));
      // As the emulated converter gives it: to a millivolt, rounded down.
      double want = std::floor(std::lround(mv) * 1023.0 / 5000);
      ASSERT_NEAR(r.v[0][i] / kVoltsPerUnit, want, 1.0) << "τ " << tau_ms << " ms, sample " << i;
    }
  }
  EXPECT_EQ(ask("dout 10"), "dout 10 1");
  // The output was for that capture only: the next one leaves pin 10.
  a_.sb(0, 0);
  a_.ea(5);
  ASSERT_EQ(capture({0}, 10, 104e-6, 0, DV_FRONT_AUCUN, 0, 0, 0).state, DV_ACQ_FINI);
  EXPECT_EQ(ask("dout 10"), "dout 10 0");
  EXPECT_EQ(a_.out(4, 1), DV_ACQ_ERR_CANAL);
  EXPECT_EQ(a_.out(0, 2), DV_ACQ_ERR_CANAL);
}

// Intervals below the 10-bit shortest take 8-bit samples: 1024 of them
// every 26 µs, values in steps of four 10-bit units.
TEST_P(CaptureOnBoard, EightBitSamplesEvery26us) {
  ctl("sig 0 sine 1000 2000 2500");
  ctl("convs clear");
  Result r = capture({0}, 1024, 26e-6, 0, DV_FRONT_AUCUN, 0, 0, 0);
  ASSERT_EQ(r.state, DV_ACQ_FINI);
  ASSERT_EQ(r.v[0].size(), 1024u);
  const double first = first_conversion();
  for (size_t i = 0; i < 1024; ++i) {
    ASSERT_NEAR(r.t[0][i], 26e-6 * i, 1e-12);
    double t = (first + 416.0 * i) / kCyclesPerSecond;
    double want = code_of(2500 + 2000 * std::sin(2 * M_PI * 1000 * t)) / 4;
    double got = r.v[0][i] / kVoltsPerUnit / 4;
    ASSERT_EQ(std::fmod(got, 1.0), 0.0) << "sample " << i << " is not an 8-bit value";
    ASSERT_NEAR(got, want, 2.0) << "sample " << i;
  }
}

// Two inputs in turn: the second one's times are one conversion later.
TEST_P(CaptureOnBoard, SecondChannelCarriesTheSkew) {
  ctl("sig 2 const 1000");
  ctl("sig 4 ramp 0 20000");
  ctl("convs clear");
  Result r = capture({4, 2}, 100, 2 * 150e-6, 0, DV_FRONT_AUCUN, 0, 0, 0);
  ASSERT_EQ(r.state, DV_ACQ_FINI);
  ASSERT_EQ(r.v[0].size(), 100u);
  ASSERT_EQ(r.v[1].size(), 100u);
  const double first = first_conversion();
  for (size_t j = 0; j < 100; ++j) {
    EXPECT_NEAR(r.t[0][j], 300e-6 * j, 1e-12);
    EXPECT_NEAR(r.t[1][j], 300e-6 * j + 150e-6, 1e-12) << "skew of the second channel";
    double t = first / kCyclesPerSecond + r.t[0][j];
    ASSERT_NEAR(r.v[0][j] / kVoltsPerUnit, code_of(std::min(5000.0, 20000 * t)), 2.0) << j;
    ASSERT_NEAR(r.v[1][j] / kVoltsPerUnit, code_of(1000), 1.0) << j;
  }
  EXPECT_EQ(a_.read(3, nullptr, nullptr, 0), -1) << "an input not captured";
  double t5[5];
  EXPECT_EQ(a_.read(2, t5, nullptr, 5), 100) << "max limits the copy, not the count";
}

// A block line damaged on its way (the high character of one sample, 64
// units off) fails its check sum; the driver asks for it again and the
// block arrives whole.
TEST_P(CaptureOnBoard, DamagedLineIsAskedForAgain) {
  ctl("sig 0 sine 50 2000 2500");
  ctl("flip 3 19");
  ctl("convs clear");
  Result r = capture({0}, 512, 104e-6, 0, DV_FRONT_AUCUN, 0, 0, 0);
  ASSERT_EQ(r.state, DV_ACQ_FINI);
  ASSERT_EQ(r.v[0].size(), 512u);
  const double first = first_conversion();
  for (size_t i = 0; i < 512; ++i) {
    double t = (first + 1664.0 * i) / kCyclesPerSecond;
    ASSERT_NEAR(r.v[0][i] / kVoltsPerUnit, code_of(2500 + 2000 * std::sin(2 * M_PI * 50 * t)), 2.0)
        << "sample " << i;
  }
}

TEST_P(CaptureOnBoard, TimeOutStartsTheCaptureAnyway) {
  ctl("sig 0 const 1000");
  auto t0 = steady::now();
  Result r = capture({0}, 100, 104e-6, 0, DV_FRONT_MONTANT, 2.5, 10, 0.05);
  EXPECT_EQ(r.state, DV_ACQ_FINI_DELAI);
  EXPECT_EQ(r.states.front(), DV_ACQ_ATTENTE);
  ASSERT_EQ(r.v[0].size(), 100u);
  for (double v : r.v[0]) EXPECT_NEAR(v / kVoltsPerUnit, code_of(1000), 1.0);
  EXPECT_NEAR(r.t[0][10], 0.0, 1e-12);
  EXPECT_GE(seconds_since(t0), 0.05);
}

// acqarret while waiting gives nothing; while sampling, the samples taken
// so far; a finished capture stays. Readings go on during a capture.
TEST_P(CaptureOnBoard, StopKeepsWhatWasSampled) {
  ctl("sig 0 const 3000");
  const int32_t ch[] = {0};
  ASSERT_EQ(a_.start(1, ch, 100, 104e-6, 0, DV_FRONT_MONTANT, 4.0, 0, 0), DV_ACQ_OK);
  EXPECT_EQ(a_.start(1, ch, 100, 104e-6, 0, DV_FRONT_AUCUN, 0, 0, 0), DV_ACQ_ERR_OCCUPE);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(a_.state(nullptr), DV_ACQ_ATTENTE);
  EXPECT_EQ(a_.stop(), DV_ACQ_REPOS);
  EXPECT_EQ(a_.read(0, nullptr, nullptr, 0), -1);

  // 500 samples every 4 ms: 2 s. Stopped after about half a second.
  ASSERT_EQ(a_.start(1, ch, 500, 4e-3, 0, DV_FRONT_AUCUN, 0, 0, 0), DV_ACQ_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(a_.etat(), DV_ETAT_OK);
  EXPECT_EQ(a_.ead(0), int(code_of(3000)) * kVoltsPerUnit) << "the latest sample during a capture";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int32_t progress = 0;
  ASSERT_EQ(a_.state(&progress), DV_ACQ_CAPTURE);
  EXPECT_GT(progress, 50);
  EXPECT_LT(progress, 250);
  EXPECT_EQ(a_.stop(), DV_ACQ_TRANSFERT);
  Result r = finish(a_, {0});
  ASSERT_EQ(r.state, DV_ACQ_FINI);
  EXPECT_GE(static_cast<int>(r.v[0].size()), progress);
  EXPECT_LT(r.v[0].size(), 500u);
  EXPECT_EQ(r.count, static_cast<int32_t>(r.v[0].size()));
  for (double v : r.v[0]) EXPECT_NEAR(v / kVoltsPerUnit, code_of(3000), 1.0);
  EXPECT_EQ(a_.stop(), DV_ACQ_FINI) << "a finished capture stays";
  EXPECT_EQ(a_.read(0, nullptr, nullptr, 0), static_cast<int32_t>(r.v[0].size()));
}

// A capture without a trigger stopped early keeps every sample the board
// has taken by then, however early the stop (before the driver's first
// polls too), and tells its progress from the board's own count all along.
TEST_P(CaptureOnBoard, EarlyStopsKeepTheSamplesTaken) {
  ctl("sig 0 const 2000");
  const int32_t ch[] = {0};
  for (int stop_ms : {100, 40, 300}) {
    // 500 samples every 4 ms: 2 s.
    ASSERT_EQ(a_.start(1, ch, 500, 4e-3, 0, DV_FRONT_AUCUN, 0, 0, 0), DV_ACQ_OK);
    auto t0 = steady::now();
    int32_t progress = 0, seen = 0;
    while (seconds_since(t0) * 1000 < stop_ms) {
      ASSERT_EQ(a_.state(&progress), DV_ACQ_CAPTURE);
      ASSERT_GE(progress, seen) << "progress never goes back";
      seen = progress;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (stop_ms >= 100) {
      EXPECT_GT(seen, 0) << stop_ms << " ms: the board's count, not 0";
    }
    EXPECT_EQ(a_.stop(), DV_ACQ_TRANSFERT);
    double taken = seconds_since(t0) / 4e-3;
    Result r = finish(a_, {0});
    ASSERT_EQ(r.state, DV_ACQ_FINI) << "stopped at " << stop_ms << " ms";
    int kept = static_cast<int>(r.v[0].size());
    EXPECT_GE(kept, seen);
    // The board starts once its arm line is in (a few ms at 9600 baud);
    // the stop reaches it a poll later.
    EXPECT_GE(kept, taken - 15) << stop_ms << " ms";
    EXPECT_LE(kept, taken + 5) << stop_ms << " ms";
    for (int i = 0; i < kept; ++i) {
      EXPECT_NEAR(r.v[0][i] / kVoltsPerUnit, code_of(2000), 1.0);
      EXPECT_NEAR(r.t[0][i], i * 4e-3, 1e-12);
    }
  }
}

// Readings asked for all along a capture and its transfer, as the
// program's worker may: each gets its own answer (the latest sample while
// the board samples), none mixes with the capture's exchanges, and the
// block arrives whole.
TEST_P(CaptureOnBoard, ReadingsAllAlongACaptureAndItsTransfer) {
  ctl("sig 0 const 3000");
  ctl("sig 1 sine 50 2000 2500");
  const int32_t ch[] = {1, 0};
  ctl("convs clear");
  ASSERT_EQ(a_.start(2, ch, 256, 208e-6, 1, DV_FRONT_AUCUN, 0, 0, 0), DV_ACQ_OK);
  // The readings begin once the board samples, so that the first
  // conversion the emulator counts is the capture's first sample. Its
  // sampling instant is asked now: the emulator's hold is the last
  // conversion's, and after the capture a reading's conversion has the
  // slower clock of single readings.
  double first = 0;
  for (auto t0 = steady::now(); (first = first_conversion()) == 0 && seconds_since(t0) < 2;) {
  }
  int readings = 0;
  std::vector<int32_t> states;
  for (auto t0 = steady::now(); seconds_since(t0) < 10;) {
    int32_t s = a_.state(nullptr);
    if (states.empty() || states.back() != s) states.push_back(s);
    if (s == DV_ACQ_FINI || s == DV_ACQ_ERREUR) break;
    ASSERT_EQ(a_.ead(0), int(code_of(3000)) * kVoltsPerUnit) << "reading " << readings;
    ++readings;
  }
  Result r = finish(a_, {1, 0});
  ASSERT_EQ(r.state, DV_ACQ_FINI);
  ASSERT_EQ(r.v[0].size(), 256u);
  ASSERT_EQ(r.v[1].size(), 256u);
  for (double v : r.v[1]) ASSERT_NEAR(v / kVoltsPerUnit, code_of(3000), 1.0);
  for (size_t j = 0; j < 256; ++j) {
    double t = (first + 2 * 1664.0 * j) / kCyclesPerSecond;
    ASSERT_NEAR(r.v[0][j] / kVoltsPerUnit, code_of(2500 + 2000 * std::sin(2 * M_PI * 50 * t)), 2.0)
        << "sample " << j;
  }
  // Readings went on while the board sampled; the one asked for during
  // the transfer waited for its end.
  EXPECT_GT(readings, 3);
  EXPECT_EQ(states.front(), DV_ACQ_CAPTURE);
  EXPECT_EQ(a_.ead(0), int(code_of(3000)) * kVoltsPerUnit);
  EXPECT_EQ(ask("uart"), "uart 9615 9600 ok");
}

INSTANTIATE_TEST_SUITE_P(Drivers, CaptureOnBoard,
                         firmware_test::arduino_drivers(), firmware_test::driver_name);

// A copy of a driver under its own name: dlopen gives a fresh instance.
// (The process id in the name keeps two runs of this test at once from
// overwriting each other's loaded copy.)
std::string fresh_copy(const std::string& file, const std::string& tag) {
  std::string dir = std::string(DRAVILO_BINARY_DIR) + "/arduino-capture-test";
  std::string to = dir + "/" + tag + "-" + std::to_string(getpid()) + "-" + file;
  std::string cmd = "mkdir -p '" + dir + "' && cp '" + kStage + "/" + file + "' '" + to + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return to;
}

// A fresh instance of a driver, loaded from such a copy while `pty` is
// chosen in its port dialog; the copy is removed once loaded.
Api load_fresh(const std::string& file, const std::string& tag, const std::string& pty) {
  const std::string copy = fresh_copy(file, tag);
  Api a = load(copy, pty);
  std::remove(copy.c_str());
  return a;
}

// The first capture of a board just started, at the shortest interval:
// the ADC's longer first conversion (25 clocks) was spent at start-up, so
// no trigger is missed at the second sample.
TEST(FirstCapture, EightBitSamplesRightAfterStartUp) {
  boardemu::EmulatorProcess emu(kStage + "/boardemu", kStage + "/dravilo_board.elf");
  ASSERT_FALSE(emu.pty().empty());
  Api a = load_fresh("drv_arduino.so", "first", emu.pty());
  ASSERT_TRUE(a.ok());
  ASSERT_EQ(emu.command("sig 0 sine 1000 2000 2500"), "ok");
  ASSERT_EQ(emu.command("convs clear"), "ok");
  const int32_t ch[] = {0};
  ASSERT_EQ(a.start(1, ch, 1024, 26e-6, 0, DV_FRONT_AUCUN, 0, 0, 0), DV_ACQ_OK);
  Result r = finish(a, {0});
  ASSERT_EQ(r.state, DV_ACQ_FINI);
  ASSERT_EQ(r.v[0].size(), 1024u);
  std::istringstream in(emu.command("convs"));
  std::string word;
  long count = 0, last = 0, shortest = 0, longest = 0, hold = 0;
  double first = 0;
  in >> word >> count >> first >> last >> shortest >> longest >> hold;
  first += hold;  // sample 0's instant
  // (One more conversion may start as the capture stops.)
  EXPECT_GE(count, 1024);
  EXPECT_LE(longest, 416 + 16) << "a conversion missed its trigger";
  for (size_t i = 0; i < 1024; ++i) {
    double t = (first + 416.0 * i) / kCyclesPerSecond;
    double want = code_of(2500 + 2000 * std::sin(2 * M_PI * 1000 * t)) / 4;
    ASSERT_NEAR(r.v[0][i] / kVoltsPerUnit / 4, want, 2.0) << "sample " << i;
  }
}

// Streamed captures: counts beyond the board's buffer leave the board in
// frames while it samples, at the fastest speed the line carries; lost or
// damaged frames are missing points at their times, counted.
class Streamed : public ::testing::Test {
 protected:
  void SetUp() override {
    b_ = &board_for("drv_arduino.so");
    ASSERT_TRUE(b_->api.ok()) << "drv_arduino.so did not load on the emulated board";
    a_ = b_->api;
    for (const char* c : {"maxbaud 0", "slow 0", "adc 0 0", "adc 1 0"}) ctl(c);
  }
  void TearDown() override {
    for (const char* c : {"maxbaud 0", "slow 0"}) ctl(c);
  }
  void ctl(const std::string& cmd) { ASSERT_EQ(b_->emu->command(cmd), "ok") << cmd; }
  std::string ask(const std::string& cmd) { return b_->emu->command(cmd); }
  double first_instant() {
    std::istringstream in(ask("convs"));
    std::string word;
    long count = 0;
    double first = 0, last = 0, shortest = 0, longest = 0, hold = 0;
    in >> word >> count >> first >> last >> shortest >> longest >> hold;
    return first + hold;
  }
  // Starts a capture of input 0 without a trigger; DV_ACQ_OK.
  int32_t start(int32_t count, double interval) {
    const int32_t ch[] = {0};
    ctl("convs clear");
    return a_.start(1, ch, count, interval, 0, DV_FRONT_AUCUN, 0, 0, 0);
  }
  // Every point is the sine at its sampling instant within `lsb` units
  // (of its own width), or missing; the missing ones, counted, come in
  // whole frames of 32. The speed the stream used, seen by the emulator
  // while it ran, in *baud.
  long check_sine(const Result& r, double hz, double us, int bits, double lsb) {
    const double first = first_instant();
    long missing = 0;
    for (size_t i = 0; i < r.v[0].size(); ++i) {
      EXPECT_NEAR(r.t[0][i], i * us * 1e-6, 1e-9) << "point " << i;
      if (std::isnan(r.v[0][i])) {
        ++missing;
        continue;
      }
      double t = (first + us * 16 * i) / kCyclesPerSecond;
      double want = code_of(2500 + 2000 * std::sin(2 * M_PI * hz * t));
      double got = r.v[0][i] / kVoltsPerUnit;
      if (bits == 8) {
        want /= 4;
        got /= 4;
      }
      if (std::fabs(got - want) > lsb) {
        ADD_FAILURE() << "point " << i << ": " << got << " for " << want;
        break;
      }
    }
    return missing;
  }
  Board* b_ = nullptr;
  Api a_;
};

TEST_F(Streamed, LimitsCarryTheStreamedCount) {
  double shortest = 0;
  int32_t most = 0;
  ASSERT_EQ(a_.lim(1, &shortest, &most), DV_ACQ_OK);
  EXPECT_EQ(most, 1000000);
  EXPECT_NEAR(shortest, 26e-6, 1e-12);
  const int32_t ch[] = {0};
  EXPECT_EQ(a_.start(1, ch, 1000001, 104e-6, 0, DV_FRONT_AUCUN, 0, 0, 0), DV_ACQ_ERR_NOMBRE);
}

// A sound: 10 s of a 440 Hz sine every 104 µs, 96 000 points, on a bridge
// that carries 500000 baud at most (the driver falls back to it from
// 1000000), every one exact at its sampling instant, none lost, and the
// readings of the input go on meanwhile.
TEST_F(Streamed, TenSecondsOf440HzAt104usArriveWhole) {
  ctl("sig 0 sine 440 2000 2500");
  ctl("maxbaud 500000");
  ASSERT_EQ(start(96000, 104e-6), DV_ACQ_OK);
  std::string uart;
  for (auto t0 = steady::now(); seconds_since(t0) < 20;) {
    int32_t progress = 0;
    if (a_.state(&progress) == DV_ACQ_CAPTURE && progress > 1000) {
      uart = ask("uart");
      double v = a_.ead(0);
      EXPECT_GE(v, 0.4) << "the latest sample of the stream";
      EXPECT_LE(v, 4.6);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(uart, "uart 500000 500000 ok");
  Result r = finish(a_, {0}, 40);
  ASSERT_EQ(r.state, DV_ACQ_FINI);
  ASSERT_EQ(r.v[0].size(), 96000u);
  EXPECT_EQ(check_sine(r, 440, 104, 10, 2.0), 0);
  EXPECT_EQ(a_.report(), "");
  EXPECT_EQ(ask("uart"), "uart 9615 9600 ok") << "back to 9600 after the stream";
}

// 8-bit samples at the converter's fastest, 26 µs, for 10 s at 1000000
// baud: 384 615 points, none lost.
TEST_F(Streamed, EightBitSamplesEvery26usForTenSeconds) {
  ctl("sig 0 sine 1000 2000 2500");
  ASSERT_EQ(start(384615, 26e-6), DV_ACQ_OK);
  Result r = finish(a_, {0}, 40);
  ASSERT_EQ(r.state, DV_ACQ_FINI);
  ASSERT_EQ(r.v[0].size(), 384615u);
  EXPECT_EQ(check_sine(r, 1000, 26, 8, 2.0), 0);
}

// A byte damaged and a byte dropped on the way: exactly the two frames
// that held them are missing, 64 points at their times, and counted.
TEST_F(Streamed, ADamagedFrameAndADroppedByteAreExactlyTheirPoints) {
  ctl("sig 0 sine 50 2000 2500");
  ASSERT_EQ(start(20000, 104e-6), DV_ACQ_OK);
  ctl("spoil 9000");
  ctl("drop 1 17000");
  Result r = finish(a_, {0}, 20);
  ASSERT_EQ(r.state, DV_ACQ_FINI);
  ASSERT_EQ(r.v[0].size(), 20000u);
  EXPECT_EQ(check_sine(r, 50, 104, 10, 2.0), 64);
  // Two runs of 32, each a whole frame.
  std::vector<size_t> runs;
  for (size_t i = 0; i < r.v[0].size(); ++i)
    if (std::isnan(r.v[0][i]) && (i == 0 || !std::isnan(r.v[0][i - 1]))) runs.push_back(i);
  ASSERT_EQ(runs.size(), 2u);
  for (size_t at : runs) {
    EXPECT_EQ(at % 32, 0u);
    for (size_t k = at; k < at + 32; ++k) EXPECT_TRUE(std::isnan(r.v[0][k])) << k;
  }
  EXPECT_EQ(a_.report(), "64 mesures perdues sur 20 000");
}

// A computer side that reads slower than the line (its bridge's buffer
// overflows): the bytes lost are frames lost, missing points at their
// times; every point that came is exact.
TEST_F(Streamed, AReaderThatFallsBehindLosesWholeFramesOnly) {
  ctl("sig 0 sine 50 2000 2500");
  ctl("slow 8000 2048");
  ASSERT_EQ(start(20000, 104e-6), DV_ACQ_OK);
  Result r = finish(a_, {0}, 30);
  ctl("slow 0");
  ASSERT_EQ(r.state, DV_ACQ_FINI);
  ASSERT_EQ(r.v[0].size(), 20000u);
  long missing = check_sine(r, 50, 104, 10, 2.0);
  EXPECT_GT(missing, 1000);
  EXPECT_LT(missing, 20000);
  EXPECT_EQ(a_.report(), dravilo::arduino::lost_text(missing, 20000));
}

// No speed above 115200 confirmed (the bridge carries none): the driver
// falls back by itself, each speed in turn, and streams at 115200; 10-bit
// samples every 208 µs fit it.
TEST_F(Streamed, UnconfirmedSpeedsFallBackBySpeed) {
  ctl("sig 0 sine 50 2000 2500");
  ctl("maxbaud 115200");
  auto t0 = steady::now();
  ASSERT_EQ(start(5000, 208e-6), DV_ACQ_OK);
  std::string uart;
  for (; seconds_since(t0) < 10;) {
    int32_t progress = 0;
    if (a_.state(&progress) == DV_ACQ_CAPTURE && progress > 100) {
      uart = ask("uart");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(uart, "uart 117647 115200 ok");
  Result r = finish(a_, {0}, 20);
  ASSERT_EQ(r.state, DV_ACQ_FINI);
  ASSERT_EQ(r.v[0].size(), 5000u);
  EXPECT_EQ(check_sine(r, 50, 208, 10, 2.0), 0);
  EXPECT_GE(seconds_since(t0), 3 * 1.1) << "three speeds refused, each after its second";
}

// "stop" during a stream keeps every point received: the board ends the
// stream with the samples it has taken.
TEST_F(Streamed, StopDuringTheStreamKeepsEverySampleReceived) {
  ctl("sig 0 sine 50 2000 2500");
  ASSERT_EQ(start(1000000, 104e-6), DV_ACQ_OK);
  int32_t progress = 0;
  for (auto t0 = steady::now(); seconds_since(t0) < 10;) {
    if (a_.state(&progress) == DV_ACQ_CAPTURE && progress > 5000) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(progress, 5000);
  EXPECT_EQ(a_.stop(), DV_ACQ_TRANSFERT);
  Result r = finish(a_, {0}, 10);
  ASSERT_EQ(r.state, DV_ACQ_FINI);
  EXPECT_GE(static_cast<int32_t>(r.v[0].size()), progress);
  EXPECT_LT(r.v[0].size(), 20000u);
  EXPECT_EQ(check_sine(r, 50, 104, 10, 2.0), 0);
}

// 8-bit samples every 26 µs are more than 115200 baud carries: while the
// stream runs, the board's bytes leave back to back, one every 10 bit
// times of the board's 117 647 baud (1 360 cycles), as on the chip (the
// emulator once took 11 bits a byte, and a byte more for the firmware to
// see the flag). The frames beyond the line are skipped, whole.
TEST_F(Streamed, ASlowLineRunsFullAtTheChipsByteTime) {
  ctl("sig 0 sine 1000 2000 2500");
  ctl("maxbaud 115200");
  ASSERT_EQ(start(76923, 26e-6), DV_ACQ_OK);  // 2 s
  std::string gaps;
  for (auto t0 = steady::now(); seconds_since(t0) < 20;) {
    int32_t progress = 0;
    if (a_.state(&progress) == DV_ACQ_CAPTURE && progress > 2000) {
      ctl("gaps clear");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      gaps = ask("gaps");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::istringstream in(gaps);
  std::string word;
  long bytes = 0;
  double mean = 0;
  in >> word >> bytes >> mean;
  ASSERT_EQ(word, "gaps") << gaps;
  EXPECT_GT(bytes, 4000) << gaps;
  EXPECT_NEAR(mean, 1360, 14) << gaps;
  Result r = finish(a_, {0}, 30);
  ASSERT_EQ(r.state, DV_ACQ_FINI);
  ASSERT_EQ(r.v[0].size(), 76923u);
  const long missing = check_sine(r, 1000, 26, 8, 2.0);
  EXPECT_EQ(missing % 32, 0);
  EXPECT_GT(missing, 76923 / 2) << "the line carries 10 756 a second of the 38 462";
}

// The points of a stream as they come (acqflux), taken every 20 ms while
// it runs, a damaged frame among them: some come while the board still
// samples, and they are exactly the first points acqlire gives at the end,
// times, values and missing ones alike; the same when "stop" ends it.
TEST_F(Streamed, ThePointsComeWhileTheBoardSamplesAndStayAsTheyCame) {
  ASSERT_NE(a_.flux, nullptr);
  ctl("sig 0 sine 50 2000 2500");
  for (bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "to its end");
    ASSERT_EQ(start(stopped ? 100000 : 20000, 104e-6), DV_ACQ_OK);
    ctl("spoil 3000");
    std::vector<double> t, v;
    int32_t while_sampling = 0;
    for (auto t0 = steady::now(); seconds_since(t0) < 20;) {
      const int32_t s = a_.state(nullptr);
      const int32_t have = a_.flux(0, int32_t(t.size()), nullptr, nullptr, 0);
      ASSERT_GE(have, int32_t(t.size()));
      const size_t from = t.size();
      t.resize(size_t(have));
      v.resize(size_t(have));
      // (More may have come between the two calls.)
      ASSERT_GE(a_.flux(0, int32_t(from), t.data() + from, v.data() + from, have - int32_t(from)),
                have);
      if (s == DV_ACQ_CAPTURE) while_sampling = have;
      if (stopped && s == DV_ACQ_CAPTURE && have > 8000) a_.stop();
      if (s == DV_ACQ_FINI || s == DV_ACQ_ERREUR) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GT(while_sampling, 1000);
    EXPECT_EQ(a_.flux(3, 0, nullptr, nullptr, 0), -1) << "an input not captured";
    Result r = finish(a_, {0});
    ASSERT_EQ(r.state, DV_ACQ_FINI);
    ASSERT_GE(r.v[0].size(), t.size());
    if (!stopped) {
      EXPECT_EQ(r.v[0].size(), t.size()) << "all of it came as it came";
    }
    for (size_t i = 0; i < t.size(); ++i) {
      ASSERT_EQ(t[i], r.t[0][i]) << i;
      ASSERT_EQ(std::isnan(v[i]), std::isnan(r.v[0][i])) << i;
      if (!std::isnan(v[i])) {
        ASSERT_EQ(v[i], r.v[0][i]) << i;
      }
    }
    EXPECT_EQ(check_sine(r, 50, 104, 10, 2.0), 32) << "the damaged frame";
    EXPECT_EQ(std::count_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), 32);
  }
}

// The older firmware (boardsim: no capture command) answers readings but
// not "CI": the driver offers no capture, says so within half a second,
// and its readings go on.
TEST(OlderFirmware, NoCaptureAndEverythingElseWorks) {
  for (const char* file : {"drv_arduino.so", "drv_arduino_ansi.so"}) {
    BoardProcess board({"--analog", "0=512"});
    ASSERT_FALSE(board.path().empty()) << "boardsim did not start";
    Api a = load_fresh(file, "old", board.path());
    ASSERT_TRUE(a.ok()) << file;
    double shortest = -1;
    int32_t most = -1;
    auto t0 = steady::now();
    EXPECT_EQ(a.lim(1, &shortest, &most), DV_ACQ_ERR_CANAL) << file;
    double first_s = seconds_since(t0);
    EXPECT_LT(first_s, 0.5) << file;
    std::printf("%s: no capture known after %.0f ms\n", file, first_s * 1000);
    EXPECT_EQ(shortest, -1) << file;
    EXPECT_EQ(most, -1) << file;
    t0 = steady::now();
    EXPECT_EQ(a.lim(2, nullptr, nullptr), DV_ACQ_ERR_CANAL) << file;
    const int32_t ch[] = {0};
    EXPECT_EQ(a.start(1, ch, 100, 1e-3, 0, DV_FRONT_AUCUN, 0, 0, 0), DV_ACQ_ERR_CANAL) << file;
    EXPECT_LT(seconds_since(t0), 0.05) << file << ": the answer is kept";
    EXPECT_EQ(a.state(nullptr), DV_ACQ_REPOS) << file;
    EXPECT_EQ(a.read(0, nullptr, nullptr, 0), -1) << file;
    EXPECT_EQ(a.stop(), DV_ACQ_REPOS) << file;
    EXPECT_EQ(a.ead(0), 2.5) << file;
    EXPECT_EQ(a.ea(0), 512) << file;
    EXPECT_EQ(a.etat(), DV_ETAT_OK) << file;
  }
}

}  // namespace
