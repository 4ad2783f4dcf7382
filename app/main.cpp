// The program's start: the state, the main window with its timer and menus,
// the first graph, the automatic settings file, then the event loop. No
// command line is read, nothing is written at the end, and the exit status
// is always 0.
#include <gtk/gtk.h>

#include <clocale>
#include <memory>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/gtk_dialogs.h"
#include "app/gtk_window.h"
#include "base/clock.h"
#include "host/host.h"

namespace {

constexpr guint kTickMs = 250;  // timer 123

gboolean on_tick(gpointer dispatcher) {
  static_cast<dravilo::Dispatcher*>(dispatcher)->tick();
  return TRUE;
}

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
  App app{*st, dialogs, window, dynamic_host(), system_clock()};
  CommandTable table = make_command_table();
  Dispatcher dispatcher(Dispatcher::program_actions(app, table, leave_loop));
  dialogs.set_dispatcher(&dispatcher);
  window.set_dispatcher(&dispatcher);

  g_timeout_add(kTickMs, on_tick, &dispatcher);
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
  // Nothing is dispatched any more while the window goes away. Driver
  // libraries stay loaded until the process ends; no driver function is
  // called from here on.
  window.set_dispatcher(nullptr);
  dialogs.set_dispatcher(nullptr);
  return 0;
}
