/*
 * Maps menu ids to handlers: make_command_table lets each group add its own, and run looks the id
 * up and calls the handler with the App, or shows the id when there is none.
 */
#include "app/commands.h"

#include <string>

#include "app/class_station.h"  // class mode, the station

namespace dravilo {

void CommandTable::run(App& app, int id) const {
  auto it = handlers_.find(id);
  if (it == handlers_.end()) {
    app.dialogs.message_box("Info", "MenuItem: " + std::to_string(id));
    return;
  }
  it->second(app);
}

CommandTable make_command_table() {
  CommandTable table;
  // Adding an id again replaces its handler, so the later group wins.
  register_shell_commands(table);
  register_file_commands(table);
  register_settings_commands(table);
  register_slot_commands(table);
  register_run_commands(table);
  register_graph_commands(table);
  register_analysis_commands(table);
  register_help_commands(table);
  register_class_station_commands(table);  // class mode, the station
  return table;
}

}  // namespace dravilo
