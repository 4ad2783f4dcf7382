// The GTK side of the "Flux texte" driver's loading: its port dialog
// (port, speed, time column) and the shared error box of drivers/serial.
#pragma once

#include <string>

#include "drivers/texte/stream.h"

namespace dravilo::texte {

// The modal dialog titled "Choix du connecteur sériel": `message` above
// the port field (holding `proposal`, focused, Enter confirms), the speed
// (9600 .. 2000000 baud, 9600 chosen) and the time column's name. The
// closed dialog, or no display, gives an empty path.
PortChoice gtk_texte_dialog(const std::string& message, const std::string& proposal);

// The error box of a port that did not open.
void gtk_texte_open_failed(const std::string& path, int err);

}  // namespace dravilo::texte
