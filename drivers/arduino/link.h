// Serial link of the Arduino driver: choosing the port while the library
// loads, opening it with the board's fixed settings, and the few primitives
// the channel operations talk to the board with (discard pending input,
// send a command line, read a reply line, read one byte).
//
// Nothing here touches GTK: the port dialog and the error box reach the
// link through LoadHooks, so that the link builds and runs without a
// display (tests, the fuzz build) and a test can answer the dialog itself.
#pragma once

#include <string>
#include <vector>

namespace dravilo::arduino {

// How long the reply reader and the one-byte read wait for the board.
constexpr int kReplyTimeoutMs = 1000;
// How long loading waits after opening the port: the board restarts when
// its port is opened and needs this long before it listens.
constexpr int kSettleMs = 2000;

// Opens `path` the way the board wants it and returns the descriptor, or -1
// with errno set. The settings:
//   open     O_RDWR | O_NOCTTY | O_NONBLOCK (reads never wait, the port
//            never becomes the controlling terminal), pending input flushed
//   speed    9600 baud both ways
//   frame    CS8, no PARENB, no CSTOPB: 8 data bits, no parity, 1 stop bit
//   control  CREAD | CLOCAL (receiver on, modem-status lines ignored), no
//            CRTSCTS; no IXON / IXOFF / IXANY: no handshake at all
//   input    IGNPAR (bytes with parity or framing errors dropped) and ICRNL
//            (every CR received becomes LF), nothing else
//   output   no OPOST: bytes go out as written
//   local    no ICANON, ECHO or ISIG: raw input
//   reads    VMIN = 0, VTIME = 0: a read returns at once what is there
// A path that opens but is not a terminal (tcsetattr fails) is closed
// again and counts as not opened.
int open_port(const std::string& path);

// The 42 names tried by the probe: /dev/ttyUSB0 .. /dev/ttyUSB20, then
// /dev/ttyACM0 .. /dev/ttyACM20.
std::vector<std::string> default_candidates();

// Opens each candidate in order with open_port and closes it again; the
// result has "|" + name for every one that opened ("" when none did):
// "|/dev/ttyUSB0|/dev/ttyACM1".
std::string probe_ports(const std::vector<std::string>& candidates);

// The path the port dialog proposes: "/dev/ttyUSB" followed by the last
// character of the port list ("/dev/ttyUSB" for an empty list). The list
// "|/dev/ttyUSB0|/dev/ttyACM1" proposes "/dev/ttyUSB1"; a device numbered
// 10 or more gives only its last digit.
std::string proposal_for(const std::string& port_list);

// The text of the message box shown when the chosen port cannot be opened:
// the path and the system's reason, and for a permission error how to get
// access on Linux (`group` is the group that owns the device, "" when it is
// not known).
std::string open_error_text(const std::string& path, int err, const std::string& group);

// The name of the group owning `path` ("" when it cannot be found).
std::string device_group(const std::string& path);

// The driver's port 0. Without an open port every operation still runs:
// sending writes nothing, discarding finds nothing, the reply reader waits
// its full time and gives "", the one-byte read gives nothing at once.
class Link {
 public:
  Link() = default;
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Opens `path` with open_port (closing any port held before). False, with
  // errno set, when it cannot.
  bool open(const std::string& path);
  // Takes over an already open descriptor (tests, fuzzing: a pipe or a pty
  // end); -1 leaves the link without a port.
  void adopt(int fd);
  void close();
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Reads and throws away every byte received and not yet read.
  void discard_input();
  // Writes `bytes` as they are (no line end added), without waiting for
  // the board to answer.
  void send(const std::string& bytes);
  // The reply line: bytes received up to (not including) the first CR or
  // LF, gathered for at most `timeout_ms` (a little more, never less, when
  // no line end comes). Bytes after the line end stay unread. Waits with
  // poll() rather than spinning; after a hang-up it sleeps out the rest of
  // the time, so a dead board answers as late as a silent one.
  std::string read_reply(int timeout_ms = kReplyTimeoutMs);
  // discard_input, send `command` + CR, read_reply, outer spaces removed.
  std::string exchange(const std::string& command, int timeout_ms = kReplyTimeoutMs);
  // One received byte (0..255), waiting up to `timeout_ms` for it, or -1
  // when none came. Without a port it gives -1 at once.
  int read_byte(int timeout_ms = kReplyTimeoutMs);

 private:
  int fd_ = -1;
};

// Removes leading and trailing spaces (only the space character).
std::string trim_spaces(const std::string& text);

// What loading needs from outside the link. The library fills it with the
// real device names, the GTK dialog and the GTK error box; tests give
// their own.
struct LoadHooks {
  std::vector<std::string> candidates = default_candidates();
  // The modal port dialog: shows `message` and a text field holding
  // `proposal`; gives the confirmed text, or "" when the dialog is closed.
  std::string (*port_dialog)(const std::string& message, const std::string& proposal) = nullptr;
  // Tells the user that `path` could not be opened (`err` is errno), with
  // the text of open_error_text. Never called for an empty path.
  void (*open_failed)(const std::string& path, int err) = nullptr;
  int settle_ms = kSettleMs;
};

// The whole set-up done while the library loads: probe, proposal, port
// dialog (its message probes again: "disponibles : " + list), opening the
// chosen path as port 0, and the settle wait. An empty path (dialog
// closed) leaves the link without a port and says nothing; any other path
// that does not open is reported through open_failed.
void load_link(Link& link, const LoadHooks& hooks);

}  // namespace dravilo::arduino
