// The GTK side of a serial link's loading: the port dialog and the box
// that says why the chosen port did not open. Kept apart from the link so
// that the link builds without GTK (fuzzing) and tests can put their own
// functions in LoadOptions.
#pragma once

#include <string>

#include "drivers/serial/link.h"

namespace dravilo::serial {

// The modal dialog titled messages.dialog_title: `message` above a text
// field holding `proposal`, an OK button, Enter in the field confirming.
// Gives the confirmed text unchanged, or "" when the dialog is closed
// without confirming — and also when no display can be opened, since the
// dialog cannot show then.
std::string gtk_port_dialog(const Messages& messages, const std::string& message,
                            const std::string& proposal);

// A modal error box titled messages.error_title with
// open_error_text(path, err, owner group of path, messages); shows nothing
// when no display can be opened.
void gtk_open_failed(const Messages& messages, const std::string& path, int err);

}  // namespace dravilo::serial
