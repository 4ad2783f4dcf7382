// A serial link to a board that answers text command lines, for any board
// driver: opening a port with the board's settings, the probe of candidate
// device names and the proposal of the port dialog, the loading sequence
// (dialog, opening, settle wait), and the exchange primitives (discard
// pending input, send, read a reply line, read one byte).
//
// The link survives a lost board. A hang-up or an error on the port
// (POLLHUP, POLLERR, POLLNVAL; EIO or ENXIO from a read, a write or an
// ioctl: the cable pulled) closes the port, and from then on every read
// returns at once with nothing. The link keeps the path and tries to open
// it again at most once per reopen interval, from within the calls that
// touch the port, without waiting; once the device is back the link goes
// on with it. With no port at all (nothing chosen, or a path that does not
// open) reads return at once too.
//
// Time goes through a LinkClock (clock.h). Nothing here touches GTK: the
// port dialog and the error box come in as functions (port_dialog.h has
// the GTK ones), so the link builds and runs without a display.
//
// Not thread-safe: one thread at a time per Link.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "drivers/serial/clock.h"

namespace dravilo::serial {

// How a port is set up. Whatever the fields, the port is opened
//   O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC (reads never wait, the port
//            never becomes the controlling terminal, programs the host
//            starts do not inherit it), pending input flushed
//   frame    CS8, no PARENB, no CSTOPB: 8 data bits, no parity, 1 stop bit
//   control  CREAD | CLOCAL, no CRTSCTS, no IXON / IXOFF / IXANY
//   input    IGNPAR, plus ICRNL when cr_to_lf; nothing else
//   output   no OPOST;  local: no ICANON, ECHO or ISIG
//   reads    VMIN = 0, VTIME = 0: a read returns at once what is there
struct PortSettings {
  int baud = 9600;       // 1200 .. 2000000 (a standard speed), both ways
  bool cr_to_lf = true;  // every CR received becomes LF
};

// Opens `path` with `settings` and gives the descriptor, or -1 with errno
// set. A path that opens but is not a terminal (tcsetattr fails), or a
// baud the system has no constant for (EINVAL), counts as not opened.
int open_port(const std::string& path, const PortSettings& settings);

// The 42 names a serial driver's probe tries: /dev/ttyUSB0 .. /dev/ttyUSB20,
// then /dev/ttyACM0 .. /dev/ttyACM20.
std::vector<std::string> default_candidates();

// Opens each candidate in order with open_port and closes it again; the
// result has "|" + name for every one that opened ("" when none did):
// "|/dev/ttyUSB0|/dev/ttyACM1".
std::string probe_ports(const std::vector<std::string>& candidates, const PortSettings& settings);

// The first port of a port list, whole: "|/dev/ttyACM0|/dev/ttyUSB1"
// gives "/dev/ttyACM0"; an empty list gives `fallback`.
std::string first_port(const std::string& port_list, const std::string& fallback);

// Removes leading and trailing spaces (only the space character).
std::string trim_spaces(const std::string& text);

// What the link knows of the board at the moment. The numbers are those
// of the drivers' optional link-state function.
enum class LinkState : int32_t {
  answering = 0,  // port open; the last exchange got an answer (or none yet)
  no_answer = 1,  // port open; the last exchange got no answer in time
  lost = 2,       // no port open: never opened, or closed after a hang-up
};

class Link {
 public:
  // How long reads wait by default, and how often a lost port is retried.
  static constexpr int kReplyTimeoutMs = 1000;
  static constexpr int kReopenIntervalMs = 1000;

  explicit Link(LinkClock& clock = system_link_clock(), PortSettings settings = {})
      : clock_(clock), settings_(settings) {}
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Opens `path` (closing any port held before) and keeps it as the path
  // to reopen after a hang-up, whether it opened or not ("" keeps none).
  // False, with errno set, when it did not open.
  bool open(const std::string& path);
  // Takes over an already open descriptor (tests, fuzzing: a pipe or a pty
  // end), with no path to reopen; -1 leaves the link without a port.
  void adopt(int fd);
  // Closes the port and forgets the path.
  void close();
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  LinkClock& clock() const { return clock_; }
  const PortSettings& settings() const { return settings_; }
  LinkState state() const;
  void set_reopen_interval_ms(int ms) { reopen_interval_ms_ = ms; }

  // Reads and throws away every byte received and not yet read.
  void discard_input();
  // Writes `bytes` as they are (no line end added), without waiting for
  // the board to answer.
  void send(const std::string& bytes);
  // The reply line: line-end bytes (CR, LF) before the first other byte
  // are skipped, so the late LF of a CR LF answer never reads as an empty
  // reply; then the bytes up to (not including) the next CR or LF,
  // gathered for at most `timeout_ms` (a little more, never less, when no
  // line end comes). Bytes after the line end stay unread. Gives "" at
  // once without a port, and returns at once with what it has when the
  // port hangs up.
  std::string read_reply(int timeout_ms = kReplyTimeoutMs);
  // Whether the last read_reply (or exchange) ended at a line end, not at
  // its time-out, a hang-up or without a port: a reply cut short is no
  // reply a board sent.
  bool line_ended() const { return line_ended_; }
  // discard_input, send `command` + CR, read_reply, outer spaces removed.
  std::string exchange(const std::string& command, int timeout_ms = kReplyTimeoutMs);
  // One received byte (0..255), waiting up to `timeout_ms` for it, or -1
  // when none came. With `skip_line_ends`, CR and LF bytes are passed over
  // (a late line end of an earlier answer is not this answer). Without a
  // port it gives -1 at once.
  int read_byte(int timeout_ms = kReplyTimeoutMs, bool skip_line_ends = false);
  // Binary input: with `on`, received CR bytes stay CR (no ICRNL) until
  // it is turned off again; false without a port.
  bool set_binary_input(bool on);
  // Up to `max` received bytes into `buf`, waiting up to `timeout_ms` for
  // the first; the count (0 when none came, or without a port). For a
  // stream of binary data.
  int read_some(unsigned char* buf, int max, int timeout_ms);
  // Changes the speed of the open port, both ways, once what was sent has
  // left (tcdrain): a standard speed, 500000, 1000000, or 250000 (set as
  // an arbitrary speed); the input is left as it is. The settings used to open
  // or reopen the port stay as they were, so a port reopened after a
  // hang-up (a board that restarted) is at the settings' speed again.
  // False without a port, for a speed with no system constant, or when the
  // port refuses it.
  bool set_speed(int baud);
  // The speed of the open port (the settings' speed until set_speed), 0
  // without a port.
  int speed() const { return fd_ >= 0 ? speed_ : 0; }

 private:
  // Tries the kept path again when the port is lost and the reopen
  // interval has passed since the last try. True when a port is open.
  bool ready();
  // The port hung up or failed: close it, keep the path.
  void lost();
  // Whether errno after a failed read, write or ioctl means the device is
  // gone.
  static bool gone(int err);

  LinkClock& clock_;
  PortSettings settings_;
  int fd_ = -1;
  int speed_ = 0;
  std::string path_;
  int64_t last_try_us_ = 0;
  int reopen_interval_ms_ = kReopenIntervalMs;
  bool answered_ = true;
  bool line_ended_ = false;
};

// Texts of the loading sequence, in the board's language.
struct Messages {
  std::string dialog_title = "Choix du connecteur sériel";
  std::string available = "disponibles : ";  // before the port list
  std::string error_title = "Connecteur sériel";
  // The last sentence of the error box for any error but EACCES.
  std::string goes_on = "Le pilote continue sans connecteur : les mesures vaudront 0.";
  // The dialog's message when the probe found no port: none exists; one
  // exists but the user may not open it ({port}, {groupe}); one exists but
  // does not open ({port}, {raison}).
  std::string none_found =
      "Aucun connecteur sériel trouvé (ni /dev/ttyUSB…, ni /dev/ttyACM…) : la carte est-elle "
      "branchée ? Vous pouvez aussi taper le chemin d'un connecteur.";
  std::string none_allowed =
      "Aucun connecteur utilisable : {port} existe, mais votre compte n'a pas le droit de "
      "l'ouvrir. Ajoutez-le au groupe « {groupe} » (sudo usermod -a -G {groupe} $USER), puis "
      "fermez votre session et rouvrez-la.";
  std::string none_opens = "Aucun connecteur utilisable : {port} existe mais ne s'ouvre pas ({raison}).";
};

// The port dialog's message: `messages.available` and the ports the probe
// found (`found`, as probe_ports gives it), or, when it found none, why:
// the first candidate that exists and the error it gave (`err`, `group` as
// for open_error_text), or, with an empty `path`, that none exists.
std::string no_port_text(const std::string& path, int err, const std::string& group,
                         const Messages& messages = Messages());
std::string ports_message(const std::vector<std::string>& candidates, const std::string& found,
                          const PortSettings& settings, const Messages& messages = Messages());

// The text of the error box shown when the chosen port cannot be opened:
// the path and the system's reason, and for a permission error how to get
// access on Linux (`group` is the group that owns the device, "" when it is
// not known); otherwise messages.goes_on.
std::string open_error_text(const std::string& path, int err, const std::string& group,
                            const Messages& messages = Messages());

// The name of the group owning `path` ("" when it cannot be found).
std::string device_group(const std::string& path);

// What loading needs: the candidates of the probe, the dialog and the
// error box, and how long the board takes to listen after its port opens.
struct LoadOptions {
  std::vector<std::string> candidates;
  // The modal port dialog: shows `message` and a text field holding
  // `proposal`; gives the confirmed text, or "" when the dialog is closed.
  std::function<std::string(const std::string& message, const std::string& proposal)> port_dialog;
  // Tells the user that `path` could not be opened (`err` is errno). Never
  // called for an empty path.
  std::function<void(const std::string& path, int err)> open_failed;
  Messages messages;
  int settle_ms = 0;
  // The proposal when the probe finds nothing.
  std::string fallback_proposal;
};

// The whole set-up done while a driver loads: probe, proposal (the first
// port found, whole), port dialog (its message probes again:
// messages.available + list), opening the chosen path, and the settle wait
// on the link's clock. An empty path (dialog closed) leaves the link
// without a port and says nothing; any other path that does not open is
// reported through open_failed, and kept for reopening.
void load_link(Link& link, const LoadOptions& options);

}  // namespace dravilo::serial
