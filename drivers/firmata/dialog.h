// The GTK side of the Firmata driver's loading: the port dialog (port and
// reference voltage) and the boxes that say why the board cannot be used.
#pragma once

#include <string>

namespace dravilo::firmata {

struct FirmataChoice {
  std::string path;  // "" when the dialog was closed (or no display)
  double reference = 5.0;
};

// The modal dialog titled "Choix du connecteur sériel": `message` above
// the port field (holding `proposal`, focused, Enter confirms) and the
// reference voltage of the analog inputs (5 V; a text that is not a
// positive number keeps 5 V).
FirmataChoice gtk_firmata_dialog(const std::string& message, const std::string& proposal);

// A modal error box titled "Firmata" with `text`; nothing without a display.
void gtk_firmata_box(const std::string& text);

}  // namespace dravilo::firmata
