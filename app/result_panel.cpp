// The result panel (see app/result_panel.h).
#include "app/result_panel.h"

#include <cmath>

#include "analysis/text.h"
#include "app/analysis_view.h"
#include "app/commands.h"
#include "app/messages.h"

namespace dravilo {

namespace {

// The plain sentence for a model fitted with its x origin moved.
std::string origin_sentence(const App& app, const ResultBox& r) {
  // Gives a sentence only for a model with a finite, non-zero "origine"; otherwise the result is
  // empty and the caller adds no line.
  if (r.kind != "modele") return "";
  for (const auto& p : r.params)
    if (p.first == "origine" && p.second != 0 && std::isfinite(p.second))
      return analysis::fill(
          app.st.texts.get("ch_modele_origine_clair$"),
          {{"x0", analysis::number_text(p.second, analysis::significant_decimals(p.second, 6, 3, 9),
                                        readout_separator(app.st.analysis))}});
  return "";
}

void toggle_panel(App& app) {
  ResultPanel& p = app.st.result_panel;
  p.on = !p.on;
  app.window.set_item_checked(CMD_RESULT_PANEL, p.on);
  app.st.feed.view_changed();
}

}  // namespace

// Returns the width left for the graph, or w itself when there is no panel. Run it before the
// graph is drawn, since it may empty the layers' text box, and show_graph after, since that joins
// the panel to the image.
int take_result_panel(App& app, graph::Layers& L, int w, int h) {
  ResultPanel& p = app.st.result_panel;
  p.in_use = false;
  if (!p.on || L.text_box.empty()) return w;
  const AnalysisView& v = app.st.analysis;
  std::vector<std::string> lines;
  if (app.st.spectrum.shown) {
    lines = L.text_box;
  } else {
    // The boxes of the layers, each model whose origin was moved followed
    // by the sentence that says so.
    lines = analysis::cursor_lines(v.cursors, readout_separator(v), readout_texts(app.st.texts));
    for (const ResultBox& r : v.results) {
      if (!lines.empty()) lines.push_back("");
      lines.insert(lines.end(), r.lines.begin(), r.lines.end());
      const std::string s = origin_sentence(app, r);
      if (!s.empty()) lines.push_back(s);
    }
  }
  const int panel = graph::side_panel_width(lines, L.readable, w, h);
  // The graph must keep more than 20 pixels: with w = 300, a panel of 280 is refused and the text
  // box stays in the graph, while one of 200 leaves 100.
  if (panel <= 0 || w - panel <= 20) return w;
  // The text now belongs to the panel; left here, it would also be drawn over the graph.
  L.text_box.clear();
  p.lines = std::move(lines);
  p.readable = L.readable;
  p.in_use = true;
  return w - panel;
}

void show_graph(App& app, int w, int h) {
  ProgramState& st = app.st;
  ResultPanel& p = st.result_panel;
  // An image already as wide as w has no room beside it for the panel, so it is shown alone.
  if (p.in_use && st.image.valid() && w > st.image.width() &&
      graph::compose_side_panel(p.shown, st.image, w, p.lines, p.readable)) {
    app.window.show_image(p.shown, w, h);
    return;
  }
  // Cleared so that shown_picture returns the plain image just displayed, not an earlier
  // composition.
  p.in_use = false;
  app.window.show_image(st.image, w, h);
}

// Between take_result_panel and show_graph, in_use can be set while the composed picture is still
// the previous one, so ask after show_graph.
const graph::Image& shown_picture(const App& app) {
  return app.st.result_panel.in_use ? app.st.result_panel.shown : app.st.image;
}

int shown_width(const App& app) { return shown_picture(app).width(); }

void register_result_panel_commands(CommandTable& table) {
  table.add(CMD_RESULT_PANEL, toggle_panel);
}

}  // namespace dravilo
