// The board firmware's command parser fed arbitrary bytes, as a serial
// line may deliver them: every action it gives must stay within the pins
// and values the board can act on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  board::LineReader reader;
  for (size_t i = 0; i < size; ++i) {
    const board::Action a = reader.feed(static_cast<char>(data[i]));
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
  return 0;
}
