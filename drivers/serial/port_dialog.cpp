// The GTK port dialog and error box of a serial link (see port_dialog.h).
// They run while a driver library is being loaded, inside the host's own
// GTK (or none, when a test loads the library).
#include "drivers/serial/port_dialog.h"

#include <gtk/gtk.h>

namespace dravilo::serial {

namespace {

// Initialising GTK again when the host already did is harmless; without a
// display this fails and nothing may be shown.
bool have_display() { return gtk_init_check(nullptr, nullptr); }

// Lets the destroyed dialog really leave the screen before loading goes on
// (a board driver then waits for its board to settle).
void flush_events() {
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace

std::string gtk_port_dialog(const Messages& messages, const std::string& message,
                            const std::string& proposal) {
  if (!have_display()) return "";
  GtkWidget* dialog = gtk_dialog_new_with_buttons(messages.dialog_title.c_str(), nullptr,
                                                  GTK_DIALOG_MODAL, nullptr, nullptr);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);

  GtkWidget* box = gtk_vbox_new(FALSE, 6);
  gtk_container_set_border_width(GTK_CONTAINER(box), 8);
  GtkWidget* label = gtk_label_new(message.c_str());
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), proposal.c_str());
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 32);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dialog)->vbox), box, TRUE, TRUE, 0);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(entry);

  std::string path;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK)
    path = gtk_entry_get_text(GTK_ENTRY(entry));
  gtk_widget_destroy(dialog);
  flush_events();
  return path;
}

void gtk_open_failed(const Messages& messages, const std::string& path, int err) {
  if (!have_display()) return;
  std::string text = open_error_text(path, err, device_group(path), messages);
  if (!g_utf8_validate(text.c_str(), -1, nullptr)) {
    // strerror speaks the locale's charset, GTK wants UTF-8.
    gchar* utf8 = g_locale_to_utf8(text.c_str(), -1, nullptr, nullptr, nullptr);
    text = utf8 ? utf8 : "Impossible d'ouvrir le connecteur sériel.";
    g_free(utf8);
  }
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                          GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), messages.error_title.c_str());
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  flush_events();
}

}  // namespace dravilo::serial
