// The "Flux texte" driver's port dialog (see dialog.h): the port, its
// speed and the optional time column, in one modal GTK dialog shown while
// the library loads.
#include "drivers/texte/dialog.h"

#include <gtk/gtk.h>

#include <string>

#include "drivers/serial/port_dialog.h"

namespace dravilo::texte {

namespace {

GtkWidget* labelled(GtkWidget* table, int row, const char* text, GtkWidget* field) {
  GtkWidget* label = gtk_label_new_with_mnemonic(text);
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), field);
  gtk_table_attach(GTK_TABLE(table), label, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
  gtk_table_attach(GTK_TABLE(table), field, 1, 2, row, row + 1,
                   static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL), GTK_FILL, 0, 0);
  return field;
}

}  // namespace

PortChoice gtk_texte_dialog(const std::string& message, const std::string& proposal) {
  PortChoice choice;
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

  GtkWidget* table = gtk_table_new(3, 2, FALSE);
  gtk_table_set_row_spacings(GTK_TABLE(table), 4);
  gtk_table_set_col_spacings(GTK_TABLE(table), 8);
  GtkWidget* port = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(port), proposal.c_str());
  gtk_entry_set_activates_default(GTK_ENTRY(port), TRUE);
  gtk_entry_set_width_chars(GTK_ENTRY(port), 32);
  labelled(table, 0, "_Connecteur :", port);
  GtkWidget* speed = gtk_combo_box_new_text();
  int active = 0;
  for (size_t i = 0; i < speeds().size(); ++i) {
    gtk_combo_box_append_text(GTK_COMBO_BOX(speed), std::to_string(speeds()[i]).c_str());
    if (speeds()[i] == kDefaultBaud) active = static_cast<int>(i);
  }
  gtk_combo_box_set_active(GTK_COMBO_BOX(speed), active);
  labelled(table, 1, "_Vitesse (bauds) :", speed);
  GtkWidget* column = gtk_entry_new();
  gtk_entry_set_activates_default(GTK_ENTRY(column), TRUE);
  labelled(table, 2, "Colonne de _temps en ms (facultatif) :", column);
  gtk_box_pack_start(GTK_BOX(box), table, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dialog)->vbox), box, TRUE, TRUE, 0);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(port);

  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
    choice.path = serial::trim_spaces(gtk_entry_get_text(GTK_ENTRY(port)));
    int i = gtk_combo_box_get_active(GTK_COMBO_BOX(speed));
    if (i >= 0 && static_cast<size_t>(i) < speeds().size()) choice.baud = speeds()[i];
    choice.time_column = serial::trim_spaces(gtk_entry_get_text(GTK_ENTRY(column)));
  }
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return choice;
}

void gtk_texte_open_failed(const std::string& path, int err) {
  dravilo::serial::gtk_open_failed(serial::Messages(), path, err);
}

}  // namespace dravilo::texte
