// A host-side client of the emulated board, for tests and benchmarks: runs
// boardemu as a child process (its control channel on pipes) and speaks
// the board's line protocol on its pseudo-terminal directly, block lines
// and check sums included.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace boardemu {

// Gathers bytes from fd into lines ended by LF.
class LineSource {
 public:
  explicit LineSource(int fd = -1) : fd_(fd) {}
  void reset(int fd) {
    fd_ = fd;
    buffer_.clear();
  }
  // The next line without its LF; false after timeout_ms of silence.
  bool line(std::string* out, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        *out = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return false;
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, int(left)) <= 0) return false;
      char buf[512];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      buffer_.append(buf, size_t(n));
    }
  }
  void discard() { buffer_.clear(); }

 private:
  int fd_;
  std::string buffer_;
};

// boardemu running the given firmware; one reply line per control command.
class EmulatorProcess {
 public:
  EmulatorProcess(const std::string& exe, const std::string& elf) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    // Through setpriv when it is there, so that the emulator dies with the
    // test even when the test crashes.
    std::string setpriv = "/usr/bin/setpriv", pdeath = "--pdeathsig=KILL", e = exe, f = elf;
    const bool wrapped = access(setpriv.c_str(), X_OK) == 0;
    char* plain[] = {e.data(), f.data(), nullptr};
    char* through[] = {setpriv.data(), pdeath.data(), e.data(), f.data(), nullptr};
    if (posix_spawn(&pid_, wrapped ? setpriv.c_str() : exe.c_str(), &fa, nullptr,
                    wrapped ? through : plain, environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_.reset(out[0]);
    from_fd_ = out[0];
    if (pid_ > 0) from_.line(&pty_, 5000);
  }
  ~EmulatorProcess() {
    if (pid_ > 0) {
      command("quit");
      close(to_);
      int status;
      for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    close(from_fd_);
  }
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;

  const std::string& pty() const { return pty_; }

  // Sends one command, gives its reply ("" after 10 s of silence).
  std::string command(const std::string& cmd) {
    std::string text = cmd + "\n", got;
    if (write(to_, text.data(), text.size()) != ssize_t(text.size())) return "";
    return from_.line(&got, 10000) ? got : "";
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_fd_ = -1;
  LineSource from_;
  std::string pty_;
};

// The computer's end of the board's serial line.
class SerialClient {
 public:
  explicit SerialClient(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    in_.reset(fd_);
    set_speed(9600);
  }
  ~SerialClient() {
    if (fd_ >= 0) close(fd_);
  }
  SerialClient(const SerialClient&) = delete;
  SerialClient& operator=(const SerialClient&) = delete;

  bool ok() const { return fd_ >= 0; }

  bool set_speed(long baud) {
    termios t;
    if (tcgetattr(fd_, &t) != 0) return false;
    cfmakeraw(&t);
    speed_t s = baud == 115200 ? B115200 : B9600;
    cfsetispeed(&t, s);
    cfsetospeed(&t, s);
    return tcsetattr(fd_, TCSANOW, &t) == 0;
  }

  void send(const std::string& line) {
    std::string text = line + "\r";
    ssize_t n = write(fd_, text.data(), text.size());
    (void)n;
  }
  bool line(std::string* out, int timeout_ms = 3000) { return in_.line(out, timeout_ms); }
  // Forgets what came and was not read.
  void discard_input() {
    in_.discard();
    tcflush(fd_, TCIFLUSH);
  }
  // One command and its one-line answer ("" when none came).
  std::string ask(const std::string& cmd, int timeout_ms = 3000) {
    discard_input();
    send(cmd);
    std::string got;
    return line(&got, timeout_ms) ? got : "";
  }

 private:
  int fd_ = -1;
  LineSource in_;
};

// Reads block line k: its samples, or false when it is not line k or its
// check sum is wrong.
inline bool decode_block_line(const std::string& text, unsigned k, std::vector<int>* samples) {
  std::string head = "D" + std::to_string(k) + ":";
  if (text.compare(0, head.size(), head) != 0 || text.size() < head.size() + 3) return false;
  size_t star = text.size() - 3;
  if (text[star] != '*' || (star - head.size()) % 2) return false;
  unsigned sum = 0;
  for (size_t i = 0; i < star; ++i) sum = (sum + (unsigned char)text[i]) & 0xFF;
  unsigned want = 0;
  for (size_t i = star + 1; i < text.size(); ++i) {
    char c = text[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    want = want * 16 + unsigned(d);
  }
  if (sum != want) return false;
  samples->clear();
  for (size_t i = head.size(); i < star; i += 2) {
    int hi = text[i] - '0', lo = text[i + 1] - '0';
    if (hi < 0 || hi > 63 || lo < 0 || lo > 63) return false;
    samples->push_back(hi << 6 | lo);
  }
  return true;
}

// Fetches the whole block of total samples ("CD"), asking again ("CD k")
// for each line that came damaged. repaired counts those lines.
inline bool fetch_block(SerialClient& board, size_t total, std::vector<int>* block,
                        int* repaired = nullptr) {
  const unsigned per_line = 32;
  unsigned lines = unsigned((total + per_line - 1) / per_line);
  std::vector<std::vector<int>> got(lines);
  std::vector<bool> good(lines, false);
  board.discard_input();
  board.send("CD");
  std::string text;
  for (unsigned k = 0; k <= lines; ++k) {
    if (!board.line(&text, 5000)) return false;
    if (text.rfind("CE ", 0) == 0) break;
    if (k < lines) good[k] = decode_block_line(text, k, &got[k]);
  }
  if (repaired) *repaired = 0;
  for (unsigned k = 0; k < lines; ++k) {
    for (int attempt = 0; !good[k] && attempt < 3; ++attempt) {
      good[k] = decode_block_line(board.ask("CD" + std::to_string(k)), k, &got[k]);
      if (good[k] && repaired) ++*repaired;
    }
    if (!good[k]) return false;
  }
  block->clear();
  for (const auto& line : got) block->insert(block->end(), line.begin(), line.end());
  return block->size() == total;
}

// After the board's "CB" answer: it changes its speed once the answer's
// last byte has left its UART, so the computer waits a little before it
// speaks at the new speed.
inline void after_speed_answer() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// The same wait on the emulated board, on the event itself: until the
// board's UART runs within 5 % of baud (the emulator's "uart" answer), so
// that a loaded computer, on which the emulator may run some milliseconds
// behind, does not speak before the board has switched. False when it did
// not switch within timeout_ms.
inline bool after_speed_answer(EmulatorProcess& emu, long baud, int timeout_ms = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    long board = 0;
    if (std::sscanf(emu.command("uart").c_str(), "uart %ld", &board) == 1 &&
        std::labs(board - baud) * 20 <= baud)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// Asks "CS" until the board says done (D or T); gives the last answer.
inline std::string wait_done(SerialClient& board, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string st;
  do {
    st = board.ask("CS");
    if (st.rfind("CS D", 0) == 0 || st.rfind("CS T", 0) == 0) return st;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return st;
}

}  // namespace boardemu
