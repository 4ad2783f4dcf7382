// The GTK port dialog and error box of a serial link (see port_dialog.h),
// and the pieces of a driver's own port dialog (see dialog_parts.h). They
// run while a driver library is being loaded, inside the host's own GTK
// (or none, when a test loads the library).
#include "drivers/serial/port_dialog.h"

#include "drivers/serial/dialog_parts.h"

namespace dravilo::serial {

namespace {

// Destroying a dialog only queues part of its disappearance; running the pending events takes it
// off the screen before loading goes on. gtk_main_iteration would block with nothing pending,
// hence the test before each turn.
void flush_events() {
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace

// gtk_init_check returns false without a display, where gtk_init would end the host's process. It
// may run again after the host has already set GTK up.
bool have_display() { return gtk_init_check(nullptr, nullptr); }

// Needs a display, so callers check have_display first. The message is packed here, which puts it
// above whatever the caller packs later; nothing shows until run.
PortDialogFrame::PortDialogFrame(const Messages& messages, const std::string& message) {
  dialog_ = gtk_dialog_new_with_buttons(messages.dialog_title.c_str(), nullptr, GTK_DIALOG_MODAL,
                                        nullptr, nullptr);
  gtk_dialog_add_button(GTK_DIALOG(dialog_), "OK", GTK_RESPONSE_OK);
  // Enter in an entry made by confirming_entry activates this default, so it gives the same
  // response as a click on OK.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog_), GTK_RESPONSE_OK);
  gtk_window_set_position(GTK_WINDOW(dialog_), GTK_WIN_POS_CENTER);

  box_ = gtk_vbox_new(FALSE, 6);
  gtk_container_set_border_width(GTK_CONTAINER(box_), 8);
  GtkWidget* label = gtk_label_new(message.c_str());
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  pack(label);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dialog_)->vbox), box_, TRUE, TRUE, 0);
}

// The packed widgets are destroyed along with the dialog, so a field's text has to be read while
// the frame still exists.
PortDialogFrame::~PortDialogFrame() {
  gtk_widget_destroy(dialog_);
  flush_events();
}

GtkWidget* PortDialogFrame::pack(GtkWidget* widget) {
  gtk_box_pack_start(GTK_BOX(box_), widget, FALSE, FALSE, 0);
  return widget;
}

// Closing the window ends gtk_dialog_run with another response than OK and gives false; the dialog
// is not destroyed by that, so its fields can still be read.
bool PortDialogFrame::run(GtkWidget* focus) {
  gtk_widget_show_all(dialog_);
  gtk_widget_grab_focus(focus);
  return gtk_dialog_run(GTK_DIALOG(dialog_)) == GTK_RESPONSE_OK;
}

GtkWidget* confirming_entry(const std::string& text) {
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  return entry;
}

GtkWidget* port_entry(const std::string& proposal) {
  GtkWidget* entry = confirming_entry(proposal);
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 32);
  return entry;
}

GtkWidget* field_table(int rows) {
  GtkWidget* table = gtk_table_new(rows, 2, FALSE);
  gtk_table_set_row_spacings(GTK_TABLE(table), 4);
  gtk_table_set_col_spacings(GTK_TABLE(table), 8);
  return table;
}

// An underscore in `text` marks the next letter as the Alt shortcut that moves the focus to
// `field`. Only the field's column expands when the dialog is widened.
void add_field_row(GtkWidget* table, int row, const char* text, GtkWidget* field) {
  GtkWidget* label = gtk_label_new_with_mnemonic(text);
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), field);
  gtk_table_attach(GTK_TABLE(table), label, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
  gtk_table_attach(GTK_TABLE(table), field, 1, 2, row, row + 1,
                   static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL), GTK_FILL, 0, 0);
}

void gtk_error_box(const std::string& title, const std::string& text) {
  if (!have_display()) return;
  // The text goes through "%s" because it may hold a path or a typed name, where a % would
  // otherwise be read as a format.
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                          GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  flush_events();
}

std::string gtk_port_dialog(const Messages& messages, const std::string& message,
                            const std::string& proposal) {
  if (!have_display()) return "";
  PortDialogFrame dialog(messages, message);
  GtkWidget* entry = dialog.pack(port_entry(proposal));
  // The entry owns the text; the returned string copies it before `dialog` is destroyed.
  return dialog.run(entry) ? gtk_entry_get_text(GTK_ENTRY(entry)) : "";
}

void gtk_open_failed(const Messages& messages, const std::string& path, int err) {
  if (!have_display()) return;
  std::string text = open_error_text(path, err, device_group(path), messages);
  if (!g_utf8_validate(text.c_str(), -1, nullptr)) {
    // strerror speaks the locale's charset, GTK wants UTF-8.
    gchar* utf8 = g_locale_to_utf8(text.c_str(), -1, nullptr, nullptr, nullptr);
    // The conversion gives null when the text does not fit the locale's charset either; the fixed
    // sentence then stands in, and g_free accepts the null.
    text = utf8 ? utf8 : "Impossible d'ouvrir le connecteur sériel.";
    g_free(utf8);
  }
  gtk_error_box(messages.error_title, text);
}

}  // namespace dravilo::serial
