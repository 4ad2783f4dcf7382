// The program state: the one record of the main program. Subsystems take
// the pieces they work on as parameters; only app/ holds the whole.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/curves.h"
#include "analysis/pick.h"
#include "analysis/view.h"
#include "base/platform.h"
#include "base/types.h"
#include "eval/evaluator.h"
#include "feed/feed.h"
#include "graph/graph.h"
#include "host/slot.h"
#include "settings/settings_file.h"
#include "settings/ui_texts.h"

namespace dravilo {

class Journal;
struct PendingSave;

struct ExperimentSettings {
  int16_t interval = 1;      // whole seconds between recorded points
  int16_t max_points = 100;  // a run stops adding points at this size of list P
};

// The state of an acquisition run (app/acquisition.cpp). Times are
// milliseconds of the monotonic clock.
struct RunState {
  bool running = false;
  int64_t start_ms = 0;           // when the run started
  // Time of the last title refresh; kTitleNotShown makes the next sweep
  // refresh it (the program's clock starts near 0, so 0 would wait a second).
  static constexpr int64_t kTitleNotShown = INT64_MIN / 2;
  int64_t title_refresh_ms = kTitleNotShown;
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

// The picker and the base picture of the graph tools: working state made
// again when needed, so a copy of the view starts without them (the copy
// would point at the lists of the original).
struct AnalysisScratch {
  analysis::PointPicker picker;  // over the drawn curves
  bool picker_ready = false;
  size_t picker_kept = 0;  // kept runs when the picker was indexed
  graph::Image base;  // the lists and the under layers, for graph::overlay
  bool base_ready = false;

  AnalysisScratch() = default;
  AnalysisScratch(const AnalysisScratch&) {}
  AnalysisScratch& operator=(const AnalysisScratch&) {
    picker_ready = base_ready = false;
    return *this;
  }
};

struct AnalysisView {
  analysis::KeptRuns kept;
  analysis::ZoomStack zoom;
  PointerMode mode = PointerMode::none;
  bool readable = false;  // "Affichage lisible"
  // What the lists are drawn against: time, or a list's values (the XY
  // plot). The curves, cursors, zoom, fits, tangents and statistics take
  // their x from it; saves and copies stay against time.
  XAxis x;
  int last_x_list = LIST_P;  // the x list last chosen for an XY plot (lessons keep it)
  bool xy_y[3] = {false, true, true};
  std::vector<ResultBox> results;
  // Points on each side of the clicked one for a tangent's slope.
  int tangent_neighbours = 2;
  // The two cursors of "Réticule", on points of the drawn curves (in an XY
  // plot their t is the x value).
  analysis::CursorPair cursors;

  // Working state of the tools, rebuilt from the fields above and the
  // lists (nothing here is worth saving):
  // - the drawn curves of an XY plot: the pairs of P, A, S against list
  //   the x list (the x list itself empty), then those of each kept run;
  std::vector<PointList> xy_lists;
  // - the scale the XY plot set for itself, which "Tracer en fonction du
  //   temps" steps back from if it is still the scale;
  bool xy_scaled = false;
  UserScale xy_scale;
  // - the picker over the drawn curves, indexed at the first click after
  //   a change of the curves, and the picture of the lists and the under
  //   layers, on which pointer moves draw only the over layers;
  AnalysisScratch scratch;
  // - a drag in progress: where the button went down, which cursor the
  //   press placed (-1 none) and the cursors as they were before it;
  bool dragging = false;
  int drag_column = 0, drag_row = 0, drag_column2 = 0, drag_row2 = 0;
  int drag_cursor = -1;
  analysis::CursorPair cursors_before;
  // - the lists as results and cursors last saw them: size, first and last
  //   point; a change (a new run, a file read, a new point) clears both;
  size_t seen_size[3] = {0, 0, 0};
  Point seen_first[3], seen_last[3];
  // - the channel names of P, A, S for the titles and the legend, taken
  //   when a tool that shows them is chosen.
  std::string channel_name[3];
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

// The quantities of the four slots, in slot order (P, A, S, SA): each
// slot's formula and unit.
using SlotQuantities = std::array<Quantity, kSlotCount>;
inline SlotQuantities start_quantities() {
  return {{slot_quantity(SLOT_P), slot_quantity(SLOT_A), slot_quantity(SLOT_S),
           slot_quantity(SLOT_SA)}};
}

class AppFeed;
class ClassStation;  // class mode, the station (app/class_station.cpp)

struct ProgramState {
  Slots slots;
  SlotQuantities quantities = start_quantities();  // formulas and units of P, A, S, SA
  ExperimentSettings experiment;
  UserScale scale;          // -10 .. 10 on both axes
  PlotWindow plot;          // 0 .. 200 and 0 .. 500 until the first redraw
  RunState run;
  PointList lists[3];       // P, A, S
  // Every change of the lists goes through the feed (feed/feed.h), which
  // tells its subscribers (graph, journal, lesson state, live view...).
  Feed feed{lists};
  // The program's own subscribers of the feed, bound to the App that runs
  // the handlers now (app/feed_wiring.h); none before an App exists.
  AppFeed* app_feed = nullptr;
  std::string title = "Dravilo";
  bool quit = false;
  std::string driver_pattern = kDriverPattern;
  std::string last_language_file;
  UiTexts texts;            // dialog texts; the help program and file live here too
  Evaluator evaluator;
  graph::Image image;       // the graph image of the last redraw
  AnalysisView analysis;    // graph tools (the Analyse menu)
  // The journal of runs (app/cmd_journal.h), owned by main(); none: runs
  // are not journaled (most tests).
  Journal* journal = nullptr;
  // A workbook being saved in the background (app/cmd_lesson.cpp).
  std::shared_ptr<PendingSave> workbook_save;
  // When the current lists were started (Unix milliseconds), for the
  // set-up saved with them; 0: not known, the time of the save is taken.
  int64_t lists_start_ms = 0;
  FastCaptureSettings fast_settings;  // the "Acquisition rapide" dialog's last values
  FastRunState fast;        // the fast capture running or last finished
  int32_t live_view_port = kDefaultLiveViewPort;  // "Vue en direct…" (app/cmd_class.cpp)
  // Class mode, the station: its settings keys, and its link while joined
  // (app/class_station.h).
  ClassStationSettings class_station_settings;
  std::shared_ptr<ClassStation> class_station;
};

}  // namespace dravilo
