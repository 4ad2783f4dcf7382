// The PC-system driver's system side on Linux: clock readings from the C
// library, a GTK+ 2 message box for calibration, no binary output.
#include <sys/time.h>
#include <time.h>

#include <clocale>
#include <string>

#include <gtk/gtk.h>

#include "platform.h"

namespace systempc {
namespace {

dv_char texts[kTextUnits];
bool counter_started = false;
time_t counter_origin = 0;  // whole second of the first reading
bool gtk_ready = false;

// The host normally runs GTK already. A host that does not (a test, a
// command-line tool) gets it initialised here; without a display this
// fails quietly and the box is simply not shown. The locale belongs to the
// host: GTK sets it from the environment while initialising, so the host's
// is put back afterwards.
bool ensure_gtk() {
  if (!gtk_ready) {
    if (gdk_display_get_default()) {
      gtk_ready = true;
    } else {
      const char* current = setlocale(LC_ALL, nullptr);
      std::string saved = current ? current : "C";
      gtk_ready = gtk_init_check(nullptr, nullptr);
      setlocale(LC_ALL, saved.c_str());
    }
  }
  return gtk_ready;
}

__attribute__((constructor)) void at_load() { ensure_gtk(); }

// The host's window that has the focus, if any, to keep the box above it.
GtkWindow* active_window() {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    if (gtk_window_is_active(GTK_WINDOW(l->data))) found = GTK_WINDOW(l->data);
  }
  g_list_free(all);
  return found;
}

}  // namespace

LocalTime local_time() {
  time_t now = time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

int64_t milliseconds() {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  if (!counter_started) {
    counter_started = true;
    counter_origin = tv.tv_sec;
  }
  return (int64_t)(tv.tv_sec - counter_origin) * 1000 + tv.tv_usec / 1000;
}

int64_t monotonic_ns() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

void binary_output(dv_channel, dv_channel) {}

void message_box(const char* title, const char* text) {
  if (!ensure_gtk()) return;
  GtkWidget* box = gtk_message_dialog_new(active_window(), GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                          GTK_BUTTONS_OK, "%s", text);
  gtk_window_set_title(GTK_WINDOW(box), title);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

dv_char* text_buffer() { return texts; }

}  // namespace systempc
