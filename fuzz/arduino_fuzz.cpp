// Fuzz target for what the Arduino driver and its simulated board read
// from outside:
//  - arbitrary bytes as the board's replies, through the driver's real
//    reply reader on a pipe (line cutting, outer spaces, the
//    check that only 0..1023 and a line end is a reading) and through its
//    one-byte read;
//  - the same bytes, line by line, as the board's capture replies: the
//    abilities line "CI ..." (and the limits and plans worked out from
//    whatever abilities it gives), and the block lines "D<k>:...*HH";
//  - the same bytes as a streamed capture's frames (lost and damaged
//    frames, the end line);
//  - the same bytes as command lines sent to the simulated board: the
//    firmware's line reader and parser, the board's answers and log
//    lines, and its wave option.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "drivers/arduino/capture.h"
#include "drivers/arduino/channels.h"
#include "drivers/arduino/link.h"
#include "tools/boardsim/model.h"
#include "dravilo_driver.h"

namespace {

// What ea and ead make of one reply line: a reading only within 0..1023.
void read_as_channels(const std::string& reply, bool ended) {
  int v = -1;
  if (dravilo::arduino::board_reading(dravilo::arduino::trim_spaces(reply), ended, &v) &&
      (v < 0 || v > 1023))
    __builtin_trap();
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
    read_as_channels(reply, link.line_ended());
    if (!link.is_open() || link.read_byte(0) < 0) break;
  }
}

// What acqlim and acqdebut work out from abilities a board claims: every
// channel count, and plans at the edges of what those abilities allow.
void plans_from(const dravilo::arduino::Abilities& a) {
  using namespace dravilo::arduino;
  const int32_t channels[7] = {0, 1, 2, 3, 4, 5, 6};
  for (int32_t n = 0; n <= 7; ++n) {
    double shortest = 0;
    int32_t most = 0;
    if (!capture_limits(a, n, &shortest, &most)) continue;
    const double intervals[] = {shortest, shortest * 2, 1e-3, 1.0};
    const int32_t counts[] = {1, most, most / 2 + 1};
    const int32_t edges[] = {DV_FRONT_AUCUN, DV_FRONT_MONTANT, DV_FRONT_DESCENDANT};
    for (double interval : intervals)
      for (int32_t count : counts)
        for (int32_t edge : edges) {
          Plan plan;
          if (make_plan(a, 0xFF, n, channels, count, interval, 0, edge, 2.5, count / 2, 0.5,
                        &plan) == DV_ACQ_OK) {
            volatile size_t len = plan.arm_line().size() + static_cast<size_t>(plan.total());
            (void)len;
          }
        }
  }
}

void capture_replies(const uint8_t* data, size_t size) {
  using namespace dravilo::arduino;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  size_t from = 0;
  for (int lines = 0; lines < 64 && from <= bytes.size(); ++lines) {
    size_t end = bytes.find('\n', from);
    if (end == std::string::npos) end = bytes.size();
    std::string line = trim_spaces(bytes.substr(from, end - from));
    from = end + 1;
    Abilities a;
    if (parse_abilities(line, &a)) plans_from(a);
    int k = block_line_number(line);
    std::vector<int> samples;
    if (decode_block_line(line, k, &samples)) {
      volatile double v = sample_volts(samples.back(), 10) + sample_volts(samples.front(), 8);
      (void)v;
    }
    (void)decode_block_line(line, lines, &samples);
  }
}

// The same bytes as a stream's frames, for both sample widths: never more
// samples than the frames can hold, each -1 (missing) or within its width.
void stream_frames(const uint8_t* data, size_t size) {
  for (int bits : {10, 8}) {
    dravilo::arduino::FrameReader reader(bits);
    std::vector<int> got;
    size_t half = size / 2;
    reader.feed(data, static_cast<int>(half), &got);
    reader.feed(data + half, static_cast<int>(size - half), &got);
    if (got.size() != static_cast<size_t>(reader.frames()) * 32) __builtin_trap();
    for (int v : got)
      if (v < -1 || v >= (1 << bits)) __builtin_trap();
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
  capture_replies(data, size);
  stream_frames(data, size);
  commands_through_the_board(data, size);
  return 0;
}
