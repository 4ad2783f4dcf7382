// End to end with a real sketch: plotter_sketch (analogRead values printed
// with Serial.print, built from source against Debian's Arduino core) in
// the board emulator, read by the "Flux texte" driver's core at 9600 baud:
// the channels are the sketch's labels, the readings follow the voltages
// the emulator puts on A0 and A1, and a capture of the next lines stamped
// by the sketch's own "temps" column is 50 ms apart plus the time the
// line takes to print. Skips without the emulator or the sketch.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dravilo_driver.h"
#include "drivers/texte/stream.h"
#include "tools/boardemu/client.h"

namespace {

using namespace dravilo::texte;

std::string staged(const char* f) { return std::string(DRAVILO_STAGE_DIR) + "/" + f; }

template <typename F>
bool eventually(F cond, int ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

class Sketch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(staged("boardemu").c_str(), X_OK) != 0 ||
        access(staged("plotter_sketch.elf").c_str(), R_OK) != 0)
      GTEST_SKIP() << "no boardemu or plotter_sketch.elf (needs simavr and avr-gcc)";
  }
};

TEST_F(Sketch, ReadsTheSketchsLabelsValuesAndTimes) {
  boardemu::EmulatorProcess emu(staged("boardemu"), staged("plotter_sketch.elf"));
  ASSERT_FALSE(emu.pty().empty());
  ASSERT_EQ(emu.command("adc 0 2500"), "ok");
  ASSERT_EQ(emu.command("adc 1 1000"), "ok");
  Stream s;
  s.open({emu.pty(), 9600, "temps"});
  ASSERT_TRUE(eventually([&] { return s.channels() == 3; })) << s.channels();
  EXPECT_EQ(s.name(0), "temps");
  EXPECT_EQ(s.name(1), "lumiere");
  EXPECT_EQ(s.name(2), "temperature");
  // The emulator's converter gives millivolts * 1023 / 5000, truncated.
  ASSERT_TRUE(eventually([&] { return s.read(1) == 511; })) << s.read(1);
  EXPECT_EQ(s.read(2), 204);
  EXPECT_EQ(s.state(), DV_ETAT_OK);
  ASSERT_EQ(emu.command("adc 0 5000"), "ok");
  ASSERT_TRUE(eventually([&] { return s.read(1) == 1023; })) << s.read(1);

  CaptureRequest r;
  r.channels = {1, 2};
  r.count = 10;
  r.interval = kShortestInterval;
  ASSERT_EQ(s.capture_start(r), DV_ACQ_OK);
  ASSERT_TRUE(eventually([&] { return s.capture().state(nullptr) == DV_ACQ_FINI; }));
  std::vector<double> t(10), a(10), b(10);
  ASSERT_EQ(s.capture().read(1, t.data(), a.data(), 10), 10);
  ASSERT_EQ(s.capture().read(2, nullptr, b.data(), 10), 10);
  EXPECT_EQ(t[0], 0);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(a[i], 1023) << i;
    EXPECT_EQ(b[i], 204) << i;
    // delay(50) plus the print (about 40 characters at 9600 baud, 1 ms
    // each, the UART's buffer holding most): 50 to 60 ms of board time.
    if (i > 0) {
      double ms = std::round((t[i] - t[i - 1]) * 1000);
      EXPECT_GE(ms, 50) << i;
      EXPECT_LE(ms, 60) << i;
      EXPECT_NEAR((t[i] - t[i - 1]) * 1000, ms, 1e-6) << "whole milliseconds of millis()";
    }
  }
}

}  // namespace
