// Serial link of the Arduino driver (see link.h).
#include "drivers/arduino/link.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace dravilo::arduino {

namespace {

using Clock = std::chrono::steady_clock;

// Sleeps `us` microseconds (nothing for 0 or less), resuming after signals.
void sleep_us(long long us) {
  if (us <= 0) return;
  timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Waits until `fd` has something to say or `us` microseconds have passed;
// returns poll's revents (0 on time-out).
short wait_readable(int fd, long long us) {
  pollfd p{fd, POLLIN, 0};
  timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  int r = ppoll(&p, 1, &ts, nullptr);
  if (r <= 0) return 0;
  return p.revents;
}

}  // namespace

int open_port(const std::string& path) {
  // Close-on-exec: a program the host starts must not keep the port busy.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_iflag = IGNPAR | ICRNL;
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  tcflush(fd, TCIFLUSH);
  return fd;
}

std::vector<std::string> default_candidates() {
  std::vector<std::string> names;
  for (const char* stem : {"/dev/ttyUSB", "/dev/ttyACM"})
    for (int i = 0; i <= 20; ++i) names.push_back(stem + std::to_string(i));
  return names;
}

std::string probe_ports(const std::vector<std::string>& candidates) {
  std::string list;
  for (const std::string& name : candidates) {
    int fd = open_port(name);
    if (fd < 0) continue;
    list += "|" + name;
    ::close(fd);
  }
  return list;
}

std::string proposal_for(const std::string& port_list) {
  std::string p = "/dev/ttyUSB";
  if (!port_list.empty()) p += port_list.back();
  return p;
}

std::string device_group(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return "";
  const group* g = getgrgid(st.st_gid);
  return g && g->gr_name ? g->gr_name : "";
}

std::string open_error_text(const std::string& path, int err, const std::string& group) {
  std::string text = "Impossible d'ouvrir le connecteur sériel " + path + " : " +
                     std::strerror(err) + ".";
  if (err == EACCES) {
    std::string g = group.empty() || group == "root" ? "dialout" : group;
    text += "\n\nSous Linux, seuls les membres du groupe propriétaire du connecteur (ici « " +
            g + " ») peuvent s'en servir. Ajoutez votre compte à ce groupe, par exemple avec\n"
            "    sudo usermod -a -G " + g + " $USER\n"
            "puis fermez votre session et rouvrez-la avant de relancer Dravilo.";
  } else {
    text += "\n\nLe pilote continue sans connecteur : les mesures vaudront 0.";
  }
  return text;
}

Link::~Link() { close(); }

bool Link::open(const std::string& path) {
  close();
  fd_ = open_port(path);
  return fd_ >= 0;
}

void Link::adopt(int fd) {
  close();
  fd_ = fd;
}

void Link::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Link::discard_input() {
  if (fd_ < 0) return;
  char buf[256];
  for (;;) {
    int waiting = 0;
    if (ioctl(fd_, FIONREAD, &waiting) != 0 || waiting <= 0) return;
    size_t want = waiting < static_cast<int>(sizeof buf) ? static_cast<size_t>(waiting) : sizeof buf;
    ssize_t got = ::read(fd_, buf, want);
    if (got <= 0) return;
  }
}

void Link::send(const std::string& bytes) {
  if (fd_ < 0) return;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      // The output queue is full (it never is for a command line at 9600
      // baud unless the line is stuck): give it a moment, then give up.
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, kReplyTimeoutMs) <= 0) return;
    } else {
      return;
    }
  }
}

std::string Link::read_reply(int timeout_ms) {
  const auto t0 = Clock::now();
  const long long limit_us = static_cast<long long>(timeout_ms) * 1000;
  std::string text;
  for (;;) {
    long long elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
    // "More than timeout_ms": wait until just past the limit, not to it.
    long long left = limit_us + 1 - elapsed;
    if (left <= 0) return text;
    if (fd_ < 0) {
      sleep_us(left);
      continue;
    }
    short ev = wait_readable(fd_, left);
    if (ev == 0) continue;  // time-out (or a signal): the check above ends it
    unsigned char c = 0;
    ssize_t n = ::read(fd_, &c, 1);
    if (n == 1) {
      if (c == 13 || c == 10) return text;
      text += static_cast<char>(c);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (ev & (POLLHUP | POLLERR | POLLNVAL)) {
      // The board hung up: nothing more can come, so sleep out the time
      // instead of spinning on a descriptor that is always "ready".
      sleep_us(left);
      continue;
    }
    // Readable but nothing read: never spin on it.
    sleep_us(1000);
  }
}

std::string Link::exchange(const std::string& command, int timeout_ms) {
  discard_input();
  send(command + "\r");
  return trim_spaces(read_reply(timeout_ms));
}

int Link::read_byte(int timeout_ms) {
  if (fd_ < 0) return -1;
  const auto t0 = Clock::now();
  const long long limit_us = static_cast<long long>(timeout_ms) * 1000;
  for (;;) {
    unsigned char c = 0;
    if (::read(fd_, &c, 1) == 1) return c;
    long long elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
    long long left = limit_us - elapsed;
    if (left <= 0) return -1;
    short ev = wait_readable(fd_, left);
    if (ev & (POLLHUP | POLLERR | POLLNVAL)) {
      // One last try: the byte may have come just before the hang-up.
      return ::read(fd_, &c, 1) == 1 ? c : -1;
    }
    if (ev & POLLIN) {
      if (::read(fd_, &c, 1) == 1) return c;
      sleep_us(1000);  // readable but empty: never spin on it
    }
  }
}

std::string trim_spaces(const std::string& text) {
  size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(' ');
  return text.substr(b, e - b + 1);
}

void load_link(Link& link, const LoadHooks& hooks) {
  std::string proposal = proposal_for(probe_ports(hooks.candidates));
  std::string message = "disponibles : " + probe_ports(hooks.candidates);
  std::string path = hooks.port_dialog ? hooks.port_dialog(message, proposal) : std::string();
  if (!path.empty() && !link.open(path)) {
    int err = errno;
    if (hooks.open_failed) hooks.open_failed(path, err);
  }
  sleep_us(static_cast<long long>(hooks.settle_ms) * 1000);
}

}  // namespace dravilo::arduino
