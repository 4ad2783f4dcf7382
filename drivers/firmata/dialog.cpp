// The Firmata driver's port dialog and error box (see dialog.h).
#include "drivers/firmata/dialog.h"

#include <gtk/gtk.h>

#include <cstdlib>

#include "drivers/serial/dialog_parts.h"
#include "drivers/serial/link.h"

namespace dravilo::firmata {

namespace {

// "5", "3,3" or "3.3" volts; 0 for anything else.
double volts(const std::string& text) {
  std::string t = serial::trim_spaces(text);
  // g_ascii_strtod reads a dot as the decimal sign whatever the locale, so "3,3" has to become
  // "3.3" first.
  for (char& c : t)
    if (c == ',') c = '.';
  if (t.empty()) return 0;
  char* end = nullptr;
  double v = g_ascii_strtod(t.c_str(), &end);
  // The whole text must be a number: "5 V" stops at the space and gives 0. The range test also
  // turns away NaN, infinity, negatives and 100 or more.
  return end && *end == 0 && v > 0 && v < 100 ? v : 0;
}

}  // namespace

FirmataChoice gtk_firmata_dialog(const std::string& message, const std::string& proposal) {
  FirmataChoice choice;
  // Without a display the caller gets an empty path, the same answer as for a closed dialog.
  if (!serial::have_display()) return choice;
  serial::PortDialogFrame dialog(serial::Messages(), message);
  GtkWidget* table = dialog.pack(serial::field_table(2));
  GtkWidget* port = serial::port_entry(proposal);
  serial::add_field_row(table, 0, "_Connecteur (StandardFirmata, 57600 bauds) :", port);
  GtkWidget* ref = serial::confirming_entry("5");
  serial::add_field_row(table, 1, "Tension de _référence des entrées analogiques (V) :", ref);
  if (dialog.run(port)) {
    choice.path = serial::trim_spaces(gtk_entry_get_text(GTK_ENTRY(port)));
    double v = volts(gtk_entry_get_text(GTK_ENTRY(ref)));
    // 0 from volts() means unusable text, so the 5.0 preset in FirmataChoice stays.
    if (v > 0) choice.reference = v;
  }
  return choice;
}

void gtk_firmata_box(const std::string& text) { serial::gtk_error_box("Firmata", text); }

}  // namespace dravilo::firmata
