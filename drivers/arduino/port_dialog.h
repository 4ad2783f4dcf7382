// The GTK side of the Arduino driver's loading: the port dialog and the
// box that says why the chosen port did not open. Kept apart from the link
// so that the link builds without GTK (fuzzing) and tests can put their own
// functions in LoadHooks.
#pragma once

#include <string>

namespace dravilo::arduino {

// The modal dialog "Choix du connecteur sériel": `message` above a text
// field holding `proposal`, an OK button, Enter in the field confirming.
// Gives the confirmed text unchanged, or "" when the dialog is closed
// without confirming — and also when no display can be opened, since the
// dialog cannot show then.
std::string gtk_port_dialog(const std::string& message, const std::string& proposal);

// A modal error box with open_error_text(path, err, owner group of path);
// shows nothing when no display can be opened.
void gtk_open_failed(const std::string& path, int err);

}  // namespace dravilo::arduino
