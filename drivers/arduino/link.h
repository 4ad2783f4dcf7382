// The Arduino driver's serial link: the shared serial link of
// drivers/serial/ with the board's settings, candidates and timings. What
// the link does (probe, proposal, loading sequence, exchange, reply
// reader, surviving a lost board) is described in drivers/serial/link.h.
#pragma once

#include <string>
#include <vector>

#include "drivers/serial/link.h"

namespace dravilo::arduino {

using serial::device_group;
using serial::LinkClock;
using serial::LinkState;
using serial::load_link;
using serial::system_link_clock;
using serial::trim_spaces;

// How long the reply reader and the one-byte read wait for the board.
constexpr int kReplyTimeoutMs = serial::Link::kReplyTimeoutMs;
// How long loading waits after opening the port: the board restarts when
// its port is opened and needs this long before it listens.
constexpr int kSettleMs = 2000;
// 9600 baud both ways, 8N1, no handshake, every CR received made LF.
constexpr serial::PortSettings kPortSettings{9600, true};

// Opens `path` the way the board wants it (kPortSettings) and gives the
// descriptor, or -1 with errno set.
inline int open_port(const std::string& path) { return serial::open_port(path, kPortSettings); }

// The 42 names tried by the probe, those of every serial driver:
// /dev/ttyUSB0 .. /dev/ttyUSB20, then /dev/ttyACM0 .. /dev/ttyACM20.
using serial::default_candidates;

// The port list of the candidates that open: "|/dev/ttyUSB0|/dev/ttyACM1".
inline std::string probe_ports(const std::vector<std::string>& candidates) {
  return serial::probe_ports(candidates, kPortSettings);
}

// The path the port dialog proposes: the first port of the list, whole
// ("|/dev/ttyACM0|/dev/ttyUSB1" proposes "/dev/ttyACM0"), or "/dev/ttyUSB"
// for an empty list.
inline std::string proposal_for(const std::string& port_list) {
  return serial::first_port(port_list, "/dev/ttyUSB");
}

// The error box's text for a port that did not open (see drivers/serial).
inline std::string open_error_text(const std::string& path, int err, const std::string& group) {
  return serial::open_error_text(path, err, group);
}

// The driver's port 0, at the board's settings.
class Link : public serial::Link {
 public:
  explicit Link(LinkClock& clock = system_link_clock()) : serial::Link(clock, kPortSettings) {}
};

// What loading needs from outside the link, with the board's defaults: the
// 42 candidates, the settle wait, the fallback proposal. The library adds
// the GTK dialog and error box; tests give their own.
struct LoadHooks : serial::LoadOptions {
  LoadHooks() {
    candidates = default_candidates();
    settle_ms = kSettleMs;
    fallback_proposal = "/dev/ttyUSB";
  }
};

}  // namespace dravilo::arduino
