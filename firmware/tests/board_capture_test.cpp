// Captures on the emulated board: the built firmware runs in boardemu,
// whose inputs play exact signals of the emulated clock; a small client
// speaks the capture lines on the pty directly and checks every sample
// against the signal at its nominal instant.
//
// Skipped (exit 77) when the emulator or the firmware is missing.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/boardemu/client.h"

namespace {

const std::string kStage = DRAVILO_STAGE_DIR;
constexpr double kCyclesPerSecond = 16e6;

[[maybe_unused]] const bool kReady = [] {
  for (const char* f : {"/boardemu", "/dravilo_board.elf"}) {
    if (access((kStage + f).c_str(), R_OK) != 0) {
      std::fprintf(stderr, "skipped: no %s\n", f + 1);
      std::exit(77);
    }
  }
  return true;
}();

// The emulator's ADC: 10-bit code of a voltage, before rounding down.
double code_of(double millivolts) { return millivolts * 1023 / 5000; }
// The code it gives: the voltage rounded to a millivolt, the code rounded
// down.
double quantised(double millivolts) { return std::floor(std::lround(millivolts) * 1023.0 / 5000); }

struct Conversions {
  long count = 0;
  double first = 0;  // cycle of the first sampling instant (start + hold)
  long shortest = 0, longest = 0;
};

class Capture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    emu_ = new boardemu::EmulatorProcess(kStage + "/boardemu", kStage + "/dravilo_board.elf");
    board_ = new boardemu::SerialClient(emu_->pty());
    // The board starts its sketch: the first answer tells it is up.
    for (int i = 0; i < 20 && board_->ask("CS", 250).empty(); ++i) {
    }
  }
  static void TearDownTestSuite() {
    delete board_;
    delete emu_;
  }
  void SetUp() override {
    ASSERT_TRUE(board_->ok()) << "no pty from boardemu";
    for (int ch = 0; ch < 6; ++ch) ctl("adc " + std::to_string(ch) + " 0");
  }

  static void ctl(const std::string& cmd) {
    std::string r = emu_->command(cmd);
    ASSERT_EQ(r, "ok") << cmd;
  }
  static Conversions conversions() {
    std::istringstream in(emu_->command("convs"));
    std::string word;
    Conversions c;
    long last, hold = 0;
    in >> word >> c.count >> c.first >> last >> c.shortest >> c.longest >> hold;
    c.first += hold;
    return c;
  }
  // Arms, waits for the end, fetches the block; the conversions the board
  // started meanwhile in *conv.
  static std::vector<int> capture(const std::string& arm, size_t total, Conversions* conv = nullptr,
                                  const char* done = "CS D") {
    std::vector<int> block;
    ctl("convs clear");
    EXPECT_EQ(board_->ask("CA" + arm), "CA 0") << arm;
    std::string st = boardemu::wait_done(*board_, 20000);
    EXPECT_EQ(st, std::string(done) + " " + std::to_string(total)) << arm;
    if (conv) *conv = conversions();
    EXPECT_TRUE(boardemu::fetch_block(*board_, total, &block)) << arm;
    return block;
  }

  static boardemu::EmulatorProcess* emu_;
  static boardemu::SerialClient* board_;
};

boardemu::EmulatorProcess* Capture::emu_ = nullptr;
boardemu::SerialClient* Capture::board_ = nullptr;

TEST_F(Capture, AbilitiesLine) { EXPECT_EQ(board_->ask("CI"), "CI 2 6 1024 104 26 1000000"); }

// Sampling instants are the timer's: one conversion every interval, to
// within a cycle, and each sample is the signal at its nominal instant.
TEST_F(Capture, SineEvery104usMatchesTheSignalAtEachNominalInstant) {
  ctl("sig 0 sine 50 2000 2500");
  Conversions c;
  std::vector<int> s = capture("0,512,104,10,N,0,0,0,-", 512, &c);
  ASSERT_EQ(s.size(), 512u);
  EXPECT_EQ(c.count, 512);
  EXPECT_GE(c.shortest, 1664 - 16);
  EXPECT_LE(c.longest, 1664 + 16);
  std::printf("gaps between conversions: %ld..%ld cycles (nominal 1664)\n", c.shortest, c.longest);
  for (size_t i = 0; i < s.size(); ++i) {
    double t = (c.first + 1664.0 * i) / kCyclesPerSecond;
    double want = code_of(2500 + 2000 * std::sin(2 * M_PI * 50 * t));
    ASSERT_NEAR(s[i], want, 2.0) << "sample " << i;
  }
}

TEST_F(Capture, EightBitSamplesEvery26us) {
  ctl("sig 0 sine 1000 2000 2500");
  Conversions c;
  std::vector<int> s = capture("0,1024,26,8,N,0,0,0,-", 1024, &c);
  ASSERT_EQ(s.size(), 1024u);
  EXPECT_GE(c.shortest, 416 - 16);
  EXPECT_LE(c.longest, 416 + 16);
  for (size_t i = 0; i < s.size(); ++i) {
    double t = (c.first + 416.0 * i) / kCyclesPerSecond;
    double want = code_of(2500 + 2000 * std::sin(2 * M_PI * 1000 * t)) / 4;
    ASSERT_LE(s[i], 255) << "sample " << i;
    ASSERT_NEAR(s[i], want, 2.0) << "sample " << i;
  }
}

// Three inputs in turn: each sample comes from its own input, one
// interval after the one before (the skew).
TEST_F(Capture, InputsSampledInTurn) {
  ctl("sig 0 const 1000");
  ctl("sig 1 ramp 0 20000");
  ctl("sig 3 const 4000");
  Conversions c;
  std::vector<int> s = capture("301,100,104,10,N,0,0,0,-", 300, &c);
  ASSERT_EQ(s.size(), 300u);
  for (size_t j = 0; j < 100; ++j) {
    ASSERT_NEAR(s[3 * j], code_of(4000), 1.0) << "set " << j << ", input 3";
    ASSERT_NEAR(s[3 * j + 1], code_of(1000), 1.0) << "set " << j << ", input 0";
    double t = (c.first + 1664.0 * (3 * j + 2)) / kCyclesPerSecond;
    ASSERT_NEAR(s[3 * j + 2], code_of(std::min(5000.0, 20000 * t)), 2.0) << "set " << j << ", input 1";
  }
}

// Three inputs at the shortest 8-bit interval while the line is busy (the
// state asked all along): the next input is chosen as each conversion
// starts, so no sample ever comes from the input before it.
TEST_F(Capture, InputsInTurnAtTheShortestIntervalUnderLineTraffic) {
  ctl("sig 0 const 1000");
  ctl("sig 1 const 4000");
  ctl("sig 3 const 2500");
  ctl("convs clear");
  ASSERT_EQ(board_->ask("CA301,341,26,8,N,0,0,0,-"), "CA 0");
  std::string st;
  for (int i = 0; i < 200 && st.rfind("CS D", 0) != 0; ++i) st = board_->ask("CS");
  ASSERT_EQ(st, "CS D 1023");
  std::vector<int> s;
  ASSERT_TRUE(boardemu::fetch_block(*board_, 1023, &s));
  const double want[3] = {code_of(2500) / 4, code_of(1000) / 4, code_of(4000) / 4};
  for (size_t i = 0; i < s.size(); ++i)
    ASSERT_NEAR(s[i], want[i % 3], 1.0) << "sample " << i << ", input " << "301"[i % 3];
}

// A table of the emulator's most points, every digit written (a line of
// about 5000 characters), is read whole: after its last point, which lies
// in the past, the input holds that point's value.
TEST_F(Capture, ALongTableIsReadWhole) {
  std::string cmd = "sig 0 table";
  char buf[64];
  for (int i = 0; i < 200; ++i) {
    std::snprintf(buf, sizeof buf, " %.9f %.9f", 0.000123456 * (i + 1), i == 199 ? 4000.0 : 1000.0);
    cmd += buf;
  }
  ASSERT_GT(cmd.size(), 4000u);
  ctl(cmd);
  std::vector<int> s = capture("0,10,104,10,N,0,0,0,-", 10);
  ASSERT_EQ(s.size(), 10u);
  for (int v : s) EXPECT_EQ(v, int(code_of(4000))) << "the table's last point";
}

TEST_F(Capture, RisingEdgeWithPreTriggerPutsTheCrossingAtSample51) {
  ctl("sig 0 sine 50 2000 2500 90");
  std::vector<int> s = capture("0,512,104,10,R0,512,51,1000,-", 512);
  ASSERT_EQ(s.size(), 512u);
  int crossing = -1;
  for (int i = 1; i < 512 && crossing < 0; ++i)
    if (s[i - 1] < 512 && s[i] >= 512) crossing = i;
  EXPECT_NEAR(crossing, 51, 1);
  // Before the trigger the sine was below the level for a while.
  for (int i = 0; i < 45; ++i) EXPECT_LT(s[i], 512) << "pre-trigger sample " << i;
}

// The output at the trigger sample starts the RC charge: output pin 10
// through R to C on A0. The pin moves at sample 0's sampling instant
// (2 ADC clocks after its trigger), so each sample is within
// 1 LSB of the ideal charge, also at τ = 1 ms, at every ADC clock.
TEST_F(Capture, RcStepStartedByTheOutputAtTheTrigger) {
  const struct {
    double tau_ms;
    const char* arm;
    int us, bits;
  } rows[] = {
      {5, "0,512,104,10,N,0,0,0,A1", 104, 10},
      {1, "0,512,104,10,N,0,0,0,A1", 104, 10},
      {1, "0,200,200,10,N,0,0,0,A1", 200, 10},
      {1, "0,1000,26,8,N,0,0,0,A1", 26, 8},
      {1, "0,500,50,8,N,0,0,0,A1", 50, 8},
  };
  for (const auto& row : rows) {
    board_->send("SBA0");
    ASSERT_EQ(board_->ask("EA5"), "0");  // in order: pin 10 is low now
    ctl("sig 0 rc 10 " + std::to_string(row.tau_ms));
    size_t n = static_cast<size_t>(std::atoi(std::strchr(row.arm, ',') + 1));
    Conversions c;
    std::vector<int> s = capture(row.arm, n, &c);
    ASSERT_EQ(s.size(), n);
    double edge = 0;
    std::istringstream(emu_->command("edge 10").substr(8)) >> edge;
    EXPECT_NEAR(edge, c.first, 8) << row.arm << ": the pin moves at sample 0's instant";
    for (size_t i = 0; i < s.size(); ++i) {
      double t = row.us * 1e-6 * i;
      double want = quantised(5000 * (1 - std::exp(-t / (row.tau_ms * 1e-3))));
      if (row.bits == 8) want = std::floor(want / 4);
      ASSERT_NEAR(s[i], want, 1.0) << row.arm << " τ " << row.tau_ms << " ms, sample " << i;
    }
    EXPECT_EQ(emu_->command("dout 10"), "dout 10 1");
  }
  board_->send("SBA0");
}

// No edge ever comes: the capture starts when the time-out is over.
TEST_F(Capture, TimeOutStartsTheCaptureAnyway) {
  ctl("sig 0 const 1000");
  Conversions c;
  std::vector<int> s = capture("0,100,104,10,R0,512,10,50,-", 100, &c, "CS T");
  ASSERT_EQ(s.size(), 100u);
  for (int v : s) EXPECT_NEAR(v, code_of(1000), 1.0);
  EXPECT_GE(c.count, 50000 / 104) << "started before the time-out";
}

TEST_F(Capture, AbortLeavesNoBlock) {
  ctl("sig 0 const 1000");
  ASSERT_EQ(board_->ask("CA0,100,104,10,R0,512,10,0,-"), "CA 0");
  EXPECT_EQ(board_->ask("CS").substr(0, 4), "CS A");
  EXPECT_EQ(board_->ask("CX"), "CX 0");
  EXPECT_EQ(board_->ask("CS"), "CS X 0");
  EXPECT_EQ(board_->ask("CD"), "CE 0");
  EXPECT_EQ(board_->ask("CD0"), "CE 0");
}

TEST_F(Capture, ArmErrorsNameTheirLimit) {
  const struct {
    const char* arm;
    const char* answer;
  } rows[] = {
      {"0,512,103,10,N,0,0,0,-", "CA 2"},   // 10 bits faster than 104 µs
      {"0,1024,25,8,N,0,0,0,-", "CA 2"},    // 8 bits faster than 26 µs
      {"0,513,104,10,N,0,0,0,-", "CA 3"},   // more than 512 10-bit samples
      {"01,257,104,10,N,0,0,0,-", "CA 3"},  // 2 × 257
      {"0,100,104,10,R1,512,0,0,-", "CA 4"},  // trigger on an input not sampled
      {"0,100,104,10,R0,512,100,0,-", "CA 5"},
      {"0,100,104,10,N,0,0,0,E1", "CA 6"},
      {"0,100,104,9,N,0,0,0,-", "CA 1"},
  };
  for (const auto& row : rows) EXPECT_EQ(board_->ask(std::string("CA") + row.arm), row.answer) << row.arm;
}

// A line damaged on its way fails its check sum; asked again, it comes
// whole, and the block stays on the board until the next capture.
TEST_F(Capture, DamagedLineIsAskedAgain) {
  ctl("sig 0 sine 50 2000 2500");
  std::vector<int> clean = capture("0,512,104,10,N,0,0,0,-", 512);
  ctl("flip 3 20");
  std::vector<int> again;
  int repaired = 0;
  ASSERT_TRUE(boardemu::fetch_block(*board_, 512, &again, &repaired));
  EXPECT_EQ(repaired, 1);
  EXPECT_EQ(again, clean);
}

// The older commands during and after a capture: EA gives the input's
// latest sample while the capture holds the ADC, PWM on pin 9 (Timer1)
// waits for the end of the capture.
TEST_F(Capture, OlderCommandsAroundACapture) {
  ctl("sig 0 const 3000");
  ctl("sig 2 const 2000");
  ASSERT_EQ(board_->ask("CA0,500,2000,10,N,0,0,0,-"), "CA 0");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(board_->ask("EA0"), std::to_string(int(code_of(3000))));
  board_->send("SA9100");
  board_->send("SA5100");
  EXPECT_EQ(board_->ask("CS").substr(0, 4), "CS C");
  EXPECT_EQ(emu_->command("pwm 5"), "pwm 5 100");
  EXPECT_EQ(emu_->command("pwm 9"), "pwm 9 0");
  EXPECT_EQ(boardemu::wait_done(*board_, 5000), "CS D 500");
  EXPECT_EQ(board_->ask("EA2"), std::to_string(int(code_of(2000))));
  EXPECT_EQ(emu_->command("pwm 9"), "pwm 9 100");
  board_->send("SA90");
  board_->send("SA50");
}

TEST_F(Capture, FasterLineHoldsOnceConfirmed) {
  ctl("sig 0 sine 50 2000 2500");
  std::vector<int> slow = capture("0,512,104,10,N,0,0,0,-", 512);
  ASSERT_EQ(board_->ask("CB115200"), "CB 115200");
  ASSERT_TRUE(boardemu::after_speed_answer(*emu_, 115200));
  ASSERT_TRUE(board_->set_speed(115200));
  EXPECT_EQ(board_->ask("CS"), "CS D 512");
  // Past the board's one second (its own time: the emulator may run
  // behind the computer's clock).
  ASSERT_EQ(emu_->command("wait 1300"), "ok");
  EXPECT_EQ(board_->ask("CS"), "CS D 512") << "the board left 115200 though confirmed";
  EXPECT_EQ(emu_->command("uart").substr(0, 12), "uart 117647 ");
  auto t0 = std::chrono::steady_clock::now();
  std::vector<int> fast;
  ASSERT_TRUE(boardemu::fetch_block(*board_, 512, &fast));
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("512 samples at 115200 baud in %.2f s\n", s);
  EXPECT_EQ(fast, slow);
  ASSERT_EQ(board_->ask("CB9600"), "CB 9600");
  ASSERT_TRUE(boardemu::after_speed_answer(*emu_, 9600));
  ASSERT_TRUE(board_->set_speed(9600));
  EXPECT_EQ(board_->ask("CS"), "CS D 512");
}

TEST_F(Capture, FasterLineFallsBackWithoutConfirmation) {
  ASSERT_EQ(board_->ask("CB115200"), "CB 115200");
  ASSERT_TRUE(boardemu::after_speed_answer(*emu_, 115200));
  // The computer stays at 9600: what it sends is noise to the board.
  EXPECT_EQ(board_->ask("CS", 300), "");
  // The board's second without a command line, in its own time.
  ASSERT_EQ(emu_->command("wait 1200"), "ok");
  EXPECT_EQ(board_->ask("EA0").empty(), false) << "the board did not come back to 9600";
  EXPECT_EQ(emu_->command("uart"), "uart 9615 9600 ok");
}

}  // namespace
