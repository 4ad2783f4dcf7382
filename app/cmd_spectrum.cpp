// "Spectre" (see app/cmd_spectrum.h).
#include "app/cmd_spectrum.h"

#include "analysis/curves.h"
#include "analysis/text.h"
#include "analysis/view.h"
#include "app/analysis_view.h"
#include "app/commands.h"
#include "app/messages.h"

namespace dravilo {

// Builds the text lines of a spectrum: a title with the curve and the window, the resolution, then
// one line per peak in the order of `s.peaks`. `points` is the number of points analysed, which is
// smaller than the curve when the cursors cut out a part.
std::vector<std::string> spectrum_lines(const UiTexts& texts, const analysis::Spectrum& s,
                                        const std::string& curve, const std::string& window,
                                        size_t points, char sep) {
  std::vector<std::string> out;
  out.push_back(analysis::fill(texts.get("ch_spectre_titre$"),
                               {{"courbe", curve}, {"fenetre", window}}));
  // Frequencies to a tenth of a bin or so: the peaks are read within it.
  const int fdec = analysis::significant_decimals(s.resolution, 2, 0, 9);
  // The decimals come from the resolution and serve the peak frequencies too, so both read to the
  // same precision; each amplitude gets decimals from its own size.
  out.push_back(analysis::fill(texts.get("ch_spectre_resolution$"),
                               {{"n", std::to_string(points)},
                                {"df", analysis::number_text(s.resolution, fdec, sep)}}));
  for (const analysis::SpectrumPeak& p : s.peaks)
    out.push_back(analysis::fill(
        texts.get("ch_spectre_pic$"),
        {{"f", analysis::number_text(p.frequency, fdec, sep)},
         {"a", analysis::number_text(p.amplitude,
                                     analysis::significant_decimals(p.amplitude, 3, 0, 12), sep)}}));
  return out;
}

// Starts from the ordinary readout texts and replaces only the cursor ones; gaps at the same
// abscissa get the same wording as other gaps.
analysis::ReadoutTexts spectrum_readout_texts(const UiTexts& texts) {
  analysis::ReadoutTexts t = readout_texts(texts);
  t.cursor = texts.get("ch_spectre_curseur$");
  t.cursor_gaps = t.cursor_gaps_same_t = texts.get("ch_spectre_ecarts$");
  return t;
}

// Undoes what spectrum_command put in place, from the copies it kept in SpectrumView. Does nothing
// when no spectrum is shown, so callers need not check first. With `redraw` false, telling the
// feed is left to the caller.
void leave_spectrum(App& app, bool redraw) {
  ProgramState& st = app.st;
  SpectrumView& sp = st.spectrum;
  if (!sp.shown) return;
  sp.shown = false;
  AnalysisView& v = st.analysis;
  v.cursors = sp.saved_cursors;
  v.results = std::move(sp.saved_results);
  // A moved-from container has no guaranteed content, hence the explicit clear.
  sp.saved_results.clear();
  v.zoom = sp.saved_zoom;
  v.scratch.picker_ready = false;
  for (PointList& l : sp.lists) l.clear();
  app.window.set_item_checked(CMD_SPECTRUM, false);
  // A scale changed while the spectrum was shown is dropped here.
  st.scale = sp.scale_before;
  if (redraw) st.feed.view_changed();
}

namespace {

// Switches the spectrum on or off. Nothing of the current view is replaced until the analysis has
// succeeded, so a cancelled list or an error leaves the picture as it was.
void spectrum_command(App& app) {
  ProgramState& st = app.st;
  if (st.spectrum.shown) {
    leave_spectrum(app);
    return;
  }
  const std::string title = command_title(app.window, CMD_SPECTRUM);
  AnalysisView& v = st.analysis;
  note_lists(v, st.lists);
  update_xy_lists(st);
  // The curve: among those drawn against time that hold points, the
  // cursors' one first.
  const std::vector<CurveRef> curves = drawn_curves(st);
  // Positions in `curves`, not the curves themselves: with curve 0 empty and 1 and 2 filled,
  // `usable` is {1, 2} and row 1 of the list means curve 2.
  std::vector<size_t> usable;
  for (size_t i = 0; i < curves.size(); ++i)
    if (!curves[i].points->empty()) usable.push_back(i);
  // Unchecked up front, so that each early return below leaves the item off.
  app.window.set_item_checked(CMD_SPECTRUM, false);
  if (usable.empty()) {
    app.dialogs.message_box(title, st.texts.get("ch_pas_de_courbe$"));
    return;
  }
  size_t chosen = usable[0];
  if (usable.size() > 1) {
    std::string rows;
    int16_t pre = 0;
    for (size_t k = 0; k < usable.size(); ++k) {
      rows += (k ? "|" : "") + curves[usable[k]].name;
      if (v.cursors[0] && v.cursors[0]->name == curves[usable[k]].name) pre = int16_t(k);
    }
    const int16_t r = app.dialogs.list_choice(st.texts.get("ch_boite_courbe$"), rows, pre);
    // A cancelled or closed list answers below zero.
    if (r < 0 || size_t(r) >= usable.size()) return;
    chosen = usable[size_t(r)];
  }
  const CurveRef& c = curves[chosen];
  const std::string windows = st.texts.get("ch_spectre_fenetres$");
  const int16_t w = app.dialogs.list_choice(st.texts.get("ch_spectre_fenetre$"), windows, 1);
  // The row is cast straight to SpectrumWindow, so the rows of the text must stand in the order of
  // that enum.
  if (w < 0 || w > 2) return;
  std::vector<std::string> window_names;
  // Splits the names at each bar; the last piece has none after it and ends the loop. At least one
  // name is pushed, which the fallback to name 0 below relies on.
  for (size_t a = 0;;) {
    const size_t bar = windows.find('|', a);
    window_names.push_back(windows.substr(a, bar == std::string::npos ? bar : bar - a));
    if (bar == std::string::npos) break;
    a = bar + 1;
  }
  // Between the cursors when both are placed on this curve, else all of it.
  PointList points = *c.points;
  if (v.cursors.both() && v.cursors[0]->name == c.name && v.cursors[1]->name == c.name)
    points = analysis::points_in_range(*c.points, v.cursors[0]->p.t, v.cursors[1]->p.t);
  const analysis::Spectrum s =
      analysis::amplitude_spectrum(points, analysis::SpectrumWindow(w));
  if (s.error != analysis::Spectrum::ok) {
    const char* key = s.error == analysis::Spectrum::uneven_times      ? "ch_spectre_inegal$"
                      : s.error == analysis::Spectrum::too_few_points  ? "ch_spectre_peu$"
                      : s.error == analysis::Spectrum::missing_values  ? "ch_spectre_manquants$"
                                                                       : "ch_spectre_echec$";
    app.dialogs.message_box(title, say(st.texts, key, {{"courbe", c.name}}));
    return;
  }
  SpectrumView& sp = st.spectrum;
  sp.curve = c.name;
  // A text with fewer names than windows falls back to the first: row 2 with two names gives index
  // 0 instead of reading past the end.
  sp.lines = spectrum_lines(st.texts, s, c.name, window_names[size_t(w) < window_names.size() ? size_t(w) : 0],
                            points.size(), readout_separator(v));
  sp.lists[0] = s.amplitude;
  sp.lists[1].clear();
  sp.lists[2].clear();
  // The view is saved before it is cleared, since leave_spectrum has only these copies to restore
  // from.
  sp.scale_before = st.scale;
  sp.saved_cursors = v.cursors;
  sp.saved_results = std::move(v.results);
  sp.saved_zoom = v.zoom;
  v.results.clear();
  v.cursors.clear();
  v.zoom.clear();
  v.scratch.picker_ready = false;
  sp.shown = true;
  app.window.set_item_checked(CMD_SPECTRUM, true);
  UserScale scale;
  // When no scale can be found the current one stays.
  if (analysis::auto_scale({&sp.lists[0]}, &scale)) {
    // The amplitude axis starts at 0.
    scale.miny = 0;
    st.scale = scale;
  }
  st.feed.view_changed();
}

}  // namespace

void register_spectrum_commands(CommandTable& table) { table.add(CMD_SPECTRUM, spectrum_command); }

}  // namespace dravilo
