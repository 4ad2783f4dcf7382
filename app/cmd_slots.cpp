// The "Réglages matériel" and "Réglages de l'expérience" commands: drivers
// and channels of the four slots, their formulas, slot P's calibration, the
// interval, the maximum number of points and the user scale. Each shows one
// dialog and stores the answer; only the two whole numbers are checked
// against what their fields hold. A formula is checked when its box is
// confirmed and kept as typed if the user wants it.
#include <cstdint>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/formula_warning.h"
#include "base/numtext.h"

namespace dravilo {

namespace {

void no_driver_message(App& app) {
  app.dialogs.message_box(app.st.texts.get("ch_boite_paspilote$"),
                          app.st.texts.get("ch_boite_paspilote2$"));
}

std::string driver_filter(App& app) {
  return app.st.texts.get("ch_boite_pilbibdyn$") + "|" + app.st.driver_pattern;
}

// The channel list of a slot: "(rien)" first, then the driver's channel
// names; the answer minus one is the new channel (cancel -3, close -4).
void choose_channel(App& app, SlotId id) {
  ProgramState& st = app.st;
  if (!st.slots[id].loaded) {
    no_driver_message(app);
    return;
  }
  std::string rows = id == SLOT_SA ? "(rien)" : st.texts.get("ch_rien$");
  std::string title;
  bool stuck;
  {
    // The names are asked of the driver while the engine keeps out of it;
    // a driver still inside a measurement that does not end is not asked.
    EnginePause pause(app.engine);
    stuck = pause.busy(st.slots[id].handle);
    if (!stuck) {
      for (const std::string& name : list_channels(app.host, st.slots, id)) rows += "|" + name;
      title = app.host.title(st.slots, id);
    }
  }
  if (stuck) {
    app.dialogs.message_box("", st.texts.get("ch_message_pilote_occupe$"));
    return;
  }
  const int16_t preselected = int16_t(st.slots[id].channel + 1);
  const int16_t result = app.dialogs.list_choice(title, rows, preselected);
  st.slots[id].channel = int32_t(result) - 1;
}

// Slots P, A and S: the file dialog, the load, then straight to the channel
// list (or the no-driver message when nothing was loaded).
void choose_driver(App& app, SlotId id) {
  ProgramState& st = app.st;
  const std::string path =
      app.dialogs.open_file(st.texts.get("ch_boite_pilote$"), driver_filter(app));
  st.slots[id].driver_file = path;
  {
    EnginePause pause(app.engine);
    app.host.load(st.slots, id, path);
  }
  if (st.slots[id].loaded)
    choose_channel(app, id);
  else
    no_driver_message(app);
}

// Slot SA: load whatever was chosen, silently.
void choose_output_driver(App& app) {
  ProgramState& st = app.st;
  const std::string path =
      app.dialogs.open_file(st.texts.get("ch_boite_choixSA$"), driver_filter(app));
  st.slots[SLOT_SA].driver_file = path;
  EnginePause pause(app.engine);
  app.host.load(st.slots, SLOT_SA, path);
}

// The formula box: its answer replaces the formula as typed (closing the
// box gives, and stores, the empty text). A text the checker finds fault
// with is said, with where; the user corrects it in the box again or keeps
// it as typed.
void edit_formula(App& app, SlotId id, const char* title_key, const char* fixed_prompt,
                  const char* example_key) {
  ProgramState& st = app.st;
  const std::string prompt = std::string(fixed_prompt) + st.texts.get(example_key);
  const std::string title = st.texts.get(title_key);
  std::string answer = st.quantities[id].formula;
  for (;;) {
    // The first slip found is said under the field as the text is typed.
    const std::string typed = app.dialogs.noted_input_box(
        title, prompt, answer, [&st](const std::string& text) {
          std::vector<FormulaProblem> problems = check_formula(text);
          if (problems.size() > 1) problems.resize(1);
          return formula_problems_text(st.texts, problems);
        });
    if (formula_accepted(app.dialogs, st.texts, title, typed)) {
      answer = typed;
      break;
    }
    // Corrected: the box again with what was typed (the formula as it was
    // when the box was closed empty).
    if (!typed.empty()) answer = typed;
  }
  if (answer == st.quantities[id].formula) return;
  st.quantities[id].formula = answer;
  // Where the lists' names show, they follow the formula.
  const AnalysisView& v = st.analysis;
  if (v.readable || v.kept.size() != 0 || !v.x.is_time()) st.feed.view_changed();
}

// The unit box of list P, A or S: its answer, blanks around it dropped,
// is the unit of the list's values (the empty text: none, which a closed
// box also gives, as for the formula). The axis titles and the saved
// headers show it; the picture is redrawn when it changed.
void edit_unit(App& app, SlotId id, const char* title_key) {
  ProgramState& st = app.st;
  std::string answer =
      app.dialogs.input_box(st.texts.get(title_key), st.texts.get("ch_invite_unite$"),
                            st.quantities[id].unit);
  const size_t a = answer.find_first_not_of(" \t");
  answer = a == std::string::npos ? "" : answer.substr(a, answer.find_last_not_of(" \t") - a + 1);
  if (answer == st.quantities[id].unit) return;
  st.quantities[id].unit = answer;
  st.feed.view_changed();
}

void calibrate(App& app) {
  ProgramState& st = app.st;
  if (!st.slots.calibration_available) {
    app.dialogs.message_box("", st.texts.get("ch_messagecalibration$"));
    return;
  }
  bool stuck;
  {
    EnginePause pause(app.engine);
    stuck = pause.busy(st.slots[SLOT_P].handle);
    if (!stuck) app.host.calibration(st.slots, "");
  }
  // The message once the pause is over, so that the worker goes on
  // meanwhile if the driver answers.
  if (stuck) app.dialogs.message_box("", st.texts.get("ch_message_pilote_occupe$"));
}

// Interval and maximum number of points: a whole number in `lo`..`hi`. An
// empty answer (also a closed box) keeps the old value silently; an answer
// outside the range, or without a number, keeps it and says so.
void edit_whole(App& app, const char* title_key, const char* prompt, int16_t& field, int lo,
                int hi, const char* refusal_key) {
  const std::string answer =
      app.dialogs.input_box(app.st.texts.get(title_key), prompt, std::to_string(field));
  if (answer.find_first_not_of(" \t") == std::string::npos) return;
  const size_t digits = answer.find_first_of("0123456789");
  const size_t last = answer.find_last_of("0123456789");
  const int64_t value = text_to_int(answer);
  // More than six digits overflow nothing we keep, but may wrap text_to_int.
  if (digits == std::string::npos || last - digits >= 6 || value < lo || value > hi) {
    app.dialogs.message_box(app.st.texts.get(title_key), app.st.texts.get(refusal_key));
    return;
  }
  field = int16_t(value);
}

// One bound of the user scale, read under the user's locale, then a redraw.
void edit_bound(App& app, const char* prompt_key, double& field) {
  const std::string answer = app.dialogs.input_box(app.st.texts.get("ch_boite_cadrage$"),
                                                   app.st.texts.get(prompt_key), dec3(field));
  field = locale_text_to_double(answer);
  app.st.feed.view_changed();
}

}  // namespace

void register_slot_commands(CommandTable& table) {
  table.add(CMD_DRIVER_P, [](App& a) { choose_driver(a, SLOT_P); });
  table.add(CMD_CHANNEL_P, [](App& a) { choose_channel(a, SLOT_P); });
  table.add(CMD_FORMULA_P, [](App& a) {
    edit_formula(a, SLOT_P, "ch_boite_fonctransfP$", "yp=f(xp,xa,xs,xt)  ", "ch_exemple_yp$");
  });
  table.add(CMD_CALIBRATION_P, calibrate);
  table.add(CMD_DRIVER_A, [](App& a) { choose_driver(a, SLOT_A); });
  table.add(CMD_CHANNEL_A, [](App& a) { choose_channel(a, SLOT_A); });
  table.add(CMD_FORMULA_A, [](App& a) {
    edit_formula(a, SLOT_A, "ch_boite_fonctransfA$", "ya=f(xp,xa,xs,xt)   ", "ch_exemple_ya$");
  });
  table.add(CMD_DRIVER_S, [](App& a) { choose_driver(a, SLOT_S); });
  table.add(CMD_CHANNEL_S, [](App& a) { choose_channel(a, SLOT_S); });
  table.add(CMD_FORMULA_S, [](App& a) {
    edit_formula(a, SLOT_S, "ch_boite_fonctransfS$", "yp=f(xp,xa,xs,xt)   ", "ch_exemple_ys$");
  });
  table.add(CMD_UNIT_P, [](App& a) { edit_unit(a, SLOT_P, "ch_boite_unite_P$"); });
  table.add(CMD_UNIT_A, [](App& a) { edit_unit(a, SLOT_A, "ch_boite_unite_A$"); });
  table.add(CMD_UNIT_S, [](App& a) { edit_unit(a, SLOT_S, "ch_boite_unite_S$"); });
  table.add(CMD_DRIVER_SA, choose_output_driver);
  table.add(CMD_CHANNEL_SA, [](App& a) { choose_channel(a, SLOT_SA); });
  table.add(CMD_FORMULA_SA, [](App& a) {
    edit_formula(a, SLOT_SA, "ch_boite_fonctransfSA$", "sa=f(xp,xa,xs,xt)  ", "ch_exemple_sa$");
  });
  table.add(CMD_INTERVAL, [](App& a) {
    edit_whole(a, "ch_boite_intervalle$", " (s)", a.st.experiment.interval, 0, 32767,
               "ch_intervalle_hors$");
  });
  table.add(CMD_MAX_POINTS, [](App& a) {
    edit_whole(a, "ch_boite_nbmaxpoints$", "", a.st.experiment.max_points, 1, 32767,
               "ch_nbmaxpoints_hors$");
  });
  table.add(CMD_MIN_X, [](App& a) { edit_bound(a, "ch_boite_xmin$", a.st.scale.minx); });
  table.add(CMD_MAX_X, [](App& a) { edit_bound(a, "ch_boite_xmax$", a.st.scale.maxx); });
  table.add(CMD_MIN_Y, [](App& a) { edit_bound(a, "ch_boite_ymin$", a.st.scale.miny); });
  table.add(CMD_MAX_Y, [](App& a) { edit_bound(a, "ch_boite_ymax$", a.st.scale.maxy); });
}

}  // namespace dravilo
