// The program's start: the state, the main window with its menus, the
// acquisition engine and the core's timers, the first graph, the automatic
// settings file, then the event loop. No command line is read, and the exit
// status is always 0, also when a driver read never returns (the engine's
// worker is then left behind). The journal of runs records every run from
// the start (in $XDG_DATA_HOME/dravilo or ~/.local/share/dravilo) and is
// closed at the end with a bounded wait, in an exit hook.
#include <gtk/gtk.h>

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <memory>
#include <utility>

#include "app/class_station.h"
#include "app/cmd_class.h"
#include "app/class_board.h"  // the class board
#include "app/cmd_journal.h"
#include "base/atomic_file.h"
#include "app/commands.h"
#include "app/window_size.h"
#include "app/dispatcher.h"
#include "app/gtk_dialogs.h"
#include "app/gtk_points_table.h"
#include "app/gtk_window.h"
#include "app/readout_window.h"
#include "base/clock.h"
#include "host/host.h"
#include "store/journal.h"

namespace {

// How long the end of the program waits for a driver call in progress.
constexpr int32_t kWorkerStopMs = 150;
// How long the end of the program waits for the journal's last commit.
constexpr int kJournalCloseMs = 1000;

void leave_loop() {
  if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace

int main() {
  using namespace dravilo;
  std::setlocale(LC_ALL, "");
  note_locale_change();

  // The state starts with its start values, the French texts and the
  // evaluator's tables (see ProgramState).
  auto st = std::make_unique<ProgramState>();

  // Without a display there is no window: end at once, silently.
  // The command line is not read, not even the toolkit's own options.
  if (!gtk_init_check(nullptr, nullptr)) return 0;
  note_locale_change();  // the toolkit sets the locale again

  GtkMainWindow window;
  // The size of the last run, or the default.
  int width = kDefaultWindowWidth, height = kDefaultWindowHeight;
  read_window_size(window_size_file(), width, height);
  if (!window.open(width, height, 1, 2)) return 0;
  GtkDialogs dialogs(st->texts);
  dialogs.set_parent(window.widget());
  ThreadedEngine engine(dynamic_host(), system_clock());
  App app{*st, dialogs, window, dynamic_host(), system_clock(), &engine};
  CommandTable table = make_command_table();
  register_class_commands(table);  // "Classe": a window of its own (GTK)
  register_readout_commands(table);  // "Grandes valeurs": a window of its own (GTK)
  // The class board and the class's server (teacher's side of the class mode)
  register_class_board_commands(table);
  // The journal's writer starts here; a journal that cannot be opened says
  // so once, in a notice, and the program measures on without it.
  Journal journal;
  st->journal = &journal;
  // Saves cut short by a kill leave their temporary files: the next start
  // removes them (base/atomic_file.h).
  if (!Journal::default_folder().empty()) {
    const std::string saves = Journal::default_folder() + "/saves-in-progress";
    remove_interrupted_saves(saves);
    set_save_registry(saves);
  }
  add_exit_hook([&app, &journal] {
    stop_live_view();                    // every browser's connection is closed
    stop_class_station(app.st);          // class mode: the station leaves
    stop_class_board();                  // the class's link, and the server started here
    finish_background_saves(app, true);  // a workbook being written is finished
    journal.close(kJournalCloseMs);      // ends the run being recorded
  });
  // What the journal has to say (recovered after a crash, cannot be
  // written) shows at a tick or before a command, never while a run
  // measures; a workbook saved in the background reports there too.
  Dispatcher::Actions actions = Dispatcher::program_actions(app, table, leave_loop);
  actions.command = [&app, run = actions.command](int id) {
    finish_background_saves(app);
    show_journal_notices(app);
    run(id);
  };
  actions.tick = [&app, run = actions.tick] {
    run();
    finish_background_saves(app);
    show_journal_notices(app);
  };
  Dispatcher dispatcher(std::move(actions));
  dialogs.set_dispatcher(&dispatcher);
  window.set_dispatcher(&dispatcher);
  // "Tableau des mesures": its window, made when first shown.
  GtkPointsTable points_table(app, window.widget());
  points_table.set_dispatcher(&dispatcher);
  st->points_table.view = &points_table;

  window.set_title(st->title);
  window.build_menus();
  window.settle_size();

  // The first draw and the automatic settings may call drivers, and a
  // driver may show a dialog; the dispatcher keeps ticks out of them.
  dispatcher.run_startup([&] {
    int w = 0, h = 0;
    window.content_size(w, h);
    redraw_graph(app, w, h);
  });
  dispatcher.run_startup([&] { read_auto_settings(app); });
  // The first readings are asked for at once, and the first tick comes a
  // period after the start-up's work, when they are there: the title shows
  // live values in about a third of a second.
  update_engine_plan(app);
  engine.sweep_now();
  start_core_timers(window, dispatcher);

  if (!st->quit) gtk_main();
  // Remembered for the next run (nothing kept for the default size).
  window.window_size(width, height);
  if (width > 0 && height > 0) write_window_size(window_size_file(), width, height);
  // Nothing is dispatched any more. Driver libraries stay loaded until the
  // process ends; no driver function is called from here on.
  window.set_dispatcher(nullptr);
  dialogs.set_dispatcher(nullptr);
  points_table.set_dispatcher(nullptr);
  st->points_table.view = nullptr;
  if (!engine.shutdown(kWorkerStopMs)) {
    // The worker is inside a driver that does not return. Returning from
    // main would run the static destructors and the libraries' finalisers
    // under its feet: end here, after the exit hooks.
    run_exit_hooks();
    std::fflush(nullptr);
    _exit(0);
  }
  run_exit_hooks();
  return 0;
}
