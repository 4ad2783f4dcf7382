// "Sorties…" (menu Mesures): a binary or analog output of a loaded driver
// set by hand, so that a circuit starts from the state the lesson needs
// (a capacitor discharged before a charge is captured, a lamp off). The
// outputs offered are those of the drivers of slots P, A, S and SA that can
// set them (csb with cnsb, csad with cnsad), each driver once, in slot
// order; a binary output is given 0 or 1 in a list, an analog one a value
// typed. The driver is called with the acquisition worker paused.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/messages.h"
#include "base/numtext.h"

namespace dravilo {
namespace {

struct OutputRow {
  SlotId slot;
  bool binary;
  int32_t channel;
  std::string name;
};

std::vector<OutputRow> settable_outputs(App& app) {
  const Slots& s = app.st.slots;
  std::vector<OutputRow> rows;
  std::vector<const void*> seen;
  for (SlotId id : {SLOT_P, SLOT_A, SLOT_S, SLOT_SA}) {
    if (!s[id].loaded || !s[id].handle) continue;
    if (std::find(seen.begin(), seen.end(), s[id].handle) != seen.end()) continue;
    seen.push_back(s[id].handle);
    // A host with real libraries says which functions the driver has.
    const LoadedDriver* ld = app.host.loaded_driver(s, id);
    const bool sb = !ld || ld->functions.sb, sad = !ld || ld->functions.sad;
    if (sb) {
      const std::vector<std::string> names = list_binary_outputs(app.host, s, id);
      for (size_t c = 0; c < names.size(); ++c) rows.push_back({id, true, int32_t(c), names[c]});
    }
    if (sad) {
      const std::vector<std::string> names = list_analog_outputs(app.host, s, id);
      for (size_t c = 0; c < names.size(); ++c) rows.push_back({id, false, int32_t(c), names[c]});
    }
  }
  return rows;
}

void set_outputs(App& app) {
  ProgramState& st = app.st;
  const std::string title = command_title(app.window, CMD_SET_OUTPUTS);
  std::vector<OutputRow> rows;
  {
    EnginePause pause(app.engine);
    for (SlotId id : {SLOT_P, SLOT_A, SLOT_S, SLOT_SA})
      if (st.slots[id].loaded && pause.busy(st.slots[id].handle)) {
        app.dialogs.error_box(title, st.texts.get("ch_message_pilote_occupe$"));
        return;
      }
    rows = settable_outputs(app);
  }
  if (rows.empty()) {
    app.dialogs.message_box(title, st.texts.get("ch_sorties_aucune$"));
    return;
  }
  std::string list;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) list += "|";
    list += say(st.texts, rows[i].binary ? "ch_sorties_binaire$" : "ch_sorties_analogique$",
                {{"nom", rows[i].name}});
  }
  const int16_t r = app.dialogs.list_choice(st.texts.get("ch_sorties_choix$"), list, 0);
  if (r < 0 || size_t(r) >= rows.size()) return;
  const OutputRow& row = rows[size_t(r)];
  if (row.binary) {
    const int16_t level =
        app.dialogs.list_choice(say(st.texts, "ch_sorties_niveau$", {{"nom", row.name}}), "0|1", 1);
    if (level < 0 || level > 1) return;
    EnginePause pause(app.engine);
    app.host.set_binary_output(st.slots, row.slot, row.channel, level);
    return;
  }
  const std::string typed =
      app.dialogs.input_box(title, say(st.texts, "ch_sorties_valeur$", {{"nom", row.name}}), "0");
  if (typed.empty()) return;
  double value = 0;
  if (!typed_number(typed, value)) {
    app.dialogs.message_box(title, st.texts.get("ch_sorties_valeur_invalide$"));
    return;
  }
  EnginePause pause(app.engine);
  app.host.set_analog_output(st.slots, row.slot, row.channel, value);
}

}  // namespace

void register_output_commands(CommandTable& table) { table.add(CMD_SET_OUTPUTS, set_outputs); }

}  // namespace dravilo
