// Fuzz target for what the Firmata driver reads from a board: arbitrary
// bytes, in chunks sized by the first byte, through the packet reader
// (sysex of any length, messages cut short, data bytes out of place) and
// the board core's handling of each message (firmware, capability and
// analog-mapping replies, analog and digital reports); then the parsers
// of the replies on the raw bytes as one sysex. Checks: no crash, no
// sanitizer report, the reader's counts add up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "drivers/firmata/board.h"
#include "drivers/firmata/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dravilo::firmata;
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 97;
  PacketReader reader;
  Board board;
  uint64_t seen = 0;
  int64_t t = 0;
  for (size_t i = 1; i < size; i += chunk) {
    size_t n = size - i < chunk ? size - i : chunk;
    reader.feed(data + i, n, [&](const Message& m) {
      ++seen;
      if (m.kind == Message::sysex && (m.data.empty() || m.data.size() > kMaxSysex)) std::abort();
      if (m.kind != Message::sysex && (m.value < 0 || m.value > 0x3FFF)) std::abort();
    });
    board.received(data + i, n, t += 1000);
  }
  if (seen != reader.messages()) std::abort();
  std::vector<uint8_t> sysex(data + 1, data + size);
  std::vector<Pin> pins;
  Firmware fw;
  parse_firmware(sysex, &fw);
  if (parse_capabilities(sysex, &pins)) parse_analog_mapping(sysex, &pins);
  return 0;
}
