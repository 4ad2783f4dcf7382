// The "Flux texte" driver's port dialog (see dialog.h): the port, its
// speed and the optional time column, in one modal GTK dialog shown while
// the library loads.
#include "drivers/texte/dialog.h"

#include <gtk/gtk.h>

#include <string>

#include "drivers/serial/dialog_parts.h"
#include "drivers/serial/port_dialog.h"

namespace dravilo::texte {

// The choice starts with PortChoice's defaults and is filled in only after confirmation, so an
// early return or a closed dialog hands those defaults back.
PortChoice gtk_texte_dialog(const std::string& message, const std::string& proposal) {
  PortChoice choice;
  if (!serial::have_display()) return choice;
  serial::PortDialogFrame dialog(serial::Messages(), message);
  GtkWidget* table = dialog.pack(serial::field_table(3));
  GtkWidget* port = serial::port_entry(proposal);
  serial::add_field_row(table, 0, "_Connecteur :", port);
  GtkWidget* speed = gtk_combo_box_new_text();
  int active = 0;
  // Rows are added in the order of speeds(), so a row's index is also the index of its speed when
  // the choice is read back.
  for (size_t i = 0; i < speeds().size(); ++i) {
    gtk_combo_box_append_text(GTK_COMBO_BOX(speed), std::to_string(speeds()[i]).c_str());
    // If kDefaultBaud were not in the list, active would stay 0 and the first speed would be
    // shown.
    if (speeds()[i] == kDefaultBaud) active = static_cast<int>(i);
  }
  gtk_combo_box_set_active(GTK_COMBO_BOX(speed), active);
  serial::add_field_row(table, 1, "_Vitesse (bauds) :", speed);
  GtkWidget* column = serial::confirming_entry("");
  serial::add_field_row(table, 2, "Colonne de _temps en ms (facultatif) :", column);
  if (dialog.run(port)) {
    choice.path = serial::trim_spaces(gtk_entry_get_text(GTK_ENTRY(port)));
    int i = gtk_combo_box_get_active(GTK_COMBO_BOX(speed));
    // GTK gives -1 when no row is active; baud then keeps its default instead of indexing outside
    // the list.
    if (i >= 0 && static_cast<size_t>(i) < speeds().size()) choice.baud = speeds()[i];
    choice.time_column = serial::trim_spaces(gtk_entry_get_text(GTK_ENTRY(column)));
  }
  return choice;
}

// Uses the same serial::Messages as the port dialog.
void gtk_texte_open_failed(const std::string& path, int err) {
  dravilo::serial::gtk_open_failed(serial::Messages(), path, err);
}

}  // namespace dravilo::texte
