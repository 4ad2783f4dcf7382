// "Grandes valeurs" (Analyse menu): the current values of P, A, S and SA in
// large type, each with its name and unit, in a window of its own that can
// stand beside the graph or on a projector.
//
// The values come from the engine's newest sweep (Engine::latest_sweep),
// not from the tick that refreshes the title: while a dialog is open the
// dispatcher holds the tick back, but GTK's nested main loop still runs the
// read-out's own timer, so the values keep moving. They go through the
// slots' formulas on an evaluator of the read-out's own, so that showing
// them never changes the variables a measurement's formulas keep. Without
// an engine (tests) the latest tick's values are shown.
#pragma once

#include <array>
#include <string>

#include "eval/evaluator.h"

namespace dravilo {

struct App;

struct ReadoutLine {
  std::string label;  // "P : EA0 (V)", "A : (xa-0.5)*100 (°C)", "SA : sortie 1"
  std::string value;  // "1,234 V"; "—" when the slot gives nothing
};

class LiveReadout {
 public:
  // The four lines P, A, S, SA as they are now.
  std::array<ReadoutLine, 4> lines(App& app);

 private:
  Evaluator evaluator_;
};

// Opens the read-out window, or raises it when it is open (GTK, in
// app/gtk_readout.cpp). The window updates itself every kReadoutPeriodMs.
void show_readout(App& app);
constexpr int kReadoutPeriodMs = 100;

}  // namespace dravilo
