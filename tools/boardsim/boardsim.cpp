// boardsim: a simulated Arduino board on a pseudo-terminal, for trying the
// Arduino driver and for its tests without any hardware. It opens a pty,
// prints the path of its device side (the line to type in the driver's
// port dialog) as the first line of its output, then answers the board
// protocol (protocol.h) and prints one line per command it receives.
// Fault modes make it silent, late, sloppy or dead on purpose.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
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
#include <random>
#include <string>

#include "tools/boardsim/protocol.h"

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
    "  --eol crlf|cr|lf|none  line end of analog replies (default crlf)\n"
    "  --pad N             N spaces before and after each reading\n"
    "Faults:\n"
    "  --silent            answer nothing (commands are still printed)\n"
    "  --delay MS          answer every command MS milliseconds late\n"
    "  --no-eol            analog replies without line end (--eol none)\n"
    "  --garbage           random bytes instead of each analog reading\n"
    "  --hangup-after N    hang up (close the pty and exit) after N commands\n"
    "Other:\n"
    "  --seed N            seed of --garbage (default 1)\n"
    "  --log FILE          also append every printed line to FILE\n"
    "  --help              this text\n";

struct Options {
  boardsim::Wave analog[6];
  std::map<int, int> binary;
  std::string eol = "\r\n";
  int pad = 0;
  bool silent = false;
  int delay_ms = 0;
  bool garbage = false;
  long hangup_after = -1;
  unsigned seed = 1;
  std::string log_path;
};

volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) { stop_requested = 1; }

FILE* log_file = nullptr;
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
  if (log_file) {
    std::fputs((line + "\n").c_str(), log_file);
    std::fflush(log_file);
  }
}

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

// Writes all of `bytes` to the pty, waiting when its queue is full.
void write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  enum { kAnalog = 1, kBinary, kEol, kPad, kSilent, kDelay, kNoEol, kGarbage, kHangup, kSeed,
         kLog, kHelp };
  static const option longopts[] = {
      {"analog", required_argument, nullptr, kAnalog},
      {"binary", required_argument, nullptr, kBinary},
      {"eol", required_argument, nullptr, kEol},
      {"pad", required_argument, nullptr, kPad},
      {"silent", no_argument, nullptr, kSilent},
      {"delay", required_argument, nullptr, kDelay},
      {"no-eol", no_argument, nullptr, kNoEol},
      {"garbage", no_argument, nullptr, kGarbage},
      {"hangup-after", required_argument, nullptr, kHangup},
      {"seed", required_argument, nullptr, kSeed},
      {"log", required_argument, nullptr, kLog},
      {"help", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0}};
  int opt;
  while ((opt = getopt_long(argc, argv, "", longopts, nullptr)) != -1) {
    std::string arg = optarg ? optarg : "";
    long n = 0;
    switch (opt) {
      case kAnalog: {
        size_t eq = arg.find('=');
        boardsim::Wave w;
        if (eq == std::string::npos || !boardsim::parse_wave(arg.substr(eq + 1), w))
          return usage_error("bad --analog " + arg);
        std::string which = arg.substr(0, eq);
        if (which == "all") {
          for (auto& a : o.analog) a = w;
        } else if (parse_int(which.c_str(), 0, 5, n)) {
          o.analog[n] = w;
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
        o.binary[static_cast<int>(pin)] = static_cast<int>(byte);
        break;
      }
      case kEol:
        if (arg == "crlf") o.eol = "\r\n";
        else if (arg == "cr") o.eol = "\r";
        else if (arg == "lf") o.eol = "\n";
        else if (arg == "none") o.eol = "";
        else return usage_error("bad --eol " + arg);
        break;
      case kPad:
        if (!parse_int(arg.c_str(), 0, 100, n)) return usage_error("bad --pad " + arg);
        o.pad = static_cast<int>(n);
        break;
      case kSilent: o.silent = true; break;
      case kDelay:
        if (!parse_int(arg.c_str(), 0, 600000, n)) return usage_error("bad --delay " + arg);
        o.delay_ms = static_cast<int>(n);
        break;
      case kNoEol: o.eol = ""; break;
      case kGarbage: o.garbage = true; break;
      case kHangup:
        if (!parse_int(arg.c_str(), 0, 1000000000, n)) return usage_error("bad --hangup-after " + arg);
        o.hangup_after = n;
        break;
      case kSeed:
        if (!parse_int(arg.c_str(), 0, 2147483647, n)) return usage_error("bad --seed " + arg);
        o.seed = static_cast<unsigned>(n);
        break;
      case kLog: o.log_path = arg; break;
      case kHelp: std::fputs(kUsage, stdout); return 0;
      default: return usage_error("unknown option");
    }
  }
  if (optind < argc) return usage_error(std::string("unexpected argument ") + argv[optind]);

  if (!o.log_path.empty()) {
    log_file = std::fopen(o.log_path.c_str(), "a");
    if (!log_file) return usage_error("cannot open " + o.log_path + ": " + std::strerror(errno));
  }

  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::fprintf(stderr, "boardsim: no pseudo-terminal: %s\n", std::strerror(errno));
    return 1;
  }
  const char* slave_name = ptsname(master);
  if (!slave_name) {
    std::fprintf(stderr, "boardsim: no pseudo-terminal name: %s\n", std::strerror(errno));
    return 1;
  }
  std::string path = slave_name;
  // Holding the device side open keeps the pty alive between the driver's
  // openings (its probe opens and closes it); raw mode until the driver
  // sets its own settings, so nothing is echoed back meanwhile.
  int slave = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (slave < 0) {
    std::fprintf(stderr, "boardsim: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  termios t{};
  if (tcgetattr(slave, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGHUP, on_signal);
  std::signal(SIGPIPE, SIG_IGN);

  say(path);

  std::mt19937 rng(o.seed);
  const auto start = Clock::now();
  struct Pending {
    Clock::time_point due;
    std::string bytes;
  };
  std::deque<Pending> pending;
  boardsim::LineSplitter splitter;
  long commands = 0;

  while (!stop_requested) {
    int timeout_ms = -1;
    if (!pending.empty()) {
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(pending.front().due -
                                                                        Clock::now());
      timeout_ms = wait.count() < 0 ? 0 : static_cast<int>(wait.count()) + 1;
    }
    pollfd p{master, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r < 0 && errno != EINTR) break;

    while (!pending.empty() && pending.front().due <= Clock::now()) {
      write_all(master, pending.front().bytes);
      pending.pop_front();
    }
    if (r <= 0 || !(p.revents & POLLIN)) continue;

    char buf[256];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) continue;
    for (ssize_t i = 0; i < n; ++i) {
      std::string line;
      if (!splitter.feed(buf[i], line)) continue;
      boardsim::Command c = boardsim::parse_command(line);
      if (c.kind == boardsim::Command::none) continue;
      ++commands;

      std::string answer, shown;
      double t_s = std::chrono::duration<double>(Clock::now() - start).count();
      if (c.kind == boardsim::Command::analog_read) {
        int64_t v = c.pin >= 0 && c.pin < 6 ? o.analog[c.pin].at(t_s) : 0;
        if (o.garbage) {
          std::uniform_int_distribution<int> len(1, 16), byte(0, 255);
          for (int k = len(rng); k > 0; --k) {
            int b = byte(rng);
            answer += static_cast<char>(b == '\r' || b == '\n' ? 'x' : b);
          }
          shown = "garbage";
        } else {
          answer = boardsim::reading_text(v, o.pad);
          shown = std::to_string(v);
        }
        answer += o.eol;
      } else if (c.kind == boardsim::Command::binary_read) {
        auto it = o.binary.find(c.pin);
        int byte = it == o.binary.end() ? 0 : it->second;
        answer = std::string(1, static_cast<char>(byte));
        shown = std::to_string(byte);
      }
      if (o.silent) {
        answer.clear();
        if (!shown.empty()) shown += " (silent)";
      }
      say(boardsim::log_line(c, shown));
      if (!answer.empty())
        pending.push_back({Clock::now() + std::chrono::milliseconds(o.delay_ms), answer});

      if (o.hangup_after >= 0 && commands >= o.hangup_after) {
        // Let an answer that is due now go out first, and give the driver
        // time to read it: a hang-up throws away what the device side has
        // not read yet.
        if (!pending.empty() && o.delay_ms == 0) {
          while (!pending.empty()) {
            write_all(master, pending.front().bytes);
            pending.pop_front();
          }
          poll(nullptr, 0, 300);
        }
        say("hangup");
        close(slave);
        close(master);
        return 0;
      }
    }
  }
  close(slave);
  close(master);
  return 0;
}
