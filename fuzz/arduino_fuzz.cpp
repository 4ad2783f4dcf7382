// Fuzz target for what the Arduino driver and its simulated board read
// from outside:
//  - arbitrary bytes as the board's replies, through the driver's real
//    reply reader on a pipe (line cutting, outer spaces, the integer
//    reading with "$" and "%", the 16-bit and volt conversions of ea and
//    ead) and through its one-byte read;
//  - the same bytes as command lines sent to the simulated board: the
//    firmware's line reader and parser, the board's answers and log
//    lines, and its wave option.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "drivers/arduino/channels.h"
#include "drivers/arduino/link.h"
#include "tools/boardsim/model.h"

namespace {

// What ea and ead make of one reply line.
void read_as_channels(const std::string& reply) {
  int64_t v = dravilo::arduino::reply_integer(dravilo::arduino::trim_spaces(reply));
  volatile int16_t ea = static_cast<int16_t>(v);
  volatile double ead = static_cast<double>(v) * 5.0 / 1024.0;
  (void)ea;
  (void)ead;
}

void replies_through_the_reader(const uint8_t* data, size_t size) {
  int fds[2];
  if (pipe(fds) != 0) return;
  // A pipe holds 64 KiB; the reader's lines are far shorter than that.
  size_t n = size < 60000 ? size : 60000;
  if (n > 0 && write(fds[1], data, n) < 0) n = 0;
  close(fds[1]);  // the board hangs up after its bytes
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  dravilo::arduino::Link link;
  link.adopt(fds[0]);
  // Line after line until the bytes are used up; a short time-out keeps
  // the last, unended line quick (a hang-up closes the port at once).
  for (int lines = 0; lines < 64; ++lines) {
    std::string reply = link.read_reply(1);
    read_as_channels(reply);
    if (!link.is_open() || link.read_byte(0) < 0) break;
  }
}

void commands_through_the_board(const uint8_t* data, size_t size) {
  boardsim::Board board{boardsim::BoardSetup()};
  for (size_t i = 0; i < size; ++i) {
    boardsim::Reply reply;
    if (!board.feed(static_cast<char>(data[i]), 0.5, reply)) continue;
    volatile size_t len = reply.log.size() + reply.text.size();
    (void)len;
  }
  boardsim::Wave w;
  if (boardsim::parse_wave(std::string(reinterpret_cast<const char*>(data), size), w)) {
    volatile int64_t a = w.at(0.25);
    volatile int64_t b = w.at(1e9);
    (void)a;
    (void)b;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  replies_through_the_reader(data, size);
  commands_through_the_board(data, size);
  return 0;
}
