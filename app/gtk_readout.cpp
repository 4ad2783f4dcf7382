// The "Grandes valeurs" window (see app/readout.h): four rows, each the
// name of a value above the value itself in large type. One window at most;
// the command raises it when it is open. It is not modal and has no parent,
// so that it can be moved to another screen (a projector).
#include <gtk/gtk.h>

#include <memory>

#include "app/commands.h"
#include "app/readout.h"
#include "app/readout_window.h"

namespace dravilo {

namespace {

struct ReadoutWindow {
  App* app = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* label[4] = {};
  GtkWidget* value[4] = {};
  guint timer = 0;
  LiveReadout readout;
};

std::unique_ptr<ReadoutWindow> g_readout;

void set_text(GtkWidget* label, const std::string& text) {
  if (text != gtk_label_get_text(GTK_LABEL(label))) gtk_label_set_text(GTK_LABEL(label), text.c_str());
}

void refresh(ReadoutWindow& w) {
  const std::array<ReadoutLine, 4> lines = w.readout.lines(*w.app);
  for (int i = 0; i < 4; ++i) {
    set_text(w.label[i], lines[size_t(i)].label);
    set_text(w.value[i], lines[size_t(i)].value);
  }
}

gboolean on_timer(gpointer) {
  if (!g_readout) return FALSE;
  refresh(*g_readout);
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer) {
  if (!g_readout) return;
  if (g_readout->timer) g_source_remove(g_readout->timer);
  g_readout.reset();
}

GtkWidget* big_label(const char* font) {
  GtkWidget* l = gtk_label_new("");
  PangoFontDescription* f = pango_font_description_from_string(font);
  gtk_widget_modify_font(l, f);
  pango_font_description_free(f);
  gtk_misc_set_alignment(GTK_MISC(l), 0.0f, 0.5f);
  return l;
}

}  // namespace

void show_readout(App& app) {
  if (g_readout) {
    g_readout->app = &app;
    gtk_window_present(GTK_WINDOW(g_readout->window));
    return;
  }
  g_readout = std::make_unique<ReadoutWindow>();
  ReadoutWindow& w = *g_readout;
  w.app = &app;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.window), app.st.texts.get("ch_gv_titre$").c_str());
  gtk_window_set_default_size(GTK_WINDOW(w.window), 640, 560);
  GtkWidget* box = gtk_vbox_new(FALSE, 2);
  gtk_container_set_border_width(GTK_CONTAINER(box), 16);
  for (int i = 0; i < 4; ++i) {
    w.label[i] = big_label("Sans 18");
    w.value[i] = big_label("Sans Bold 44");
    gtk_box_pack_start(GTK_BOX(box), w.label[i], FALSE, FALSE, i ? 8 : 0);
    gtk_box_pack_start(GTK_BOX(box), w.value[i], FALSE, FALSE, 0);
  }
  gtk_container_add(GTK_CONTAINER(w.window), box);
  g_signal_connect(w.window, "destroy", G_CALLBACK(on_destroy), nullptr);
  refresh(w);
  gtk_widget_show_all(w.window);
  // A timer of its own on the main loop: it runs in dialogs' nested loops
  // too, where the dispatcher holds the program's tick back.
  w.timer = g_timeout_add(kReadoutPeriodMs, on_timer, nullptr);
}

std::string shown_readout_value(int slot) {
  if (!g_readout || slot < 0 || slot > 3) return "";
  return gtk_label_get_text(GTK_LABEL(g_readout->value[slot]));
}

std::string shown_readout_label(int slot) {
  if (!g_readout || slot < 0 || slot > 3) return "";
  return gtk_label_get_text(GTK_LABEL(g_readout->label[slot]));
}

void close_readout() {
  if (g_readout) gtk_widget_destroy(g_readout->window);
}

void register_readout_commands(CommandTable& table) { table.add(CMD_BIG_VALUES, show_readout); }

}  // namespace dravilo
