// The main window on GTK+ 2: a menu bar of seven menus above the content
// area, a GtkLayout that holds the graph image at (0, 0). Menu activations,
// size changes of the content area and the close request go to the
// dispatcher, which runs them one at a time.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/ui.h"

typedef struct _cairo_surface cairo_surface_t;

namespace dravilo {

class Dispatcher;

class GtkMainWindow : public Window, public Timers {
 public:
  GtkMainWindow() = default;
  ~GtkMainWindow() override;
  GtkMainWindow(const GtkMainWindow&) = delete;
  GtkMainWindow& operator=(const GtkMainWindow&) = delete;

  // Creates and shows the toplevel window with an inner size of w x h at
  // screen position (x, y), resizable, with an empty content area. False
  // when it could not be created.
  bool open(int w, int h, int x, int y);
  // Where menu commands, size changes and the close request go; may be set
  // after open(). Without one they are ignored.
  void set_dispatcher(Dispatcher* d) { dispatcher_ = d; }
  // Builds the seven menus of menu_layout() into the menu bar. False when
  // the menu bar could not be created (the window then has no menus).
  bool build_menus();
  // Lays the children out at once, so that content_size() is the size the
  // content area will have, and starts reporting size changes from there.
  // When the children need a bigger window than the one shown (a menu bar
  // wider than the start-up width), the window grows to fit them first:
  // this waits for the window system's answer, at most kSettleMs.
  void settle_size();
  static constexpr int kSettleMs = 2000;

  GtkWidget* widget() const { return window_; }
  GtkWidget* menu_bar() const { return menu_bar_; }
  GtkWidget* item_widget(int id) const;   // nullptr when there is no such item
  GtkWidget* title_widget(int menu) const;
  GtkWidget* image_widget() const { return image_; }

  // Window
  void set_title(const std::string& title) override;
  void pointer(int& column, int& row) const override;
  void content_size(int& width, int& height) const override;
  // The window's own size, as open() takes it.
  void window_size(int& width, int& height) const;
  void show_image(const graph::Image& image, int w, int h) override;
  void copy_text(const std::string& text) override;
  void copy_image(const graph::Image& image) override;

  // Timers: on the GLib main loop, for the life of the window.
  void start_timer(int period_ms, std::function<void()> fn) override;

  // MenuBar
  bool has_item(int id) const override;
  std::string item_label(int id) const override;
  void set_item_label(int id, const std::string& label) override;
  void set_title_label(int menu, const std::string& label) override;
  void set_item_enabled(int id, bool enabled) override;
  bool item_enabled(int id) const override;
  void set_item_checked(int id, bool on) override;
  bool item_checked(int id) const override;

 private:
  static void on_item_activate(GtkMenuItem* item, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_content_allocate(GtkWidget*, GtkAllocation* a, gpointer self);
  static gboolean on_button(GtkWidget*, GdkEventButton* e, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* e, gpointer self);
  static gboolean on_key(GtkWidget*, GdkEventKey* e, gpointer self);
  static gboolean on_timer(gpointer fn);
  void wait_for_new_size();

  struct Item {
    GtkWidget* widget;
    std::string label;  // as last set, with "&" marking the mnemonic
  };

  GtkWidget* window_ = nullptr;
  GtkWidget* box_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  GtkWidget* content_ = nullptr;
  GtkWidget* image_ = nullptr;
  std::map<int, Item> items_;
  std::map<int, GtkWidget*> titles_;
  Dispatcher* dispatcher_ = nullptr;
  std::vector<std::unique_ptr<std::function<void()>>> timers_;
  std::vector<guint> timer_ids_;
  bool report_sizes_ = false;
  int last_w_ = -1, last_h_ = -1;
};

// A menu label in the program's form ("&" before the mnemonic letter, "&&"
// for a literal "&") in GTK's form ("_" before it, "__" for a literal "_").
std::string gtk_mnemonic_label(const std::string& label);

// A new GdkPixbuf with the pixels of a cairo RGB24 or ARGB32 image surface
// (alpha dropped), or nullptr when there is no usable surface.
GdkPixbuf* pixbuf_from_surface(cairo_surface_t* surface);

}  // namespace dravilo
