// "Échelle…" (end of "Réglages de l'expérience"): the four limits of the
// user scale in one form, checked together; the four items of one limit
// each stay as they are.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/messages.h"
#include "base/numtext.h"

namespace dravilo {
namespace {

void scale_dialog(App& app) {
  ProgramState& st = app.st;
  const UiTexts& t = st.texts;
  std::vector<FormField> fields = {{t.get("ch_boite_xmin$"), dec3(st.scale.minx)},
                                   {t.get("ch_boite_xmax$"), dec3(st.scale.maxx)},
                                   {t.get("ch_boite_ymin$"), dec3(st.scale.miny)},
                                   {t.get("ch_boite_ymax$"), dec3(st.scale.maxy)}};
  for (;;) {
    if (!app.dialogs.form(t.get("ch_boite_cadrage$"), fields)) return;
    double v[4];
    bool good = true;
    for (size_t i = 0; good && i < 4; ++i) good = typed_number(fields[i].value, v[i]);
    if (good && v[0] < v[1] && v[2] < v[3]) {
      st.scale.minx = v[0];
      st.scale.maxx = v[1];
      st.scale.miny = v[2];
      st.scale.maxy = v[3];
      st.feed.view_changed();
      return;
    }
    app.dialogs.message_box(t.get("ch_boite_cadrage$"), t.get("ch_echelle_invalide$"));
  }
}

}  // namespace

void register_scale_commands(CommandTable& table) { table.add(CMD_SCALE_DIALOG, scale_dialog); }

}  // namespace dravilo
