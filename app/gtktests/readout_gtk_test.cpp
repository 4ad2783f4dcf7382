// The "Grandes valeurs" window in a real (private, virtual) X display: its
// values come from the engine's sweeps and keep moving while a command's
// modal dialog holds the program's tick back. And the formula box's note,
// which says the first slip of the text as it is typed.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <string>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/formula_warning.h"
#include "app/gtk_dialogs.h"
#include "app/readout.h"
#include "app/readout_window.h"
#include "base/clock.h"
#include "engine/engine.h"
#include "tests/support/fakes.h"

namespace dravilo {
namespace {

// Slot P's channel counts its reads: every sweep gives a new value.
class CountingHost : public test::NoDriverHost {
 public:
  std::atomic<int> reads{0};
  double read_channel(const Slots&, SlotId, int32_t) override { return double(++reads); }
  std::string input_name(const Slots&, SlotId, int32_t) override { return "compteur"; }
};

GtkWidget* find_dialog(const char* title) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    const gchar* t = gtk_window_get_title(w);
    if (GTK_IS_DIALOG(w) && t && std::string(t) == title && gtk_widget_get_visible(GTK_WIDGET(w)))
      found = GTK_WIDGET(w);
  }
  g_list_free(all);
  return found;
}

struct Watch {
  std::set<std::string> values;  // the read-out's values seen while the box was open
  std::string label;
  int polls = 0;
  bool box_seen = false;
  Dispatcher* dispatcher = nullptr;
  bool ticked = false;
  bool ticked_in_box = false;
};

TEST(Readout, ValuesMoveWhileAModalDialogIsOpen) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  ProgramState st;
  GtkDialogs dialogs(st.texts);
  test::FakeWindow window;
  CountingHost host;
  ThreadedEngine engine(host, system_clock(), 20);
  App app{st, dialogs, window, host, system_clock(), &engine};
  st.slots[SLOT_P].loaded = true;
  st.slots[SLOT_P].channel = 0;
  st.quantities[SLOT_P].formula = "xp*2";
  st.quantities[SLOT_P].unit = "V";
  SweepPlan plan;
  plan.slots = st.slots;
  engine.set_plan(plan);

  // A command whose handler shows a modal box, as every dialog of the
  // program does; the tick is what refreshes the title.
  Dispatcher::Actions actions;
  Watch watch;
  actions.tick = [&watch] { watch.ticked = true; };
  actions.command = [&dialogs](int) { dialogs.message_box("Info", "une boîte ouverte"); };
  Dispatcher dispatcher(std::move(actions));
  watch.dispatcher = &dispatcher;

  show_readout(app);
  g_timeout_add(20, [](gpointer p) -> gboolean {
    Watch& w = *static_cast<Watch*>(p);
    GtkWidget* box = find_dialog("Info");
    w.dispatcher->tick();  // held back: a handler is running
    if (box) {
      w.box_seen = true;
      w.values.insert(shown_readout_value(0));
      w.label = shown_readout_label(0);
      w.ticked_in_box = w.ticked_in_box || w.ticked;
    }
    if (box && (w.values.size() >= 5 || ++w.polls > 500)) {
      gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
      return FALSE;
    }
    return TRUE;
  }, &watch);
  dispatcher.command(1);  // returns when the box is closed

  EXPECT_TRUE(watch.box_seen);
  EXPECT_GE(watch.values.size(), 5u) << "the read-out stood still while the box was open";
  EXPECT_FALSE(watch.ticked_in_box) << "the tick ran inside the command's dialog";
  EXPECT_TRUE(watch.ticked) << "the tick held back runs once the command is over";
  EXPECT_EQ(watch.label, "P : xp*2");
  // Each value is the formula's of a sweep's reading, with the unit.
  for (const std::string& v : watch.values) {
    if (v == st.texts.get("ch_gv_attente$")) continue;
    ASSERT_GT(v.size(), 2u);
    EXPECT_EQ(v.substr(v.size() - 2), " V") << v;
    const double x = std::stod(v.substr(0, v.size() - 2));
    EXPECT_EQ(std::fmod(x, 2.0), 0.0) << v << " is not twice a count";
  }
  close_readout();
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  EXPECT_EQ(shown_readout_value(0), "");
}

// The widgets of a dialog: its entry and the label named `name`.
void find_widgets(GtkWidget* w, GtkWidget** entry, GtkWidget** label, const char* name) {
  if (GTK_IS_ENTRY(w)) *entry = w;
  if (GTK_IS_LABEL(w) && std::string(gtk_widget_get_name(w)) == name) *label = w;
  if (GTK_IS_CONTAINER(w)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* c = children; c; c = c->next) find_widgets(GTK_WIDGET(c->data), entry, label, name);
    g_list_free(children);
  }
}

struct Typing {
  int step = 0, polls = 0;
  std::string shown[3];    // the note after each text typed
  bool visible[3] = {};
};

TEST(FormulaBox, TheNoteSaysTheFirstSlipAsTheTextIsTyped) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  UiTexts texts;
  GtkDialogs dialogs(texts);
  Typing typing;
  g_timeout_add(20, [](gpointer p) -> gboolean {
    Typing& t = *static_cast<Typing*>(p);
    GtkWidget* box = find_dialog("Fonction de transformation P");
    if (!box) return ++t.polls < 500 ? TRUE : FALSE;
    GtkWidget *entry = nullptr, *note = nullptr;
    find_widgets(box, &entry, &note, "note");
    if (!entry || !note) {
      gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
      return FALSE;
    }
    static const char* const kTyped[3] = {"xp", "sqrt(xp)", "sqr(xp)*2)"};
    if (t.step > 0) {
      t.shown[t.step - 1] = gtk_label_get_text(GTK_LABEL(note));
      t.visible[t.step - 1] = gtk_widget_get_visible(note);
    }
    if (t.step == 3) {
      gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
      return FALSE;
    }
    gtk_entry_set_text(GTK_ENTRY(entry), kTyped[t.step++]);
    return TRUE;
  }, &typing);
  const std::string answer = dialogs.noted_input_box(
      "Fonction de transformation P", "yp=f(xp,xa,xs,xt)", "xp", [&texts](const std::string& f) {
        std::vector<FormulaProblem> p = check_formula(f);
        if (p.size() > 1) p.resize(1);
        return formula_problems_text(texts, p);
      });
  EXPECT_EQ(answer, "sqr(xp)*2)");
  EXPECT_FALSE(typing.visible[0]) << "nothing to say: no note";
  EXPECT_TRUE(typing.visible[1]);
  EXPECT_EQ(typing.shown[1], "Caractère 1 : fonction inconnue : sqrt — voulez-vous dire sqr ?");
  EXPECT_TRUE(typing.visible[2]);
  EXPECT_EQ(typing.shown[2], "Caractère 10 : parenthèse fermante sans ouvrante");
}

}  // namespace
}  // namespace dravilo
