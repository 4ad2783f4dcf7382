/*
 * Settles which device string the driver opens, and keeps the last choice in a small text file.
 * The environment is asked first; without it a modal GTK dialog runs, prefilled from that file,
 * and a choice that is not empty is written back. The dialog's widgets, the driver names and the
 * scan's results sit in one state object on the dialog function's stack, shared with the search
 * button's handler. Rows of the combo boxes are matched to those vectors by index, so both must
 * change together.
 */
#include "drivers/sigrok/device_dialog.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "drivers/sigrok/bridge.h"

namespace dravilo::sigrok {

namespace {

// XDG_CONFIG_HOME counts only when set and not empty, then HOME: HOME=/home/u gives
// /home/u/.config/dravilo/sigrok-device. With neither the result is "", which the callers take as
// no file to read or write.
std::string config_file() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::string dir = xdg && *xdg ? xdg : home && *home ? std::string(home) + "/.config" : "";
  return dir.empty() ? "" : dir + "/dravilo/sigrok-device";
}

// Holds plain pointers to widgets the dialog owns; they must not be used once the dialog is
// destroyed.
struct DialogState {
  GtkWidget* driver = nullptr;
  GtkWidget* conn = nullptr;
  GtkWidget* devices = nullptr;
  GtkWidget* status = nullptr;
  std::vector<std::string> names;  // the driver combo's rows after "tous"
  // Same order as the rows of the devices combo: row i is found[i].
  std::vector<FoundDevice> found;
};

void on_search(GtkButton*, gpointer data) {
  auto* d = static_cast<DialogState*>(data);
  const int row = gtk_combo_box_get_active(GTK_COMBO_BOX(d->driver));
  // Row 0 is "tous", so row r is names[r - 1]; row 0 or no row gives "", a scan without a named
  // driver.
  const std::string driver = row > 0 ? d->names[size_t(row - 1)] : "";
  // The scan runs on this same thread, so pending events are handled first; otherwise the text
  // would not be drawn until the scan was over.
  gtk_label_set_text(GTK_LABEL(d->status), "Recherche en cours…");
  while (gtk_events_pending()) gtk_main_iteration();
  d->found = scan(driver, gtk_entry_get_text(GTK_ENTRY(d->conn)));
  GtkListStore* store = GTK_LIST_STORE(gtk_combo_box_get_model(GTK_COMBO_BOX(d->devices)));
  // The rows of an earlier search must go, or the row numbers would no longer match `found`. An
  // empty list has no active row, which run_dialog reads as no device picked.
  gtk_list_store_clear(store);
  for (const FoundDevice& f : d->found)
    gtk_combo_box_append_text(GTK_COMBO_BOX(d->devices), (f.driver + " : " + f.description).c_str());
  if (!d->found.empty()) gtk_combo_box_set_active(GTK_COMBO_BOX(d->devices), 0);
  gtk_label_set_text(GTK_LABEL(d->status),
                     d->found.empty() ? "Aucun appareil trouvé." : "Choisissez l'appareil.");
}

// Ties the label's underlined letter to `field`, so that Alt with that letter moves the focus
// there.
GtkWidget* labelled(GtkWidget* box, const char* text, GtkWidget* field) {
  GtkWidget* label = gtk_label_new_with_mnemonic(text);
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), field);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), field, FALSE, FALSE, 0);
  return field;
}

// Returns "" when no display opens or the dialog ends with anything but OK.
std::string run_dialog() {
  if (!gtk_init_check(nullptr, nullptr)) return "";
  const std::string last = last_device();
  // The driver is the part before the first colon; without a colon, find gives npos and the whole
  // string is taken.
  const std::string last_driver = last.substr(0, last.find(':'));
  DialogState d;
  d.names = driver_names();

  GtkWidget* dialog = gtk_dialog_new_with_buttons("Appareil sigrok", nullptr, GTK_DIALOG_MODAL,
                                                  "Annuler", GTK_RESPONSE_CANCEL, "OK",
                                                  GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  GtkWidget* box = gtk_vbox_new(FALSE, 6);
  gtk_container_set_border_width(GTK_CONTAINER(box), 8);

  d.driver = gtk_combo_box_new_text();
  gtk_combo_box_append_text(GTK_COMBO_BOX(d.driver), "tous (lent)");
  int active = 0;
  // Row 0 is already filled, hence i + 1. A remembered driver that is not in the list leaves
  // "tous" active.
  for (size_t i = 0; i < d.names.size(); ++i) {
    gtk_combo_box_append_text(GTK_COMBO_BOX(d.driver), d.names[i].c_str());
    if (d.names[i] == last_driver) active = int(i) + 1;
  }
  gtk_combo_box_set_active(GTK_COMBO_BOX(d.driver), active);
  labelled(box, "_Pilote sigrok :", d.driver);
  d.conn = gtk_entry_new();
  const size_t conn_at = last.find(":conn=");
  // The 6 skips ":conn=" itself; all that follows, to the end of the string, goes into the field.
  if (conn_at != std::string::npos) gtk_entry_set_text(GTK_ENTRY(d.conn), last.substr(conn_at + 6).c_str());
  labelled(box, "_Connexion (port série ou adresse USB, facultative) :", d.conn);
  GtkWidget* search = gtk_button_new_with_mnemonic("_Chercher");
  gtk_box_pack_start(GTK_BOX(box), search, FALSE, FALSE, 0);
  d.devices = gtk_combo_box_new_text();
  labelled(box, "_Appareils trouvés :", d.devices);
  d.status = gtk_label_new("Choisissez un pilote et cliquez sur « Chercher ».");
  gtk_misc_set_alignment(GTK_MISC(d.status), 0.0f, 0.5f);
  gtk_box_pack_start(GTK_BOX(box), d.status, FALSE, FALSE, 0);
  // The handler gets the address of a local, which is valid because the dialog is destroyed before
  // this function returns.
  g_signal_connect(search, "clicked", G_CALLBACK(on_search), &d);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dialog)->vbox), box, TRUE, TRUE, 0);
  gtk_widget_show_all(dialog);

  std::string device;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
    const int dev = gtk_combo_box_get_active(GTK_COMBO_BOX(d.devices));
    // The active row is -1 when the list is empty, either before a search or after one that found
    // nothing.
    if (dev >= 0 && size_t(dev) < d.found.size()) {
      device = d.found[size_t(dev)].device;
    } else {
      // No search made: the chosen driver itself, with its connection.
      const int row = gtk_combo_box_get_active(GTK_COMBO_BOX(d.driver));
      // "tous" names no driver to open, so OK on that row with no device leaves the result empty.
      // A driver "abc" with the connection "/dev/ttyUSB0" gives "abc:conn=/dev/ttyUSB0".
      if (row > 0) {
        device = d.names[size_t(row - 1)];
        const std::string conn = gtk_entry_get_text(GTK_ENTRY(d.conn));
        if (!conn.empty()) device += ":conn=" + conn;
      }
    }
  }
  // gtk_dialog_run leaves the dialog alive, so the fields could be read until here. Handling the
  // pending events then takes the window off the screen before the caller goes on.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return device;
}

}  // namespace

std::string last_device() {
  const std::string file = config_file();
  std::ifstream in(file);
  std::string line;
  // Only the first line counts; an empty one or one above 512 characters is treated like a missing
  // file.
  if (file.empty() || !std::getline(in, line) || line.empty() || line.size() > 512) return "demo";
  return line;
}

// Failure to create the directory or the file is silent: the choice still serves this time but is
// not proposed next time.
void remember_device(const std::string& device) {
  const std::string file = config_file();
  if (file.empty() || device.empty()) return;
  gchar* dir = g_path_get_dirname(file.c_str());
  g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  std::ofstream out(file, std::ios::trunc);
  if (out) out << device << '\n';
}

std::string choose_device() {
  const char* env = std::getenv("DRAVILO_SIGROK_DEVICE");
  // A variable set to an empty text still counts as set: no dialog, no device. A choice from here
  // is not saved.
  if (env) return env;
  const std::string device = run_dialog();
  // Cancelling keeps the earlier choice in the file.
  if (!device.empty()) remember_device(device);
  return device;
}

}  // namespace dravilo::sigrok
