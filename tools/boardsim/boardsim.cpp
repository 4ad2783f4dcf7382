// boardsim: a simulated Arduino board on a pseudo-terminal, for trying the
// Arduino driver and for its tests without any hardware. It opens a pty,
// prints the path of its device side (the line to type in the driver's
// port dialog) as the first line of its output, then answers as the
// firmware does (model.h: the firmware's own parser) and prints one line
// per command it receives. Fault modes make it silent, late, sloppy, dead
// or unplugged on purpose.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <thread>

#include "tools/boardsim/model.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kUsage[] =
    "Usage: boardsim [options]\n"
    "A simulated Arduino board on a pseudo-terminal. The first line printed\n"
    "is the device to give the Arduino driver (for example /dev/pts/3); then\n"
    "one line per command received: \"EA 2 -> 512\", \"EB 4 -> 1\",\n"
    "\"SA 5 128\", \"SB 13 1\", \"?? <unknown line>\".\n"
    "\n"
    "Inputs:\n"
    "  --analog N=SOURCE   what analog input N (0..5, or \"all\") reads:\n"
    "                        512                   a fixed value (default 0)\n"
    "                        sine:MID:AMP:PERIOD   MID + AMP*sin(2 pi t/PERIOD)\n"
    "                        ramp:FROM:TO:PERIOD   FROM to TO over PERIOD, again\n"
    "                        square:LOW:HIGH:PERIOD\n"
    "                      (PERIOD in seconds, t counted from the start)\n"
    "  --binary PIN=BYTE   the byte answered to EB<PIN> (default 0; 1 = high)\n"
    "Replies:\n"
    "  --eol crlf|cr|lf|none  line end of analog replies (default lf, as the\n"
    "                      firmware)\n"
    "  --lf-delay MS       send the LF of a reply MS milliseconds after the\n"
    "                      rest (a CR LF answer on a real 9600-baud line)\n"
    "  --pad N             N spaces before and after each reading\n"
    "Faults:\n"
    "  --silent            answer nothing (commands are still printed)\n"
    "  --delay MS          answer every command MS milliseconds late\n"
    "  --no-eol            analog replies without line end (--eol none)\n"
    "  --garbage           random bytes instead of each analog reading\n"
    "  --hangup-after N    hang up (close the pty and exit) after N commands\n"
    "Unplugging (the board on a fixed path, as /dev/ttyACM0 is):\n"
    "  --link PATH         serve the pty through the symbolic link PATH, and\n"
    "                      print PATH as the first line\n"
    "  --unplug-after N    after N commands, unplug: close the pty (the\n"
    "                      driver sees a hang-up) and remove PATH\n"
    "  --replug-after MS   MS milliseconds after an unplug, plug in again: a\n"
    "                      new pty, PATH made to point at it\n"
    "  SIGUSR1 unplugs at once, SIGUSR2 plugs in again at once; boardsim\n"
    "  prints \"unplugged\" and \"plugged <device>\".\n"
    "Other:\n"
    "  --seed N            seed of --garbage (default 1)\n"
    "  --log FILE          also append every printed line to FILE\n"
    "  --help              this text\n";

struct Options {
  boardsim::BoardSetup board;
  // The two delays use 0 for none, while the counts and the replug time below use -1 for off. The
  // option parser accepts nothing below 0, so -1 can only be the default.
  int delay_ms = 0;
  int lf_delay_ms = 0;
  long hangup_after = -1;
  std::string link;
  long unplug_after = -1;
  long replug_after_ms = -1;
  std::string log_path;
};

// The handlers only set these flags, because closing a pty, printing or changing a link is not
// allowed in a signal handler. answer_loop looks at them on each pass and does the work.
volatile std::sig_atomic_t stop_requested = 0;
volatile std::sig_atomic_t unplug_requested = 0;
volatile std::sig_atomic_t replug_requested = 0;
void on_signal(int) { stop_requested = 1; }
void on_unplug(int) { unplug_requested = 1; }
void on_replug(int) { replug_requested = 1; }

FILE* log_file = nullptr;
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  // Flushed line by line, so that a test reading boardsim through a pipe sees the device path and
  // each command at once instead of when the buffer fills.
  std::fflush(stdout);
  if (log_file) {
    std::fputs((line + "\n").c_str(), log_file);
    std::fflush(log_file);
  }
}

// Takes a whole decimal number within lo..hi. No digits, trailing text ("12x") and overflow
// (through errno) all fail, and out is then left unchanged.
bool parse_int(const char* text, long lo, long hi, long& out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno || end == text || *end || v < lo || v > hi) return false;
  out = v;
  return true;
}

int usage_error(const std::string& what) {
  std::fprintf(stderr, "boardsim: %s\n(boardsim --help lists the options)\n", what.c_str());
  return 2;
}

// Reads the command line into `o`. Gives -1 to go on, or the status to
// exit with (0 after --help, 2 on a bad option).
int parse_options(int argc, char** argv, Options& o) {
  // Values start at 1 and end at 16, clear of getopt_long's own results: -1 at the end of the
  // options, 0 for flag options and '?' (63) for an unknown one.
  enum { kAnalog = 1, kBinary, kEol, kLfDelay, kPad, kSilent, kDelay, kNoEol, kGarbage, kHangup,
         kLink, kUnplug, kReplug, kSeed, kLog, kHelp };
  static const option longopts[] = {
      {"analog", required_argument, nullptr, kAnalog},
      {"binary", required_argument, nullptr, kBinary},
      {"eol", required_argument, nullptr, kEol},
      {"lf-delay", required_argument, nullptr, kLfDelay},
      {"pad", required_argument, nullptr, kPad},
      {"silent", no_argument, nullptr, kSilent},
      {"delay", required_argument, nullptr, kDelay},
      {"no-eol", no_argument, nullptr, kNoEol},
      {"garbage", no_argument, nullptr, kGarbage},
      {"hangup-after", required_argument, nullptr, kHangup},
      {"link", required_argument, nullptr, kLink},
      {"unplug-after", required_argument, nullptr, kUnplug},
      {"replug-after", required_argument, nullptr, kReplug},
      {"seed", required_argument, nullptr, kSeed},
      {"log", required_argument, nullptr, kLog},
      {"help", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0}};
  boardsim::BoardSetup& b = o.board;
  int opt;
  // The short-option string is empty, so only long options are known; anything else comes back as
  // '?' and reaches the default case.
  while ((opt = getopt_long(argc, argv, "", longopts, nullptr)) != -1) {
    std::string arg = optarg ? optarg : "";
    long n = 0;
    switch (opt) {
      case kAnalog: {
        size_t eq = arg.find('=');
        boardsim::Wave w;
        // The test for a missing '=' has to come first: npos + 1 is 0, so substr would hand the
        // whole argument to parse_wave.
        if (eq == std::string::npos || !boardsim::parse_wave(arg.substr(eq + 1), w))
          return usage_error("bad --analog " + arg);
        std::string which = arg.substr(0, eq);
        if (which == "all") {
          // Options apply in the order given, so "--analog all=512 --analog 2=0" leaves input 2 at
          // 0 and the others at 512, while the reverse order sets all of them to 512.
          for (auto& a : b.analog) a = w;
        } else if (parse_int(which.c_str(), 0, board::kAnalogInputs - 1, n)) {
          b.analog[n] = w;
        } else {
          return usage_error("bad analog input in --analog " + arg);
        }
        break;
      }
      case kBinary: {
        size_t eq = arg.find('=');
        long pin = 0, byte = 0;
        if (eq == std::string::npos || !parse_int(arg.substr(0, eq).c_str(), 0, 9999, pin) ||
            !parse_int(arg.substr(eq + 1).c_str(), 0, 255, byte))
          return usage_error("bad --binary " + arg);
        b.binary[static_cast<int>(pin)] = static_cast<int>(byte);
        break;
      }
      case kEol:
        if (arg == "crlf") b.eol = "\r\n";
        else if (arg == "cr") b.eol = "\r";
        else if (arg == "lf") b.eol = "\n";
        else if (arg == "none") b.eol = "";
        else return usage_error("bad --eol " + arg);
        break;
      case kLfDelay:
        if (!parse_int(arg.c_str(), 0, 600000, n)) return usage_error("bad --lf-delay " + arg);
        o.lf_delay_ms = static_cast<int>(n);
        break;
      case kPad:
        if (!parse_int(arg.c_str(), 0, 100, n)) return usage_error("bad --pad " + arg);
        b.pad = static_cast<int>(n);
        break;
      case kSilent: b.silent = true; break;
      case kDelay:
        if (!parse_int(arg.c_str(), 0, 600000, n)) return usage_error("bad --delay " + arg);
        o.delay_ms = static_cast<int>(n);
        break;
      // Writes the same field as --eol, so the later of the two on the command line wins.
      case kNoEol: b.eol = ""; break;
      case kGarbage: b.garbage = true; break;
      case kHangup:
        if (!parse_int(arg.c_str(), 0, 1000000000, n)) return usage_error("bad --hangup-after " + arg);
        o.hangup_after = n;
        break;
      case kLink:
        if (arg.empty()) return usage_error("empty --link");
        o.link = arg;
        break;
      case kUnplug:
        if (!parse_int(arg.c_str(), 0, 1000000000, n)) return usage_error("bad --unplug-after " + arg);
        o.unplug_after = n;
        break;
      case kReplug:
        if (!parse_int(arg.c_str(), 0, 600000, n)) return usage_error("bad --replug-after " + arg);
        o.replug_after_ms = n;
        break;
      case kSeed:
        if (!parse_int(arg.c_str(), 0, 2147483647, n)) return usage_error("bad --seed " + arg);
        b.seed = static_cast<unsigned>(n);
        break;
      case kLog: o.log_path = arg; break;
      case kHelp: std::fputs(kUsage, stdout); return 0;
      default: return usage_error("unknown option");
    }
  }
  if (optind < argc) return usage_error(std::string("unexpected argument ") + argv[optind]);
  // Checked after the loop so that --link may come after the options that need it. Each replug
  // makes a new pty, which may have another device name, and the link is how the driver finds it
  // again.
  if ((o.unplug_after >= 0 || o.replug_after_ms >= 0) && o.link.empty())
    return usage_error("--unplug-after and --replug-after need --link");
  return -1;
}

// Writes all of `bytes` to the pty, waiting when its queue is full.
void write_all(int fd, const std::string& bytes) {
  // Counts the bytes the pty has taken; a short write goes on from here.
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      // The master is non-blocking, so a full queue shows as EAGAIN. Waiting for room, 100 ms at a
      // time, avoids a busy loop.
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      // Any other error gives up the rest of the bytes without telling the caller.
      return;
    }
  }
}

// The board's end of the cable: a pty whose device side boardsim holds
// open too (so the pty lives on between the driver's openings; its probe
// opens and closes it), in raw mode until the driver sets its own
// settings, so nothing is echoed back meanwhile.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;

  // Overwrites both descriptors without closing them, so call it only on a fresh Pty or after
  // close_both(). On failure it may leave the master open, and the program then ends with status
  // 1.
  bool open_new() {
    // O_NOCTTY, here and on the device side, keeps the pty from becoming boardsim's controlling
    // terminal, whose hang-up would send signals to boardsim itself.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      std::fprintf(stderr, "boardsim: no pseudo-terminal: %s\n", std::strerror(errno));
      return false;
    }
    const char* name = ptsname(master);
    if (!name) {
      std::fprintf(stderr, "boardsim: no pseudo-terminal name: %s\n", std::strerror(errno));
      return false;
    }
    // Copied, because ptsname returns a static buffer that the next call may overwrite.
    path = name;
    slave = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) {
      std::fprintf(stderr, "boardsim: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
      return false;
    }
    termios t{};
    if (tcgetattr(slave, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(slave, TCSANOW, &t);
    }
    // Keeps answer_loop from getting stuck in a read or write; write_all depends on it for its
    // EAGAIN wait.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    return true;
  }
  bool is_open() const { return master >= 0; }
  void close_both() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
    // The -1 values make a second call do nothing, which main relies on: it closes again after
    // answer_loop has already hung up.
    slave = master = -1;
  }
};

// Points the symbolic link `link` at `target`, replacing what was there.
bool point_link(const std::string& link, const std::string& target) {
  // The new link is made under a temporary name and renamed over the old one, so a program opening
  // the path finds either the old target or the new one, never a gap. A leftover temporary link is
  // removed first, since symlink refuses an existing name.
  std::string tmp = link + ".new";
  unlink(tmp.c_str());
  if (symlink(target.c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), link.c_str()) != 0) {
    std::fprintf(stderr, "boardsim: cannot make %s: %s\n", link.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// Bytes waiting to go out at their time.
struct Pending {
  // Only the front of the queue is ever compared with the clock, so entries leave in the order
  // they were queued. An LF held back by --lf-delay also holds back the answers behind it, and
  // bytes of two answers never mix.
  Clock::time_point due;
  std::string bytes;
};

// Queues the answer of one command: all of it after --delay, or with
// --lf-delay its final LF that much later again.
void queue_reply(const Options& o, const boardsim::Reply& reply, std::deque<Pending>& pending) {
  const auto due = Clock::now() + std::chrono::milliseconds(o.delay_ms);
  std::string bytes = reply.text + reply.line_end;
  // With --delay 100 --lf-delay 20, an answer ending in CR LF goes out up to its CR after 100 ms
  // and its LF after 120 ms. Line ends without an LF take the other branch and ignore --lf-delay.
  if (o.lf_delay_ms > 0 && !reply.line_end.empty() && reply.line_end.back() == '\n') {
    bytes.pop_back();
    // Nothing is left when the answer was a lone LF; then only the delayed LF is queued.
    if (!bytes.empty()) pending.push_back({due, bytes});
    pending.push_back({due + std::chrono::milliseconds(o.lf_delay_ms), "\n"});
  } else if (!bytes.empty()) {
    pending.push_back({due, bytes});
  }
}

// Before a hang-up or an unplug: lets an answer that is due now go out,
// and gives the driver time to read it (a hang-up throws away what the
// device side has not read yet).
void flush_before_hang_up(const Options& o, int master, std::deque<Pending>& pending) {
  // With --delay the answers still waiting are not sent: the caller hangs up at once and they are
  // lost, as from a board pulled out before it replied.
  if (pending.empty() || o.delay_ms != 0) return;
  for (; !pending.empty(); pending.pop_front()) {
    // With no --delay, only an LF held back by --lf-delay can still be in the future here.
    if (pending.front().due > Clock::now()) std::this_thread::sleep_until(pending.front().due);
    write_all(master, pending.front().bytes);
  }
  // A poll without descriptors is a plain sleep, here the 300 ms the driver gets for reading.
  poll(nullptr, 0, 300);
}

// Answers the driver until told to stop, the pty hangs up for good
// (--hangup-after) or something fails.
int answer_loop(const Options& o, Pty& pty) {
  boardsim::Board board(o.board);
  // Signal time counts from here and does not restart on a replug, so the waveforms run on across
  // an unplug.
  const auto start = Clock::now();
  std::deque<Pending> pending;
  // Counts over the whole run, across unplugs as well.
  long commands = 0;
  bool unplugged = false;
  Clock::time_point replug_due{};

  auto unplug = [&] {
    // Answers meant for the old pty must not come out on the new one after a replug.
    pending.clear();
    pty.close_both();
    unlink(o.link.c_str());
    unplugged = true;
    if (o.replug_after_ms >= 0) replug_due = Clock::now() + std::chrono::milliseconds(o.replug_after_ms);
    say("unplugged");
  };
  auto replug = [&] {
    // The pty comes first because the link needs its path. A failure of either ends answer_loop
    // with status 1.
    if (!pty.open_new() || !point_link(o.link, pty.path)) return false;
    // A fresh board forgets a half-received line, so the first command after plugging in is not
    // joined to old bytes.
    board = boardsim::Board(o.board);
    unplugged = false;
    say("plugged " + pty.path);
    return true;
  };

  while (!stop_requested) {
    if (unplug_requested) {
      // Cleared before acting, so a signal that arrives during the work is kept for the next pass.
      // Without --link, or when already unplugged, the request is dropped.
      unplug_requested = 0;
      if (!unplugged && !o.link.empty()) unplug();
    }
    // Looked at after the unplug request, so when both signals are waiting the board goes away and
    // comes back in one pass. A request while plugged in is just cleared.
    if (replug_requested || (unplugged && o.replug_after_ms >= 0 && Clock::now() >= replug_due)) {
      replug_requested = 0;
      if (unplugged && !replug()) return 1;
    }

    // A signal that lands between the tests above and poll does not interrupt poll, so this limit
    // bounds how long it can go unnoticed.
    int timeout_ms = unplugged ? 20 : 100;  // signals are looked at this often
    if (!pending.empty()) {
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(pending.front().due -
                                                                        Clock::now());
      // The cast cuts off fractions, so 1 ms is added: with 12.7 ms left, poll waits 13 ms and
      // wakes after the due time. Waiting 0 ms for the last fraction would spin.
      int w = wait.count() < 0 ? 0 : static_cast<int>(wait.count()) + 1;
      if (w < timeout_ms) timeout_ms = w;
    }
    if (unplugged) {
      poll(nullptr, 0, timeout_ms);
      continue;
    }
    pollfd p{pty.master, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    // EINTR is a signal arriving: the pass goes on, sends what is due and returns to the flags.
    // Other errors end the loop with status 0.
    if (r < 0 && errno != EINTR) break;

    // Comes before the test for input, so that due answers go out even when the driver sends
    // nothing.
    while (!pending.empty() && pending.front().due <= Clock::now()) {
      write_all(pty.master, pending.front().bytes);
      pending.pop_front();
    }
    if (r <= 0 || !(p.revents & POLLIN)) continue;

    char buf[256];
    ssize_t n = read(pty.master, buf, sizeof buf);
    if (n <= 0) continue;
    // One read may hold part of a command or several commands; feed() keeps the partial line and
    // returns true when a reply is ready.
    for (ssize_t i = 0; i < n; ++i) {
      double t_s = std::chrono::duration<double>(Clock::now() - start).count();
      boardsim::Reply reply;
      if (!board.feed(buf[i], t_s, reply)) continue;
      ++commands;
      say(reply.log);
      queue_reply(o, reply, pending);

      const bool hang_up = o.hangup_after >= 0 && commands >= o.hangup_after;
      // Equality makes the unplug happen once: with --unplug-after 3, command 3 pulls the cable
      // and command 4, after a replug, does not. With >= each later command would pull it again.
      const bool pull = o.unplug_after >= 0 && commands == o.unplug_after;
      if (hang_up || pull) flush_before_hang_up(o, pty.master, pending);
      // Tested before pull, so a hang-up wins when both fall on the same command.
      if (hang_up) {
        say("hangup");
        pty.close_both();
        return 0;
      }
      if (pull) {
        unplug();
        // The rest of buf came over the old cable and is dropped; the master is closed by now.
        break;
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int status = parse_options(argc, argv, o);
  // Any status from 0 up means the program ends here, with --help giving 0.
  if (status >= 0) return status;

  if (!o.log_path.empty()) {
    log_file = std::fopen(o.log_path.c_str(), "a");
    if (!log_file) return usage_error("cannot open " + o.log_path + ": " + std::strerror(errno));
  }

  Pty pty;
  if (!pty.open_new()) return 1;
  if (!o.link.empty() && !point_link(o.link, pty.path)) return 1;

  // The handlers are in place before the first line is printed, so a test may signal boardsim as
  // soon as it has read the path. By default SIGUSR1 and SIGUSR2 would end the process.
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGHUP, on_signal);
  std::signal(SIGUSR1, on_unplug);
  std::signal(SIGUSR2, on_replug);
  // If the reader of the output goes away, printing fails quietly instead of killing boardsim, and
  // the cleanup below still runs.
  std::signal(SIGPIPE, SIG_IGN);

  say(o.link.empty() ? pty.path : o.link);
  status = answer_loop(o, pty);
  pty.close_both();
  // Runs however answer_loop ended. After an unplug the link is already gone, and the failing
  // unlink does no harm.
  if (!o.link.empty()) unlink(o.link.c_str());
  return status;
}
