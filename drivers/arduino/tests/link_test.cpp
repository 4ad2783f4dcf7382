// The Arduino driver's link and channels over a real pseudo-terminal, with
// a scripted board that records every byte: the command lines on the wire,
// how replies are read, late and missing replies, the one-byte read, the
// output memories, the probe and the loading sequence.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/arduino/channels.h"
#include "drivers/arduino/link.h"
#include "drivers/arduino/tests/board_fixtures.h"

namespace dravilo::arduino {
namespace {

using arduino_test::PtyBoard;
using arduino_test::seconds_since;
using arduino_test::shown;
using Reply = PtyBoard::Reply;
using steady = std::chrono::steady_clock;

// A board on a pty and the driver's port open on it.
class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so the bodies can use the link without
    // checking that it opened.
    ASSERT_TRUE(board.ok()) << "no pseudo-terminal";
    ASSERT_TRUE(link.open(board.path())) << board.path() << ": " << std::strerror(errno);
  }
  // Declaration order matters: the channels are built on link, so link must come before them, and
  // members are destroyed in reverse, which closes the port while the pty still exists. Both
  // builds share one link and so one wire, but each Channels object keeps its own output memories.
  PtyBoard board;
  Link link;
  Channels wide{link, kWideBuild};
  Channels ansi{link, kAnsiBuild};
};

TEST_F(BoardTest, PortIsOpenedWithTheBoardSettings) {
  // The settings are read back from the kernel through the link's own descriptor, so the checks
  // see what took effect on the port, not what was asked for.
  termios t{};
  ASSERT_EQ(tcgetattr(link.fd(), &t), 0);
  EXPECT_EQ(cfgetispeed(&t), B9600);
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u) << "parity, 2 stop bits or handshake";
  EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
  // The whole field is compared, so one extra input flag fails the test. ICRNL is what turns a
  // received CR into LF, and the byte counts in the later tests depend on it.
  EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(IGNPAR | ICRNL)) << "no IXON/IXOFF, nothing else";
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  // With VMIN and VTIME both 0 a read returns at once with whatever is there, so the one-second
  // limit on replies has to be kept by the link itself.
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  int flags = fcntl(link.fd(), F_GETFL);
  EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
  EXPECT_TRUE(flags & O_NONBLOCK);
}

TEST_F(BoardTest, OpeningDiscardsWhatWaitedOnThePort) {
  board.write_now("999\r\n");
  board.take_received();
  // A second open of the same device, with the fixture's link still holding it, must leave the
  // shared input queue empty.
  Link again;
  ASSERT_TRUE(again.open(board.path()));
  int waiting = -1;
  ASSERT_EQ(ioctl(again.fd(), FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 0);
}

// Every command line, byte for byte. Reads get a prompt reply so that the
// row does not wait out its second.
TEST_F(BoardTest, CommandLinesOnTheWire) {
  struct Row {
    const char* call;
    // Gets both builds, wide first, so that each row picks the one whose channel or value width it
    // exercises.
    std::function<void(Channels&, Channels&)> run;
    const char* wire;
  };
  // ea writes its channel as one character, '0' + n, so channel 10 gives ':' (48 + 10 = 58), while
  // ead writes it in decimal. eb and sa send a board pin instead of the channel: eb(1) sends 4,
  // and sa(1, 128) sends pin 5 directly followed by 128. Past their four channels eb sends pin 0
  // and sa sends nothing. sb sends a letter, 'A' + n, or '0' past the fourth, and then 1 only if
  // the value is 1 at the build's width: 65537 - 65536 = 1 for wide, 257 - 256 = 1 for ansi.
  const Row rows[] = {
      {"ea(2)", [](Channels& w, Channels&) { w.ea(2); }, "EA2\r\r"},
      {"ea(0)", [](Channels& w, Channels&) { w.ea(0); }, "EA0\r\r"},
      {"ea(10)", [](Channels& w, Channels&) { w.ea(10); }, "EA:\r\r"},
      {"ead(2)", [](Channels& w, Channels&) { w.ead(2); }, "EA2\r\r"},
      {"ead(12)", [](Channels& w, Channels&) { w.ead(12); }, "EA12\r\r"},
      {"ead(65538) wide", [](Channels& w, Channels&) { w.ead(65538); }, "EA2\r\r"},
      {"ead(258) ansi", [](Channels&, Channels& a) { a.ead(258); }, "EA2\r\r"},
      {"eb(1)", [](Channels& w, Channels&) { w.eb(1); }, "EB4\r"},
      {"eb(0)", [](Channels& w, Channels&) { w.eb(0); }, "EB2\r"},
      {"eb(3)", [](Channels& w, Channels&) { w.eb(3); }, "EB8\r"},
      {"eb(4)", [](Channels& w, Channels&) { w.eb(4); }, "EB0\r"},
      {"sa(1, 128)", [](Channels& w, Channels&) { w.sa(1, 128); }, "SA5128\r"},
      {"sa(0, 255)", [](Channels& w, Channels&) { w.sa(0, 255); }, "SA3255\r"},
      {"sa(0, -3)", [](Channels& w, Channels&) { w.sa(0, -3); }, "SA3-3\r"},
      {"sa(0, 300)", [](Channels& w, Channels&) { w.sa(0, 300); }, "SA3300\r"},
      {"sa(2, 7)", [](Channels& w, Channels&) { w.sa(2, 7); }, "SA67\r"},
      {"sa(3, 0)", [](Channels& w, Channels&) { w.sa(3, 0); }, "SA90\r"},
      {"sa(4, 100)", [](Channels& w, Channels&) { w.sa(4, 100); }, ""},
      {"sad(1, 100.0)", [](Channels& w, Channels&) { w.sad(1, 100.0); }, "SA5100\r"},
      {"sad(0, 2.5)", [](Channels& w, Channels&) { w.sad(0, 2.5); }, "SA33\r"},
      {"sad(0, -2.5)", [](Channels& w, Channels&) { w.sad(0, -2.5); }, "SA3-3\r"},
      {"sb(3, 1)", [](Channels& w, Channels&) { w.sb(3, 1); }, "SBD1\r"},
      {"sb(0, 0)", [](Channels& w, Channels&) { w.sb(0, 0); }, "SBA0\r"},
      {"sb(1, 1)", [](Channels& w, Channels&) { w.sb(1, 1); }, "SBB1\r"},
      {"sb(2, 2)", [](Channels& w, Channels&) { w.sb(2, 2); }, "SBC0\r"},
      {"sb(5, 1)", [](Channels& w, Channels&) { w.sb(5, 1); }, "SB01\r"},
      {"sb(0, 65537) wide", [](Channels& w, Channels&) { w.sb(0, 65537); }, "SBA1\r"},
      {"sb(0, 257) ansi", [](Channels&, Channels& a) { a.sb(0, 257); }, "SBA1\r"},
      {"sb(0, 256) ansi", [](Channels&, Channels& a) { a.sb(0, 256); }, "SBA0\r"},
  };
  for (const Row& row : rows) {
    // Drops the bytes recorded for the previous row, so that the comparison below sees this row's
    // command alone.
    board.take_received(50);
    board.script({{"0\r", 0}});
    row.run(wide, ansi);
    EXPECT_EQ(shown(board.take_received()), shown(row.wire)) << row.call;
  }
}

// Only 0..1023 in decimal, then a line end, is a reading. Anything else
// is never a number: ead gives NaN, ea 0, and the link state says "no
// answer" (the run stores a missing point) until the next good reply.
TEST_F(BoardTest, OnlyAReadingThenALineEndIsAValue) {
  // NaN marks the rows without a reading. It is unequal even to itself, so those rows must be
  // tested with isnan and not with EXPECT_EQ.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    std::string reply;
    int32_t ea;
    double ead;  // NaN: no reading
  };
  // A reading n is worth n * 5 / 1024 volts: 512 gives 2.5 and 1023 gives 4.9951171875. 1024 is
  // the first value out of range, and 2147483648 is one more than an int32_t holds. Outer spaces
  // are dropped but a tab is not. The reply with a zero byte needs its explicit length, because a
  // plain literal would end at that byte.
  const Row rows[] = {
      {"512\r\n", 512, 2.5},
      {"  512  \r", 512, 2.5},
      {"1023\n", 1023, 4.9951171875},
      {"0\r", 0, 0.0},
      {"0007\r", 7, 7 * 5.0 / 1024.0},
      {"1024\r", 0, nan},
      {"99999\r", 0, nan},
      {"2147483648\r", 0, nan},
      {"-5\r", 0, nan},
      {"+7\r", 0, nan},
      {"$1F\r", 0, nan},
      {"%101\r", 0, nan},
      {"\t12\r", 0, nan},
      {"12abc\r", 0, nan},
      {"abc\r", 0, nan},
      {std::string("5\0\r", 3), 0, nan},
      {"\xff\xfe\r", 0, nan},
      {std::string(100000, '7') + "\r", 0, nan},
  };
  for (const Row& row : rows) {
    // The reply is scripted twice because each row sends two commands, one from ea and one from
    // ead.
    board.script({{row.reply, 0}, {row.reply, 0}});
    // Only the first 20 characters go into the message, since one of the replies is 100001 bytes
    // long.
    EXPECT_EQ(wide.ea(0), row.ea) << "ea of reply " << shown(row.reply.substr(0, 20));
    // Checked between the two reads, so it shows that ea alone sets the state: 1 after a bad
    // reply, 0 after a good one. The caller needs it to tell a failed ea from a real reading of 0.
    EXPECT_EQ(wide.etat(), std::isnan(row.ead) ? 1 : 0) << shown(row.reply.substr(0, 20));
    double v = wide.ead(0);
    if (std::isnan(row.ead))
      EXPECT_TRUE(std::isnan(v)) << "ead of reply " << shown(row.reply.substr(0, 20)) << ": " << v;
    else
      EXPECT_EQ(v, row.ead) << "ead of reply " << shown(row.reply);
  }
  // A good reply after a bad one: answering again.
  board.script({{"3\r", 0}});
  EXPECT_EQ(wide.ead(0), 3 * 5.0 / 1024.0);
  EXPECT_EQ(wide.etat(), 0);
}

TEST_F(BoardTest, ReplyLineLosesOuterSpacesAndEndsAtCarriageReturn) {
  board.script({{"  512  \r", 0}});
  // exchange gives the text of the line, trimmed and without its line end. It does not judge
  // whether the text is a number; that happens in the channels.
  EXPECT_EQ(link.exchange("EA0\r"), "512");
  // The port turned the CR into LF, which ended the line; nothing is left.
  int waiting = -1;
  ASSERT_EQ(ioctl(link.fd(), FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 0);
}

TEST_F(BoardTest, LineFeedLeftByCrLfIsDiscardedByTheNextExchange) {
  // ICRNL makes each CR LF arrive as two LFs. The first one ends the line and the second stays
  // behind, which is the single waiting byte expected below.
  board.script({{"100\r\n", 0}, {"200\r\n", 0}});
  EXPECT_EQ(wide.ea(0), 100);
  board.take_received();
  int waiting = -1;
  ASSERT_EQ(ioctl(link.fd(), FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 1) << "the LF after the line end stays in the input";
  // Without the discard, the left LF would end the next reply at once as "".
  EXPECT_EQ(wide.ea(0), 200);
}

TEST_F(BoardTest, LateAndMissingRepliesGiveZeroAfterTheSecond) {
  struct Row {
    const char* what;
    std::vector<Reply> script;
    int32_t ea;
  };
  // The bytes "51" without a line end are no reading, even though digits did arrive. The 1300 ms
  // reply comes after the read has given up at about 1000 ms, but before the 400 ms pause ends at
  // about 1400 ms, so it is already waiting when the next exchange starts.
  const Row rows[] = {
      {"silent board", {}, 0},
      {"reply 300 ms late", {{"7\r\n", 300}}, 7},
      {"reply 1300 ms late", {{"7\r\n", 1300}}, 0},
      {"no line end", {{"51", 0}}, 0},
  };
  for (const Row& row : rows) {
    board.take_received(50);
    board.script(row.script);
    auto t0 = steady::now();
    EXPECT_EQ(wide.ea(0), row.ea) << row.what;
    double s = seconds_since(t0);
    // The value 7 doubles as the mark of the row answered in time. A new row that is answered in
    // time with another value would be checked as a timeout.
    if (row.ea == 7) {
      EXPECT_LT(s, 0.9) << row.what << ": returns at the line end";
    } else {
      EXPECT_GE(s, 1.0) << row.what;
      EXPECT_LT(s, 2.0) << row.what;
    }
    // Let any late byte arrive: the next exchange must throw it away.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  board.script({{"9\r", 0}});
  EXPECT_EQ(wide.ea(0), 9) << "bytes that came late were discarded before sending";
}

TEST_F(BoardTest, ReplyReaderReturnsWhatCameWithinTheTime) {
  board.script({{"5", 0}});
  link.send("EA0\r");
  // The rest of the line comes 300 ms after the limit. A reader that restarted its second at each
  // byte, or waited for the line end, would return "51" instead of "5".
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    board.write_now("1\r");
  });
  auto t0 = steady::now();
  // Unlike ea, which turns an unfinished line into 0, read_reply hands back the partial text.
  EXPECT_EQ(link.read_reply(), "5");
  double s = seconds_since(t0);
  // Joined only after the time is taken, since the thread runs for 1300 ms and would otherwise
  // count towards the reader's time.
  late.join();
  EXPECT_GE(s, 1.0);
  EXPECT_LT(s, 2.0);
}

TEST_F(BoardTest, BinaryReadTakesOneByte) {
  struct Row {
    const char* what;
    std::vector<Reply> script;
    int32_t eb;
  };
  // Any non-zero byte reads as 1, so the character '0' (0x30) does too, and 0x80 shows that the
  // top bit counts. The zero byte needs an explicit length, because std::string("\x00") would be
  // empty and nothing would be sent.
  const Row rows[] = {
      {"byte 1", {{std::string("\x01", 1), 0}}, 1},
      {"byte 0", {{std::string("\x00", 1), 0}}, 0},
      {"byte 0x80", {{"\x80", 0}}, 1},
      {"ASCII '0' is non-zero", {{"0", 0}}, 1},
      {"byte 200 ms late", {{std::string("\x01", 1), 200}}, 1},
      {"no byte", {}, 0},
      {"byte 1300 ms late", {{std::string("\x01", 1), 1300}}, 0},
  };
  for (const Row& row : rows) {
    board.take_received(50);
    board.script(row.script);
    auto t0 = steady::now();
    EXPECT_EQ(wide.eb(1), row.eb) << row.what;
    double s = seconds_since(t0);
    EXPECT_LT(s, 2.0) << row.what;
    if (row.script.empty()) {
      // The bound sits slightly under one second to leave room for rounding in the wait.
      EXPECT_GE(s, 0.99) << row.what << ": waits its second";
    }
    // Gives the 1300 ms byte time to arrive within its own row, as the read gave up about 300 ms
    // earlier.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  // A stray byte that waited before the command is not the answer.
  board.take_received(50);
  board.write_now(std::string("\x01", 1));
  // The stray byte must already be in the port's input when eb starts. If it came after the
  // command it could not be told from an answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Nothing is scripted for this command, so the result must be 0 after the wait; a 1 would mean
  // that the stray byte was taken.
  EXPECT_EQ(wide.eb(0), 0);
}

TEST_F(BoardTest, AnswersToOutputsStayUntilTheNextRead) {
  // One scripted reply goes to each command: "ok" answers sa, and 42 answers the ea that follows.
  board.script({{"ok\r\n", 0}, {"42\r\n", 0}});
  wide.sa(0, 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int waiting = -1;
  ASSERT_EQ(ioctl(link.fd(), FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 4) << "sa reads nothing (\"ok\" CR LF arrives as ok LF LF)";
  // ea has to throw away the four waiting bytes before it sends. Otherwise it would read "ok" as
  // its line and give 0.
  EXPECT_EQ(wide.ea(0), 42);
}

TEST_F(BoardTest, HangUpClosesThePortAndReadsReturnAtOnce) {
  board.hang_up();
  auto t0 = steady::now();
  EXPECT_EQ(wide.ea(0), 0);
  EXPECT_LT(seconds_since(t0), 0.5) << "a hung-up port is not waited on";
  EXPECT_FALSE(link.is_open()) << "the link closed the port";
  EXPECT_EQ(wide.etat(), 2) << "lost";
  t0 = steady::now();
  // Without a port ead gives 0.0, not NaN. NaN is kept for an open port whose board gave no valid
  // reading.
  EXPECT_EQ(wide.ead(0), 0.0);
  EXPECT_EQ(wide.eb(0), 0);
  // An output still returns its usual result with the board lost: 9 halved and truncated is 4.
  EXPECT_EQ(wide.sa(0, 9), 4);
  EXPECT_LT(seconds_since(t0), 0.5) << "nothing waits once the board is lost";
}

// A CR LF answer on a real line: the CR, then the LF 2 ms later, after the
// next exchange has already discarded its input. Every reading must still
// be its own, none empty and none shifted.
TEST_F(BoardTest, LateLineFeedOfCrLfAnswersShiftsNothing) {
  std::vector<Reply> replies;
  // Each answer is a different number, 100 to 299, so a reading shifted by one shows up as its
  // neighbour's value and not as a plausible repeat.
  for (int i = 0; i < 200; ++i) replies.push_back({std::to_string(100 + i) + "\r", 0, "\n", 2});
  board.script(replies);
  int wrong = 0;
  for (int i = 0; i < 200; ++i) {
    int32_t v = wide.ea(i % 6);
    if (v != 100 + i) {
      ++wrong;
      ADD_FAILURE() << "read " << i << " gave " << v << ", not " << 100 + i;
      // Stops at the sixth wrong value. After a shift each later read would probably fail as well
      // and, with empty lines, add nothing to the report.
      if (wrong > 5) break;
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(wide.etat(), 0) << "the board answers";
}

// A binary read right after a CR LF answer: the late LF is not its byte.
TEST_F(BoardTest, LateLineFeedIsNotTheBinaryAnswer) {
  // ea returns at the CR, so eb sends its command at once. The LF then comes about 20 ms into eb's
  // wait and the real answer, a zero byte, at 40 ms. Taking the LF as the answer would give 1.
  board.script({{"7\r", 0, "\n", 20}, {std::string("\x00", 1), 40}});
  EXPECT_EQ(wide.ea(0), 7);
  EXPECT_EQ(wide.eb(0), 0) << "the LF arrived before the board's byte 0";
}

// The memories and what sa, sad, sb, rsa, rsad, rsb return, in the order
// of the rows (each row sees what the rows before it stored).
struct Step {
  const char* call;
  // Returns double so that integer and floating results fit in one table. The int32_t values
  // convert exactly, so comparing with == is sound.
  std::function<double(Channels&)> run;
  double result;
};

// The steps build on each other and start by expecting zeros, so c must not have been written to
// before. One wrong store can make several later rows fail; look at the first failure.
void run_steps(Channels& c, const std::vector<Step>& steps, const char* build) {
  for (const Step& s : steps) EXPECT_EQ(s.run(c), s.result) << build << ": " << s.call;
}

const std::vector<Step>& memory_steps() {
  // sa returns half its value, truncated towards zero and cut to 16 bits: 255 gives 127, -3 gives
  // -1, and 70000 gives 35000 - 65536 = -30536, while the memory keeps 70000 - 65536 = 4464. The
  // sad results fit rounding, a truncated halving and then an exact one: 2.5 becomes 3, then 1,
  // then 0.5. rsa and rsad ignore the channel and give the last value written; sad fills both,
  // rounded for rsa and unrounded for rsad. sb has a slot for each channel from 0 to 8, and sb(9,
  // 1) returns its value without storing it.
  static const std::vector<Step> steps = {
      {"rsa(0) at start", [](Channels& c) { return c.rsa(0); }, 0},
      {"rsad(0) at start", [](Channels& c) { return c.rsad(0); }, 0.0},
      {"rsb(8) at start", [](Channels& c) { return c.rsb(8); }, 0},
      {"sa(0, 255)", [](Channels& c) { return c.sa(0, 255); }, 127},
      {"sa(0, -3)", [](Channels& c) { return c.sa(0, -3); }, -1},
      {"rsa(3)", [](Channels& c) { return c.rsa(3); }, -3},
      {"sa(4, 100)", [](Channels& c) { return c.sa(4, 100); }, 50},
      {"rsa(0)", [](Channels& c) { return c.rsa(0); }, 100},
      {"sa(0, 70000)", [](Channels& c) { return c.sa(0, 70000); }, -30536},
      {"rsa(0) of 70000", [](Channels& c) { return c.rsa(0); }, 4464},
      {"sad(1, 100.0)", [](Channels& c) { return c.sad(1, 100.0); }, 25.0},
      {"rsad(0)", [](Channels& c) { return c.rsad(0); }, 100.0},
      {"rsa(0) after sad", [](Channels& c) { return c.rsa(0); }, 100},
      {"sad(0, 2.5)", [](Channels& c) { return c.sad(0, 2.5); }, 0.5},
      {"sad(0, -2.5)", [](Channels& c) { return c.sad(0, -2.5); }, -0.5},
      {"rsa(1) after sad -2.5", [](Channels& c) { return c.rsa(1); }, -3},
      {"sad(9, 1.49)", [](Channels& c) { return c.sad(9, 1.49); }, 0.0},
      {"rsad(5)", [](Channels& c) { return c.rsad(5); }, 1.49},
      {"sb(2, 2)", [](Channels& c) { return c.sb(2, 2); }, 2},
      {"rsb(2)", [](Channels& c) { return c.rsb(2); }, 2},
      {"sb(5, 1)", [](Channels& c) { return c.sb(5, 1); }, 1},
      {"rsb(5)", [](Channels& c) { return c.rsb(5); }, 1},
      {"sb(8, 1)", [](Channels& c) { return c.sb(8, 1); }, 1},
      {"rsb(8)", [](Channels& c) { return c.rsb(8); }, 1},
      {"sb(9, 1): no slot", [](Channels& c) { return c.sb(9, 1); }, 1},
      {"rsb(9)", [](Channels& c) { return c.rsb(9); }, 0},
      {"rsb(8) untouched by sb(9)", [](Channels& c) { return c.rsb(8); }, 1},
      {"sb(200, 0)", [](Channels& c) { return c.sb(200, 0); }, 0},
      {"rsb(0) untouched", [](Channels& c) { return c.rsb(0); }, 0},
  };
  return steps;
}

TEST_F(BoardTest, OutputMemoriesAndResults) {
  run_steps(wide, memory_steps(), "wide");
  // The same table passes again from its zero rows, which shows that the memories belong to the
  // Channels object and not to the shared link.
  run_steps(ansi, memory_steps(), "ansi");
  // sb's value at the build's width, stored as a signed 16-bit slot.
  EXPECT_EQ(wide.sb(3, 65535), -1);
  EXPECT_EQ(wide.rsb(3), -1);
  EXPECT_EQ(wide.rsb(65539), -1) << "channel 65539 is 3 again";
  // The ansi build keeps the low 8 bits, 255, which fits a signed 16-bit slot and stays positive.
  // The wide build keeps all 16 bits of 65535, which read back as -1.
  EXPECT_EQ(ansi.sb(3, 65535), 255);
  EXPECT_EQ(ansi.rsb(259), 255) << "channel 259 is 3 again";
  // 70000 - 65536 = 4464: the value is cut to 16 bits before it is returned.
  EXPECT_EQ(wide.sb(1, 70000), 4464);
}

TEST(NoPort, ReadsReturnAtOnceAndOutputsStillStore) {
  struct Row {
    const char* what;
    std::string path;  // given to open ("" for a link never opened)
  };
  const Row rows[] = {{"never opened", ""}, {"path that does not open", "/nonexistent/ttyUSB9"}};
  for (const Row& row : rows) {
    Link link;
    if (!row.path.empty()) {
      EXPECT_FALSE(link.open(row.path)) << row.what;
    }
    Channels c(link, kWideBuild);
    auto t0 = steady::now();
    // If each read waited out its second, these 150 reads would take two and a half minutes, so
    // the half-second bound below catches even a single wait.
    for (int i = 0; i < 50; ++i) {
      EXPECT_EQ(c.ea(0), 0) << row.what;
      EXPECT_EQ(c.ead(0), 0.0) << row.what;
      EXPECT_EQ(c.eb(0), 0) << row.what;
    }
    EXPECT_LT(seconds_since(t0), 0.5) << row.what << ": 150 reads without a port wait for nothing";
    EXPECT_EQ(c.etat(), 2) << row.what;
    // The same results as with a board: storing and returning an output value does not depend on a
    // port.
    run_steps(c, memory_steps(), row.what);
    EXPECT_EQ(c.nea(0), "EA0");
  }
}

// A fake /dev entry for a board that comes and goes: a symbolic link to a
// pty that can be removed and made again, pointing at a new pty.
class Replug {
 public:
  Replug() {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/arduino-replug-XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/ttyACM0";
  }
  ~Replug() {
    // The link goes first, because rmdir removes only an empty folder. If the device is unplugged
    // at this point, unlink fails harmlessly.
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }
  void plug(const PtyBoard& board) {
    // symlink does not replace an existing name, so the old link has to go first. This lets plug
    // be called with or without an unplug before it.
    unlink(path_.c_str());
    EXPECT_EQ(symlink(board.path().c_str(), path_.c_str()), 0);
  }
  void unplug() { unlink(path_.c_str()); }

 private:
  std::string dir_, path_;
};

// Pulled cable, board back on the same path: the link closes the port at
// the hang-up, tries the path again at most once a second on its clock
// (a manual clock here: no real second passes), and goes on with the
// board that is back, whose first answers may be missing while it starts.
TEST(LostBoard, ReopensTheSamePathAtMostOnceASecond) {
  // The test moves this clock on after giving it to the link, and the link must see the change. It
  // is declared before the link so that it outlives it.
  serial::ManualClock clock;
  Replug dev;
  auto first = std::make_unique<PtyBoard>();
  ASSERT_TRUE(first->ok());
  dev.plug(*first);
  Link link(clock);
  ASSERT_TRUE(link.open(dev.path()));
  Channels c(link, kWideBuild);
  first->script({{"11\r", 0}});
  EXPECT_EQ(c.ea(0), 11);
  EXPECT_EQ(c.etat(), 0);

  first->hang_up();
  // The path has to disappear as well, so that a try to reopen it meets a missing device and not
  // the old pty.
  dev.unplug();
  EXPECT_EQ(c.ea(0), 0);
  EXPECT_EQ(c.etat(), 2) << "hang-up: lost";
  PtyBoard second;
  ASSERT_TRUE(second.ok());
  second.script({{"22\r", 0}});

  clock.advance_ms(500);
  EXPECT_EQ(c.ea(0), 0) << "half a second after the hang-up: path tried, still missing";
  dev.plug(second);
  // Counted from the hang-up, the reads happen at 500, 999 and 1000 ms of the manual clock. The
  // port must come back at exactly 1000, so the read at 500 must not push the next try back.
  clock.advance_ms(499);
  // Measured in real time although the link runs on the manual clock: a read that may not try the
  // path yet has to return without waiting.
  auto t0 = steady::now();
  EXPECT_EQ(c.ea(0), 0) << "the device is back, but the last try was less than 1 s ago";
  EXPECT_FALSE(link.is_open());
  EXPECT_LT(seconds_since(t0), 0.5);
  clock.advance_ms(1);
  EXPECT_EQ(c.ea(0), 22) << "a second after the hang-up: reopened, the board answers";
  EXPECT_TRUE(link.is_open());
  EXPECT_EQ(c.etat(), 0);
  // The link remembers the path it was given and not the pty behind it, which is how it reaches
  // the second board through the same name.
  EXPECT_EQ(link.path(), dev.path());
}

TEST(LostBoard, ARestartingBoardReadsAsNoAnswerUntilItAnswers) {
  serial::ManualClock clock;
  Replug dev;
  PtyBoard board;
  ASSERT_TRUE(board.ok());
  dev.plug(board);
  Link link(clock);
  link.set_reopen_interval_ms(1000);
  EXPECT_FALSE(link.open(dev.path() + ".missing"));
  Channels c(link, kWideBuild);
  EXPECT_EQ(c.etat(), 2);
  EXPECT_EQ(c.ea(0), 0);
  // The manual clock has not moved since the failed open, so this shows that an explicit open is
  // not held back by the reopen interval.
  link.open(dev.path());
  // Each command uses up one scripted reply, so the empty one stands for a command that the board
  // did not answer.
  board.script({{"", 0}, {"5\r", 0}});  // the first command falls into the restart
  EXPECT_EQ(c.ea(0), 0);
  // State 1 means an open port without a valid answer, and 2 means no port. Both give ea 0, so
  // only etat tells them apart.
  EXPECT_EQ(c.etat(), 1) << "port open, no answer";
  EXPECT_EQ(c.ea(0), 5);
  EXPECT_EQ(c.etat(), 0);
}

TEST(ChannelNames, TableOfBothBuilds) {
  // Never opened: the names come from the driver's own tables and need no board.
  Link link;
  Channels wide(link, kWideBuild), ansi(link, kAnsiBuild);
  struct Row {
    const char* what;
    std::function<std::string(Channels&, int32_t)> name;
    std::vector<std::string> names;  // channels 0.. then the first empty
  };
  // The spacing is uneven ("br 2" but "br8", and nsa's first name differs from nsad's) and is
  // compared exactly, so tidying it in the driver breaks these rows.
  const Row rows[] = {
      {"nea", [](Channels& c, int32_t n) { return c.nea(n); },
       {"EA0", "EA1", "EA2", "EA3", "EA4", "EA5"}},
      {"nead", [](Channels& c, int32_t n) { return c.nead(n); },
       {"EA0 (V)", "EA1 (V)", "EA2 (V)", "EA3 (V)", "EA4 (V)", "EA5 (V)"}},
      {"neb", [](Channels& c, int32_t n) { return c.neb(n); },
       {"EB0 br 2", "EB1 br 4", "EB2 br 7", "EB3 br8"}},
      {"nsa", [](Channels& c, int32_t n) { return c.nsa(n); },
       {"SA 0..255 (PWM) br3", "SA 0..255(PWM) br5", "SA 0..255(PWM) br6", "SA 0..255(PWM) br9"}},
      {"nsad", [](Channels& c, int32_t n) { return c.nsad(n); },
       {"SA 0..255(PWM) br3", "SA 0..255(PWM) br5", "SA 0..255(PWM) br6", "SA 0..255(PWM) br9"}},
      {"nsb", [](Channels& c, int32_t n) { return c.nsb(n); },
       {"SB0 br. 10", "SB1 br11", "SB2 br 12", "SB3 br 13 (diode)"}},
  };
  for (const Row& row : rows) {
    for (size_t i = 0; i < row.names.size(); ++i) {
      int32_t n = static_cast<int32_t>(i);
      EXPECT_EQ(row.name(wide, n), row.names[i]) << row.what << "(" << i << ")";
      // The wide build takes the channel modulo 65536 and the ansi build modulo 256. Channel 256
      // is therefore 0 again for ansi, but lies past the last name for wide.
      EXPECT_EQ(row.name(wide, n + 65536), row.names[i]) << row.what << "(65536 + " << i << ")";
      EXPECT_EQ(row.name(ansi, n + 256), row.names[i]) << row.what << "(256 + " << i << ") ansi";
      EXPECT_EQ(row.name(wide, n + 256), "") << row.what << "(256 + " << i << ") wide";
    }
    int32_t past = static_cast<int32_t>(row.names.size());
    EXPECT_EQ(row.name(wide, past), "") << row.what << " past the last channel";
    EXPECT_EQ(row.name(wide, 255), "") << row.what << "(255)";
    EXPECT_EQ(row.name(wide, -1), "") << row.what << "(-1)";
  }
}

TEST(Texts, TitlesAndDetails) {
  EXPECT_EQ(title_text(Variant::plain), "Arduino 9600");
  EXPECT_EQ(title_text(Variant::std_or_c), "Arduino");
  EXPECT_EQ(detail_text(Variant::plain),
            "Pilote pour Arduino lumo9600, par les contributeurs de Dravilo, le 21 avril 2011");
  EXPECT_EQ(detail_text(Variant::std_or_c),
            "Arduino 2009, par les contributeurs de Dravilo, le 23 février 2011");
}

TEST(WholeNumber, HalvesAwayFromZeroInSinglePrecision) {
  struct Row {
    double in;
    int32_t out;
  };
  // 0.49999997 is below one half, but in single precision its sum with 0.5 falls midway between
  // two floats and rounds to 1.0, hence the 1. Values beyond the int32_t range give INT32_MIN
  // whatever their sign, and so does NaN.
  const Row rows[] = {{2.5, 3},  {2.4999, 2}, {-0.5, -1}, {1.49, 1},  {-2.5, -3},
                      {0.0, 0},  {-0.0, 0},   {0.49999997, 1},  // rounds up as float
                      {1e10, INT32_MIN}, {-1e10, INT32_MIN}};
  for (const Row& r : rows) EXPECT_EQ(whole_number(r.in), r.out) << r.in;
  EXPECT_EQ(whole_number(std::nan("")), INT32_MIN);
}

// A temporary folder of symbolic links named like serial devices, each
// pointing at a pty, standing in for /dev.
class FakeDev {
 public:
  FakeDev() {
    char tmpl[] = "/tmp/arduino-dev-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  ~FakeDev() {
    // rmdir needs an empty folder, so each recorded link is removed first. A link whose target is
    // missing is removed in the same way, as unlink does not follow it.
    for (const auto& l : links_) unlink(l.c_str());
    rmdir(dir_.c_str());
  }
  void add(const std::string& name, const std::string& target) {
    links_.push_back(dir_ + "/" + name);
    EXPECT_EQ(symlink(target.c_str(), links_.back().c_str()), 0);
  }
  // The 42 candidate names with /dev/ replaced by this folder.
  std::vector<std::string> candidates() const {
    std::vector<std::string> out;
    // Cuts the five characters of "/dev/", so "/dev/ttyUSB0" becomes ttyUSB0 in this folder. The
    // order of the candidates is kept, and the expected lists rely on it.
    for (const auto& n : default_candidates()) out.push_back(dir_ + "/" + n.substr(5));
    return out;
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::vector<std::string> links_;
};

TEST(Probe, CandidatesInOrder) {
  auto names = default_candidates();
  ASSERT_EQ(names.size(), 42u);
  EXPECT_EQ(names.front(), "/dev/ttyUSB0");
  // Each family has 21 names, 0 to 20, so index 20 is the last ttyUSB and index 21 the first
  // ttyACM.
  EXPECT_EQ(names[20], "/dev/ttyUSB20");
  EXPECT_EQ(names[21], "/dev/ttyACM0");
  EXPECT_EQ(names.back(), "/dev/ttyACM20");
}

TEST(Probe, ListAndProposal) {
  PtyBoard a, b, c;
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  struct Row {
    const char* what;
    std::vector<std::pair<std::string, std::string>> devices;  // name, target
    std::string list;  // with @ for the folder
    std::string proposal;
  };
  // The first row adds ttyACM1 before ttyUSB0 and still expects USB first: the order comes from
  // the candidates, not from the folder. /dev/null exists but is no terminal, and the other bad
  // target leads nowhere, so both are left out. With nothing found, the proposal is the bare start
  // of a name for the user to complete.
  const Row rows[] = {
      {"USB0 and ACM1", {{"ttyACM1", b.path()}, {"ttyUSB0", a.path()}},
       "|@/ttyUSB0|@/ttyACM1", "@/ttyUSB0"},
      {"USB0 and ACM0", {{"ttyUSB0", a.path()}, {"ttyACM0", b.path()}},
       "|@/ttyUSB0|@/ttyACM0", "@/ttyUSB0"},
      {"only ACM0", {{"ttyACM0", a.path()}}, "|@/ttyACM0", "@/ttyACM0"},
      {"only ACM12", {{"ttyACM12", a.path()}}, "|@/ttyACM12", "@/ttyACM12"},
      {"USB20 and ACM20", {{"ttyUSB20", a.path()}, {"ttyACM20", b.path()}},
       "|@/ttyUSB20|@/ttyACM20", "@/ttyUSB20"},
      {"none", {}, "", "/dev/ttyUSB"},
      {"not terminals", {{"ttyUSB0", "/dev/null"}, {"ttyUSB1", "/nonexistent"}}, "", "/dev/ttyUSB"},
      {"a terminal among others", {{"ttyUSB0", "/dev/null"}, {"ttyUSB3", c.path()}},
       "|@/ttyUSB3", "@/ttyUSB3"},
  };
  for (const Row& row : rows) {
    FakeDev dev;
    for (const auto& d : row.devices) dev.add(d.first, d.second);
    std::string want = row.list;
    // The folder's name is known only now, so each @ is filled in here. The loop ends because the
    // folder's path contains no @ itself.
    for (size_t at; (at = want.find('@')) != std::string::npos;) want.replace(at, 1, dev.dir());
    std::string proposal = row.proposal;
    if (proposal[0] == '@') proposal.replace(0, 1, dev.dir());
    std::string list = probe_ports(dev.candidates());
    EXPECT_EQ(list, want) << row.what;
    EXPECT_EQ(proposal_for(list), proposal) << row.what;
  }
  EXPECT_EQ(proposal_for("|/dev/ttyUSB0|/dev/ttyACM1"), "/dev/ttyUSB0");
  EXPECT_EQ(proposal_for("|/dev/ttyACM0"), "/dev/ttyACM0") << "the whole name";
  // The proposal is the first entry between the bars, taken whole: ttyACM12 must not be cut to
  // ttyACM1, and a later ttyUSB does not go before it.
  EXPECT_EQ(proposal_for("|/dev/ttyACM12|/dev/ttyUSB3"), "/dev/ttyACM12");
}

// The loading sequence with the dialog and the error box replaced.
struct Seen {
  int dialogs = 0;
  std::string message, proposal, answer;
  std::vector<std::pair<std::string, int>> failures;
};
Seen seen;
std::string fake_dialog(const std::string& message, const std::string& proposal) {
  ++seen.dialogs;
  seen.message = message;
  seen.proposal = proposal;
  // answer is the one field that the test sets beforehand; the others record what the loader
  // passed in. An empty answer stands for a closed dialog.
  return seen.answer;
}
void fake_failure(const std::string& path, int err) { seen.failures.push_back({path, err}); }

TEST(Load, DialogMessageProposalAndOpening) {
  PtyBoard usb0, acm1;
  ASSERT_TRUE(usb0.ok() && acm1.ok());
  FakeDev dev;
  dev.add("ttyUSB0", usb0.path());
  dev.add("ttyACM1", acm1.path());
  LoadHooks hooks;
  hooks.candidates = dev.candidates();
  hooks.port_dialog = fake_dialog;
  hooks.open_failed = fake_failure;
  // No wait for the board after opening, as only the choice of port is tested here.
  hooks.settle_ms = 0;

  struct Row {
    const char* what;
    std::string answer;
    bool opened;
    int error;  // errno reported, 0 for none
  };
  // The accepted port is given by its own pty path, which is not in the probed list, so the loader
  // must take whatever path the user confirms. The two failures differ: a missing name gives
  // ENOENT, while /dev/null exists but is no terminal and gives ENOTTY.
  const Row rows[] = {
      {"confirmed a port", acm1.path(), true, 0},
      {"closed the dialog", "", false, 0},
      {"no such device", dev.dir() + "/ttyUSB7", false, ENOENT},
      {"not a terminal", "/dev/null", false, ENOTTY},
  };
  for (const Row& row : rows) {
    seen = Seen{};
    // Set after the reset above, which would otherwise wipe it.
    seen.answer = row.answer;
    Link link;
    load_link(link, hooks);
    EXPECT_EQ(seen.dialogs, 1) << row.what;
    EXPECT_EQ(seen.message, "disponibles : |" + dev.dir() + "/ttyUSB0|" + dev.dir() + "/ttyACM1")
        << row.what;
    EXPECT_EQ(seen.proposal, dev.dir() + "/ttyUSB0") << row.what << ": the first port found";
    EXPECT_EQ(link.is_open(), row.opened) << row.what;
    if (row.error) {
      // Fatal on purpose: the lines below index the first failure, which must exist.
      ASSERT_EQ(seen.failures.size(), 1u) << row.what;
      EXPECT_EQ(seen.failures[0].first, row.answer) << row.what;
      EXPECT_EQ(seen.failures[0].second, row.error) << row.what;
    } else {
      EXPECT_TRUE(seen.failures.empty()) << row.what << ": nothing to report";
    }
  }
}

TEST(Load, WaitsForTheBoardAfterOpening) {
  // The answer stays empty, so no port is opened, and the settling time is still expected below.
  seen = Seen{};
  LoadHooks hooks;
  hooks.candidates = {};
  hooks.port_dialog = fake_dialog;
  hooks.settle_ms = 300;
  Link link;
  auto t0 = steady::now();
  load_link(link, hooks);
  EXPECT_GE(seconds_since(t0), 0.3);
  // No port: the dialog says that none was found, not an empty list.
  EXPECT_EQ(seen.message, dravilo::serial::Messages().none_found);
  EXPECT_EQ(seen.proposal, "/dev/ttyUSB");
  // The tests on the real libraries expect a load to take at least 2 s even when the dialog is
  // closed, so changing this constant affects them too.
  EXPECT_EQ(kSettleMs, 2000);
}

TEST(OpenError, MessageTellsWhyAndHowToGetAccess) {
  std::string denied = open_error_text("/dev/ttyACM0", EACCES, "dialout");
  // The tests look for the parts a user needs and not for the whole text, so the wording around
  // them can change.
  EXPECT_NE(denied.find("/dev/ttyACM0"), std::string::npos);
  EXPECT_NE(denied.find(std::strerror(EACCES)), std::string::npos);
  EXPECT_NE(denied.find("« dialout »"), std::string::npos);
  EXPECT_NE(denied.find("usermod -a -G dialout"), std::string::npos);
  EXPECT_NE(denied.find("fermez votre session"), std::string::npos);

  std::string other_group = open_error_text("/dev/ttyUSB0", EACCES, "uucp");
  EXPECT_NE(other_group.find("usermod -a -G uucp"), std::string::npos);
  EXPECT_EQ(open_error_text("/dev/ttyUSB0", EACCES, "").find("uucp"), std::string::npos);
  // With no group known, the advice falls back to dialout.
  EXPECT_NE(open_error_text("/dev/ttyUSB0", EACCES, "").find("dialout"), std::string::npos);

  std::string missing = open_error_text("/dev/ttyUSB9", ENOENT, "");
  EXPECT_NE(missing.find("/dev/ttyUSB9"), std::string::npos);
  EXPECT_NE(missing.find(std::strerror(ENOENT)), std::string::npos);
  EXPECT_EQ(missing.find("usermod"), std::string::npos) << "access advice only for EACCES";
}

TEST(OpenError, DeviceGroupIsTheOwnerGroup) {
  struct stat st{};
  ASSERT_EQ(stat("/dev/null", &st), 0);
  // The group's name depends on the system, so the test asks only that there is one. A path that
  // cannot be examined gives an empty name, the case for which open_error_text has its fallback.
  EXPECT_FALSE(device_group("/dev/null").empty());
  EXPECT_EQ(device_group("/nonexistent/port"), "");
}

}  // namespace
}  // namespace dravilo::arduino
