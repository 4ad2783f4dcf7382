// The "Flux texte" driver's core on a real pseudo-terminal, with a sketch
// simulator on the other end: the names found, the latest values, a
// capture of the next lines by arrival and by the sketch's time column,
// and the faults (stale sketch, garbage, a flood, unplug and replug).
// Waits are on the stream's own counters, never on sleeps alone.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dravilo_driver.h"
#include "drivers/texte/stream.h"

namespace {

using namespace dravilo::texte;
using namespace std::chrono;

// A pty whose master side is the sketch, reached through a symlink so that
// the "board" can be unplugged (master closed) and plugged in again (a new
// pty behind the same name).
struct Board {
  Board() {
    char tmpl[] = "/tmp/texte-test-XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/ttyACM0";
    plug();
  }
  ~Board() {
    unplug();
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
  void plug() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    // Keep the line raw on the sketch's side too.
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    close(slave);
    unlink(path.c_str());
    ASSERT_EQ(symlink(ptsname(master), path.c_str()), 0);
  }
  void unplug() {
    if (master >= 0) close(master);
    master = -1;
  }
  void print(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      ssize_t n = write(master, s.data() + done, s.size() - done);
      if (n > 0) done += size_t(n);
      else {
        pollfd p{master, POLLOUT, 0};
        poll(&p, 1, 100);
      }
    }
  }
  std::string dir, path;
  int master = -1;
};

// Waits (at most 5 s) until `cond` holds.
template <typename F>
bool eventually(F cond) {
  auto end = steady_clock::now() + seconds(5);
  while (steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return cond();
}

TEST(Stream, NamesValuesAndState) {
  Board board;
  Stream s;
  std::thread sketch([&] {
    // A board that restarts when its port opens speaks a while later.
    std::this_thread::sleep_for(milliseconds(kCutInMs * 3));
    board.print("lumiere,temperature\r\n512,20.5\r\n");
  });
  s.open({board.path, 115200, ""});
  sketch.join();
  ASSERT_TRUE(eventually([&] { return s.samples() >= 1; }));
  EXPECT_EQ(s.name(0), "lumiere");
  EXPECT_EQ(s.name(1), "temperature");
  EXPECT_EQ(s.name(2), "");
  EXPECT_EQ(s.read(0), 512);
  EXPECT_EQ(s.read(1), 20.5);
  EXPECT_TRUE(std::isnan(s.read(2)));
  EXPECT_EQ(s.state(), DV_ETAT_OK);
  // A reply that is not a number, and a channel that comes later.
  board.print("oops,21\r\n");
  ASSERT_TRUE(eventually([&] { return s.samples() >= 2; }));
  EXPECT_TRUE(std::isnan(s.read(0)));
  EXPECT_EQ(s.read(1), 21);
  board.print("1,2,3\n");
  ASSERT_TRUE(eventually([&] { return s.samples() >= 3; }));
  EXPECT_EQ(s.name(2), "valeur 3");
  // A sketch that stops: after a second the values are missing, and the
  // state says so.
  ASSERT_TRUE(eventually([&] { return s.state() == DV_ETAT_MUET; }));
  EXPECT_TRUE(std::isnan(s.read(1)));
}

// A sketch that prints every 1.5 s (a sensor that needs its time): its
// values hold between its lines, and go missing once it has been silent
// for 2.5 of its periods. The stream's clock is moved by hand.
TEST(Stream, ASlowSketchStaysValidBetweenItsLines) {
  Board board;
  dravilo::serial::ManualClock clock(1000000);
  Stream s(clock);
  s.open({board.path, 9600, ""}, 0);
  clock.advance_ms(kCutInMs * 2);
  for (int k = 1; k <= 3; ++k) {
    board.print(std::to_string(k) + "\n");
    ASSERT_TRUE(eventually([&] { return s.samples() == uint64_t(k); }));
    if (k < 3) clock.advance_ms(1500);
  }
  clock.advance_ms(1400);
  EXPECT_EQ(s.read(0), 3) << "1.4 s after a line of a sketch that prints every 1.5 s";
  EXPECT_EQ(s.state(), DV_ETAT_OK);
  clock.advance_ms(2500);
  EXPECT_TRUE(std::isnan(s.read(0))) << "3.9 s: more than 2.5 periods";
  EXPECT_EQ(s.state(), DV_ETAT_MUET);
}

TEST(Stream, ReadingsReturnAtOnceEvenWhenTheSketchIsSilent) {
  Board board;
  Stream s;
  s.open({board.path, 9600, ""}, 0);
  EXPECT_EQ(s.name(0), "valeur 1") << "nothing found yet: one channel to choose";
  EXPECT_EQ(s.state(), DV_ETAT_MUET);
  auto t0 = steady_clock::now();
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(std::isnan(s.read(0)));
  EXPECT_LT(duration<double>(steady_clock::now() - t0).count(), 1.0);
}

TEST(Stream, CaptureOfTheNextLinesByArrivalAndByTimeColumn) {
  for (const char* column : {"", "t"}) {
    Board board;
    Stream s;
    std::atomic<bool> run{true};
    s.open({board.path, 115200, column}, 0);
    std::thread sketch([&] {
      for (int k = 0; run && k < 2000; ++k) {
        board.print("t:" + std::to_string(1000 + 5 * k) + " v:" + std::to_string(k % 50) + "\n");
        std::this_thread::sleep_for(milliseconds(2));
      }
    });
    ASSERT_TRUE(eventually([&] { return s.channels() == 2; }));
    CaptureRequest r;
    r.channels = {1};
    r.count = 20;
    r.interval = kShortestInterval;
    r.edge = DV_FRONT_MONTANT;
    r.trig_channel = 1;
    r.level = 24.5;
    r.pretrigger = 5;
    ASSERT_EQ(s.capture_start(r), DV_ACQ_OK);
    ASSERT_TRUE(eventually([&] { return s.capture().state(nullptr) == DV_ACQ_FINI; })) << column;
    run = false;
    sketch.join();
    std::vector<double> t(20), v(20);
    ASSERT_EQ(s.capture().read(1, t.data(), v.data(), 20), 20);
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(v[i], (20 + i) % 50) << column << " " << i << ": consecutive lines, none lost";
      if (i > 0) {
        EXPECT_GE(t[i], t[i - 1]) << column;
      }
    }
    EXPECT_EQ(t[5], 0);
    if (*column) {
      for (int i = 0; i < 20; ++i) {
        EXPECT_NEAR(t[i], 0.005 * (i - 5), 1e-9) << "the sketch's ms";
      }
    }
  }
}

TEST(Stream, SurvivesGarbageFloodsLongLinesAndUnplugging) {
  Board board;
  Stream s;
  s.open({board.path, 1000000, ""}, 0);
  std::string garbage;
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 131) & 0xFF);
  board.print(garbage + "\n");
  board.print(std::string(1 << 20, 'x') + "\n");  // a megabyte without a line end
  board.print("7 8\n");
  ASSERT_TRUE(eventually([&] { return s.read(1) == 8; }));
  EXPECT_EQ(s.channels(), 2u) << "the garbage named no channel";
  EXPECT_EQ(s.read(0), 7);
  EXPECT_GE(s.dropped(), 1u);
  // A flood: a hundred thousand lines as fast as the pty takes them; the
  // last value is the last line's, the driver keeps up.
  std::string flood;
  for (int k = 0; k < 100000; ++k) flood += std::to_string(k) + " 1\n";
  board.print(flood);
  ASSERT_TRUE(eventually([&] { return s.read(0) == 99999; }));

  // Unplugged: lost, readings missing; plugged in again: values again.
  board.unplug();
  ASSERT_TRUE(eventually([&] { return s.state() == DV_ETAT_PERDU; }));
  EXPECT_TRUE(std::isnan(s.read(0)));
  CaptureRequest r;
  r.channels = {0};
  r.count = 3;
  r.interval = 0.01;
  EXPECT_EQ(s.capture_start(r), DV_ACQ_ERR_APPAREIL);
  board.plug();
  ASSERT_TRUE(eventually([&] {
    board.print("42 43\n");
    std::this_thread::sleep_for(milliseconds(20));
    return s.read(1) == 43;
  }));
  EXPECT_EQ(s.state(), DV_ETAT_OK);
}

}  // namespace
