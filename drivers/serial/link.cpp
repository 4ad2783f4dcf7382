// A serial link to a board (see link.h).
#include "drivers/serial/link.h"

#include "drivers/serial/custom_speed.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dravilo::serial {

namespace {

// poll reports these three events even when only POLLIN or POLLOUT was asked for.
constexpr short kHangUp = POLLHUP | POLLERR | POLLNVAL;

bool is_line_end(unsigned char c) { return c == 13 || c == 10; }

bool speed_of(int baud, speed_t& out) {
  switch (baud) {
    case 1200: out = B1200; return true;
    case 2400: out = B2400; return true;
    case 4800: out = B4800; return true;
    case 9600: out = B9600; return true;
    case 19200: out = B19200; return true;
    case 38400: out = B38400; return true;
    case 57600: out = B57600; return true;
    case 115200: out = B115200; return true;
    case 230400: out = B230400; return true;
    case 460800: out = B460800; return true;
    case 500000: out = B500000; return true;
    case 921600: out = B921600; return true;
    case 1000000: out = B1000000; return true;
    case 1500000: out = B1500000; return true;
    case 2000000: out = B2000000; return true;
    default: return false;
  }
}

}  // namespace

// Gives a descriptor the caller must close, or -1 with errno telling why. Later callers build
// their messages from that errno, so each failure path saves it across ::close, which may change
// it.
int open_port(const std::string& path, const PortSettings& settings) {
  speed_t speed;
  if (!speed_of(settings.baud, speed)) {
    errno = EINVAL;
    return -1;
  }
  // O_NONBLOCK keeps the open from waiting for a carrier and later reads from blocking; O_NOCTTY
  // keeps the port from becoming the controlling terminal.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  // Eight data bits, no parity, one stop bit and no hardware flow control; CLOCAL then ignores the
  // modem lines.
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  // The plain assignment drops every other input flag, software flow control included, so bytes 17
  // and 19 arrive as data.
  t.c_iflag = IGNPAR | (settings.cr_to_lf ? ICRNL : 0);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
  // With both at zero a read returns at once with what is there; the waiting is left to the link's
  // clock.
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
  // The order matters: USB names come before ACM names, and the first port that opens becomes the
  // dialog's proposal.
  for (const char* stem : {"/dev/ttyUSB", "/dev/ttyACM"})
    for (int i = 0; i <= 20; ++i) names.push_back(stem + std::to_string(i));
  return names;
}

// Really opens and closes each candidate, so a port that exists but refuses is left out. The
// result reads like "|/dev/ttyUSB0|/dev/ttyACM0", and is empty when none opens.
std::string probe_ports(const std::vector<std::string>& candidates, const PortSettings& settings) {
  std::string list;
  for (const std::string& name : candidates) {
    int fd = open_port(name, settings);
    if (fd < 0) continue;
    list += "|" + name;
    ::close(fd);
  }
  return list;
}

// In "|/dev/ttyUSB0|/dev/ttyACM0" the second bar is at 13, so 12 characters are taken from
// position 1. An empty list, or one without its leading bar, gives the fallback.
std::string first_port(const std::string& port_list, const std::string& fallback) {
  if (port_list.size() < 2 || port_list[0] != '|') return fallback;
  size_t end = port_list.find('|', 1);
  return port_list.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

std::string trim_spaces(const std::string& text) {
  size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(' ');
  return text.substr(b, e - b + 1);
}

Link::~Link() { close(); }

// The path is kept even when the open fails, so ready() can try again later. A fresh link counts
// as answering until a read times out.
bool Link::open(const std::string& path) {
  close();
  path_ = path;
  last_try_us_ = clock_.now_us();
  answered_ = true;
  fd_ = path.empty() ? -1 : open_port(path, settings_);
  speed_ = settings_.baud;
  // open_port was not called for an empty path, so errno is set here for callers that report it.
  if (path.empty()) errno = ENOENT;
  return fd_ >= 0;
}

// No path is recorded, so an adopted descriptor cannot be reopened once lost. Its speed is taken
// to be the one in the settings; nothing is applied to it.
void Link::adopt(int fd) {
  close();
  fd_ = fd;
  speed_ = settings_.baud;
  answered_ = true;
}

// Forgetting the path is what ends the reopening; lost() closes the descriptor but keeps the path.
void Link::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

LinkState Link::state() const {
  if (fd_ < 0) return LinkState::lost;
  return answered_ ? LinkState::answering : LinkState::no_answer;
}

bool Link::gone(int err) { return err == EIO || err == ENXIO || err == ENODEV || err == EBADF; }

// Restarting the interval here makes ready() wait a full reopen_interval_ms_ after a loss before
// its first try.
void Link::lost() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  last_try_us_ = clock_.now_us();
}

// Every operation that uses the port passes through here first, so a lost link is reopened by
// ordinary use. Tries are spaced by reopen_interval_ms_, which keeps a missing board from costing
// an open on each call.
bool Link::ready() {
  if (fd_ >= 0) return true;
  if (path_.empty()) return false;
  int64_t now = clock_.now_us();
  if (now - last_try_us_ < static_cast<int64_t>(reopen_interval_ms_) * 1000) return false;
  last_try_us_ = now;
  fd_ = open_port(path_, settings_);
  // A reopened port is back at the speed of the settings; one chosen through set_speed has to be
  // set again.
  speed_ = settings_.baud;
  // A board restarts when its port opens: it answers again only once it
  // has started, so until then it counts as not answering.
  answered_ = false;
  return fd_ >= 0;
}

void Link::discard_input() {
  if (!ready()) return;
  char buf[256];
  for (;;) {
    int waiting = 0;
    if (ioctl(fd_, FIONREAD, &waiting) != 0) {
      if (gone(errno)) lost();
      return;
    }
    if (waiting <= 0) return;
    // Asks for no more than is waiting, or a full buffer at a time: 600 waiting bytes go in reads
    // of 256, 256 and 88.
    size_t want = waiting < static_cast<int>(sizeof buf) ? static_cast<size_t>(waiting) : sizeof buf;
    ssize_t got = ::read(fd_, buf, want);
    if (got < 0 && gone(errno)) lost();
    if (got <= 0) return;
  }
}

// Writes may be partial, so done counts what has gone. Nothing is reported to the caller: when the
// link is lost or stuck, the rest of the bytes is dropped.
void Link::send(const std::string& bytes) {
  if (!ready()) return;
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
      // This wait is in real time and does not go through clock_, so a ManualClock does not
      // shorten it.
      int r = poll(&p, 1, kReplyTimeoutMs);
      if (r > 0 && (p.revents & kHangUp)) lost();
      if (r <= 0 || !(p.revents & POLLOUT)) return;
    } else {
      if (n < 0 && (gone(errno) || errno == EPIPE)) lost();
      return;
    }
  }
}

// Gives one line without its end. On time-out or loss it gives what had come so far, and
// line_ended_ stays false so that a cut line can be told from a whole one.
std::string Link::read_reply(int timeout_ms) {
  std::string text;
  line_ended_ = false;
  if (!ready()) return text;
  const int64_t t0 = clock_.now_us();
  const int64_t limit_us = static_cast<int64_t>(timeout_ms) * 1000;
  for (;;) {
    // "More than timeout_ms": wait until just past the limit, not to it.
    int64_t left = limit_us + 1 - (clock_.now_us() - t0);
    if (left <= 0) break;
    short ev = clock_.wait_readable(fd_, left);
    if (ev == 0) continue;  // time-out (or a signal): the check above ends it
    unsigned char c = 0;
    // One byte at a time, so that whatever follows the line end stays queued for the next read.
    ssize_t n = ::read(fd_, &c, 1);
    if (n == 1) {
      if (!is_line_end(c)) {
        // Line ends ahead of any text are skipped: after a reply ending in CR LF, the leftover LF
        // does not make an empty reply.
        text += static_cast<char>(c);
      } else if (!text.empty()) {
        answered_ = true;
        line_ended_ = true;
        return text;
      }
      continue;
    }
    // Reached only when no byte was read, so what the board sent before a hang-up is still
    // collected first.
    if ((n < 0 && gone(errno)) || (ev & kHangUp)) {
      // The board is gone: nothing more can come.
      lost();
      return text;
    }
    // Readable but nothing read: never spin on it.
    if (n == 0 || errno == EAGAIN || errno == EINTR) clock_.sleep_us(1000);
  }
  // A partial line still counts as an answer; only complete silence turns the state to no_answer.
  answered_ = !text.empty();
  return text;
}

std::string Link::exchange(const std::string& command, int timeout_ms) {
  // Clears late bytes of an earlier command, which would otherwise be taken for the reply to this
  // one.
  discard_input();
  send(command + "\r");
  return trim_spaces(read_reply(timeout_ms));
}

// Gives the byte as 0 to 255, or -1 on time-out or loss. It reads before it waits, so a queued
// byte is returned even with a timeout of 0. Skipped line ends do not restart the time limit.
int Link::read_byte(int timeout_ms, bool skip_line_ends) {
  if (!ready()) return -1;
  const int64_t t0 = clock_.now_us();
  const int64_t limit_us = static_cast<int64_t>(timeout_ms) * 1000;
  for (;;) {
    unsigned char c = 0;
    ssize_t n = ::read(fd_, &c, 1);
    if (n == 1) {
      if (skip_line_ends && is_line_end(c)) continue;
      answered_ = true;
      return c;
    }
    if (n < 0 && gone(errno)) {
      lost();
      return -1;
    }
    int64_t left = limit_us - (clock_.now_us() - t0);
    if (left <= 0) break;
    short ev = clock_.wait_readable(fd_, left);
    if (ev & kHangUp) {
      // One last try: the byte may have come just before the hang-up.
      n = ::read(fd_, &c, 1);
      if (n == 1 && !(skip_line_ends && is_line_end(c))) {
        answered_ = true;
        return c;
      }
      lost();
      return -1;
    }
    if (ev & POLLIN) {
      n = ::read(fd_, &c, 1);
      if (n == 1) {
        if (skip_line_ends && is_line_end(c)) continue;
        answered_ = true;
        return c;
      }
      clock_.sleep_us(1000);  // readable but empty: never spin on it
    }
  }
  answered_ = false;
  return -1;
}

// Binary data needs ICRNL off, or a data byte 13 would arrive as 10. Switching back restores the
// translation only if the settings ask for it, and a reopen returns to the settings as well.
bool Link::set_binary_input(bool on) {
  if (!ready()) return false;
  termios t{};
  if (tcgetattr(fd_, &t) != 0) return false;
  if (on || !settings_.cr_to_lf)
    t.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  else
    t.c_iflag |= ICRNL;
  return tcsetattr(fd_, TCSANOW, &t) == 0;
}

// Gives up to max bytes, often fewer, so callers needing a fixed count must loop. 0 means nothing
// came or the link was lost; a time-out leaves answered_ as it was.
int Link::read_some(unsigned char* buf, int max, int timeout_ms) {
  if (!ready() || max <= 0) return 0;
  ssize_t n = ::read(fd_, buf, static_cast<size_t>(max));
  if (n > 0) return static_cast<int>(n);
  if (n < 0 && gone(errno)) {
    lost();
    return 0;
  }
  short ev = clock_.wait_readable(fd_, static_cast<int64_t>(timeout_ms) * 1000);
  n = ::read(fd_, buf, static_cast<size_t>(max));
  if (n > 0) {
    answered_ = true;
    return static_cast<int>(n);
  }
  // A hang-up counts only once the read has found nothing, so the last bytes are delivered before
  // the link is dropped.
  if ((n < 0 && gone(errno)) || (ev & kHangUp)) lost();
  return 0;
}

bool Link::set_speed(int baud) {
  speed_t speed;
  bool custom = baud == 250000;  // no constant: the arbitrary-speed call
  // An unsupported speed is refused before the port is touched.
  if (!custom && !speed_of(baud, speed)) return false;
  if (!ready()) return false;
  if (custom) {
    // Waits until the queued output has left, as the change would otherwise garble bytes still
    // being sent.
    while (tcdrain(fd_) != 0 && errno == EINTR) {
    }
    if (!set_custom_speed(fd_, baud)) return false;
    speed_ = baud;
    return true;
  }
  termios t{};
  if (tcgetattr(fd_, &t) != 0) {
    if (gone(errno)) lost();
    return false;
  }
  // What was written goes out at the speed it was written for.
  while (tcdrain(fd_) != 0 && errno == EINTR) {
  }
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  if (tcsetattr(fd_, TCSANOW, &t) != 0) {
    if (gone(errno)) lost();
    return false;
  }
  speed_ = baud;
  return true;
}

// Gives an empty name when the file or its group entry cannot be found; the message functions then
// fall back to dialout.
std::string device_group(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return "";
  const group* g = getgrgid(st.st_gid);
  return g && g->gr_name ? g->gr_name : "";
}

std::string open_error_text(const std::string& path, int err, const std::string& group,
                            const Messages& messages) {
  std::string text = "Impossible d'ouvrir le connecteur sériel " + path + " : " +
                     std::strerror(err) + ".";
  if (err == EACCES) {
    // For root the advice also names dialout, so the user is never told to join the root group.
    std::string g = group.empty() || group == "root" ? "dialout" : group;
    text += "\n\nSous Linux, seuls les membres du groupe propriétaire du connecteur (ici « " +
            g + " ») peuvent s'en servir. Ajoutez votre compte à ce groupe, par exemple avec\n"
            "    sudo usermod -a -G " + g + " $USER\n"
            "puis fermez votre session et rouvrez-la avant de relancer Dravilo.";
  } else {
    text += "\n\n" + messages.goes_on;
  }
  return text;
}

namespace {

std::string with(std::string text, const std::string& name, const std::string& value) {
  const std::string mark = "{" + name + "}";
  // The search resumes after the inserted value, so a value that itself contains the mark is not
  // replaced again and the loop ends.
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
    text.replace(at, mark.size(), value);
  return text;
}

}  // namespace

std::string no_port_text(const std::string& path, int err, const std::string& group,
                         const Messages& messages) {
  if (path.empty()) return messages.none_found;
  if (err == EACCES)
    return with(with(messages.none_allowed, "port", path), "groupe",
                group.empty() || group == "root" ? "dialout" : group);
  return with(with(messages.none_opens, "port", path), "raison", std::strerror(err));
}

// With nothing found, the first candidate that exists decides the message, and later ones are not
// looked at. A port that opens by now, plugged in since the probe perhaps, is listed as available.
std::string ports_message(const std::vector<std::string>& candidates, const std::string& found,
                          const PortSettings& settings, const Messages& messages) {
  if (!found.empty()) return messages.available + found;
  for (const std::string& name : candidates) {
    struct stat st;
    if (stat(name.c_str(), &st) != 0) continue;
    const int fd = open_port(name, settings);
    // Copied at once, before ::close or stat can overwrite it; it means something only when fd is
    // negative.
    const int err = errno;
    if (fd >= 0) {  // it opens now: listed as the probe would
      ::close(fd);
      return messages.available + "|" + name;
    }
    return no_port_text(name, err, device_group(name), messages);
  }
  return no_port_text("", 0, "", messages);
}

void load_link(Link& link, const LoadOptions& options) {
  const PortSettings& settings = link.settings();
  const std::string found = probe_ports(options.candidates, settings);
  std::string proposal = first_port(found, options.fallback_proposal);
  std::string message = ports_message(options.candidates, found, settings, options.messages);
  // Without a dialog, or when it gives an empty path, the link is not opened at all.
  std::string path = options.port_dialog ? options.port_dialog(message, proposal) : std::string();
  if (!path.empty() && !link.open(path)) {
    // link.open leaves its reason in errno, which must be read before any other call.
    int err = errno;
    if (options.open_failed) options.open_failed(path, err);
  }
  // The settle wait comes last and is made in every case, even when no port was chosen or the open
  // failed.
  link.clock().sleep_us(static_cast<int64_t>(options.settle_ms) * 1000);
}

}  // namespace dravilo::serial
