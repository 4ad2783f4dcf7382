// The driver's link and channels against the simulated board program
// (boardsim) on its pty: what the board sends comes back through ea, ead
// and eb, what the driver sets shows in the board's log, and each of the
// board's fault modes gives what a broken board would.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include <cstdio>
#include <string>
#include <vector>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "drivers/arduino/channels.h"
#include "drivers/arduino/link.h"
#include "drivers/arduino/tests/board_fixtures.h"

namespace dravilo::arduino {
namespace {

using arduino_test::BoardProcess;
using arduino_test::seconds_since;
using steady = std::chrono::steady_clock;

// boardsim started with `args`, the driver's port open on it.
struct Rig {
  explicit Rig(const std::vector<std::string>& args) : board(args) {
    if (!board.path().empty()) link.open(board.path());
  }
  BoardProcess board;
  Link link;
  Channels channels{link, kWideBuild};
};

#define ASSERT_RIG(rig)                                              \
  ASSERT_FALSE((rig).board.path().empty()) << "boardsim did not start"; \
  ASSERT_TRUE((rig).link.is_open()) << (rig).board.path()

// Readings beyond 0..1023 (a board that sends what no converter gives)
// are no readings: ea 0, ead NaN.
TEST(Boardsim, ReadingsComeBackThroughEaAndEad) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    std::vector<std::string> args;
    int32_t channel;
    int32_t ea;
    double ead;
    int32_t sent;  // what the board logs it sent
  };
  const Row rows[] = {
      {{"--analog", "0=512"}, 0, 512, 2.5, 512},
      {{"--analog", "3=1023"}, 3, 1023, 4.9951171875, 1023},
      {{"--analog", "0=40000"}, 0, 0, nan, 40000},
      {{"--analog", "all=-12"}, 5, 0, nan, -12},
      {{"--analog", "0=512", "--pad", "2", "--eol", "cr"}, 0, 512, 2.5, 512},
      {{"--analog", "0=512", "--eol", "lf"}, 0, 512, 2.5, 512},
      {{}, 2, 0, 0.0, 0},
  };
  for (const Row& row : rows) {
    std::string what;
    for (const auto& a : row.args) what += a + " ";
    Rig rig(row.args);
    ASSERT_RIG(rig);
    auto t0 = steady::now();
    EXPECT_EQ(rig.channels.ea(row.channel), row.ea) << what;
    double v = rig.channels.ead(row.channel);
    if (std::isnan(row.ead))
      EXPECT_TRUE(std::isnan(v)) << what << v;
    else
      EXPECT_EQ(v, row.ead) << what;
    EXPECT_LT(seconds_since(t0), 0.9) << what << ": prompt board, no waiting out";
    EXPECT_EQ(rig.board.next_line(), "EA " + std::to_string(row.channel) + " -> " +
                                          std::to_string(row.sent))
        << what;
  }
}

TEST(Boardsim, WavesMoveWithTime) {
  Rig rig({"--analog", "1=ramp:0:1000:4", "--analog", "2=square:100:900:0.4"});
  ASSERT_RIG(rig);
  int32_t first = rig.channels.ea(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int32_t second = rig.channels.ea(1);
  EXPECT_GE(first, 0);
  EXPECT_GT(second, first) << "the ramp rises";
  EXPECT_LE(second, 1000);
  std::vector<int32_t> seen;
  for (int i = 0; i < 8; ++i) {
    seen.push_back(rig.channels.ea(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  bool low = false, high = false;
  for (int32_t v : seen) {
    EXPECT_TRUE(v == 100 || v == 900) << v;
    low |= v == 100;
    high |= v == 900;
  }
  EXPECT_TRUE(low && high) << "a square wave of 0.4 s seen over 0.5 s has both levels";
}

TEST(Boardsim, BinaryInputs) {
  Rig rig({"--binary", "4=1", "--binary", "8=0", "--binary", "7=128"});
  ASSERT_RIG(rig);
  EXPECT_EQ(rig.channels.eb(1), 1) << "pin 4";
  EXPECT_EQ(rig.board.next_line(), "EB 4 -> 1");
  EXPECT_EQ(rig.channels.eb(3), 0) << "pin 8";
  EXPECT_EQ(rig.channels.eb(2), 1) << "pin 7, byte 128";
  EXPECT_EQ(rig.channels.eb(0), 0) << "pin 2, not set";
}

TEST(Boardsim, OutputsAreRecorded) {
  Rig rig({});
  ASSERT_RIG(rig);
  rig.channels.sa(1, 128);
  rig.channels.sa(0, -3);
  rig.channels.sad(3, 99.5);
  rig.channels.sb(3, 1);
  rig.channels.sb(0, 0);
  rig.channels.sb(5, 1);
  // SB01 (no output 5: pin code 0) goes out, and the firmware ignores it.
  const char* want[] = {"SA 5 128", "SA 3 -3", "SA 9 100", "SB 13 1", "SB 10 0", "?? SB01"};
  for (const char* w : want) EXPECT_EQ(rig.board.next_line(), w);
}

TEST(Boardsim, LogFileHoldsThePrintedLines) {
  char name[] = "/tmp/boardsim-log-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    Rig rig({"--analog", "4=9", "--log", name});
    ASSERT_RIG(rig);
    rig.channels.ea(4);
    rig.channels.sb(0, 1);
    EXPECT_EQ(rig.board.next_line(), "EA 4 -> 9");
    EXPECT_EQ(rig.board.next_line(), "SB 10 1");
  }
  FILE* f = std::fopen(name, "r");
  ASSERT_NE(f, nullptr);
  char buf[512] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  unlink(name);
  EXPECT_EQ(std::string(buf, n).substr(std::string(buf, n).find('\n') + 1), "EA 4 -> 9\nSB 10 1\n")
      << "the device line, then one line per command";
}

TEST(Boardsim, FaultModes) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    int32_t ea;
    bool waits;  // the exchange runs out its second
  };
  const Row rows[] = {
      {"silent", {"--analog", "0=300", "--silent"}, 0, true},
      {"late", {"--analog", "0=300", "--delay", "1300"}, 0, true},
      {"a little late", {"--analog", "0=300", "--delay", "200"}, 300, false},
      {"no line end", {"--analog", "0=51", "--no-eol"}, 0, true},
  };
  for (const Row& row : rows) {
    Rig rig(row.args);
    ASSERT_RIG(rig);
    auto t0 = steady::now();
    EXPECT_EQ(rig.channels.ea(0), row.ea) << row.what;
    double s = seconds_since(t0);
    if (row.waits) {
      EXPECT_GE(s, 1.0) << row.what;
      EXPECT_LT(s, 2.0) << row.what;
    } else {
      EXPECT_LT(s, 0.9) << row.what;
    }
  }
}

TEST(Boardsim, GarbageIsReadWithoutHarm) {
  Rig rig({"--garbage", "--seed", "7"});
  ASSERT_RIG(rig);
  for (int i = 0; i < 20; ++i) {
    int32_t v = rig.channels.ea(0);
    EXPECT_GE(v, -32768);
    EXPECT_LE(v, 32767);
    EXPECT_EQ(rig.board.next_line(), "EA 0 -> garbage");
  }
}

TEST(Boardsim, HangUpLeavesADeadPortThatIsNotWaitedOn) {
  Rig rig({"--analog", "0=77", "--hangup-after", "1"});
  ASSERT_RIG(rig);
  EXPECT_EQ(rig.channels.ea(0), 77);
  EXPECT_EQ(rig.board.next_line(), "EA 0 -> 77");
  EXPECT_EQ(rig.board.next_line(), "hangup");
  auto t0 = steady::now();
  EXPECT_EQ(rig.channels.ea(0), 0);
  EXPECT_LT(seconds_since(t0), 0.5);
  EXPECT_EQ(rig.channels.etat(), 2);
  t0 = steady::now();
  EXPECT_EQ(rig.channels.eb(0), 0);
  EXPECT_LT(seconds_since(t0), 0.5);
}

// A board whose answers end CR LF, the LF 2 ms after the CR as on a real
// 9600-baud line: 200 reads made back to back, alternating two inputs,
// each read its own input (none empty, none shifted).
TEST(Boardsim, CrLfAnswersWithALateLineFeedReadRight) {
  Rig rig({"--analog", "0=512", "--analog", "1=300", "--eol", "crlf", "--lf-delay", "2"});
  ASSERT_RIG(rig);
  int wrong = 0;
  for (int i = 0; i < 200 && wrong <= 5; ++i) {
    int32_t ch = i % 2;
    int32_t v = rig.channels.ea(ch);
    if (v != (ch == 0 ? 512 : 300)) {
      ++wrong;
      ADD_FAILURE() << "read " << i << " of EA" << ch << " gave " << v;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// The cable pulled and put back: the board is served on a fixed path (a
// symbolic link, as /dev/ttyACM0), closes its pty after two commands and
// comes back 300 ms later on a new pty behind the same path. The driver's
// reads return at once while it is away, and the readings resume without
// opening anything by hand.
// A folder for the fixed device path of an unplugged board.
struct ReplugDir {
  ReplugDir() {
    char tmpl[] = "/tmp/boardsim-replug-XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/ttyACM0";
  }
  ~ReplugDir() {
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
  std::string dir, path;
};

// Reads EA0 until it gives `want` or 5 s pass; the seconds it took.
double seconds_until_reading(Channels& channels, int32_t want) {
  auto t0 = steady::now();
  while (channels.ea(0) != want && seconds_since(t0) < 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return seconds_since(t0);
}

TEST(Boardsim, UnpluggedBoardComesBackOnTheSamePath) {
  ReplugDir dir;
  const std::string& path = dir.path;
  {
    Rig rig({"--analog", "0=640", "--link", path, "--unplug-after", "2", "--replug-after", "300"});
    ASSERT_EQ(rig.board.path(), path);
    ASSERT_RIG(rig);
    EXPECT_EQ(rig.channels.ea(0), 640);
    EXPECT_EQ(rig.channels.ea(0), 640);
    EXPECT_EQ(rig.board.next_line(), "EA 0 -> 640");
    EXPECT_EQ(rig.board.next_line(), "EA 0 -> 640");
    EXPECT_EQ(rig.board.next_line(), "unplugged");
    auto t0 = steady::now();
    EXPECT_EQ(rig.channels.ea(0), 0);
    EXPECT_LT(seconds_since(t0), 0.5) << "a pulled cable is not waited on";
    EXPECT_EQ(rig.channels.etat(), 2);
    EXPECT_EQ(rig.board.next_line().rfind("plugged /dev/", 0), 0u);
    // Back within the reopen interval of a second, then answering.
    EXPECT_LT(seconds_until_reading(rig.channels, 640), 3.0) << "readings resume on the same path";
    EXPECT_EQ(rig.channels.etat(), 0);
    EXPECT_TRUE(rig.link.is_open());
  }
}

// The same, driven by signals: SIGUSR1 unplugs, SIGUSR2 plugs back in.
TEST(Boardsim, SignalsUnplugAndReplug) {
  ReplugDir dir;
  Rig rig({"--analog", "0=321", "--link", dir.path});
  ASSERT_RIG(rig);
  EXPECT_EQ(rig.channels.ea(0), 321);
  EXPECT_EQ(rig.board.next_line(), "EA 0 -> 321");
  kill(rig.board.pid(), SIGUSR1);
  EXPECT_EQ(rig.board.next_line(), "unplugged");
  struct stat st{};
  EXPECT_NE(lstat(dir.path.c_str(), &st), 0) << "the path is gone while unplugged";
  auto t0 = steady::now();
  EXPECT_EQ(rig.channels.ea(0), 0);
  EXPECT_LT(seconds_since(t0), 0.5);
  EXPECT_EQ(rig.channels.etat(), 2);
  kill(rig.board.pid(), SIGUSR2);
  EXPECT_EQ(rig.board.next_line().rfind("plugged /dev/", 0), 0u);
  EXPECT_LT(seconds_until_reading(rig.channels, 321), 3.0) << "readings resume";
  EXPECT_EQ(rig.channels.etat(), 0);
}

}  // namespace
}  // namespace dravilo::arduino
