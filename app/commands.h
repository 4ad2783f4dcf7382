// Command handlers and their dispatch. Each menu item id has at most one
// handler; an id without one shows the "Info" box. Handlers work on the
// program state through the App context and never call GTK themselves.
#pragma once

#include <map>

#include "app/feed_wiring.h"
#include "app/state.h"
#include "app/ui.h"
#include "base/clock.h"
#include "datafiles/table.h"
#include "engine/engine.h"
#include "host/host.h"
#include "settings/command_ids.h"

namespace dravilo {

// Everything a handler may touch.
struct App {
  ProgramState& st;
  Dialogs& dialogs;
  Window& window;
  DriverHost& host;
  Clock& clock;
  // The engine that reads the slots; none: the tick reads them itself,
  // synchronously, through `host` (what tests use).
  Engine* engine = nullptr;
  // The graph, the journal and the lesson state, subscribed to st.feed
  // through this App for as long as it lives (app/feed_wiring.h).
  AppFeed feed_subscribers{*this};
};

using Handler = void (*)(App&);

class CommandTable {
 public:
  void add(int id, Handler handler) { handlers_[id] = handler; }
  bool has(int id) const { return handlers_.count(id) != 0; }
  // Runs the handler of `id`, or shows "Info" / "MenuItem: <id>".
  void run(App& app, int id) const;

 private:
  std::map<int, Handler> handlers_;
};

// The full table of the program.
CommandTable make_command_table();

// Each group of commands registers its handlers (one file per group).
void register_shell_commands(CommandTable& table);     // quit
void register_file_commands(CommandTable& table);      // tables: read, save, copy
void register_settings_commands(CommandTable& table);  // load and save settings
void register_slot_commands(CommandTable& table);      // slots, experiment, user scale
void register_run_commands(CommandTable& table);       // start and stop a run
void register_graph_commands(CommandTable& table);     // copy the image
void register_analysis_commands(CommandTable& table);  // the Analyse menu
void register_help_commands(CommandTable& table);      // about, language, help

// The graph redraw at the window's current content size, or at w x h, with
// the layers of the graph tools (app/cmd_graph.cpp).
void redraw_graph(App& app);
void redraw_graph(App& app, int w, int h);

// The acquisition tick (the 250 ms timer), run when slot P's driver is
// loaded.
void acquisition_tick(App& app);
// Hands the engine the slots as they are now, so that it stops reading a
// slot that lost its driver or channel (called by every tick).
void update_engine_plan(App& app);

// Fast captures ("Acquisition rapide…", app/cmd_fast.cpp), registered with
// the run commands. The tick hands a running capture's samples to the lists
// (true while one runs or has just finished: no sweep is taken then);
// "stop" ends it keeping what was sampled. on_fast_capture_finished runs
// once at the end of each capture: it ends the capture's lists in the feed
// (`lost` when the driver failed), which draws and journals them.
void register_fast_commands(CommandTable& table);
// Outputs set by hand
void register_output_commands(CommandTable& table);
void register_scale_commands(CommandTable& table);
bool fast_capture_tick(App& app);
// A frame: a capture that draws live (program-timed) takes its new samples
// and draws them; anything else is left alone.
void fast_capture_frame(App& app);
void stop_fast_capture(App& app);
void on_fast_capture_finished(App& app, FeedEnd why = FeedEnd::complete);
// The decimals of the time column when the lists are saved or copied: 3,
// or more when they hold a fast capture whose step is below 1 ms.
int fast_time_decimals(const ProgramState& st);

// Pointer and key events over the graph: in the modes of the Analyse menu
// a click places a cursor or a tangent, a drag draws the zoom rectangle;
// Escape leaves the mode.
void graph_pointer(App& app, const PointerEvent& e);
void graph_key(App& app, const KeyEvent& e);

// The columns of the measurement table as the slots are now (formulas,
// units, which lists are in use); `with_names`: the channel names asked
// of the drivers with the engine paused (app/cmd_files.cpp).
TableColumns current_columns(App& app, bool with_names);

// At start-up, after the first draw: reads "dravilo-auto.cfg" from the
// current folder if it can be opened.
void read_auto_settings(App& app);

}  // namespace dravilo
