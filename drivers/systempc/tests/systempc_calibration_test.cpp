// The calibration box of the PC-system driver, in a private X server: a
// child process waits for the box with xdotool and presses Return, while
// the test calls calibration as the host does (staged file, RTLD_GLOBAL).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtk/gtk.h>

#include "loaded_driver.h"

namespace {

// Starts xdotool, which waits for the box to be mapped, gives it the focus
// and presses Return on its OK button.
//
// The box of an earlier case has been destroyed in this process, but its
// X window stays mapped on the server until Xlib's output buffer is
// flushed, which nothing does before the next box is shown. A closer
// started before that flush finds the old box by its title, presses Return
// on it, and the new box waits forever. So the buffer is flushed (and the
// server has done the work) before xdotool starts.
pid_t start_closer() {
  gdk_flush();
  pid_t pid = fork();
  if (pid == 0) {
    execlp("xdotool", "xdotool", "search", "--sync", "--onlyvisible", "--name",
           "Message envoyé par calibration", "windowfocus", "--sync", "%1", "key", "Return",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

int wait_closer(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Case {
  const char* file;
  bool ansi;
  const char* fn;
  bool null_argument;
  friend std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.file << " " << c.fn; }
};

class Calibration : public testing::TestWithParam<Case> {};

TEST_P(Calibration, ShowsTheBoxUntilClosedAndReturnsRien) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const Case& c = GetParam();
  drvtest::LoadedDriver d(drvtest::stage_path(c.file), c.ansi, false);
  ASSERT_TRUE(d.ok()) << d.error();
  auto cal = d.fn<const void* (*)(const void*)>(c.fn);
  ASSERT_NE(cal, nullptr);
  const uint16_t wide[] = {'a', 'b', 0};
  const void* arg = c.null_argument ? nullptr : c.ansi ? static_cast<const void*>("ab")
                                                       : static_cast<const void*>(wide);
  const pid_t closer = start_closer();
  ASSERT_GT(closer, 0);
  const std::string answer = d.decode(cal(arg));
  EXPECT_EQ(wait_closer(closer), 0) << "xdotool did not find or close the box";
  EXPECT_EQ(answer, "rien");
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
  return std::string(info.param.ansi ? "ansi_" : "utf16_") + info.param.fn +
         (info.param.null_argument ? "_null" : "_text");
}

INSTANTIATE_TEST_SUITE_P(Builds, Calibration,
                         testing::Values(Case{"drv_systempc.so", false, "ccalibration", true},
                                         Case{"drv_systempc.so", false, "stdcalibration", false},
                                         Case{"drv_systempc_ansi.so", true, "ccalibration", true},
                                         Case{"drv_systempc_ansi.so", true, "calibration", false}),
                         case_name);

// What the box shows, seen from inside the process while it is open: the
// driver and this test share the one GTK of the process.
struct SeenBox {
  bool found = false;
  std::string title, text;
  bool modal = false;
  int buttons = 0;
  std::string button_label;
};

gboolean inspect_and_close(gpointer data) {
  SeenBox* seen = static_cast<SeenBox*>(data);
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_mapped(GTK_WIDGET(l->data))) continue;
    GtkDialog* box = GTK_DIALOG(l->data);
    seen->found = true;
    seen->title = gtk_window_get_title(GTK_WINDOW(box));
    gchar* text = nullptr;
    g_object_get(box, "text", &text, nullptr);
    seen->text = text ? text : "";
    g_free(text);
    seen->modal = gtk_window_get_modal(GTK_WINDOW(box));
    GList* buttons = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(box)));
    seen->buttons = (int)g_list_length(buttons);
    if (buttons && GTK_IS_BUTTON(buttons->data)) {
      const gchar* label = gtk_button_get_label(GTK_BUTTON(buttons->data));
      seen->button_label = label ? label : "";
    }
    g_list_free(buttons);
    gtk_dialog_response(box, GTK_RESPONSE_OK);
  }
  g_list_free(all);
  return seen->found ? FALSE : TRUE;  // look again until the box is up
}

TEST(CalibrationBox, TitleTextAndOneOkButton) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
  drvtest::LoadedDriver d(drvtest::stage_path("drv_systempc.so"), false, false);
  ASSERT_TRUE(d.ok()) << d.error();
  auto cal = d.fn<const void* (*)(const void*)>("calibration");
  ASSERT_NE(cal, nullptr);
  SeenBox seen;
  g_timeout_add(20, inspect_and_close, &seen);
  EXPECT_EQ(d.decode(cal(nullptr)), "rien");
  ASSERT_TRUE(seen.found);
  EXPECT_EQ(seen.title, "Message envoyé par calibration");
  EXPECT_EQ(seen.text, "(cet exemple n'a aucune action réelle)");
  EXPECT_TRUE(seen.modal);
  EXPECT_EQ(seen.buttons, 1);
  EXPECT_EQ(seen.button_label, GTK_STOCK_OK);
}

}  // namespace
