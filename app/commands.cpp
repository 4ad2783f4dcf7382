#include "app/commands.h"

#include <string>

#include "app/class_station.h"  // class mode, the station
#include "app/points_table_commands.h"
#include "app/cmd_derived.h"
#include "app/cmd_spectrum.h"
#include "app/cmd_typed_model.h"
#include "app/result_panel.h"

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
  register_shell_commands(table);
  register_file_commands(table);
  register_settings_commands(table);
  register_slot_commands(table);
  register_run_commands(table);
  register_graph_commands(table);
  register_analysis_commands(table);
  register_help_commands(table);
  register_class_station_commands(table);  // class mode, the station
  // The table of the points and typed points
  register_points_table_commands(table);
  // Derived quantities, spectra, typed models and the result panel
  register_derived_commands(table);
  register_spectrum_commands(table);
  register_typed_model_commands(table);
  register_result_panel_commands(table);
  return table;
}

}  // namespace dravilo
