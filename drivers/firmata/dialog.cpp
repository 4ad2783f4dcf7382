// The Firmata driver's port dialog and error box (see dialog.h).
#include "drivers/firmata/dialog.h"

#include <gtk/gtk.h>

#include <cstdlib>

#include "drivers/serial/link.h"

namespace dravilo::firmata {

namespace {

void add_row(GtkWidget* table, int row, const char* text, GtkWidget* field) {
  GtkWidget* label = gtk_label_new_with_mnemonic(text);
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), field);
  gtk_table_attach(GTK_TABLE(table), label, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
  gtk_table_attach(GTK_TABLE(table), field, 1, 2, row, row + 1,
                   static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL), GTK_FILL, 0, 0);
}

// "5", "3,3" or "3.3" volts; 0 for anything else.
double volts(const std::string& text) {
  std::string t = serial::trim_spaces(text);
  for (char& c : t)
    if (c == ',') c = '.';
  if (t.empty()) return 0;
  char* end = nullptr;
  double v = g_ascii_strtod(t.c_str(), &end);
  return end && *end == 0 && v > 0 && v < 100 ? v : 0;
}

}  // namespace

FirmataChoice gtk_firmata_dialog(const std::string& message, const std::string& proposal) {
  FirmataChoice choice;
  if (!gtk_init_check(nullptr, nullptr)) return choice;
  serial::Messages texts;
  GtkWidget* dialog = gtk_dialog_new_with_buttons(texts.dialog_title.c_str(), nullptr,
                                                  GTK_DIALOG_MODAL, nullptr, nullptr);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  GtkWidget* box = gtk_vbox_new(FALSE, 6);
  gtk_container_set_border_width(GTK_CONTAINER(box), 8);
  GtkWidget* label = gtk_label_new(message.c_str());
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  GtkWidget* table = gtk_table_new(2, 2, FALSE);
  gtk_table_set_row_spacings(GTK_TABLE(table), 4);
  gtk_table_set_col_spacings(GTK_TABLE(table), 8);
  GtkWidget* port = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(port), proposal.c_str());
  gtk_entry_set_activates_default(GTK_ENTRY(port), TRUE);
  gtk_entry_set_width_chars(GTK_ENTRY(port), 32);
  add_row(table, 0, "_Connecteur (StandardFirmata, 57600 bauds) :", port);
  GtkWidget* ref = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(ref), "5");
  gtk_entry_set_activates_default(GTK_ENTRY(ref), TRUE);
  add_row(table, 1, "Tension de _référence des entrées analogiques (V) :", ref);
  gtk_box_pack_start(GTK_BOX(box), table, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dialog)->vbox), box, TRUE, TRUE, 0);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(port);
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
    choice.path = serial::trim_spaces(gtk_entry_get_text(GTK_ENTRY(port)));
    double v = volts(gtk_entry_get_text(GTK_ENTRY(ref)));
    if (v > 0) choice.reference = v;
  }
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return choice;
}

void gtk_firmata_box(const std::string& text) {
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                          GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), "Firmata");
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace dravilo::firmata
