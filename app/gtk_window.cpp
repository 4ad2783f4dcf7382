/*
 * Puts the main window on GTK+ 2: a vertical box with the menu bar above a layout that shows the
 * drawn graph as an image. Input goes from the GTK signals through the static handlers to the
 * dispatcher, as pointer, key, command, resize and close calls, and is dropped while no dispatcher
 * is set. Images, labels and item states come the other way and go straight to the widgets. open
 * has to run first; build_menus needs the box made there, and settle_size then waits for the
 * layout to come to rest before resizes are reported.
 */
#include "app/gtk_window.h"

#include <cairo.h>

#include "app/dispatcher.h"
#include "graph/graph.h"
#include "settings/ui_texts.h"

namespace dravilo {

// Turns a label with '&' before its mnemonic letter into GTK's form with '_'. "&Open" gives
// "_Open", "A && B" gives "A & B", and a plain '_' is doubled so that GTK shows it. An '&' at the
// very end has no letter to mark and is copied as it is. Going byte by byte is fine for UTF-8, as
// no byte of a longer character equals '&' or '_'.
std::string gtk_mnemonic_label(const std::string& label) {
  std::string out;
  for (size_t i = 0; i < label.size(); ++i) {
    char c = label[i];
    if (c == '&' && i + 1 < label.size()) {
      ++i;
      if (label[i] == '&') {
        out += '&';
      } else if (label[i] == '_') {
        out += "__";  // GTK cannot put a mnemonic on an underscore
      } else {
        out += '_';
        out += label[i];
      }
    } else if (c == '_') {
      out += "__";
    } else {
      out += c;
    }
  }
  return out;
}

// Copies a cairo image surface into a new pixbuf that the caller must unref. Null comes back for a
// missing or failed surface, another surface type or pixel format, or an empty size.
GdkPixbuf* pixbuf_from_surface(cairo_surface_t* surface) {
  if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE)
    return nullptr;
  cairo_format_t format = cairo_image_surface_get_format(surface);
  if (format != CAIRO_FORMAT_RGB24 && format != CAIRO_FORMAT_ARGB32) return nullptr;
  int w = cairo_image_surface_get_width(surface);
  int h = cairo_image_surface_get_height(surface);
  if (w <= 0 || h <= 0) return nullptr;
  // Cairo may still hold drawing back; the pixel memory is complete only after a flush.
  cairo_surface_flush(surface);
  const unsigned char* src = cairo_image_surface_get_data(surface);
  if (!src) return nullptr;
  int src_stride = cairo_image_surface_get_stride(surface);
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  if (!pb) return nullptr;
  guchar* dst = gdk_pixbuf_get_pixels(pb);
  int dst_stride = gdk_pixbuf_get_rowstride(pb);
  // Each side steps by its own stride, since rows may end in padding: three bytes a pixel seldom
  // fill a whole number of words. The top byte is dropped, so 0xFF336699 becomes 33, 66, 99.
  for (int y = 0; y < h; ++y) {
    // Cairo keeps a pixel as one native-endian 32-bit word 0xAARRGGBB.
    const uint32_t* s = reinterpret_cast<const uint32_t*>(src + y * src_stride);
    guchar* d = dst + y * dst_stride;
    for (int x = 0; x < w; ++x) {
      uint32_t p = s[x];
      d[3 * x] = (p >> 16) & 0xff;
      d[3 * x + 1] = (p >> 8) & 0xff;
      d[3 * x + 2] = p & 0xff;
    }
  }
  return pb;
}

GtkMainWindow::~GtkMainWindow() {
  // The timers go first: their callbacks point into timers_, which is freed after this body.
  for (guint id : timer_ids_) g_source_remove(id);
  if (window_) gtk_widget_destroy(window_);
}

gboolean GtkMainWindow::on_timer(gpointer fn) {
  (*static_cast<std::function<void()>*>(fn))();
  // TRUE keeps the timer running, so its id stays valid until the destructor removes it.
  return TRUE;
}

void GtkMainWindow::start_timer(int period_ms, std::function<void()> fn) {
  // The function lives on the heap, so the address given to GLib stays good when timers_ grows and
  // moves its elements.
  timers_.push_back(std::make_unique<std::function<void()>>(std::move(fn)));
  timer_ids_.push_back(g_timeout_add(guint(period_ms), on_timer, timers_.back().get()));
}

namespace {
// Translates GDK's state bits to the program's own; the others, such as Caps Lock and the held
// buttons, are left out.
unsigned modifiers_of(guint state) {
  return ((state & GDK_SHIFT_MASK) ? kShift : 0) | ((state & GDK_CONTROL_MASK) ? kControl : 0) |
         ((state & GDK_MOD1_MASK) ? kAlt : 0);
}
}  // namespace

gboolean GtkMainWindow::on_button(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* w = static_cast<GtkMainWindow*>(self);
  // GDK adds a double-click event after the second ordinary press. It is dropped here, as that
  // press has already been reported.
  if (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE) return FALSE;
  const PointerEvent pe{e->type == GDK_BUTTON_PRESS ? PointerAction::press : PointerAction::release,
                        int(e->button), int(e->x), int(e->y), modifiers_of(e->state)};
  if (w->dispatcher_) w->dispatcher_->pointer(pe);
  return FALSE;
}

gboolean GtkMainWindow::on_motion(GtkWidget*, GdkEventMotion* e, gpointer self) {
  auto* w = static_cast<GtkMainWindow*>(self);
  // With several buttons held the lowest number wins: 1 and 3 together count as a drag with 1.
  const int button = (e->state & GDK_BUTTON1_MASK) ? 1 : (e->state & GDK_BUTTON2_MASK) ? 2
                     : (e->state & GDK_BUTTON3_MASK) ? 3 : 0;
  if (button == 0) return FALSE;  // only drags are reported
  const PointerEvent pe{PointerAction::drag, button, int(e->x), int(e->y), modifiers_of(e->state)};
  if (w->dispatcher_) w->dispatcher_->pointer(pe);
  return FALSE;
}

gboolean GtkMainWindow::on_key(GtkWidget*, GdkEventKey* e, gpointer self) {
  auto* w = static_cast<GtkMainWindow*>(self);
  if (w->dispatcher_) w->dispatcher_->key(KeyEvent{e->keyval, modifiers_of(e->state)});
  return FALSE;  // the menus' own keys (F10, mnemonics) still work
}

// Builds the window without its menus and shows it. The handlers get `this` as their data, so the
// object must stay at its address while the window lives.
bool GtkMainWindow::open(int w, int h, int x, int y) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window_) return false;
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(window_), w, h);
  gtk_window_move(GTK_WINDOW(window_), x, y);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);

  box_ = gtk_vbox_new(FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box_);
  // The layout does not ask for the size of the image it holds, so the
  // window can be made smaller than the graph.
  content_ = gtk_layout_new(nullptr, nullptr);
  gtk_box_pack_end(GTK_BOX(box_), content_, TRUE, TRUE, 0);
  image_ = gtk_image_new();
  // At 0,0 the image's pixels and the pointer positions in the layout share the same coordinates.
  gtk_layout_put(GTK_LAYOUT(content_), image_, 0, 0);
  g_signal_connect(content_, "size-allocate", G_CALLBACK(on_content_allocate), this);
  gtk_widget_add_events(content_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                      GDK_BUTTON_MOTION_MASK);
  g_signal_connect(content_, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(content_, "button-release-event", G_CALLBACK(on_button), this);
  g_signal_connect(content_, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
  gtk_widget_show_all(window_);
  return gtk_widget_get_realized(window_);
}

bool GtkMainWindow::build_menus() {
  if (!box_) return false;
  menu_bar_ = gtk_menu_bar_new();
  if (!menu_bar_) return false;
  GtkWidget* menu = nullptr;
  // The layout is a flat list: -1 starts a menu, 0 is a separator, and any other id is an item of
  // the menu started last. Entries before the first title have no menu to go in and are skipped.
  for (const MenuEntry& e : menu_layout()) {
    if (e.id == -1) {
      GtkWidget* title = gtk_menu_item_new_with_mnemonic(gtk_mnemonic_label(e.label).c_str());
      menu = gtk_menu_new();
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), menu);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_bar_), title);
      titles_[e.menu] = title;
    } else if (!menu) {
      continue;
    } else if (e.id == 0) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    } else {
      const std::string text = gtk_mnemonic_label(e.label);
      GtkWidget* item = e.check ? gtk_check_menu_item_new_with_mnemonic(text.c_str())
                                : gtk_menu_item_new_with_mnemonic(text.c_str());
      // The id travels on the widget, so one handler serves every item.
      g_object_set_data(G_OBJECT(item), "dravilo-id", GINT_TO_POINTER(e.id));
      g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
      items_[e.id] = Item{item, e.label};
    }
  }
  gtk_box_pack_start(GTK_BOX(box_), menu_bar_, FALSE, FALSE, 0);
  gtk_widget_show_all(menu_bar_);
  return true;
}

// Runs the main loop until the window system answers the window's request
// for a new size with a configure event of another size than the one the
// window has, or until kSettleMs have passed (a window manager that keeps
// the size as it is).
void GtkMainWindow::wait_for_new_size() {
  // Both callbacks write into this local through its address, so neither may outlive the function;
  // hence the clean-up after the loop.
  struct Wait {
    GtkAllocation had;
    bool answered = false;
    bool timed_out = false;
  } wait;
  gtk_widget_get_allocation(window_, &wait.had);
  auto on_configure = +[](GtkWidget*, GdkEventConfigure* e, gpointer p) -> gboolean {
    auto* w = static_cast<Wait*>(p);
    if (e->width != w->had.width || e->height != w->had.height) w->answered = true;
    return FALSE;  // the window takes its new size as usual
  };
  gulong handler = g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), &wait);
  guint timer = g_timeout_add(kSettleMs, [](gpointer p) -> gboolean {
    static_cast<Wait*>(p)->timed_out = true;
    return FALSE;
  }, &wait);
  while (!wait.answered && !wait.timed_out) g_main_context_iteration(nullptr, TRUE);
  // A timer that has fired returned FALSE and is already gone; only one still pending may be
  // removed.
  if (!wait.timed_out) g_source_remove(timer);
  g_signal_handler_disconnect(window_, handler);
}

void GtkMainWindow::settle_size() {
  if (!window_) return;
  // Size changes on the way to the final layout must not reach the dispatcher, even from the
  // nested main loop below.
  report_sizes_ = false;
  // The window was shown before its menu bar was there: the bar may ask for
  // more width than the window has. Then the window asks the window system
  // for that width, and the children are laid out only once it has it, so
  // that the start-up size is the window's and its arrival is no resize.
  gtk_container_check_resize(GTK_CONTAINER(window_));
  GtkRequisition need;
  gtk_widget_get_child_requisition(window_, &need);
  GtkAllocation have;
  gtk_widget_get_allocation(window_, &have);
  // A window of 640x480 that needs 700x460 waits, as one side too small is enough. An unmapped
  // window is not waited for.
  if (gtk_widget_get_mapped(window_) && (have.width < need.width || have.height < need.height)) {
    wait_for_new_size();
    gtk_container_check_resize(GTK_CONTAINER(window_));
  }
  // Records the settled size as the last one known before reports start, so the next allocation of
  // that size is not taken for a resize.
  content_size(last_w_, last_h_);
  report_sizes_ = true;
}

GtkWidget* GtkMainWindow::item_widget(int id) const {
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second.widget;
}

GtkWidget* GtkMainWindow::title_widget(int menu) const {
  auto it = titles_.find(menu);
  return it == titles_.end() ? nullptr : it->second;
}

// GTK has already flipped a check item's mark when this runs.
void GtkMainWindow::on_item_activate(GtkMenuItem* item, gpointer self) {
  auto* w = static_cast<GtkMainWindow*>(self);
  int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "dravilo-id"));
  if (w->dispatcher_) w->dispatcher_->command(id);
}

void GtkMainWindow::window_size(int& width, int& height) const {
  width = height = 0;
  if (window_) gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
}

gboolean GtkMainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkMainWindow*>(self);
  if (w->dispatcher_) w->dispatcher_->close_request();
  return TRUE;  // the window stays until the program ends
}

void GtkMainWindow::on_content_allocate(GtkWidget*, GtkAllocation* a, gpointer self) {
  auto* w = static_cast<GtkMainWindow*>(self);
  if (!w->report_sizes_) return;
  if (a->width == w->last_w_ && a->height == w->last_h_) return;  // a move, or nothing new
  // Stored before the dispatcher is called, so that a layout pass set off by the resize itself, at
  // the same size, is not reported again.
  w->last_w_ = a->width;
  w->last_h_ = a->height;
  if (w->dispatcher_) w->dispatcher_->resize(a->width, a->height);
}

void GtkMainWindow::set_title(const std::string& title) {
  if (window_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

// Gives the pointer's place in the content, or -1 for both when it is outside or nothing is
// realized. A content 640 wide yields columns 0 to 639.
void GtkMainWindow::pointer(int& column, int& row) const {
  column = row = -1;
  if (!content_ || !gtk_widget_get_realized(content_)) return;
  int x = 0, y = 0;
  gtk_widget_get_pointer(content_, &x, &y);
  GtkAllocation a;
  gtk_widget_get_allocation(content_, &a);
  if (x < 0 || y < 0 || x >= a.width || y >= a.height) return;
  column = x;
  row = y;
}

void GtkMainWindow::content_size(int& width, int& height) const {
  width = height = 0;
  if (!content_) return;
  GtkAllocation a;
  gtk_widget_get_allocation(content_, &a);
  width = a.width;
  height = a.height;
}

// An image that is invalid or cannot be converted clears the display.
void GtkMainWindow::show_image(const graph::Image& image, int, int) {
  if (!image_) return;
  GdkPixbuf* pb = image.valid() ? pixbuf_from_surface(image.surface()) : nullptr;
  if (!pb) {
    gtk_image_clear(GTK_IMAGE(image_));
    return;
  }
  gtk_image_set_from_pixbuf(GTK_IMAGE(image_), pb);
  gtk_layout_set_size(GTK_LAYOUT(content_), gdk_pixbuf_get_width(pb), gdk_pixbuf_get_height(pb));
  // The image widget holds its own reference, so this one is given up.
  g_object_unref(pb);
}

namespace {
// Hands the clipboard to a clipboard manager, if one runs, so that it stays
// after the program ends. Without a manager this returns at once.
void store_clipboard(GtkClipboard* cb) {
  // Null and 0 stand for all formats. This has to precede the store, which does nothing for a
  // clipboard not marked as storable.
  gtk_clipboard_set_can_store(cb, nullptr, 0);
  gtk_clipboard_store(cb);
}
}  // namespace

void GtkMainWindow::copy_text(const std::string& text) {
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
  store_clipboard(cb);
}

void GtkMainWindow::copy_image(const graph::Image& image) {
  GdkPixbuf* pb = image.valid() ? pixbuf_from_surface(image.surface()) : nullptr;
  // Without a picture the clipboard keeps what it had.
  if (!pb) return;
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_image(cb, pb);
  g_object_unref(pb);
  store_clipboard(cb);
}

bool GtkMainWindow::has_item(int id) const { return items_.count(id) != 0; }

// Returns the label as it was given, with its '&' marks, not the text converted for GTK; an
// unknown id gives an empty string.
std::string GtkMainWindow::item_label(int id) const {
  auto it = items_.find(id);
  return it == items_.end() ? "" : it->second.label;
}

void GtkMainWindow::set_item_label(int id, const std::string& label) {
  auto it = items_.find(id);
  if (it == items_.end()) return;
  // The kept copy changes along with the widget, so item_label stays in step.
  it->second.label = label;
  gtk_menu_item_set_label(GTK_MENU_ITEM(it->second.widget), gtk_mnemonic_label(label).c_str());
}

void GtkMainWindow::set_title_label(int menu, const std::string& label) {
  GtkWidget* t = title_widget(menu);
  if (t) gtk_menu_item_set_label(GTK_MENU_ITEM(t), gtk_mnemonic_label(label).c_str());
}

void GtkMainWindow::set_item_enabled(int id, bool enabled) {
  GtkWidget* w = item_widget(id);
  if (w) gtk_widget_set_sensitive(w, enabled ? TRUE : FALSE);
}

bool GtkMainWindow::item_enabled(int id) const {
  GtkWidget* w = item_widget(id);
  return w && gtk_widget_get_sensitive(w);
}

// Setting a check item's state activates it: the command handler is kept
// out of that activation, so that only the user's choice runs a command.
void GtkMainWindow::set_item_checked(int id, bool on) {
  GtkWidget* w = item_widget(id);
  if (!w || !GTK_IS_CHECK_MENU_ITEM(w)) return;
  // Blocking finds the handler by function and data, so both must match those used in build_menus.
  // Otherwise the change of state would run the item's command.
  g_signal_handlers_block_by_func(w, reinterpret_cast<gpointer>(on_item_activate), this);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), on ? TRUE : FALSE);
  g_signal_handlers_unblock_by_func(w, reinterpret_cast<gpointer>(on_item_activate), this);
}

// False for an unknown id and for an item without a check mark.
bool GtkMainWindow::item_checked(int id) const {
  GtkWidget* w = item_widget(id);
  return w && GTK_IS_CHECK_MENU_ITEM(w) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w));
}

}  // namespace dravilo
