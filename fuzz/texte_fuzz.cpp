// Fuzz target for what the "Flux texte" driver reads from a sketch:
// arbitrary bytes, cut at the first byte's value into chunks as reads
// would deliver them, through the stream's line cutter, field reader and
// channel table, with a block capture with a trigger running on the
// samples; then every channel's name and latest value, and the block.
// Checks: no crash, no sanitizer report, a value is a finite number or
// missing, names stay within the bound.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dravilo_driver.h"
#include "drivers/texte/line_reader.h"
#include "drivers/texte/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dravilo::texte;
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 64;
  Stream s;
  CaptureRequest r;
  r.channels = {0};
  r.count = 8;
  r.edge = DV_FRONT_MONTANT;
  r.level = 10;
  r.pretrigger = 2;
  BlockCapture& c = s.capture();
  c.start(r, 4, 100, 0);
  int64_t t = 0;
  for (size_t i = 1; i < size; i += chunk) {
    size_t n = size - i < chunk ? size - i : chunk;
    s.received(reinterpret_cast<const char*>(data + i), n, t += 1000);
  }
  for (size_t ch = 0; ch < s.channels() + 1; ++ch) {
    std::string name = s.name(static_cast<int32_t>(ch));
    if (name.size() > kMaxLabel + 16) std::abort();
  }
  double times[8], values[8];
  int32_t got = c.read(0, times, values, 8);
  for (int32_t i = 0; i < got && i < 8; ++i)
    if (!std::isnan(values[i]) && !std::isfinite(values[i])) std::abort();
  // The line reader alone, on the whole input as one line.
  ChannelTable table;
  table.read_line(std::string(reinterpret_cast<const char*>(data), size));
  for (size_t i = 0; i < table.size(); ++i)
    if (std::isinf(table.value(i))) std::abort();
  return 0;
}
