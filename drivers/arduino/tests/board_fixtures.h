// Boards for the Arduino driver's tests, both on real pseudo-terminals:
//  - PtyBoard: a scripted board inside the test; it keeps every byte the
//    driver sends and answers each command line with the next reply of
//    its script, so a test sees the wire byte for byte;
//  - BoardProcess: the simulated board program (boardsim) in a child
//    process, read through the lines it prints.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace arduino_test {

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Bytes with CR, LF and other odd bytes written out, for messages.
inline std::string shown(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') out += "<CR>";
    else if (c == '\n') out += "<LF>";
    else if (c < 32 || c >= 127) out += "<" + std::to_string(c) + ">";
    else out += static_cast<char>(c);
  }
  return out;
}

class PtyBoard {
 public:
  // `bytes` go out `delay_ms` after the command line, then `tail` (if
  // any) `tail_delay_ms` later: "512\r", then "\n" 2 ms later, as a CR LF
  // answer arrives on a real 9600-baud line.
  struct Reply {
    std::string bytes;
    int delay_ms = 0;
    std::string tail = "";
    int tail_delay_ms = 0;
  };

  PtyBoard() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    path_ = ptsname(master_);
    // Held open so that the pty lives on while the driver closes its end.
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    if (slave_ >= 0 && tcgetattr(slave_, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(slave_, TCSANOW, &t);
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { run(); });
  }
  ~PtyBoard() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  PtyBoard(const PtyBoard&) = delete;
  PtyBoard& operator=(const PtyBoard&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  const std::string& path() const { return path_; }

  // The next command lines (non-empty lines) are answered with these, in
  // order; a line with no reply left gets none.
  void script(std::vector<Reply> replies) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& r : replies) replies_.push_back(std::move(r));
  }
  // Sends bytes now, unasked.
  void write_now(const std::string& bytes) { (void)!::write(master_, bytes.data(), bytes.size()); }

  // Everything received since the last call, once no byte has come for
  // `quiet_ms`.
  std::string take_received(int quiet_ms = 150) {
    size_t seen = static_cast<size_t>(-1);
    for (;;) {
      size_t now;
      {
        std::lock_guard<std::mutex> lock(mu_);
        now = received_.size();
      }
      if (now == seen) break;
      seen = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(quiet_ms));
    }
    std::lock_guard<std::mutex> lock(mu_);
    std::string out;
    out.swap(received_);
    return out;
  }

  // Everything received so far, left in place.
  std::string peek_received() {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }

  // Closes the board's side: the driver's port sees a hang-up.
  void hang_up() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(slave_);
    ::close(master_);
    slave_ = master_ = -1;
  }

 private:
  void run() {
    std::string line;
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN)) continue;
      char buf[256];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      std::vector<Reply> due;
      {
        std::lock_guard<std::mutex> lock(mu_);
        received_.append(buf, static_cast<size_t>(n));
        for (ssize_t i = 0; i < n; ++i) {
          if (buf[i] != '\r' && buf[i] != '\n') {
            line += buf[i];
            continue;
          }
          bool command = !line.empty();  // an empty line is no command
          line.clear();
          if (!command || replies_.empty()) continue;
          due.push_back(replies_.front());
          replies_.pop_front();
        }
      }
      for (const Reply& r : due) {
        if (r.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r.delay_ms));
        write_now(r.bytes);
        if (r.tail.empty()) continue;
        if (r.tail_delay_ms > 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(r.tail_delay_ms));
        write_now(r.tail);
      }
    }
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string received_;
  std::deque<Reply> replies_;
};

// boardsim in a child process. path() is the device it printed first;
// next_line() gives the lines it prints for each command.
class BoardProcess {
 public:
  explicit BoardProcess(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // dies with the test, even when it crashes
      dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      std::string exe = std::string(DRAVILO_STAGE_DIR) + "/boardsim";
      std::vector<char*> argv{const_cast<char*>(exe.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    path_ = next_line(5000);
  }
  ~BoardProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  BoardProcess(const BoardProcess&) = delete;
  BoardProcess& operator=(const BoardProcess&) = delete;

  const std::string& path() const { return path_; }
  pid_t pid() const { return pid_; }

  // The next printed line, or "" when none comes within `timeout_ms`.
  std::string next_line(int timeout_ms = 3000) {
    auto t0 = std::chrono::steady_clock::now();
    for (;;) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      int left = timeout_ms - static_cast<int>(seconds_since(t0) * 1000);
      if (left <= 0) return "";
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return "";
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string path_;
  std::string buffer_;
};

}  // namespace arduino_test
