// The pieces a serial driver's port dialog is built of, for a driver that
// asks for more than the port (a speed, a reference voltage...): the modal
// frame with its message, the port field, labelled rows and the run. The
// plain port dialog of port_dialog.h is made of the same pieces.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "drivers/serial/link.h"

namespace dravilo::serial {

// Initialises GTK, harmless when the host already did; false without a
// display, when nothing may be shown.
bool have_display();

// A port dialog being built: the modal dialog titled
// messages.dialog_title, centred, with an OK button that is the default
// response, and `message` wrapped at its top. Fields are packed below the
// message; nothing shows before run(). Needs have_display().
class PortDialogFrame {
 public:
  PortDialogFrame(const Messages& messages, const std::string& message);
  // Destroys the dialog and lets it really leave the screen before loading
  // goes on (a board driver then waits for its board to settle).
  ~PortDialogFrame();
  PortDialogFrame(const PortDialogFrame&) = delete;
  PortDialogFrame& operator=(const PortDialogFrame&) = delete;

  // Packs `widget` below what is there already; gives it back.
  GtkWidget* pack(GtkWidget* widget);
  // Shows the dialog with `focus` focused and waits; true when confirmed.
  bool run(GtkWidget* focus);

 private:
  GtkWidget* dialog_;
  GtkWidget* box_;
};

// A text field holding `text` in which Enter confirms the dialog.
GtkWidget* confirming_entry(const std::string& text);

// The port field: a confirming_entry holding `proposal`, 32 characters
// wide.
GtkWidget* port_entry(const std::string& proposal);

// A table of `rows` rows of a label and its field, spaced for a dialog.
GtkWidget* field_table(int rows);

// Row `row` of `table`: the label `text`, whose mnemonic goes to `field`,
// left-aligned, and `field` taking the rest of the width.
void add_field_row(GtkWidget* table, int row, const char* text, GtkWidget* field);

// A modal error box titled `title` saying `text` (UTF-8); shows nothing
// without a display.
void gtk_error_box(const std::string& title, const std::string& text);

}  // namespace dravilo::serial
