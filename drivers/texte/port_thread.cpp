// The port thread of the self-talking devices' drivers (see port_thread.h).
#include "drivers/texte/port_thread.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace dravilo::texte {

void PortThread::start() {
  if (thread_.joinable()) return;
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  stopping_ = false;
  open_ = link_.is_open();
  thread_ = std::thread([this] { run(); });
}

void PortThread::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  if (wake_[1] >= 0) {
    char c = 0;
    ssize_t n = write(wake_[1], &c, 1);
    (void)n;
  }
  thread_.join();
  for (int& fd : wake_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

void PortThread::send(const std::string& bytes) {
  {
    std::lock_guard<std::mutex> lock(out_mutex_);
    out_ += bytes;
  }
  if (wake_[1] >= 0) {
    char c = 0;
    ssize_t n = write(wake_[1], &c, 1);
    (void)n;
  }
}

void PortThread::run() {
  char buf[4096];
  bool was_open = link_.is_open();
  while (!stopping_) {
    if (!link_.is_open()) {
      if (was_open && hooks_.lost) hooks_.lost();
      was_open = false;
      open_ = false;
      {
        std::lock_guard<std::mutex> lock(out_mutex_);
        out_.clear();  // nothing queued for a board that is gone
      }
      // The link tries the path again once its reopen interval has
      // passed; one byte read with no wait is how it is asked to.
      int b = link_.read_byte(0);
      if (!link_.is_open()) {
        pollfd p{wake_[0], POLLIN, 0};
        poll(&p, wake_[0] >= 0 ? 1 : 0, 50);
        if (p.revents & POLLIN) {
          char drain[64];
          while (read(wake_[0], drain, sizeof drain) > 0) {
          }
        }
        continue;
      }
      was_open = true;
      open_ = true;
      if (hooks_.reopened) hooks_.reopened();
      if (b >= 0) {
        char c = static_cast<char>(b);
        last_byte_us_ = link_.clock().now_us();
        ++bytes_;
        hooks_.received(&c, 1, last_byte_us_);
      }
    }
    open_ = true;
    std::string out;
    {
      std::lock_guard<std::mutex> lock(out_mutex_);
      out.swap(out_);
    }
    if (!out.empty()) link_.send(out);
    if (!link_.is_open()) continue;
    int fd = link_.fd();
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int r = poll(p, wake_[0] >= 0 ? 2 : 1, 100);
    if (r <= 0) continue;
    if (p[1].revents & POLLIN) {
      char drain[64];
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        last_byte_us_ = link_.clock().now_us();
        bytes_ += static_cast<uint64_t>(n);
        hooks_.received(buf, static_cast<size_t>(n), last_byte_us_);
      } else if (n == 0 || errno != EAGAIN) {
        // A hang-up or an error: the link's own read (with a wait, so
        // that it looks at the hang-up too) sees it and closes the port,
        // keeping its path to open again.
        int b = link_.read_byte(1);
        if (b >= 0) {
          char c = static_cast<char>(b);
          last_byte_us_ = link_.clock().now_us();
          ++bytes_;
          hooks_.received(&c, 1, last_byte_us_);
        }
      }
    }
  }
  open_ = link_.is_open();
}

}  // namespace dravilo::texte
