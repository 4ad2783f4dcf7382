// The serial link on its own: port settings, the first-port proposal, the
// reply reader and the one-byte read, a hang-up, the reopen schedule and
// the loading sequence, all timed by a manual clock, so that time-outs of
// a second and settle waits of two cost no real time.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/serial/link.h"

namespace dravilo::serial {
namespace {

using steady = std::chrono::steady_clock;

// Real time, unlike the ManualClock's: it shows that virtual waits do not hold up the test.
double seconds_since(steady::time_point t0) {
  return std::chrono::duration<double>(steady::now() - t0).count();
}

// A pty whose device side stands in for a serial device.
struct Pty {
  // The path stays empty when any step fails, which the tests can check before use. ptsname
  // returns a static buffer, so its text is copied at once.
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) path = ptsname(master);
  }
  // A test that closes the master itself to play a pulled cable sets it to -1, or this would close
  // the number a second time, when it may already belong to another descriptor.
  ~Pty() {
    if (master >= 0) close(master);
  }
  int master = -1;
  std::string path;
};

// A folder for device names that come and go.
struct Dir {
  Dir() {
    char tmpl[] = "/tmp/serial-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  // rmdir only removes an empty folder, so a file made without link() must be added to `files` by
  // hand. A name linked twice is listed twice, and its second unlink merely fails.
  ~Dir() {
    for (const auto& f : files) unlink(f.c_str());
    rmdir(path.c_str());
  }
  std::string link(const std::string& name, const std::string& target) {
    std::string at = path + "/" + name;
    // symlink refuses a name that exists, so the old one goes first. This lets a test point the
    // same device name at a new pty, as when a board comes back.
    unlink(at.c_str());
    EXPECT_EQ(symlink(target.c_str(), at.c_str()), 0);
    files.push_back(at);
    return at;
  }
  std::string path;
  std::vector<std::string> files;
};

// A link over one end of a socket pair; the test is the board at the other.
struct Wire {
  // The link takes over sv[0], and the Wire keeps only the board's end to close. The link refers
  // to the clock, so the clock must be declared before the Wire.
  explicit Wire(ManualClock& clock) : link(clock) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
    // Ports from open_port are non-blocking, so the socket that replaces one is made so too.
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    link.adopt(sv[0]);
    board = sv[1];
  }
  ~Wire() {
    if (board >= 0) close(board);
  }
  // A failed ASSERT leaves only this function, not the calling test, which then goes on and fails
  // at its own checks.
  void say(const std::string& bytes) { ASSERT_EQ(write(board, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  Link link;
  int board = -1;
};

TEST(OpenPort, SettingsAreParameters) {
  struct Row {
    PortSettings settings;
    speed_t speed;
    bool icrnl;
  };
  const Row rows[] = {{{9600, true}, B9600, true}, {{19200, false}, B19200, false},
                      {{115200, true}, B115200, true}};
  Pty pty;
  ASSERT_FALSE(pty.path.empty());
  for (const Row& row : rows) {
    int fd = open_port(pty.path, row.settings);
    ASSERT_GE(fd, 0) << row.settings.baud << ": " << std::strerror(errno);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), row.speed) << row.settings.baud;
    EXPECT_EQ(cfgetospeed(&t), row.speed) << row.settings.baud;
    // The flags are compared whole, so any extra one, such as a leftover IXON, fails the row: 9600
    // with cr_to_lf must give exactly IGNPAR | ICRNL, 19200 without it just IGNPAR.
    EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(IGNPAR | (row.icrnl ? ICRNL : 0))) << row.settings.baud;
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    close(fd);
  }
  errno = 0;
  EXPECT_EQ(open_port(pty.path, PortSettings{1234, true}), -1) << "no such standard speed";
  EXPECT_EQ(errno, EINVAL);
  // /dev/null can be opened, so the refusal has to come from the terminal settings failing on it.
  EXPECT_EQ(open_port("/dev/null", PortSettings{}), -1) << "not a terminal";
}

// A speed change on the open port: the termios speed moves both ways, the
// input waiting stays, the settings (used by a reopen) stay; a speed with
// no constant, or no port, is refused.
TEST(SetSpeed, ChangesTheOpenPortOnlyAndAReopenStartsAtTheSettings) {
  ManualClock clock;
  Dir dir;
  Pty pty;
  ASSERT_FALSE(pty.path.empty());
  // The link opens a symlink, not the pty's own name: a second pty gets a name of its own, yet has
  // to turn up later at the path the link kept.
  const std::string path = dir.link("ttyUSB0", pty.path);
  Link link(clock, PortSettings{9600, true});
  EXPECT_FALSE(link.set_speed(115200)) << "no port";
  EXPECT_EQ(link.speed(), 0);
  ASSERT_TRUE(link.open(path));
  EXPECT_EQ(link.speed(), 9600);
  // Asks the terminal itself, since link.speed() only tells what the link remembers.
  auto speed_of_port = [&] {
    termios t{};
    EXPECT_EQ(tcgetattr(link.fd(), &t), 0);
    EXPECT_EQ(cfgetispeed(&t), cfgetospeed(&t));
    return cfgetospeed(&t);
  };
  (void)!write(pty.master, "12\n", 3);
  // "12" and its line end are already waiting here; a speed change that flushed the input would
  // lose them and fail the read_reply below.
  ASSERT_TRUE(link.set_speed(115200));
  EXPECT_EQ(speed_of_port(), static_cast<speed_t>(B115200));
  EXPECT_EQ(link.speed(), 115200);
  EXPECT_EQ(link.settings().baud, 9600);
  EXPECT_EQ(link.read_reply(), "12") << "the input waiting is kept";
  EXPECT_FALSE(link.set_speed(12345));
  EXPECT_EQ(link.speed(), 115200);
  ASSERT_TRUE(link.set_speed(9600));
  EXPECT_EQ(speed_of_port(), static_cast<speed_t>(B9600));
  // Moves away from 9600 once more, so that the 9600 expected after the reopen differs from the
  // last speed set.
  ASSERT_TRUE(link.set_speed(115200));
  // The board goes away and comes back: the port reopens at 9600.
  link.set_reopen_interval_ms(10);
  ::close(pty.master);
  pty.master = -1;
  // The link learns of the hang-up from a call that touches the port; until this read it would
  // still count as open.
  EXPECT_EQ(link.read_reply(5), "");
  EXPECT_FALSE(link.is_open());
  Pty again;
  dir.link("ttyUSB0", again.path);
  // 20 ms is past the 10 ms interval, so the next call that touches the port, discard_input, tries
  // the path again and finds the new pty.
  clock.advance_ms(20);
  link.discard_input();
  ASSERT_TRUE(link.is_open());
  EXPECT_EQ(link.speed(), 9600);
  EXPECT_EQ(speed_of_port(), static_cast<speed_t>(B9600));
}

TEST(FirstPort, IsTheFirstEntryWhole) {
  struct Row {
    const char* list;
    const char* proposal;
  };
  // ttyACM12 would expose a name cut to a fixed length. A lone "|" has an empty first entry and
  // counts as an empty list.
  const Row rows[] = {
      {"|/dev/ttyACM0", "/dev/ttyACM0"},
      {"|/dev/ttyUSB0|/dev/ttyACM1", "/dev/ttyUSB0"},
      {"|/dev/ttyACM12|/dev/ttyUSB3", "/dev/ttyACM12"},
      {"", "fallback"},
      {"|", "fallback"},
  };
  for (const Row& row : rows) EXPECT_EQ(first_port(row.list, "fallback"), row.proposal) << row.list;
}

TEST(ReplyReader, LineEndsBeforeTheReplyAreSkippedAndTimeIsTheClocks) {
  struct Row {
    const char* what;
    std::string bytes;  // waiting before the reader runs
    std::string reply;
    bool waits;  // runs out its (virtual) second
    LinkState state;
  };
  // A reply without a line end is still an answer: "51" comes back after the full second and the
  // state is answering. Line ends alone are none: they also run out the second, but leave
  // no_answer.
  const Row rows[] = {
      {"LF", "512\n", "512", false, LinkState::answering},
      {"late LF of the last answer first", "\n512\n", "512", false, LinkState::answering},
      {"CR LF CR LF", "\r\n\r\n7\r\n", "7", false, LinkState::answering},
      {"outer spaces", "  9  \n", "  9  ", false, LinkState::answering},
      {"no line end", "51", "51", true, LinkState::answering},
      {"only line ends", "\n\r\n", "", true, LinkState::no_answer},
      {"silent", "", "", true, LinkState::no_answer},
  };
  auto real0 = steady::now();
  for (const Row& row : rows) {
    // Each row gets a fresh clock and wire, so no byte or state is carried over from the row
    // before.
    ManualClock clock;
    Wire wire(clock);
    ASSERT_GE(wire.board, 0);
    if (!row.bytes.empty()) wire.say(row.bytes);
    int64_t t0 = clock.now_us();
    EXPECT_EQ(wire.link.read_reply(1000), row.reply) << row.what;
    int64_t took_us = clock.now_us() - t0;
    if (row.waits) {
      // With the limit below, a 1000 ms time-out must take more than 1000000 and less than 1010000
      // µs, so it never ends early and overshoots by less than 10 ms.
      EXPECT_GT(took_us, 1000000) << row.what << ": more than the second";
      EXPECT_LT(took_us, 1010000) << row.what;
    } else {
      EXPECT_LT(took_us, 1000000) << row.what;
    }
    EXPECT_EQ(wire.link.state(), row.state) << row.what;
  }
  EXPECT_LT(seconds_since(real0), 1.0) << "seven time-outs of a second on a manual clock";
}

TEST(ReplyReader, BytesAfterTheLineEndStayForTheNextDiscard) {
  ManualClock clock;
  Wire wire(clock);
  wire.say("1\n2\n");
  EXPECT_EQ(wire.link.read_reply(), "1");
  // Both lines came in one write; the second is still there because the first read stopped at its
  // line end.
  EXPECT_EQ(wire.link.read_reply(), "2");
  wire.say("3\n\n");
  // "3" arrived before the command, so it cannot be its answer; taking it would shift every later
  // reply by one.
  EXPECT_EQ(wire.link.exchange("EA0"), "") << "discarded before sending; nothing new came";
  char sent[16] = {};
  // Three letters and the CR that exchange adds make 4 bytes. The zeroed buffer ends the string
  // for the comparison below.
  EXPECT_EQ(read(wire.board, sent, sizeof sent), 4);
  EXPECT_STREQ(sent, "EA0\r");
}

TEST(ReadByte, SkipsLineEndsWhenAskedAndTimesOutOnTheClock) {
  ManualClock clock;
  Wire wire(clock);
  wire.say(std::string("\n\r\x05", 3));
  EXPECT_EQ(wire.link.read_byte(1000, true), 5);
  wire.say("\n");
  // Without skipping, the LF itself is the byte, value 10. It also empties the input, so the next
  // call has nothing to find and must time out.
  EXPECT_EQ(wire.link.read_byte(1000, false), 10);
  int64_t t0 = clock.now_us();
  EXPECT_EQ(wire.link.read_byte(1000, true), -1);
  EXPECT_GE(clock.now_us() - t0, 1000000);
  EXPECT_EQ(wire.link.state(), LinkState::no_answer);
}

TEST(HangUp, ClosesThePortAndEveryCallReturnsAtOnce) {
  ManualClock clock;
  Wire wire(clock);
  wire.say("4");
  close(wire.board);
  wire.board = -1;
  int64_t t0 = clock.now_us();
  // "4" has no line end, so a live port would make the reader wait its full second for more; the
  // hang-up ends the reply instead.
  EXPECT_EQ(wire.link.read_reply(1000), "4") << "what came before the hang-up";
  EXPECT_EQ(clock.now_us() - t0, 0) << "no waiting after the hang-up";
  EXPECT_FALSE(wire.link.is_open());
  EXPECT_EQ(wire.link.state(), LinkState::lost);
  // 5000 ms is well past the default reopen interval of 1000 ms, so a retry would be due if there
  // were a path to try.
  clock.advance_ms(5000);
  EXPECT_EQ(wire.link.exchange("EA0"), "");
  EXPECT_EQ(wire.link.read_byte(), -1);
  EXPECT_FALSE(wire.link.is_open()) << "an adopted descriptor has no path to reopen";
}

// A pulled USB cable: the device side of a pty whose other side closed
// fails its writes with EIO.
TEST(HangUp, AFailedWriteClosesThePort) {
  ManualClock clock;
  Pty pty;
  Link link(clock);
  ASSERT_TRUE(link.open(pty.path));
  close(pty.master);
  pty.master = -1;
  // Nothing reads from the port first, so send alone has to notice the loss and close it.
  link.send("EA0\r");
  EXPECT_EQ(link.state(), LinkState::lost);
  EXPECT_EQ(link.path(), pty.path) << "kept for reopening";
}

TEST(Reopen, ThePathIsTriedOncePerIntervalWithoutWaiting) {
  ManualClock clock;
  Dir dir;
  const std::string path = dir.path + "/ttyACM0";
  Link link(clock);
  link.set_reopen_interval_ms(250);
  // The failed open counts as a try and starts the interval: with 250 ms, a call at 249 ms must
  // leave the path alone and one at 250 ms must open it.
  EXPECT_FALSE(link.open(path));
  EXPECT_EQ(link.path(), path) << "kept for the retries";
  Pty pty;
  dir.link("ttyACM0", pty.path);
  clock.advance_ms(249);
  EXPECT_EQ(link.read_reply(), "");
  EXPECT_FALSE(link.is_open()) << "249 ms after the last try";
  clock.advance_ms(1);
  (void)!write(pty.master, "6\n", 2);
  // The "6" was written before the port was reopened, so it is dropped with the old input and the
  // exchange runs out its time. The one written afterwards is read normally.
  EXPECT_EQ(link.exchange("EA0"), "") << "reopened: the board had not heard the command";
  EXPECT_TRUE(link.is_open());
  EXPECT_EQ(link.state(), LinkState::no_answer);
  (void)!write(pty.master, "6\n", 2);
  EXPECT_EQ(link.read_reply(), "6");
  EXPECT_EQ(link.state(), LinkState::answering);
  link.close();
  EXPECT_EQ(link.path(), "");
  // Far beyond the 250 ms interval, and the device is still there, so only the forgotten path
  // keeps the link closed.
  clock.advance_ms(10000);
  EXPECT_EQ(link.read_reply(), "");
  EXPECT_FALSE(link.is_open()) << "a closed link is not reopened";
}

TEST(Load, DialogProposalMessagesAndSettleWaitOnTheClock) {
  Pty a, b;
  Dir dir;
  std::string first = dir.link("one", a.path), second = dir.link("two", b.path);
  struct Row {
    const char* what;
    std::string answer;
    bool opened;
    int reported;  // errno given to open_failed, 0 for no call
  };
  // The three ways out of the dialog: a port that opens, no choice, which is not reported as an
  // error, and a path that fails, which is reported once with its errno.
  const Row rows[] = {
      {"a port", second, true, 0},
      {"closed dialog", "", false, 0},
      {"missing device", dir.path + "/three", false, ENOENT},
  };
  for (const Row& row : rows) {
    ManualClock clock;
    Link link(clock, PortSettings{19200, false});
    std::string message, proposal;
    std::vector<int> errors;
    LoadOptions o;
    // "zero" does not exist, so the probe must pass over it: the list and the proposal both start
    // at `first`, while the dialog's answer is `second`.
    o.candidates = {dir.path + "/zero", first, second};
    o.messages.available = "ports: ";
    o.settle_ms = 2000;
    o.port_dialog = [&](const std::string& m, const std::string& p) {
      message = m;
      proposal = p;
      return row.answer;
    };
    o.open_failed = [&](const std::string&, int err) { errors.push_back(err); };
    auto real0 = steady::now();
    load_link(link, o);
    EXPECT_LT(seconds_since(real0), 0.5) << row.what << ": the settle wait is the clock's";
    // 2000 ms of settling is 2000000 µs slept, and it is expected in every row, even when no port
    // was opened.
    EXPECT_EQ(clock.slept_us(), 2000000) << row.what;
    EXPECT_EQ(message, "ports: |" + first + "|" + second) << row.what;
    EXPECT_EQ(proposal, first) << row.what;
    EXPECT_EQ(link.is_open(), row.opened) << row.what;
    if (row.reported) {
      // Stops here when the count is wrong, since errors[0] needs an element.
      ASSERT_EQ(errors.size(), 1u) << row.what;
      EXPECT_EQ(errors[0], row.reported) << row.what;
    } else {
      EXPECT_TRUE(errors.empty()) << row.what;
    }
    if (row.opened) {
      termios t{};
      ASSERT_EQ(tcgetattr(link.fd(), &t), 0);
      // 19200 was given to the link, not to the load options, and differs from the default 9600,
      // so the default cannot pass by chance.
      EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B19200)) << "the link's own settings";
    }
  }
}

TEST(Load, NoCandidateProposesTheFallback) {
  ManualClock clock;
  Link link(clock);
  std::string proposal = "unset";
  // With no candidates the probe finds nothing. open_failed is left empty as well: the closed
  // dialog gives an empty path, which must not be reported, and calling an empty std::function
  // would throw.
  LoadOptions o;
  o.fallback_proposal = "/dev/ttyUSB";
  o.port_dialog = [&](const std::string&, const std::string& p) {
    proposal = p;
    return std::string();
  };
  load_link(link, o);
  EXPECT_EQ(proposal, "/dev/ttyUSB");
  EXPECT_EQ(link.state(), LinkState::lost);
}

// The port dialog lists the ports found; with none, it says why: none
// exists, one exists but may not be opened (its group), or does not open.
TEST(PortsMessage, ListsWhatOpensOrSaysWhyNothingDoes) {
  Pty pty;
  ASSERT_FALSE(pty.path.empty());
  Dir dir;
  const std::string missing = dir.path + "/ttyUSB0";
  const std::string plain = dir.path + "/ttyACM0";
  {
    // The unnamed stream closes at the end of the statement, so the file is complete before it is
    // probed.
    std::ofstream(plain) << "not a terminal";
    dir.files.push_back(plain);
  }
  const std::string board = dir.link("ttyACM1", pty.path);
  const PortSettings settings;
  const Messages m;
  // Found: the list as before.
  EXPECT_EQ(ports_message({missing, board}, probe_ports({missing, board}, settings), settings),
            "disponibles : |" + board);
  // None exists.
  const std::string none = ports_message({missing}, probe_ports({missing}, settings), settings);
  EXPECT_EQ(none, m.none_found);
  EXPECT_EQ(none.find("disponibles"), std::string::npos);
  // One exists but does not open.
  EXPECT_EQ(ports_message({missing, plain}, "", settings),
            "Aucun connecteur utilisable : " + plain + " existe mais ne s'ouvre pas (" +
                std::strerror(ENOTTY) + ").");
  // One the account may not open: the group to join, "dialout" when the
  // device's group is root or unknown.
  const struct {
    const char* group;
    const char* shown;
  } groups[] = {{"uucp", "uucp"}, {"root", "dialout"}, {"", "dialout"}};
  for (const auto& g : groups) {
    // The error is handed in directly, so the result does not depend on the rights of the account
    // that runs the test.
    const std::string text = no_port_text("/dev/ttyUSB0", EACCES, g.group, m);
    EXPECT_NE(text.find("/dev/ttyUSB0 existe"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("« ") + g.shown + " »"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("usermod -a -G ") + g.shown + " $USER"), std::string::npos);
  }
}

TEST(OpenErrorText, EndsWithTheDriversSentence) {
  Messages m;
  m.goes_on = "The driver goes on without a port.";
  std::string text = open_error_text("/dev/ttyUSB9", ENOENT, "", m);
  EXPECT_NE(text.find("/dev/ttyUSB9"), std::string::npos);
  // Compares exactly the last goes_on.size() characters, so nothing may follow the sentence.
  EXPECT_EQ(text.substr(text.size() - m.goes_on.size()), m.goes_on);
  // A permission error explains how to get access instead, so the sentence must not appear at all.
  EXPECT_EQ(open_error_text("/dev/ttyUSB9", EACCES, "uucp", m).find(m.goes_on), std::string::npos);
}

}  // namespace
}  // namespace dravilo::serial
