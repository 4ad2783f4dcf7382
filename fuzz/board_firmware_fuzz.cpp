// The board firmware's command parsers fed arbitrary bytes, as a serial
// line may deliver them: every action they give must stay within the pins
// and values the board can act on, every capture they arm within the
// board's limits, and the sketch's reader must give the older commands
// exactly what protocol.h's own reader gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "capture.h"
#include "protocol.h"

namespace {

void check_action(const board::Action& a) {
  switch (a.kind) {
    case board::kNone:
    case board::kAnalogZero:
    case board::kDigitalZero:
      break;
    case board::kAnalogRead:
      if (a.pin >= board::kAnalogInputs) std::abort();
      break;
    case board::kDigitalRead:
      if (!board::in_table(board::kDigitalInputs, a.pin)) std::abort();
      break;
    case board::kPwmWrite:
      if (!board::in_table(board::kPwmOutputs, a.pin)) std::abort();
      break;
    case board::kDigitalWrite:
      if (!board::in_table(board::kDigitalOutputs, a.pin) || a.value > 1) std::abort();
      break;
    default:
      std::abort();
  }
}

void check_arm(const capture::Settings& s) {
  if (s.nchannels < 1 || s.nchannels > 6) std::abort();
  for (uint8_t i = 0; i < s.nchannels; ++i) {
    if (s.channels[i] >= board::kAnalogInputs) std::abort();
    for (uint8_t j = 0; j < i; ++j)
      if (s.channels[i] == s.channels[j]) std::abort();
  }
  uint16_t room = s.bits == 10 ? capture::kBufferBytes / 2 : capture::kBufferBytes;
  if (s.bits != 10 && s.bits != 8) std::abort();
  if (s.count < 1 || uint32_t(s.count) * s.nchannels > room) std::abort();
  if (s.interval < (s.bits == 10 ? capture::kMinInterval10 : capture::kMinInterval8) ||
      s.interval > capture::kMaxInterval)
    std::abort();
  if (s.trigger >= s.nchannels || s.level > 1023 || s.pre >= s.count) std::abort();
  if (s.edge == capture::kEdgeNone && s.pre != 0) std::abort();
  if (s.out_pin != 0 && (s.out_pin < 10 || s.out_pin > 13 || s.out_level > 1)) std::abort();
  if (s.timeout_ms > 60000) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  board::LineReader reader;
  capture::Reader sketch;
  for (size_t i = 0; i < size; ++i) {
    const board::Action a = reader.feed(static_cast<char>(data[i]));
    check_action(a);
    const capture::Line line = sketch.feed(static_cast<char>(data[i]));
    if (line.action.kind != a.kind || line.action.pin != a.pin || line.action.value != a.value)
      std::abort();
    if (line.capture.kind != capture::kNotCapture && a.kind != board::kNone) std::abort();
    if (line.capture.kind == capture::kArm && line.capture.error == capture::kArmOk)
      check_arm(line.capture.arm);
  }
  // Block lines of whatever the input holds stay within their buffer.
  char out[capture::kMaxDataLine];
  uint16_t total = size > 1 ? uint16_t((data[0] << 8 | data[1]) % (capture::kBufferBytes + 1)) : 0;
  auto sample = [&](uint16_t i) { return uint16_t(size ? data[i % size] * 4 : 0); };
  for (uint16_t k = 0; k < capture::line_count(total); ++k)
    if (capture::data_line(k, total, sample, out) > capture::kMaxDataLine) std::abort();
  return 0;
}
