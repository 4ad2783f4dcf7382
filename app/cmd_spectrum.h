// "Analyse → Spectre": the amplitude spectrum of a curve (between the
// cursors when both are placed) drawn in place of the lists, amplitude
// against frequency, with its main peaks in a box; the cursors, the zoom
// box and the scale commands work on it as on any curve. The item is
// checked while the spectrum is shown; choosing it again goes back to the
// lists with their scale, cursors and results.
#pragma once

#include <string>
#include <vector>

#include "analysis/readout_texts.h"
#include "analysis/spectrum.h"

namespace dravilo {

struct App;
class CommandTable;
class UiTexts;

// The box of a spectrum: its title, the number of points and the
// resolution, one line per peak ("f = 50.00 Hz   amplitude = 1.000").
std::vector<std::string> spectrum_lines(const UiTexts& texts, const analysis::Spectrum& s,
                                        const std::string& curve, const std::string& window,
                                        size_t points, char sep);

// The words of the cursor read-out over a spectrum: f in Hz and the
// amplitude in place of t in s and y.
analysis::ReadoutTexts spectrum_readout_texts(const UiTexts& texts);

// Leaves the spectrum for the lists (nothing when none is shown), and
// redraws unless `redraw` is false (new lists begin: they draw).
void leave_spectrum(App& app, bool redraw = true);

void register_spectrum_commands(CommandTable& table);

}  // namespace dravilo
