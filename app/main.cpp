// The program's start: the state, the main window with its menus, the
// acquisition engine and the core's timers, the first graph, the automatic
// settings file, then the event loop. No command line is read, nothing is
// written at the end, and the exit status is always 0, also when a driver
// read never returns (the engine's worker is then left behind).
#include <gtk/gtk.h>

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <memory>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/gtk_dialogs.h"
#include "app/gtk_window.h"
#include "base/clock.h"
#include "host/host.h"

namespace {

// How long the end of the program waits for a driver call in progress.
constexpr int32_t kWorkerStopMs = 150;

void leave_loop() {
  if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace

int main() {
  using namespace dravilo;
  std::setlocale(LC_ALL, "");

  // The state starts with its start values, the French texts and the
  // evaluator's tables (see ProgramState).
  auto st = std::make_unique<ProgramState>();

  // Without a display there is no window: end at once, silently.
  // The command line is not read, not even the toolkit's own options.
  if (!gtk_init_check(nullptr, nullptr)) return 0;

  GtkMainWindow window;
  if (!window.open(640, 480, 1, 2)) return 0;
  GtkDialogs dialogs(st->texts);
  dialogs.set_parent(window.widget());
  ThreadedEngine engine(dynamic_host(), system_clock());
  App app{*st, dialogs, window, dynamic_host(), system_clock(), &engine};
  CommandTable table = make_command_table();
  Dispatcher dispatcher(Dispatcher::program_actions(app, table, leave_loop));
  dialogs.set_dispatcher(&dispatcher);
  window.set_dispatcher(&dispatcher);

  start_core_timers(window, dispatcher);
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

  if (!st->quit) gtk_main();
  // Nothing is dispatched any more. Driver libraries stay loaded until the
  // process ends; no driver function is called from here on.
  window.set_dispatcher(nullptr);
  dialogs.set_dispatcher(nullptr);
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
