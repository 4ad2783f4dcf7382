// The GTK window, menus and dialogs in a real (private, virtual) X display.
// Modal dialogs are answered from a short timeout that runs inside their
// loop and finds them among the toplevel windows by their title.
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <cairo.h>
#include <gdk/gdkkeysyms.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "app/gtktests/fake_clipboard_manager.h"
#include "app/gtk_dialogs.h"
#include "app/gtk_window.h"
#include "settings/ui_texts.h"
#include "tests/support/recording_dispatch.h"

namespace dravilo {
namespace {

// GTK starts once per process, with a home folder of its own so that the
// file chooser's list of recent files goes there and not to the user's.
bool gtk_ready() {
  // The lambda runs on the first call only and later calls return its stored result, so when GTK
  // cannot start, each test of the fixture is skipped.
  static bool ok = [] {
    // Static because mkdtemp writes the folder's final name into this array, and the exit handler,
    // which captures nothing, reads it when the process ends.
    static char home[] = "/tmp/dravilo-gtk-home-XXXXXX";
    if (mkdtemp(home)) {
      std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
      });
      // These have to be set before GTK starts: GLib works out the user's folders once and keeps
      // the result, so a later change could go unnoticed.
      setenv("HOME", home, 1);
      setenv("XDG_DATA_HOME", (std::string(home) + "/.local/share").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
    }
    // Unlike gtk_init, this returns FALSE when the display cannot be opened instead of ending the
    // process, which lets the tests be skipped.
    return gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  return ok;
}

// Fixture for the tests that need a display. Events still pending at the end of a test are run
// before the next one starts, so that they do not show up among its own.
class Gtk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_ready()) GTEST_SKIP() << "no display";
  }
  void TearDown() override { drain(); }
  // Runs what is ready now and returns as soon as nothing is pending. It does not wait for an
  // answer of the X server that is still on its way; wait_for is there for that.
  static void drain() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }
};

// Runs the main context until `done` or the deadline; true when done.
bool wait_for(const std::function<bool()>& done, int ms = 5000) {
  // The monotonic clock counts microseconds, so the default of 5000 ms becomes 5 000 000. The cast
  // comes before the multiplication so that the product is computed in 64 bits.
  gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    // Iterates without blocking and sleeps 1 ms only when nothing was dispatched. A blocking
    // iteration could outlast the deadline if no event came.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

// Finds a window by its exact title among those on screen; one that is created but not yet mapped
// does not count. The last match in GTK's list is returned, or nullptr. Only the list is freed,
// since it holds no references to the windows.
GtkWindow* find_toplevel(const std::string& title) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    const char* t = gtk_window_get_title(w);
    // A window without a title gives a null pointer, which must not be compared with a
    // std::string.
    if (t && title == t && gtk_widget_get_mapped(GTK_WIDGET(w))) found = w;
  }
  g_list_free(all);
  return found;
}

// What the window manager's close button does: a delete event.
void send_delete(GtkWindow* w) {
  GdkEvent* ev = gdk_event_new(GDK_DELETE);
  // gdk_event_free drops a reference to the event's window, so the event needs one of its own.
  ev->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(w))));
  ev->any.send_event = TRUE;
  // Goes through GTK's normal dispatch, including its default for a delete event: the window is
  // destroyed unless a handler returns TRUE.
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

// Appends the widget and then its descendants, parents before children. gtk_container_forall also
// visits a container's internal children, which gtk_container_foreach would leave out.
void collect(GtkWidget* w, std::vector<GtkWidget*>& out) {
  out.push_back(w);
  if (GTK_IS_CONTAINER(w))
    gtk_container_forall(GTK_CONTAINER(w), [](GtkWidget* c, gpointer v) {
      collect(c, *static_cast<std::vector<GtkWidget*>*>(v));
    }, &out);
}

// Returns the first widget that satisfies pred in the order of collect, so an outer widget wins
// over those inside it; nullptr when there is none.
template <typename Pred>
GtkWidget* find_widget(GtkWindow* root, Pred pred) {
  std::vector<GtkWidget*> all;
  collect(GTK_WIDGET(root), all);
  for (GtkWidget* w : all)
    if (pred(w)) return w;
  return nullptr;
}

// Compares the label as it was set, with the underscore of a mnemonic: a button shown as
// "Reprendre" with R underlined is found as "_Reprendre". Buttons without a label are passed over.
GtkWidget* find_button(GtkWindow* root, const std::string& label) {
  return find_widget(root, [&](GtkWidget* w) {
    return GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) &&
           label == gtk_button_get_label(GTK_BUTTON(w));
  });
}

// Answers the dialog titled `title` once it shows: `act` is called every
// 10 ms until it returns true. If the dialog never shows, or `act` never
// finishes, the dialog (if any) is closed after a few seconds and the test
// fails, so a broken dialog cannot hang the run.
struct Answer {
  std::string title;
  std::function<bool(GtkWindow*)> act;
  // On the monotonic clock, in microseconds, counted from the call of answer() and not from the
  // moment the dialog shows.
  gint64 deadline;
  bool seen = false;
  // True only once act has returned true. It stays false when the dialog was closed at the
  // deadline, so tests check it after the dialog has returned.
  bool done = false;
};

// Has to be called before the dialog opens, because the dialog blocks the test in its own loop and
// the timeout set here fires inside that loop. The caller and the timeout share the Answer, so its
// flags can still be read after the timeout is gone.
std::shared_ptr<Answer> answer(const std::string& title, std::function<bool(GtkWindow*)> act) {
  auto a = std::make_shared<Answer>();
  a->title = title;
  a->act = std::move(act);
  a->deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  // A GLib callback takes a plain pointer, so a shared_ptr on the heap is passed. The destroy
  // function at the end deletes it whichever way the timeout ends, and the Answer lives as long as
  // either side needs it.
  auto* holder = new std::shared_ptr<Answer>(a);
  g_timeout_add_full(G_PRIORITY_DEFAULT, 10, [](gpointer p) -> gboolean {
    Answer& a = **static_cast<std::shared_ptr<Answer>*>(p);
    GtkWindow* w = find_toplevel(a.title);
    if (w) {
      a.seen = true;
      // While act returns false it is called again 10 ms later, on a window looked up anew. An act
      // that is not ready must therefore return before it changes anything or adds to a result.
      if (a.act(w)) {
        // act only asks the dialog's loop to end. The loop returns after the callback under way,
        // so the flag is set before the test reads it.
        a.done = true;
        return FALSE;
      }
    }
    if (g_get_monotonic_time() > a.deadline) {
      if (w) send_delete(w);
      return FALSE;
    }
    return TRUE;
  }, holder, [](gpointer p) { delete static_cast<std::shared_ptr<Answer>*>(p); });
  return a;
}

// ---------------------------------------------------------------- window

using LoggingDispatch = test::RecordingDispatch;

// The label comes back with its underscores, so comparing it checks the place of the mnemonic as
// well as the words.
std::string menu_item_text(GtkWidget* item) {
  const char* l = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
  return l ? l : "";
}

// Turns the widget tree and menu_layout() into two lists of lines of the same form, such as
// "separator" or a label followed by its id, and compares them whole. A missing, extra or
// misplaced entry then shows up in one comparison.
TEST_F(Gtk, MenusFollowTheLayoutInOrderWithMnemonics) {
  GtkMainWindow win;
  ASSERT_TRUE(win.open(640, 480, 1, 2));
  ASSERT_TRUE(win.build_menus());

  // Walk the real widget tree and write it down in the layout's terms.
  std::vector<std::string> built, expected;
  // gtk_container_get_children returns a new list that the caller frees; the widgets in it still
  // belong to the container.
  GList* titles = gtk_container_get_children(GTK_CONTAINER(win.menu_bar()));
  int menu = 0;
  for (GList* t = titles; t; t = t->next, ++menu) {
    GtkWidget* title = GTK_WIDGET(t->data);
    built.push_back("title " + menu_item_text(title));
    GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(title));
    GList* items = gtk_container_get_children(GTK_CONTAINER(sub));
    for (GList* i = items; i; i = i->next) {
      GtkWidget* item = GTK_WIDGET(i->data);
      if (GTK_IS_SEPARATOR_MENU_ITEM(item))
        built.push_back("separator");
      else
        built.push_back(menu_item_text(item) + " #" +
                        std::to_string(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "dravilo-id"))));
    }
    g_list_free(items);
  }
  g_list_free(titles);
  for (const MenuEntry& e : menu_layout()) {
    // In the layout, id -1 marks a menu title and 0 a separator; other ids are items that run a
    // command.
    if (e.id == -1)
      expected.push_back("title " + gtk_mnemonic_label(e.label));
    else if (e.id == 0)
      expected.push_back("separator");
    else
      expected.push_back(gtk_mnemonic_label(e.label) + " #" + std::to_string(e.id));
  }
  EXPECT_EQ(built, expected);
  // The loop raised menu once for each child of the bar, so it now holds the number of titles.
  EXPECT_EQ(menu, 8);

  // The mnemonic letters of the eight titles; "?" has none.
  const guint keys[8] = {GDK_f, GDK_m, GDK_x, GDK_e, GDK_m, GDK_a, GDK_VoidSymbol, GDK_c};
  // The keys are compared by position, since two titles share the letter m. A label without a
  // mnemonic gives GDK_VoidSymbol.
  for (int m = 0; m < 8; ++m) {
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(win.title_widget(m)));
    EXPECT_EQ(gtk_label_get_mnemonic_keyval(GTK_LABEL(label)), keys[m]) << "menu " << m;
  }
}

TEST_F(Gtk, MenuBarOperations) {
  GtkMainWindow win;
  ASSERT_TRUE(win.open(640, 480, 1, 2));
  ASSERT_TRUE(win.build_menus());
  EXPECT_TRUE(win.has_item(CMD_MAX_Y));
  EXPECT_FALSE(win.has_item(9999));
  EXPECT_EQ(win.item_label(CMD_SAVE_COMMA), "Sauve (. ,)");

  // A label in the program's form, the same in GTK's form, and the resulting key. In "Fish &&
  // &Chips" the doubled sign becomes one literal "&" and the single one marks the C, giving "Fish
  // & _Chips". The underscore of "save_as" is doubled so that GTK draws it instead of making the a
  // a mnemonic.
  struct Row {
    const char* label;
    const char* gtk_label;
    guint key;
  } rows[] = {
      {"&Quit", "_Quit", GDK_q},
      {"save_as", "save__as", GDK_VoidSymbol},
      {"Fish && &Chips", "Fish & _Chips", GDK_c},
      {"", "", GDK_VoidSymbol},
  };
  for (const Row& r : rows) {
    win.set_item_label(CMD_QUIT, r.label);
    // The label has to come back exactly as it was set; the window keeps that text beside the
    // widget, so nothing is converted back from GTK's form.
    EXPECT_EQ(win.item_label(CMD_QUIT), r.label) << r.label;
    EXPECT_EQ(menu_item_text(win.item_widget(CMD_QUIT)), r.gtk_label) << r.label;
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(win.item_widget(CMD_QUIT)));
    EXPECT_EQ(gtk_label_get_mnemonic_keyval(GTK_LABEL(label)), r.key) << r.label;
  }
  // Titles are numbered from 0, so this is the sixth one.
  win.set_title_label(5, "&Aide");
  EXPECT_EQ(menu_item_text(win.title_widget(5)), "_Aide");

  win.set_item_enabled(CMD_START_RUN, false);
  EXPECT_FALSE(win.item_enabled(CMD_START_RUN));
  EXPECT_FALSE(gtk_widget_get_sensitive(win.item_widget(CMD_START_RUN)));
  win.set_item_enabled(CMD_START_RUN, true);
  EXPECT_TRUE(win.item_enabled(CMD_START_RUN));
  win.set_item_label(9999, "ghost");  // no such item: nothing happens
  // An unknown id reads as an empty label and as disabled, and the earlier call with it must not
  // have created an item.
  EXPECT_EQ(win.item_label(9999), "");
  EXPECT_FALSE(win.item_enabled(9999));

  win.set_title("Dravilo 1.000");
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(win.widget())), "Dravilo 1.000");
}

TEST_F(Gtk, ActivatingAnItemDispatchesItsId) {
  GtkMainWindow win;
  LoggingDispatch ld;
  ASSERT_TRUE(win.open(640, 480, 1, 2));
  win.build_menus();
  win.set_dispatcher(&ld.d);
  // Emits the same signal as a click on the item, without opening the menu. The two activations
  // must arrive in order, with the numbers behind the two constants, 31 and 16.
  gtk_menu_item_activate(GTK_MENU_ITEM(win.item_widget(CMD_COPY_COMMA)));
  gtk_menu_item_activate(GTK_MENU_ITEM(win.item_widget(CMD_QUIT)));
  EXPECT_EQ(ld.log, (std::vector<std::string>{"command 31", "command 16"}));

  // The close request has to reach the dispatcher as a quit. Without a handler that returns TRUE,
  // GTK would destroy the window here, which the visibility check below rules out.
  send_delete(GTK_WINDOW(win.widget()));
  EXPECT_TRUE(ld.quit);
  EXPECT_EQ(ld.left, 1);
  EXPECT_TRUE(gtk_widget_get_visible(win.widget())) << "the window stays until the program ends";
}

// "Affichage lisible" is a check item: the user's activation toggles the
// mark and runs the command; setting the mark from the program runs none.
TEST_F(Gtk, CheckItemsShowTheirStateAndOnlyTheUserRunsTheirCommand) {
  GtkMainWindow win;
  LoggingDispatch ld;
  ASSERT_TRUE(win.open(640, 480, 1, 2));
  win.build_menus();
  win.set_dispatcher(&ld.d);
  ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(win.item_widget(CMD_READABLE)));
  EXPECT_FALSE(GTK_IS_CHECK_MENU_ITEM(win.item_widget(CMD_CURSOR)));
  EXPECT_FALSE(win.item_checked(CMD_READABLE));
  // The user's way: GTK flips the mark from off to on, and the command runs once.
  gtk_menu_item_activate(GTK_MENU_ITEM(win.item_widget(CMD_READABLE)));
  EXPECT_TRUE(win.item_checked(CMD_READABLE));
  // GTK activates a check item also when the program changes its state. The single "command 79" in
  // the log shows that neither this change nor the next one was taken for the user's.
  win.set_item_checked(CMD_READABLE, false);
  EXPECT_FALSE(win.item_checked(CMD_READABLE));
  win.set_item_checked(CMD_READABLE, true);
  EXPECT_TRUE(win.item_checked(CMD_READABLE));
  win.set_item_checked(CMD_CURSOR, true);  // not a check item: nothing happens
  EXPECT_FALSE(win.item_checked(CMD_CURSOR));
  EXPECT_EQ(ld.log, (std::vector<std::string>{"command 79"}));
}

// Presses, drags and releases over the graph and key presses in the
// window reach the dispatcher in content-area pixels.
TEST_F(Gtk, PointerAndKeyEventsReachTheDispatcher) {
  GtkMainWindow win;
  LoggingDispatch ld;
  ASSERT_TRUE(win.open(640, 480, 1, 2));
  win.build_menus();
  win.settle_size();
  win.set_dispatcher(&ld.d);
  // The image lies directly in the content area, so its parent is the GtkLayout whose handlers are
  // tested. A GtkLayout gets its pointer events on its bin window, which the events below must
  // therefore name.
  GtkWidget* content = gtk_widget_get_parent(win.image_widget());
  GdkWindow* bin = gtk_layout_get_bin_window(GTK_LAYOUT(content));
  // Builds a pointer event by hand. Motion and button events keep their coordinates in different
  // members of the event, hence the two branches. A motion has no button number, so a drag shows
  // only in the state mask.
  auto button = [&](GdkEventType type, guint state, double x, double y) {
    GdkEvent* e = gdk_event_new(type);
    e->any.window = GDK_WINDOW(g_object_ref(bin));
    if (type == GDK_MOTION_NOTIFY) {
      e->motion.x = x;
      e->motion.y = y;
      e->motion.state = state;
    } else {
      e->button.x = x;
      e->button.y = y;
      e->button.button = 1;
      e->button.state = state;
    }
    // Hands the event straight to the widget's handlers without the X server, so the real pointer
    // can be anywhere.
    gtk_widget_event(content, e);
    gdk_event_free(e);
  };
  button(GDK_BUTTON_PRESS, 0, 10, 20);
  button(GDK_MOTION_NOTIFY, GDK_BUTTON1_MASK, 30, 40);
  button(GDK_MOTION_NOTIFY, 0, 31, 41);  // no button held: not a drag
  button(GDK_BUTTON_RELEASE, GDK_BUTTON1_MASK, 50, 60);
  GdkEvent* k = gdk_event_new(GDK_KEY_PRESS);
  k->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(win.widget())));
  // The key value of a lower-case a is 97, which is the number expected in the log.
  k->key.keyval = GDK_KEY_a;
  gtk_widget_event(win.widget(), k);
  gdk_event_free(k);
  EXPECT_EQ(ld.log, (std::vector<std::string>{"pointer press 1 at 10,20",
                                              "pointer drag 1 at 30,40",
                                              "pointer release 1 at 50,60", "key 97"}));
  // Locals are destroyed in reverse order, ld before win, so the window lets go of the dispatcher
  // first.
  win.set_dispatcher(nullptr);
}

// The window opens at its default inner size, 640 x 480, or as wide as its
// menu bar when the bar needs more: its menus are built after it shows, so
// it grows to the bar's width before it is laid out.
int start_width(GtkMainWindow& win) {
  // Asks for the width the bar needs, not the one it was given. A bar that needs 700 pixels gives
  // 700, one that needs 300 gives 640.
  GtkRequisition bar;
  gtk_widget_size_request(win.menu_bar(), &bar);
  return std::max(640, bar.width);
}

// Opens a window with its menus and settles its size, as the program does;
// `titles` ("" for the program's own) replaces every menu title first.
void open_settled(GtkMainWindow& win, const std::string& titles = "") {
  // A failed ASSERT returns from this function only, and the calling test goes on after the
  // failure is recorded.
  ASSERT_TRUE(win.open(640, 480, 1, 2));
  ASSERT_TRUE(win.build_menus());
  // The titles have to be replaced before settle_size, which fits the window to the width the bar
  // needs at that moment.
  if (!titles.empty())
    for (int m = 0; m < 8; ++m) win.set_title_label(m, titles);
  win.settle_size();
}

TEST_F(Gtk, ContentAreaIsBelowTheMenuBarAndResizeRedrawsButMoveDoesNot) {
  struct Row {
    const char* name;
    const char* titles;
    bool bar_wider;  // than the default width
  } rows[] = {
      {"the program's menu bar, wider than 640", "", true},
      {"a menu bar narrower than 640", "&X", false},
  };
  for (const Row& r : rows) {
    GtkMainWindow win;
    LoggingDispatch ld;
    // Set before the window opens, unlike in the other tests, so that a size change wrongly
    // reported during the start-up would appear in the log.
    win.set_dispatcher(&ld.d);
    open_settled(win, r.titles);
    const int start_w = start_width(win);
    // Checks what the row claims: with the font in use, the bar must really be wider or narrower
    // than 640, or the row would not test its case.
    GtkRequisition bar_need;
    gtk_widget_size_request(win.menu_bar(), &bar_need);
    EXPECT_EQ(bar_need.width > 640, r.bar_wider) << r.name << ": bar of " << bar_need.width;

    // Laid out at once, at the size the window really has.
    GtkAllocation bar;
    gtk_widget_get_allocation(win.menu_bar(), &bar);
    EXPECT_GT(bar.height, 10) << r.name;
    EXPECT_EQ(bar.width, start_w) << r.name;
    int w = 0, h = 0;
    // The content area has the full width and the height the bar leaves: with a bar 24 pixels
    // high, 480 - 24 = 456.
    win.content_size(w, h);
    EXPECT_EQ(w, start_w) << r.name;
    EXPECT_EQ(h, 480 - bar.height) << r.name;
    // The window's real size is checked next to the layout's, because a layout could be computed
    // for a size the window system has not given.
    GdkWindow* gw = gtk_widget_get_window(win.widget());
    EXPECT_EQ(gdk_window_get_width(gw), start_w) << r.name;
    EXPECT_EQ(gdk_window_get_height(gw), 480) << r.name;
    // Runs the events left over from opening; these must not be reported as a size change either.
    Gtk::drain();
    win.content_size(w, h);
    EXPECT_EQ(w, start_w) << r.name;
    EXPECT_TRUE(ld.log.empty()) << r.name << ": settling the start-up size is not a size change";

    // Wider than the start width, so the bar's own minimum cannot hold the window back and the
    // width is sure to change.
    const int new_w = start_w + 60;
    gtk_window_resize(GTK_WINDOW(win.widget()), new_w, 400);
    // From a start width of 640 and a bar of 24 this becomes "redraw 700x376": the size is that of
    // the content area, not of the window.
    std::string want = "redraw " + std::to_string(new_w) + "x" + std::to_string(400 - bar.height);
    // The new size comes back from the X server some time later, so the test waits for the first
    // entry. Comparing the whole log then shows that there was just one redraw.
    ASSERT_TRUE(wait_for([&] { return !ld.log.empty(); })) << r.name << ": no redraw after a resize";
    EXPECT_EQ(ld.log, (std::vector<std::string>{want})) << r.name;
    win.content_size(w, h);
    EXPECT_EQ(w, new_w) << r.name;

    gtk_window_move(GTK_WINDOW(win.widget()), 50, 60);
    // Waits until the window is really at its new place; otherwise the log would be compared
    // before the move had happened. The inner origin equals the position asked for as long as no
    // frame is added around the window.
    ASSERT_TRUE(wait_for([&] {
      int x = 0, y = 0;
      gdk_window_get_origin(gw, &x, &y);
      return x == 50 && y == 60;
    })) << r.name;
    // The events of the move are handled here, so a redraw they might cause would be in the log
    // before it is compared.
    Gtk::drain();
    EXPECT_EQ(ld.log, (std::vector<std::string>{want})) << r.name << ": a move redraws nothing";
    win.set_dispatcher(nullptr);
  }
}

TEST_F(Gtk, PointerOutsideTheContentAreaIsMinusOne) {
  GtkMainWindow win;
  open_settled(win);
  Gtk::drain();
  const int start_w = start_width(win);
  GtkAllocation bar;
  gtk_widget_get_allocation(win.menu_bar(), &bar);
  GdkDisplay* display = gdk_display_get_default();
  GdkScreen* screen = gdk_screen_get_default();
  int ox = 0, oy = 0;
  // The rows are relative to the window but the pointer is moved in screen coordinates, so the
  // window's origin is added to them.
  gdk_window_get_origin(gtk_widget_get_window(win.widget()), &ox, &oy);
  // With a bar 24 pixels high, the point (100, 74) is column 100, row 50 of the content area.
  // Columns run from 0 to start_w - 1, so start_w is the first one outside, and row 480 of the
  // window is the first below.
  struct Row {
    int x, y;  // relative to the window
    int column, row;
  } rows[] = {
      {100, bar.height + 50, 100, 50},
      {start_w - 1, 479, start_w - 1, 479 - bar.height},  // the last pixel
      {5, 3, -1, -1},                // over the menu bar
      {start_w, 200, -1, -1},        // just right of the window
      {start_w + 60, 200, -1, -1},   // right of the window
      {100, 480, -1, -1},            // just below it
  };
  for (const Row& r : rows) {
    gdk_display_warp_pointer(display, screen, ox + r.x, oy + r.y);
    // Waits until the server has carried out the move, so that the position read next is the new
    // one.
    gdk_display_sync(display);
    // Start at 0, a value no row expects, so a call that leaves them alone cannot pass for -1.
    int c = 0, rr = 0;
    win.pointer(c, rr);
    EXPECT_EQ(c, r.column) << r.x << "," << r.y;
    EXPECT_EQ(rr, r.row) << r.x << "," << r.y;
  }
}

// Not on the Gtk fixture: image surfaces and pixbufs live in memory, so this runs without a
// display too.
TEST(PixbufFromSurface, ChannelsAndBadSurfaces) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 3, 2);
  // cairo asks for a flush before the pixels are touched directly and for mark_dirty afterwards,
  // so that it does not work from stale data.
  cairo_surface_flush(s);
  auto* data = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s));
  // The stride is in bytes and an RGB24 pixel takes 4, so this is the row length in pixels. It is
  // used instead of the width because rows may be padded.
  int stride = cairo_image_surface_get_stride(s) / 4;
  // Pure red, green and blue and the three different bytes of 0x123456 make swapped channels
  // visible; white or black alone would hide them.
  const uint32_t px[2][3] = {{0xff0000, 0x00ff00, 0x0000ff}, {0x123456, 0xffffff, 0x000000}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) data[y * stride + x] = px[y][x];
  cairo_surface_mark_dirty(s);
  GdkPixbuf* pb = pixbuf_from_surface(s);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(pb), 3);
  EXPECT_EQ(gdk_pixbuf_get_height(pb), 2);
  EXPECT_FALSE(gdk_pixbuf_get_has_alpha(pb));
  const guchar* p = gdk_pixbuf_get_pixels(pb);
  // Three pixels of 3 bytes are 9 bytes, and a pixbuf may pad its rows, so the next row is found
  // by the rowstride.
  int rs = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      const guchar* q = p + y * rs + 3 * x;
      // A pixbuf keeps red, green and blue as single bytes in this order: 0x12, 0x34, 0x56 are put
      // together to 0x123456.
      uint32_t got = (uint32_t(q[0]) << 16) | (uint32_t(q[1]) << 8) | q[2];
      EXPECT_EQ(got, px[y][x]) << x << "," << y;
    }
  g_object_unref(pb);
  cairo_surface_destroy(s);

  EXPECT_EQ(pixbuf_from_surface(nullptr), nullptr);
  // An A8 surface holds only alpha and no colour, so there is nothing to convert and the answer is
  // the same as for a null surface.
  cairo_surface_t* a8 = cairo_image_surface_create(CAIRO_FORMAT_A8, 4, 4);
  EXPECT_EQ(pixbuf_from_surface(a8), nullptr);
  cairo_surface_destroy(a8);
}

TEST_F(Gtk, ShowImageShowsTheGraphPixelsAndAnInvalidImageClearsTheView) {
  GtkMainWindow win;
  ASSERT_TRUE(win.open(640, 480, 1, 2));
  graph::Image image;
  ASSERT_TRUE(image.create(50, 40));
  cairo_t* cr = cairo_create(image.surface());
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_rectangle(cr, 10, 5, 20, 10);
  cairo_fill(cr);
  cairo_destroy(cr);
  win.show_image(image, 50, 40);
  ASSERT_EQ(gtk_image_get_storage_type(GTK_IMAGE(win.image_widget())), GTK_IMAGE_PIXBUF);
  // The pixbuf still belongs to the image widget, so it is not released here.
  GdkPixbuf* pb = gtk_image_get_pixbuf(GTK_IMAGE(win.image_widget()));
  EXPECT_EQ(gdk_pixbuf_get_width(pb), 50);
  EXPECT_EQ(gdk_pixbuf_get_height(pb), 40);
  // The blue rectangle covers columns 10 to 29 and rows 5 to 14, so (15, 8) lies in it while the
  // first and the last pixel are white.
  for (auto xy : {std::make_pair(0, 0), std::make_pair(15, 8), std::make_pair(49, 39)}) {
    const guchar* q = gdk_pixbuf_get_pixels(pb) + xy.second * gdk_pixbuf_get_rowstride(pb) + 3 * xy.first;
    uint32_t got = (uint32_t(q[0]) << 16) | (uint32_t(q[1]) << 8) | q[2];
    EXPECT_EQ(got, image.pixel(xy.first, xy.second)) << xy.first << "," << xy.second;
  }

  graph::Image none;
  // The image was never created, though the size passed is a normal one. The view has to become
  // empty instead of keeping the earlier graph.
  win.show_image(none, 640, 450);
  EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(win.image_widget())), GTK_IMAGE_EMPTY);
  win.copy_image(none);  // nothing to copy, nothing breaks
}

// Without a clipboard manager gtk_clipboard_store must return at once; the
// text is then served by the program itself.
TEST_F(Gtk, CopyTextDoesNotWaitWithoutClipboardManager) {
  GtkMainWindow win;
  ASSERT_TRUE(win.open(640, 480, 1, 2));
  win.copy_text("t;P\n1;2\n");
  // Reads the text back through the clipboard, running the main loop until the answer comes. The
  // returned string is a copy that the caller frees.
  gchar* back = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back, "t;P\n1;2\n");
  g_free(back);
}

// With a clipboard manager each copy is handed over before the copy
// returns, so the table stays on the clipboard after the program ends.
TEST_F(Gtk, CopyTextIsHandedToTheClipboardManager) {
  // Must run before the first copy: GTK hands the clipboard over only if the manager selection has
  // an owner at that time.
  ASSERT_EQ(fake_clipboard_manager_start(), 0);
  GtkMainWindow win;
  ASSERT_TRUE(win.open(640, 480, 1, 2));
  win.copy_text("t;P\n0;1,5\n");
  graph::Image image;
  ASSERT_TRUE(image.create(40, 30));
  // An image has no text form, so the manager's request for text brings nothing and the kept text
  // stays that of the first copy. The request is answered all the same, which makes the count 2.
  win.copy_image(image);  // kept too, though not as text
  char kept[256];
  // Ends the manager's thread first, so the count and the text are final when they are compared.
  int got = fake_clipboard_manager_stop(kept, sizeof kept);
  EXPECT_EQ(got, 2) << "the manager was not asked to keep both copies";
  EXPECT_STREQ(kept, "t;P\n0;1,5\n");
}

// ---------------------------------------------------------------- dialogs

struct ListCase {
  const char* name;
  // The rows in one string, separated by "|".
  const char* rows;
  // Counted from 0; -1 selects nothing.
  int16_t preselected;
  std::vector<std::string> shown;          // the rows as the list shows them
  // Runs while the dialog is open, after its rows were read, and has to end the dialog.
  std::function<void(GtkWindow*, GtkTreeView*)> act;
  // The index of the selected row, or one of the kList constants when there is no row to give.
  int16_t expected;
};

// Selects the row through the selection object, without a pointer event. The -1 ends the list of
// indices, which for a flat list holds just the row.
void select_row(GtkTreeView* v, int row) {
  GtkTreePath* p = gtk_tree_path_new_from_indices(row, -1);
  gtk_tree_selection_select_path(gtk_tree_view_get_selection(v), p);
  gtk_tree_path_free(p);
}

// Emits the button's clicked signal directly. The label has to be the one that was set, with its
// underscore if it has a mnemonic.
void click(GtkWindow* w, const char* label) {
  GtkWidget* b = find_button(w, label);
  ASSERT_NE(b, nullptr) << label;
  gtk_button_clicked(GTK_BUTTON(b));
}

// A real double click (two presses and releases) on a row of the list.
void double_click_row(GtkTreeView* v, int row) {
  GtkTreePath* p = gtk_tree_path_new_from_indices(row, -1);
  GdkRectangle r;
  // Without a column only the vertical place and height of the row are filled in and x is 0, so
  // the click lands 5 pixels from the left edge. The area is relative to the bin window, which is
  // why the clicks go there.
  gtk_tree_view_get_cell_area(v, p, nullptr, &r);
  gtk_tree_path_free(p);
  GdkWindow* bin = gtk_tree_view_get_bin_window(v);
  // The simulated clicks pass through the X server, and GDK makes a double click of them because
  // they follow each other quickly. They take effect only when the main loop runs again.
  for (int i = 0; i < 2; ++i) {
    gdk_test_simulate_button(bin, r.x + 5, r.y + r.height / 2, 1, GdkModifierType(0), GDK_BUTTON_PRESS);
    gdk_test_simulate_button(bin, r.x + 5, r.y + r.height / 2, 1, GdkModifierType(0), GDK_BUTTON_RELEASE);
  }
}

TEST_F(Gtk, ListChoiceResults) {
  UiTexts texts;
  GtkDialogs dialogs(texts);
  // Empty pieces count as rows: "a||b|" gives "a", "", "b" and "", so a preselection of 3 is the
  // last of them. "(rien)|V0" has only rows 0 and 1, so 2 selects nothing and OK gives kListNone.
  const std::vector<ListCase> cases = {
      {"OK keeps the preselected row", "(rien)|V0|V1", 2, {"(rien)", "V0", "V1"},
       [](GtkWindow* w, GtkTreeView*) { click(w, "OK"); }, 2},
      {"OK with nothing selected", "(rien)|V0|V1", -1, {"(rien)", "V0", "V1"},
       [](GtkWindow* w, GtkTreeView*) { click(w, "OK"); }, kListNone},
      {"a preselection past the end selects nothing", "(rien)|V0", 2, {"(rien)", "V0"},
       [](GtkWindow* w, GtkTreeView*) { click(w, "OK"); }, kListNone},
      {"the chosen row", "(rien)|V0|V1", 0, {"(rien)", "V0", "V1"},
       [](GtkWindow* w, GtkTreeView* v) {
         select_row(v, 1);
         click(w, "OK");
       },
       1},
      {"empty pieces are empty rows", "a||b|", 3, {"a", "", "b", ""},
       [](GtkWindow* w, GtkTreeView*) { click(w, "OK"); }, 3},
      {"cancel", "(rien)|V0", 1, {"(rien)", "V0"},
       [](GtkWindow* w, GtkTreeView*) { click(w, "Annulation"); }, kListCancel},
      {"closing the window", "(rien)|V0", 1, {"(rien)", "V0"},
       [](GtkWindow* w, GtkTreeView*) { send_delete(w); }, kListClosed},
      {"a double click selects and does not end the dialog", "(rien)|V0|V1", 0,
       {"(rien)", "V0", "V1"},
       [](GtkWindow* w, GtkTreeView* v) {
         double_click_row(v, 2);
         // Lets the simulated clicks arrive before the dialog is checked. The timeout that called
         // this is not entered a second time, since GLib does not by default dispatch a source
         // again while it is running.
         Gtk::drain();
         EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(w))) << "closed by a double click";
         click(w, "OK");
       },
       2},
  };
  for (const ListCase& c : cases) {
    std::vector<std::string> shown;
    auto a = answer("Voies du pilote", [&](GtkWindow* w) {
      GtkWidget* v = find_widget(w, [](GtkWidget* x) { return GTK_IS_TREE_VIEW(x); });
      if (!v) return false;
      GtkTreeModel* m = gtk_tree_view_get_model(GTK_TREE_VIEW(v));
      GtkTreeIter it;
      // Column 0 holds the text of a row. gtk_tree_model_get returns a copy of it, which is freed
      // after use.
      for (bool ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
        gchar* s = nullptr;
        gtk_tree_model_get(m, &it, 0, &s, -1);
        shown.push_back(s ? s : "");
        g_free(s);
      }
      // Comes after the rows are read, because it ends the dialog. Returning true right after it
      // also keeps the rows from being added twice.
      c.act(w, GTK_TREE_VIEW(v));
      return true;
    });
    int16_t r = dialogs.list_choice("Voies du pilote", c.rows, c.preselected);
    EXPECT_TRUE(a->done) << c.name;
    EXPECT_EQ(r, c.expected) << c.name;
    EXPECT_EQ(shown, c.shown) << c.name;
    // All cases use the same title, so a dialog left open could be found by the next case in place
    // of its own.
    EXPECT_EQ(find_toplevel("Voies du pilote"), nullptr) << c.name << ": dialog left open";
  }
}

// The two-button list: each confirm button gives the selected row and its
// number, Enter or a double click on a row is the first button, cancel and
// close give 0. Button labels carry their first letter as mnemonic.
TEST_F(Gtk, TwoButtonListResults) {
  UiTexts texts;
  GtkDialogs dialogs(texts);
  struct Case {
    const char* name;
    std::function<void(GtkWindow*, GtkTreeView*)> act;
    int16_t row;
    // 1 or 2 for the confirm button used, 0 when the dialog was cancelled or closed.
    int button;
  };
  // Rows count from 0 but buttons from 1. The double click case only queues its clicks: the
  // dialog's own loop handles them after act has returned, and the dialog ends then.
  const std::vector<Case> cases = {
      {"first button on the preselected row",
       [](GtkWindow* w, GtkTreeView*) { click(w, "_Reprendre"); }, 0, 1},
      {"second button on a chosen row",
       [](GtkWindow* w, GtkTreeView* v) {
         select_row(v, 2);
         click(w, "_Garder à côté");
       },
       2, 2},
      {"a double click is the first button",
       [](GtkWindow*, GtkTreeView* v) { double_click_row(v, 1); }, 1, 1},
      {"cancel", [](GtkWindow* w, GtkTreeView*) { click(w, "_Annulation"); }, kListCancel, 0},
      {"closing the window", [](GtkWindow* w, GtkTreeView*) { send_delete(w); }, kListClosed, 0},
  };
  for (const Case& c : cases) {
    auto a = answer("Mesures récentes…", [&](GtkWindow* w) {
      GtkWidget* v = find_widget(w, [](GtkWidget* x) { return GTK_IS_TREE_VIEW(x); });
      // A double click needs a row that is laid out and on screen, so it is not enough that the
      // list exists.
      if (!v || !gtk_widget_get_mapped(v)) return false;
      c.act(w, GTK_TREE_VIEW(v));
      return true;
    });
    // Neither a button number nor 0, so the 0 expected after a cancel must have been written by
    // the dialog.
    int button = -1;
    const int16_t r = dialogs.list_choice2("Mesures récentes…", "run a|run b|run c", 0,
                                           "Reprendre", "Garder à côté", &button);
    EXPECT_TRUE(a->done) << c.name;
    EXPECT_EQ(r, c.row) << c.name;
    EXPECT_EQ(button, c.button) << c.name;
    EXPECT_EQ(find_toplevel("Mesures récentes…"), nullptr) << c.name << ": dialog left open";
  }
}

TEST_F(Gtk, ListChoiceGeometryAndButtonTexts) {
  UiTexts texts;
  // The buttons are looked up by these words below, so finding them shows that their texts come
  // from the table.
  texts.set("ch_ok$", "Valider");
  texts.set("ch_annule$", "Abandon");
  GtkDialogs dialogs(texts);
  using L = ListChoiceLayout;
  auto a = answer("Géométrie", [&](GtkWindow* w) {
    GtkAllocation wa;
    gtk_widget_get_allocation(GTK_WIDGET(w), &wa);
    EXPECT_EQ(wa.width, L::kWidth);
    EXPECT_EQ(wa.height, L::kHeight);
    EXPECT_FALSE(gtk_window_get_resizable(w));
    EXPECT_TRUE(gtk_window_get_modal(w));
    // The list is measured on the parent of the tree view, the widget that holds it, and the
    // buttons on themselves.
    struct Placed {
      GtkWidget* widget;
      int x, y, width, height;
    } placed[] = {
        {gtk_widget_get_parent(find_widget(w, [](GtkWidget* x) { return GTK_IS_TREE_VIEW(x); })),
         L::kListX, L::kListY, L::kListW, L::kListH},
        {find_button(w, "Valider"), L::kOkX, L::kButtonY, L::kButtonW, L::kButtonH},
        {find_button(w, "Abandon"), L::kCancelX, L::kButtonY, L::kButtonW, L::kButtonH},
    };
    for (const Placed& p : placed) {
      if (!p.widget) {
        ADD_FAILURE() << "missing widget";
        continue;
      }
      GtkAllocation al;
      gtk_widget_get_allocation(p.widget, &al);
      EXPECT_EQ(al.x, p.x);
      EXPECT_EQ(al.y, p.y);
      EXPECT_EQ(al.width, p.width);
      EXPECT_EQ(al.height, p.height);
    }
    // Centred on the screen.
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(w)), &x, &y);
    // The middle of the dialog is compared with the middle of the screen. The 2 pixels of
    // tolerance cover the rounding when odd sizes are halved.
    EXPECT_NEAR(x + L::kWidth / 2, gdk_screen_width() / 2, 2);
    EXPECT_NEAR(y + L::kHeight / 2, gdk_screen_height() / 2, 2);
    // Comes last because it ends the dialog, and the measurements need its window.
    click(w, "Abandon");
    return true;
  });
  EXPECT_EQ(dialogs.list_choice("Géométrie", "x", 0), kListCancel);
  EXPECT_TRUE(a->done);
}

TEST_F(Gtk, InputBoxEnterConfirmsAndClosingGivesEmpty) {
  UiTexts texts;
  GtkDialogs dialogs(texts);
  struct Row {
    const char* name;
    bool close;
    std::string expected;
  } rows[] = {{"Enter confirms the typed text", false, "2,5"}, {"closing", true, ""}};
  // The preset is "1" in both rows, so an empty result after closing cannot be mistaken for the
  // preset handed back.
  for (const Row& row : rows) {
    std::string preset_seen, prompt_seen;
    auto a = answer("Intervalle entre mesures", [&](GtkWindow* w) {
      GtkWidget* e = find_widget(w, [](GtkWidget* x) { return GTK_IS_ENTRY(x); });
      GtkWidget* l = find_widget(w, [](GtkWidget* x) {
        return GTK_IS_LABEL(x) && std::string(gtk_label_get_text(GTK_LABEL(x))) == " (s)";
      });
      // Without an entry yet, nothing has been touched, and the next try starts afresh.
      if (!e) return false;
      preset_seen = gtk_entry_get_text(GTK_ENTRY(e));
      prompt_seen = l ? " (s)" : "";
      if (row.close) {
        send_delete(w);
      } else {
        gtk_entry_set_text(GTK_ENTRY(e), "2,5");
        gtk_widget_activate(e);  // what Enter does
      }
      return true;
    });
    EXPECT_EQ(dialogs.input_box("Intervalle entre mesures", " (s)", "1"), row.expected) << row.name;
    EXPECT_TRUE(a->done) << row.name;
    EXPECT_EQ(preset_seen, "1") << row.name;
    EXPECT_EQ(prompt_seen, " (s)") << row.name;
  }
}

// The fast acquisition dialog: "Sortie au déclenchement" and its level
// only when the driver has outputs to set, their labels from the text
// table and tied to their fields, the choice read back on OK.
TEST_F(Gtk, FastDialogOffersTheOutputAtTheTriggerOnlyWithOutputs) {
  UiTexts texts;
  // Words made up for the test, so that finding the labels by them shows that they come from the
  // text table and are not fixed in the dialog.
  texts.set("ch_boite_sortie_declenchement$", "Output at trigger");
  texts.set("ch_sortie_aucune$", "none");
  texts.set("ch_boite_niveau_sortie$", "Output level");
  GtkDialogs dialogs(texts);
  auto combos_of = [](GtkWindow* w) {
    std::vector<GtkWidget*> all, combos;
    collect(GTK_WIDGET(w), all);
    for (GtkWidget* x : all)
      if (GTK_IS_COMBO_BOX(x)) combos.push_back(x);
    return combos;
  };
  // The field a label is tied to, found by the label's text.
  auto field_of = [](GtkWindow* w, const std::string& label) -> GtkWidget* {
    // The text is compared as shown, without mnemonic underscores. A label that exists but is tied
    // to no field gives nullptr, just as a missing one does.
    GtkWidget* l = find_widget(w, [&](GtkWidget* x) {
      return GTK_IS_LABEL(x) && label == gtk_label_get_text(GTK_LABEL(x));
    });
    return l ? gtk_label_get_mnemonic_widget(GTK_LABEL(l)) : nullptr;
  };
  auto rows_of = [](GtkWidget* combo) {
    std::vector<std::string> rows;
    GtkTreeModel* m = gtk_combo_box_get_model(GTK_COMBO_BOX(combo));
    GtkTreeIter it;
    for (gboolean ok = gtk_tree_model_get_iter_first(m, &it); ok;
         ok = gtk_tree_model_iter_next(m, &it)) {
      gchar* t = nullptr;
      gtk_tree_model_get(m, &it, 0, &t, -1);
      rows.push_back(t ? t : "");
      g_free(t);
    }
    return rows;
  };

  FastDialogValues v;
  v.interval = "10";
  v.count = "500";
  v.level = "0";
  v.pretrigger = "10";
  v.outputs = {"B0", "B1"};
  // An index into outputs, with -1 for none. The combo has "none" as its first row, so its row is
  // the index plus 1: output 0 is shown as row 1, B0, and choosing row 2 gives back 1, B1.
  v.output = 0;
  v.output_level = 1;
  auto a = answer("Acquisition rapide", [&](GtkWindow* w) {
    GtkWidget* output = field_of(w, "Output at trigger");
    GtkWidget* level = field_of(w, "Output level");
    if (!output || !level || !gtk_widget_get_mapped(level)) return false;
    // The trigger's own combo, the output and its level.
    EXPECT_EQ(combos_of(w).size(), 3u);
    EXPECT_TRUE(GTK_IS_COMBO_BOX(output) && GTK_IS_COMBO_BOX(level));
    EXPECT_EQ(rows_of(output), (std::vector<std::string>{"none", "B0", "B1"}));
    EXPECT_EQ(rows_of(level), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(output)), 1);  // B0
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(level)), 1);
    gtk_combo_box_set_active(GTK_COMBO_BOX(output), 2);  // B1
    gtk_combo_box_set_active(GTK_COMBO_BOX(level), 0);
    gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_OK);
    return true;
  });
  // v carries the presets in and the choice out, which is why the dialogs after this one start
  // from the values it left.
  ASSERT_TRUE(dialogs.fast_acquisition("Acquisition rapide", "limites", v));
  EXPECT_TRUE(a->done);
  EXPECT_EQ(v.output, 1);
  EXPECT_EQ(v.output_level, 0);

  // "none" gives -1; without outputs the dialog has the trigger's combo only.
  auto b = answer("Acquisition rapide", [&](GtkWindow* w) {
    GtkWidget* output = field_of(w, "Output at trigger");
    if (!output || !gtk_widget_get_mapped(output)) return false;
    // Row 0 is "none", and 0 - 1 gives the -1 expected below.
    gtk_combo_box_set_active(GTK_COMBO_BOX(output), 0);
    gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_OK);
    return true;
  });
  ASSERT_TRUE(dialogs.fast_acquisition("Acquisition rapide", "limites", v));
  EXPECT_TRUE(b->done);
  EXPECT_EQ(v.output, -1);
  FastDialogValues plain = v;
  plain.outputs.clear();
  // A mark: without outputs there is no combo to read, so the dialog has to leave this value
  // alone.
  plain.output = 1;
  // This and the next flag start at values the checks reject, so a callback that never ran cannot
  // pass.
  size_t combos_seen = 0;
  bool output_label = true;
  auto c = answer("Acquisition rapide", [&](GtkWindow* w) {
    // Waits for a text entry here, because the output field the other two callbacks wait for does
    // not exist in this dialog.
    GtkWidget* e = find_widget(w, [](GtkWidget* x) { return GTK_IS_ENTRY(x); });
    if (!e || !gtk_widget_get_mapped(e)) return false;
    combos_seen = combos_of(w).size();
    output_label = field_of(w, "Output at trigger") != nullptr;
    gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_OK);
    return true;
  });
  ASSERT_TRUE(dialogs.fast_acquisition("Acquisition rapide", "limites", plain));
  EXPECT_TRUE(c->done);
  EXPECT_EQ(combos_seen, 1u);
  EXPECT_FALSE(output_label);
  EXPECT_EQ(plain.output, 1);  // untouched
}

TEST_F(Gtk, MessageBoxShowsTitleAndText) {
  UiTexts texts;
  GtkDialogs dialogs(texts);
  bool text_seen = false;
  auto a = answer("Info", [&](GtkWindow* w) {
    // Looked up while the dialog is open and kept in a flag, since its widgets may be gone once
    // message_box returns.
    text_seen = find_widget(w, [](GtkWidget* x) {
      return GTK_IS_LABEL(x) && std::string(gtk_label_get_text(GTK_LABEL(x))) == "MenuItem: 40";
    }) != nullptr;
    gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_OK);
    return true;
  });
  dialogs.message_box("Info", "MenuItem: 40");
  EXPECT_TRUE(a->done);
  EXPECT_TRUE(text_seen);
}

// A fresh folder as current directory for the file dialog tests.
class FileDialogs : public Gtk {
 protected:
  void SetUp() override {
    Gtk::SetUp();
    // The skip in the base SetUp returns from that function only, so it has to be asked for here
    // before anything is created.
    if (IsSkipped()) return;
    char tmpl[] = "/tmp/dravilo-gtk-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Stays null until the old folder is known, which tells TearDown whether there is one to go
    // back to.
    old_ = g_get_current_dir();
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    for (const char* f : {"a.cfg", "m.txt"}) g_file_set_contents((dir_ + "/" + f).c_str(), "x", 1, nullptr);
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped half way, so each step checks what was really set up.
    // The process leaves the folder before it is deleted, or its current directory would no longer
    // exist.
    if (old_) {
      if (chdir(old_) != 0) ADD_FAILURE() << "chdir back";
      g_free(old_);
    }
    if (!dir_.empty()) {
      for (const char* f : {"a.cfg", "m.txt"}) g_unlink((dir_ + "/" + f).c_str());
      // Removes only an empty folder, so the files have to go first.
      g_rmdir(dir_.c_str());
    }
    Gtk::TearDown();
  }
  std::string dir_;
  gchar* old_ = nullptr;
};

// Asks the filter about a name alone; no such file has to exist, as with "m.csv" below. contains
// tells the filter which fields are filled in.
bool filter_takes(GtkFileFilter* f, const char* name) {
  GtkFileFilterInfo info = {};
  info.contains = GtkFileFilterFlags(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_FILENAME);
  info.display_name = name;
  info.filename = name;
  return gtk_file_filter_filter(f, &info);
}

// The chooser may have no current folder yet just after it opens, which gives a null pointer and
// false. The callbacks then return false and try again 10 ms later.
bool in_folder(GtkWindow* w, const std::string& dir) {
  gchar* cur = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(w));
  bool same = cur && dir == cur;
  g_free(cur);
  return same;
}

TEST_F(FileDialogs, OpenStartsInTheCurrentFolderWithOneFilter) {
  UiTexts texts;
  GtkDialogs dialogs(texts);
  std::string want = dir_ + "/a.cfg";
  std::string filter_name;
  // These start at the opposite of what is expected, so the checks fail if the filter was never
  // asked.
  bool takes_cfg = false, takes_txt = true;
  int filters = 0;
  auto a = answer("Charger réglages", [&](GtkWindow* w) {
    if (!in_folder(w, dir_)) return false;
    GSList* fs = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(w));
    filters = g_slist_length(fs);
    if (fs) {
      GtkFileFilter* f = GTK_FILE_FILTER(fs->data);
      filter_name = gtk_file_filter_get_name(f) ? gtk_file_filter_get_name(f) : "";
      takes_cfg = filter_takes(f, "a.cfg");
      takes_txt = filter_takes(f, "m.txt");
    }
    g_slist_free(fs);
    // The chooser reads its folder in the background, so the selection may not hold at once. It is
    // read back, and the dialog is accepted only when it is the wanted file; until then the whole
    // callback is repeated, which is harmless because it assigns its results and does not add to
    // them.
    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(w), want.c_str());
    gchar* sel = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(w));
    bool ready = sel && want == sel;
    g_free(sel);
    if (ready) gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
    return ready;
  });
  // The text is a label and its pattern, separated by "|", so this is one filter named "*.cfg".
  EXPECT_EQ(dialogs.open_file("Charger réglages", "*.cfg|*.cfg"), want);
  EXPECT_TRUE(a->done) << "never in " << dir_ << " or never selected";
  EXPECT_EQ(filters, 1);
  EXPECT_EQ(filter_name, "*.cfg");
  EXPECT_TRUE(takes_cfg);
  EXPECT_FALSE(takes_txt);
}

TEST_F(FileDialogs, SaveStartsInTheCurrentFolderAndCancelGivesEmpty) {
  UiTexts texts;
  GtkDialogs dialogs(texts);
  bool takes_txt = false, takes_csv = false, takes_cfg = true;
  std::string name_preset = "unset";
  auto a = answer("Sauve (. ,)", [&](GtkWindow* w) {
    if (!in_folder(w, dir_)) return false;
    GSList* fs = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(w));
    if (fs && !fs->next) {
      GtkFileFilter* f = GTK_FILE_FILTER(fs->data);
      takes_txt = filter_takes(f, "m.txt");
      takes_csv = filter_takes(f, "m.csv");
      takes_cfg = filter_takes(f, "a.cfg");
    }
    g_slist_free(fs);
    // The chooser can hold entries that are not on screen, so the name field is looked for among
    // the mapped ones.
    GtkWidget* e = find_widget(w, [](GtkWidget* x) { return GTK_IS_ENTRY(x) && gtk_widget_get_mapped(x); });
    name_preset = e ? gtk_entry_get_text(GTK_ENTRY(e)) : "no entry";
    // Stands for typing a name. The folder has no file called so, and no question about replacing
    // one comes up; the result is the folder followed by this name.
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(w), "mesures.txt");
    gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
    return true;
  });
  // One filter with two patterns: the ";" separates patterns, while "|" separates the label from
  // them.
  EXPECT_EQ(dialogs.save_file("Sauve (. ,)", "Mesures|*.txt;*.csv"), dir_ + "/mesures.txt");
  EXPECT_TRUE(a->done);
  EXPECT_EQ(name_preset, "") << "no preset file name";
  EXPECT_TRUE(takes_txt);
  EXPECT_TRUE(takes_csv);
  EXPECT_FALSE(takes_cfg);

  auto c = answer("Sauver réglages", [&](GtkWindow* w) {
    gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
    return true;
  });
  EXPECT_EQ(dialogs.save_file("Sauver réglages", "*.cfg|*.cfg"), "");
  EXPECT_TRUE(c->done);
}

// Further "|label|pattern" pairs are further filters, the first one
// chosen; the save dialog asks before replacing a file, the open one not.
TEST_F(FileDialogs, SecondFilterShowsEveryFileAndSaveConfirmsOverwriting) {
  UiTexts texts;
  GtkDialogs dialogs(texts);
  std::vector<std::string> names;
  bool first_chosen = false, all_takes_txt = false, open_confirms = true;
  auto a = answer("Charger réglages", [&](GtkWindow* w) {
    // Nothing is added to names before this check passes, and the callback ends with true after
    // it, so each filter is listed once.
    if (!in_folder(w, dir_)) return false;
    GSList* fs = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(w));
    for (GSList* i = fs; i; i = i->next)
      names.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(i->data)));
    if (fs && fs->next) {
      first_chosen = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(w)) == fs->data;
      // The pattern of the second filter is "*", so it also takes the text file that the first one
      // leaves out.
      all_takes_txt = filter_takes(GTK_FILE_FILTER(fs->next->data), "m.txt");
    }
    g_slist_free(fs);
    open_confirms = gtk_file_chooser_get_do_overwrite_confirmation(GTK_FILE_CHOOSER(w));
    gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
    return true;
  });
  EXPECT_EQ(dialogs.open_file("Charger réglages", "*.cfg|*.cfg|Tous les fichiers|*"), "");
  EXPECT_TRUE(a->done);
  EXPECT_EQ(names, (std::vector<std::string>{"*.cfg", "Tous les fichiers"}));
  EXPECT_TRUE(first_chosen);
  EXPECT_TRUE(all_takes_txt);
  EXPECT_FALSE(open_confirms);

  bool save_confirms = false;
  auto b = answer("Sauver réglages", [&](GtkWindow* w) {
    save_confirms = gtk_file_chooser_get_do_overwrite_confirmation(GTK_FILE_CHOOSER(w));
    gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
    return true;
  });
  EXPECT_EQ(dialogs.save_file("Sauver réglages", "*.cfg|*.cfg"), "");
  EXPECT_TRUE(b->done);
  EXPECT_TRUE(save_confirms);
}

// ------------------------------------------------- no tick inside a handler

// A timer firing every 10 ms into the dispatcher, as the tick timer does, while
// a command handler runs a nested loop. Counts ticks run during the handler
// and right after it.
struct TimedRun {
  LoggingDispatch ld;
  bool in_handler = false;
  int fired = 0;          // timer events, guarded or not
  int ticks_inside = 0;   // ticks the dispatcher ran while the handler ran
  int ticks_after = 0;    // ticks it ran when the handler returned
  guint timer = 0;

  TimedRun() {
    // The recording dispatcher is replaced by one with the same actions but a counting tick. The
    // actions and the timer both hold a pointer to this object, so it must stay where it is.
    ld.d = Dispatcher(actions());
    timer = g_timeout_add(10, [](gpointer p) -> gboolean {
      auto* t = static_cast<TimedRun*>(p);
      ++t->fired;
      // Called at each firing, also while the handler runs; whether a tick then runs is left to
      // the dispatcher, and that is what the tests measure.
      t->ld.d.tick();
      return TRUE;
    }, this);
  }
  // Removes the timer before the object is gone, since its callback uses the pointer.
  ~TimedRun() { g_source_remove(timer); }

  Dispatcher::Actions actions() {
    Dispatcher::Actions a = ld.actions();
    a.tick = [this] { (in_handler ? ticks_inside : ticks_after)++; };
    return a;
  }
  // Runs `body` as a menu command and returns how many ticks ran at once
  // after it.
  int command(const std::function<void()>& body) {
    ld.on_command = [&](int) {
      in_handler = true;
      body();
      in_handler = false;
    };
    // Ticks that ran earlier were counted here as well, so the count starts again. No main loop
    // runs between the end of the handler and the return below, so what is returned are the ticks
    // the dispatcher ran by itself before command() came back.
    ticks_after = 0;
    ld.d.command(100);
    return ticks_after;
  }
};

// Keeps the dialog open until the timer has fired `n` times.
std::function<bool(GtkWindow*)> after_ticks(TimedRun& t, int n, std::function<void(GtkWindow*)> close) {
  // Set at the first call, when the dialog is first seen, so that earlier firings do not count.
  // With n = 10 and 3 firings so far, the dialog closes once fired reaches 13.
  int start = -1;
  // mutable lets start keep its value from one call to the next. t is held by reference and has to
  // outlive the answer.
  return [&t, n, close, start](GtkWindow* w) mutable {
    if (start < 0) start = t.fired;
    if (t.fired - start < n) return false;
    close(w);
    return true;
  };
}

TEST_F(Gtk, NoTickWhileADriverShowsADialogAsItLoads) {
  TimedRun t;
  void* handle = nullptr;
  auto a = answer("Chargement du pilote de test", after_ticks(t, 10, [](GtkWindow* w) {
                    gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_OK);
                  }));
  int fired_before = t.fired;
  // The library's constructor runs inside dlopen, so its dialog opens, is answered and closes
  // before dlopen returns, all within the command.
  int after = t.command([&] { handle = dlopen(DIALOG_ON_LOAD_PATH, RTLD_LAZY | RTLD_GLOBAL); });
  ASSERT_NE(handle, nullptr) << dlerror();
  EXPECT_TRUE(a->done) << "the library's dialog was not seen";
  EXPECT_GE(t.fired - fired_before, 10) << "the timer did not fire inside the dialog";
  EXPECT_EQ(t.ticks_inside, 0);
  // At least ten timer events fell into the handler, yet they are made up by a single tick and not
  // by one each.
  EXPECT_EQ(after, 1) << "one tick is made up after the handler";
}

TEST_F(Gtk, TicksDuringDialogs) {
  struct Row {
    const char* name;
    const char* title;
    std::function<void(GtkDialogs&)> open;
    std::function<void(GtkWindow*)> close;
    // 1 when the ticks missed during the dialog are made up by one, 0 when they are dropped.
    int ticks_after;
  };
  const std::vector<Row> rows = {
      {"message box: one tick made up", "Info",
       [](GtkDialogs& d) { d.message_box("Info", "MenuItem: 40"); },
       [](GtkWindow* w) { gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_OK); }, 1},
      {"input box: one tick made up", "Nombre max.de points",
       [](GtkDialogs& d) { d.input_box("Nombre max.de points", "", "100"); },
       [](GtkWindow* w) { gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_OK); }, 1},
      {"list choice: ticks thrown away", "Liste",
       [](GtkDialogs& d) { d.list_choice("Liste", "(rien)|V0", 0); },
       [](GtkWindow* w) { click(w, "OK"); }, 0},
  };
  UiTexts texts;
  for (const Row& row : rows) {
    TimedRun t;
    GtkDialogs dialogs(texts);
    // The same dispatcher that the timer ticks, so what a dialog does to pending ticks shows in
    // this run's counts.
    dialogs.set_dispatcher(&t.ld.d);
    auto a = answer(row.title, after_ticks(t, 5, row.close));
    int after = t.command([&] { row.open(dialogs); });
    EXPECT_TRUE(a->done) << row.name;
    EXPECT_EQ(t.ticks_inside, 0) << row.name;
    EXPECT_EQ(after, row.ticks_after) << row.name;
  }
}

// The form ("Relier à la classe…"): one entry per field with its preset,
// its label tied to it, a secret field hidden; Enter in a field confirms
// with what was typed, Cancel leaves the fields as they were.
TEST_F(Gtk, FormShowsItsFieldsAndGivesWhatWasTyped) {
  UiTexts texts;
  GtkDialogs dialogs(texts);
  // Label, preset value and whether the field is secret.
  const std::vector<FormField> start = {
      {"Adresse du serveur", "127.0.0.1", false}, {"Port", "1883", false},
      {"Mot de passe", "", true}};
  auto field_of = [](GtkWindow* w, const std::string& label) -> GtkWidget* {
    GtkWidget* l = find_widget(w, [&](GtkWidget* x) {
      return GTK_IS_LABEL(x) && label == gtk_label_get_text(GTK_LABEL(x));
    });
    return l ? gtk_label_get_mnemonic_widget(GTK_LABEL(l)) : nullptr;
  };
  // The same text is typed both times, so the results differ only by the way the dialog ends.
  for (bool cancel : {false, true}) {
    // A fresh copy for each round, because a confirmed form writes the typed text back into the
    // fields.
    std::vector<FormField> f = start;
    std::string presets;
    bool hidden = false, shown = false;
    auto a = answer("Relier à la classe", [&](GtkWindow* w) {
      GtkWidget* host = field_of(w, "Adresse du serveur");
      GtkWidget* port = field_of(w, "Port");
      GtkWidget* secret = field_of(w, "Mot de passe");
      if (!host || !port || !secret || !gtk_widget_get_mapped(secret)) return false;
      // The presets are read before the typing below overwrites them. The secret field starts
      // empty, so the joined text ends with the separator.
      presets = std::string(gtk_entry_get_text(GTK_ENTRY(host))) + "|" +
                gtk_entry_get_text(GTK_ENTRY(port)) + "|" + gtk_entry_get_text(GTK_ENTRY(secret));
      hidden = !gtk_entry_get_visibility(GTK_ENTRY(secret));
      shown = gtk_entry_get_visibility(GTK_ENTRY(host));
      gtk_entry_set_text(GTK_ENTRY(port), "18391");
      gtk_entry_set_text(GTK_ENTRY(secret), "s3cret");
      if (cancel) gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
      else gtk_widget_activate(secret);  // what Enter does
      return true;
    });
    EXPECT_EQ(dialogs.form("Relier à la classe", f), !cancel);
    EXPECT_TRUE(a->done);
    EXPECT_EQ(presets, "127.0.0.1|1883|");
    EXPECT_TRUE(hidden);
    EXPECT_TRUE(shown);
    // Nothing was typed into this field, so it has its preset after confirming as well as after
    // cancelling.
    EXPECT_EQ(f[0].value, "127.0.0.1");
    EXPECT_EQ(f[1].value, cancel ? "1883" : "18391");
    EXPECT_EQ(f[2].value, cancel ? "" : "s3cret");
  }
}

}  // namespace
}  // namespace dravilo
