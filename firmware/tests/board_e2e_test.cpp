// The firmware end to end: the built ELF runs in boardemu (simavr), and the
// real drv_arduino.so and drv_arduino_ansi.so talk to it over the
// emulator's pseudo-terminal, loaded with dlopen as Dravilo loads them.
// Their port dialog is answered with xdotool as a user would (the program
// runs in a private Xvfb). The sensors are set and the outputs read through
// the emulator's control channel.
//
// Skipped (exit 77) when the emulator, the firmware or xdotool is missing.
#include <dlfcn.h>
#include <stdint.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulator_tests.h"
#include "tools/boardemu/client.h"

namespace {

const std::string kStage = DRAVILO_STAGE_DIR;

[[maybe_unused]] const bool kReady =
    firmware_test::require_emulator(kStage, {{"drv_arduino.so", "drv_arduino.so"}});

// The emulator as a child process: its pty path, and one line back for
// each control command.
using Emulator = boardemu::EmulatorProcess;

using IntFn = int32_t (*)(int32_t);
using SetFn = int32_t (*)(int32_t, int32_t);
using DoubleFn = double (*)(int32_t);

// One driver library loaded on its own emulated board.
struct Board {
  std::unique_ptr<Emulator> emu;
  void* lib = nullptr;
  IntFn cea = nullptr, ceb = nullptr;
  SetFn csa = nullptr, csb = nullptr;
  DoubleFn cead = nullptr;

  bool ready() const { return lib && cea && ceb && csa && csb && cead && !emu->pty().empty(); }
  // The firmware handles commands in order: once an analog read has its
  // answer, every set command sent before it has been carried out.
  void sync() const { cea(0); }
};

Board& board_for(const std::string& library) {
  static std::map<std::string, Board> boards;
  auto found = boards.find(library);
  if (found != boards.end()) return found->second;
  Board& b = boards[library];
  b.emu = std::make_unique<Emulator>(kStage + "/boardemu", kStage + "/dravilo_board.elf");
  if (b.emu->pty().empty()) return b;
  std::thread typist(firmware_test::answer_port_dialog, b.emu->pty());
  b.lib = dlopen((kStage + "/" + library).c_str(), RTLD_LAZY | RTLD_GLOBAL);
  typist.join();
  if (!b.lib) return b;
  b.cea = reinterpret_cast<IntFn>(dlsym(b.lib, "cea"));
  b.ceb = reinterpret_cast<IntFn>(dlsym(b.lib, "ceb"));
  b.csa = reinterpret_cast<SetFn>(dlsym(b.lib, "csa"));
  b.csb = reinterpret_cast<SetFn>(dlsym(b.lib, "csb"));
  b.cead = reinterpret_cast<DoubleFn>(dlsym(b.lib, "cead"));
  return b;
}

// The emulator's ADC: millivolts × 1023 / 5000, rounded down.
int adc_of(int millivolts) { return millivolts * 1023 / 5000; }

class FirmwareE2e : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    b_ = &board_for(GetParam());
    ASSERT_TRUE(b_->ready()) << GetParam() << " did not load on the emulated board ("
                             << dlerror() << ")";
  }
  std::string ctl(const std::string& cmd) { return b_->emu->command(cmd); }
  void set_adc(int ch, int mv) {
    ASSERT_EQ(ctl("adc " + std::to_string(ch) + " " + std::to_string(mv)), "ok");
  }
  Board* b_ = nullptr;
};

TEST_P(FirmwareE2e, AnalogInputsThroughEaAndEad) {
  // Each row puts a different voltage on every input, so a reading taken
  // from the wrong input or a reply left over from the one before shows.
  const int rows[][6] = {
      {0, 2500, 5000, 1000, 4000, 2500},
      {5000, 0, 2500, 4000, 1000, 0},
      {2500, 5000, 0, 2500, 5000, 5000},
  };
  for (const auto& mv : rows) {
    for (int ch = 0; ch < 6; ++ch) set_adc(ch, mv[ch]);
    for (int ch = 0; ch < 6; ++ch) {
      int want = adc_of(mv[ch]);
      EXPECT_EQ(b_->cea(ch), want) << "ea(" << ch << ") at " << mv[ch] << " mV";
      EXPECT_DOUBLE_EQ(b_->cead(ch), want * 5.0 / 1024.0) << "ead(" << ch << ") at " << mv[ch] << " mV";
    }
  }
  // 0 V, 2.5 V and 5 V in the emulator's rounding.
  EXPECT_EQ(adc_of(0), 0);
  EXPECT_EQ(adc_of(2500), 511);
  EXPECT_EQ(adc_of(5000), 1023);
}

TEST_P(FirmwareE2e, AnalogInputsPastTheLastAnswerZero) {
  for (int ch = 0; ch < 6; ++ch) set_adc(ch, 3000);
  // ea(6) sends "EA6", ea(10) "EA:", ead(12) "EA12": the board answers 0.
  for (int ch : {6, 10, 12}) {
    EXPECT_EQ(b_->cea(ch), 0) << "ea(" << ch << ")";
    EXPECT_EQ(b_->cead(ch), 0.0) << "ead(" << ch << ")";
    // The next good read is not shifted by what came before.
    EXPECT_EQ(b_->cea(1), adc_of(3000)) << "ea(1) after channel " << ch;
  }
}

TEST_P(FirmwareE2e, BinaryInputsWithPullUp) {
  const int pins[4] = {2, 4, 7, 8};
  // Patterns of the four inputs: driven 0, driven 1, or left open (the
  // firmware's pull-up makes it 1).
  const char* rows[][4] = {
      {"open", "open", "open", "open"},
      {"0", "1", "0", "1"},
      {"1", "0", "1", "0"},
      {"0", "open", "1", "0"},
      {"0", "0", "0", "0"},
  };
  for (const auto& row : rows) {
    for (int i = 0; i < 4; ++i)
      ASSERT_EQ(ctl("din " + std::to_string(pins[i]) + " " + row[i]), "ok");
    for (int i = 0; i < 4; ++i) {
      int want = std::string(row[i]) == "0" ? 0 : 1;
      EXPECT_EQ(b_->ceb(i), want) << "eb(" << i << ") = pin " << pins[i] << " " << row[i];
    }
  }
  // A binary input the driver does not have asks for pin 0: the board
  // answers a zero byte at once rather than nothing.
  EXPECT_EQ(b_->ceb(4), 0);
  for (int pin : pins) ASSERT_EQ(ctl("din " + std::to_string(pin) + " open"), "ok");
  EXPECT_EQ(b_->ceb(0), 1) << "eb(0) after eb(4)";
}

TEST_P(FirmwareE2e, PwmOutputsSeenInTheCompareRegisters) {
  const int pins[4] = {3, 5, 6, 9};
  // Sent value and the duty the board must show: clamped to 0..255.
  const struct {
    int32_t sent;
    int duty;
  } values[] = {{128, 128}, {1, 1}, {254, 254}, {255, 255}, {0, 0},
                {300, 255}, {-3, 0}, {70000, 255}, {77, 77}};
  for (int ch = 0; ch < 4; ++ch) {
    for (const auto& v : values) {
      b_->csa(ch, v.sent);
      b_->sync();
      EXPECT_EQ(ctl("pwm " + std::to_string(pins[ch])),
                "pwm " + std::to_string(pins[ch]) + " " + std::to_string(v.duty))
          << "sa(" << ch << ", " << v.sent << ")";
    }
  }
  // Four different values at once: each lands on its own pin.
  for (int ch = 0; ch < 4; ++ch) b_->csa(ch, 10 * (ch + 1));
  b_->csa(4, 200);  // no such output: the driver sends nothing
  b_->sync();
  std::string state = ctl("state");
  EXPECT_EQ(state.substr(0, state.find(" d10")), "state pwm3=10 pwm5=20 pwm6=30 pwm9=40");
}

TEST_P(FirmwareE2e, BinaryOutputsOnPinsTenToThirteen) {
  const struct {
    int v[4];
    const char* want;
  } rows[] = {
      {{1, 0, 0, 0}, "d10=1 d11=0 d12=0 d13=0"},
      {{0, 1, 0, 1}, "d10=0 d11=1 d12=0 d13=1"},
      {{1, 1, 1, 1}, "d10=1 d11=1 d12=1 d13=1"},
      {{2, 0, 1, 0}, "d10=0 d11=0 d12=1 d13=0"},  // any v other than 1 is low
      {{0, 0, 0, 0}, "d10=0 d11=0 d12=0 d13=0"},
  };
  for (const auto& row : rows) {
    for (int ch = 0; ch < 4; ++ch) b_->csb(ch, row.v[ch]);
    b_->sync();
    std::string state = ctl("state");
    EXPECT_EQ(state.substr(state.find("d10=")), row.want) << row.want;
  }
  // sb(5, 1) sends "SB01": pin code 0 is ignored, nothing moves.
  b_->csb(3, 1);
  b_->csb(5, 1);
  b_->sync();
  std::string state = ctl("state");
  EXPECT_EQ(state.substr(state.find("d10=")), "d10=0 d11=0 d12=0 d13=1");
  b_->csb(3, 0);
}

TEST_P(FirmwareE2e, BurstOfTwoHundredExchangesLosesNoReply) {
  const int mv[6] = {0, 1000, 2000, 3000, 4000, 5000};
  for (int ch = 0; ch < 6; ++ch) set_adc(ch, mv[ch]);
  ASSERT_EQ(ctl("din 2 0"), "ok");
  ASSERT_EQ(ctl("din 4 1"), "ok");
  // Reads of every kind, with set commands (whose bytes the firmware must
  // not mix into the replies) in between; every reply names its source.
  auto start = std::chrono::steady_clock::now();
  int analog_reads = 0;
  for (int i = 0; i < 200; ++i) {
    int ch = (i * 7) % 6;
    switch (i % 4) {
      case 0:
      case 1:
        ASSERT_EQ(b_->cea(ch), adc_of(mv[ch])) << "exchange " << i << ", ea(" << ch << ")";
        ++analog_reads;
        break;
      case 2:
        ASSERT_DOUBLE_EQ(b_->cead(ch), adc_of(mv[ch]) * 5.0 / 1024.0)
            << "exchange " << i << ", ead(" << ch << ")";
        ++analog_reads;
        break;
      case 3:
        ASSERT_EQ(b_->ceb(i % 2), i % 2) << "exchange " << i << ", eb(" << i % 2 << ")";
        b_->csa(i % 4, i);
        b_->csb(i % 4, i % 8 == 3);
        break;
    }
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
  std::printf("%s: 200 exchanges (%d analog) in %.0f ms, %.1f ms each\n", GetParam().c_str(),
              analog_reads, ms, ms / 200);
  ASSERT_EQ(ctl("din 2 open"), "ok");
  ASSERT_EQ(ctl("din 4 open"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Drivers, FirmwareE2e,
                         firmware_test::arduino_drivers(), firmware_test::driver_name);

}  // namespace
