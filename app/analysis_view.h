// What the graph tools share between the redraw (app/cmd_graph.cpp), the
// pointer events and the commands of the Analyse menu
// (app/cmd_analysis.cpp): the curves the graph shows, the layers drawn
// over them and the bookkeeping that keeps cursors and results with the
// data they were taken on.
#pragma once

#include <string>
#include <vector>

#include "analysis/readout_texts.h"
#include "app/commands.h"
#include "graph/graph.h"

namespace dravilo {

// One drawn curve: a list of the current run or of a kept run, against time
// or, in an XY plot, against the x list. `kept` is the kept run's index, -1
// for the current lists; `list` 0..2 is P, A or S.
struct CurveRef {
  std::string name;  // "P", "A", "S", or "mesure 1 P" for a kept run's list
  const PointList* points = nullptr;
  int kept = -1;
  int list = 0;
};

// Every curve the graph shows, in the picker's order: P, A, S, then the
// three lists of each kept run, then (against time) the derived quantities
// under their symbols (list -1). Empty lists are included, so that indexes
// stay put. While a spectrum is shown, its three lists alone.
std::vector<CurveRef> drawn_curves(const ProgramState& st);

// The three lists drawn in the colours of P, A and S: the lists themselves,
// or their XY pairs.
const PointList* drawn_lists(const ProgramState& st);

// Recomputes the XY pairs of the current lists and of the kept runs (or
// empties them when the graph is against time).
void update_xy_lists(ProgramState& st);

// Compares the lists with what the cursors and results were taken on; when
// they changed (a new run, a point added, a file read), forgets the cursors
// and the results. True when they changed.
bool note_lists(AnalysisView& view, const PointList lists[3]);

// The words of the read-outs (cursor box, cross-hair labels, result boxes,
// model names, the name of an unnamed kept run) as the interface-text
// table holds them now: French until a language file replaces them.
analysis::ReadoutTexts readout_texts(const UiTexts& texts);

// "P", or "P : <channel>" when the list's channel has a name (the pattern
// of `ch_titre_liste$`, so that a language file sets its punctuation): the
// axis titles, the legend and the rows of the XY dialog.
std::string list_title(const UiTexts& texts, const AnalysisView& view, int list);

// The axis title of list 0..2: list_title, followed by its unit (the
// pattern of `ch_titre_unite$`) when the user set one.
std::string axis_title(const ProgramState& st, int list);

// The decimal separator of the read-outs: the locale's in the readable
// display, "." otherwise.
char readout_separator(const AnalysisView& view);

// The layers of the graph tools (the graph sizes them to the image). With no
// tool used, a default Layers, so the picture is that of the plain redraw.
graph::Layers analysis_layers(const App& app);

// A pointer move during a drag: the base picture (lists and under layers)
// drawn when needed, then only the over layers on a copy of it.
void redraw_overlay(App& app);

// The channel names of P, A and S, read now (the titles and the legend
// show them).
void refresh_channel_names(App& app);

// Sets the user scale the way the scaling dialogs do, then redraws.
void set_user_scale(App& app, const UserScale& s);

// The drawing colours of the tools.
constexpr uint32_t kCursorColour = 0x505050;
constexpr uint32_t kModelColour = 0xA000A0;
constexpr uint32_t kTangentColour = 0xFF8000;
// The tint of kept run k's colours (towards white).
double kept_tint(size_t k);

}  // namespace dravilo
