/* A library that, like a driver asking for its serial port, shows a modal
   GTK dialog while it is being loaded. The program's timer keeps firing
   inside that dialog's loop; the dispatcher must not run a tick there. */
#include <gtk/gtk.h>

__attribute__((constructor)) static void ask_while_loading(void) {
  GtkWidget* d = gtk_message_dialog_new(NULL, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                        GTK_BUTTONS_OK, "Port ?");
  gtk_window_set_title(GTK_WINDOW(d), "Chargement du pilote de test");
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
}
