// The program state: the one record of the main program. Subsystems take
// the pieces they work on as parameters; only app/ holds the whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/curves.h"
#include "analysis/view.h"
#include "base/platform.h"
#include "base/types.h"
#include "eval/evaluator.h"
#include "graph/graph.h"
#include "host/slot.h"
#include "settings/settings_file.h"
#include "settings/ui_texts.h"

namespace dravilo {

struct ExperimentSettings {
  int16_t interval = 1;      // whole seconds between recorded points
  int16_t max_points = 100;  // a run stops adding points at this size of list P
};

// The state of an acquisition run (app/acquisition.cpp). Times are
// milliseconds of the monotonic clock.
struct RunState {
  bool running = false;
  int64_t start_ms = 0;           // when the run started
  int64_t title_refresh_ms = 0;   // time of the last title refresh
  double xp = 0, xa = 0, xs = 0;  // raw values of the latest tick
  double xt = 0;                  // t of the most recent point, 0 at start
  double yp = 0, ya = 0, ys = 0;  // formula values of the latest tick
  double sum[3] = {0, 0, 0};      // accumulated yp, ya, ys since the last point
  int32_t tick_count = 0;         // ticks in those sums
  int32_t answered[3] = {0, 0, 0};  // of those ticks, the ones whose slot answered
  bool answering[3] = {true, true, true};  // the slot answered at the latest tick
};

// What the graph tools keep between commands: the runs kept beside the
// current lists, the zoom steps, the pointer mode, the display choices and
// the results shown on the graph. With none of them used, the graph is the
// plain picture of the lists.
enum class PointerMode { none, cursor, zoom, tangent };

struct ResultBox {
  std::string kind;      // "modele", "tangente" or "statistiques"
  std::vector<std::pair<std::string, double>> params;  // as computed
  std::vector<std::string> lines;  // the box's text, as shown and copied
  PointList curve;       // the model curve or the tangent's two ends; may be empty
};

struct AnalysisView {
  analysis::KeptRuns kept;
  analysis::ZoomStack zoom;
  PointerMode mode = PointerMode::none;
  bool readable = false;  // "Affichage lisible"
  bool xy = false;        // lists drawn against list `xy_x` instead of time
  int xy_x = LIST_P;
  bool xy_y[3] = {false, true, true};
  std::vector<ResultBox> results;
};

class Engine;

// A fast capture ("Acquisition rapide", app/cmd_fast.cpp) as the GUI thread
// follows it, and what it left in the lists.
struct FastRunState {
  bool running = false;
  bool board = false;         // board-timed
  double interval_s = 0.0;
  int32_t count = 0;
  int64_t last_draw_ms = 0;   // the last live redraw
  std::string last_title;
  Engine* engine = nullptr;   // the engine running it
  std::shared_ptr<Engine> own_engine;  // one of its own when the App has none
  // The capture the lists hold, so that saving keeps its time resolution:
  // its step, and the size and end times of list P when it finished.
  double lists_step_s = 0.0;
  size_t lists_size = 0;
  double lists_first_t = 0.0, lists_last_t = 0.0;
};

struct ProgramState {
  Slots slots;
  ExperimentSettings experiment;
  UserScale scale;          // -10 .. 10 on both axes
  PlotWindow plot;          // 0 .. 200 and 0 .. 500 until the first redraw
  RunState run;
  PointList lists[3];       // P, A, S
  std::string title = "Dravilo";
  bool quit = false;
  std::string driver_pattern = kDriverPattern;
  std::string last_language_file;
  UiTexts texts;            // dialog texts; the help program and file live here too
  Evaluator evaluator;
  graph::Image image;       // the graph image of the last redraw
  AnalysisView analysis;    // graph tools (the Analyse menu)
  FastCaptureSettings fast_settings;  // the "Acquisition rapide" dialog's last values
  FastRunState fast;        // the fast capture running or last finished
};

}  // namespace dravilo
