// The "Classe" menu: "Vue en direct…" starts serving the live view (web/)
// and shows its box: the address to type and its QR code, the access code,
// the browsers watching, the addresses listened on, the port, and the
// buttons to copy the address, to stop serving and to close the box.
// Serving is off until the item is chosen; the box can be closed while
// serving goes on; the end of the program stops it. This command opens a
// window of its own, so it is GTK code, built with the program.
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "app/analysis_view.h"
#include "app/cmd_class.h"
#include "app/class_board.h"  // the class board's page
#include "app/commands.h"
#include "analysis/readout_texts.h"
#include "datafiles/table.h"
#include "graph/graph.h"

#if DRAVILO_LIVE_VIEW
#include "web/live_server.h"
#endif

namespace dravilo {

#if DRAVILO_LIVE_VIEW
namespace {

// The folder of the running program, where the page's files are installed.
std::string program_folder() {
  // On Linux this link names the running binary. When it can't be read the result is ".", so the
  // page's files are then looked for under the current directory.
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) return ".";
  gchar* dir = g_path_get_dirname(exe);
  std::string out = dir;
  g_free(dir);
  g_free(exe);
  return out;
}

// The page's texts: every "ch_vd_" key of the table.
std::map<std::string, std::string> texts_of_page(const UiTexts& texts) {
  std::map<std::string, std::string> out;
  // The keys come from the built-in defaults but the values from `texts`, so the page gets the
  // language in use now.
  for (const auto& row : UiTexts::defaults()) {
    const std::string key = row.first;
    // rfind with position 0 can match only at the start of the key, which makes this a prefix
    // test.
    if (key.rfind("ch_vd_", 0) == 0) out[key] = texts.get(key);
  }
  return out;
}

// The name already held by the analysis view wins, then the engine's own name for the input. Empty
// when there is neither, and callers must expect that. It asks no driver.
std::string channel_name(App& app, int list) {
  const ProgramState& st = app.st;
  if (!st.analysis.channel_name[list].empty()) return st.analysis.channel_name[list];
  return app.engine ? app.engine->texts().input_name[list] : std::string();
}

// What the server reads of the program. It keeps a reference to App, which must outlive it, and
// takes the state afresh at each call.
class Source : public LiveViewSource {
 public:
  explicit Source(App& app) : app_(app) {}

  LiveViewInfo info() override {
    ProgramState& st = app_.st;
    LiveViewInfo v;
    page_texts(&v.language, &v.texts);
    static const char* const kName[3] = {"P", "A", "S"};
    for (int j = 0; j < 3; ++j) {
      const std::string voie = channel_name(app_, j);
      // Without a channel name the title is the bare letter, such as "P"; otherwise the language's
      // template combines the letter and the name.
      v.name[size_t(j)] = voie.empty() ? kName[j]
                                       : analysis::fill(st.texts.get("ch_titre_liste$"),
                                                        {{"liste", kName[j]}, {"voie", voie}});
      v.unit[size_t(j)] = st.feed.current().quantities[size_t(j)].unit;
      v.colour[size_t(j)] = graph::kListColour[j];
      // P is always offered. A and S also count when their slot is free but their list still holds
      // points, so curves already measured stay visible.
      v.in_use[size_t(j)] = j == LIST_P || st.slots[SlotId(j)].in_use() || !st.lists[j].empty();
    }
    v.scale = st.scale;
    v.time_decimals = fast_time_decimals(st);
    for (size_t k = 0; k < st.analysis.kept.size(); ++k) {
      const analysis::KeptRun& run = st.analysis.kept[k];
      LiveViewInfo::Kept kept;
      kept.name = run.name;
      for (size_t j = 0; j < 3; ++j) {
        // The three lists of run k get the same tint step, each from its own base colour.
        kept.colour[j] = graph::tint(graph::kListColour[j], kept_tint(k));
        kept.lists[j] = run.lists[j];
      }
      v.kept.push_back(std::move(kept));
    }
    for (const ResultBox& r : st.analysis.results) v.results.push_back({r.lines, r.curve});
    return v;
  }

  void page_texts(std::string* language, std::map<std::string, std::string>* texts) override {
    *language = app_.st.texts.get("ch_vd_langue$");
    *texts = texts_of_page(app_.st.texts);
  }

  std::string table_text() override {
    ProgramState& st = app_.st;
    // As a save writes it, with the names the title shows: a download
    // never pauses the measurement to ask a driver.
    TableColumns columns = current_columns(app_, false);
    // Replaces the names of current_columns by those info() builds its titles from.
    for (int j = 0; j < 3; ++j) columns.channel_name[j] = channel_name(app_, j);
    return table_file_text(TableStyle::comma, columns, st.lists);
  }

  // The class board's page (the teacher's side of the class mode).
  std::string class_board() override { return class_board_page_json(app_); }

 private:
  App& app_;
};

// The server and its box, for the life of the program.
class LiveView {
 public:
  explicit LiveView(App& app)
      : app_(app), source_(app), server_(app.st.feed, source_, program_folder() + "/live-view") {
    // The callback holds `this`, so the object must not move; it lives behind a unique_ptr.
    // refresh() returns at once while no box is open.
    server_.on_viewers_changed([this] { refresh(); });
  }
  // The timer and the box's signal handlers all carry `this`, so both must be gone before the
  // members are.
  ~LiveView() {
    stop();
    close_box();
  }

  // Chosen again while serving, it only brings the box forward. If the start fails the box opens
  // all the same, showing dashes, and another port can be tried from there.
  void command() {
    if (!server_.running()) start(app_.st.live_view_port);
    open_box();
  }

  void stop() {
    server_.stop();
    // The id goes back to 0 so that a second stop() removes nothing and the next start() can set a
    // new timer.
    if (language_timer_) g_source_remove(language_timer_);
    language_timer_ = 0;
  }

 private:
  const std::string& t(const char* key) const { return app_.st.texts.get(key); }

  // The first network address, or the loopback one when there is none, which only this computer
  // can open. The port and code come from the server, so callers check running() first.
  std::string address() const {
    const std::vector<std::string> ours = network_addresses();
    const std::string host = ours.empty() ? "127.0.0.1" : ours.front();
    return "http://" + host + ":" + std::to_string(server_.port()) + "/?c=" + server_.code();
  }

  // Also called by the port button, possibly while already serving. On failure it shows the reason
  // and leaves the timer and language_ as they were; storing the port is left to the caller.
  bool start(int port) {
    std::string error;
    if (!server_.start(port, false, &error)) {
      app_.dialogs.message_box(t("ch_vd_titre$"),
                               analysis::fill(t("ch_vd_erreur_port$"),
                                              {{"port", std::to_string(port)}, {"raison", error}}));
      return false;
    }
    language_ = t("ch_vd_langue$");
    // A port change comes here with the timer still set. A second one would overwrite the id, and
    // stop() could then remove only one of them.
    if (!language_timer_) language_timer_ = g_timeout_add_seconds(2, on_language_timer, this);
    return true;
  }

  // A language file read while serving: the pages take its texts.
  static gboolean on_language_timer(gpointer self) {
    auto* v = static_cast<LiveView*>(self);
    // Only this one text is compared with the value last seen, so info_changed() is called once
    // per language change, not at each tick.
    if (v->t("ch_vd_langue$") != v->language_) {
      v->language_ = v->t("ch_vd_langue$");
      v->server_.info_changed();
    }
    return G_SOURCE_CONTINUE;
  }

  // Adds one row, the caption left and the value in the column that expands, and returns the value
  // for the caller to keep. `target` is the widget the caption belongs to when the value is only a
  // container, as in the port row.
  GtkWidget* labelled(GtkWidget* table, int row, const char* key, GtkWidget* value,
                      GtkWidget* target = nullptr) {
    GtkWidget* l = gtk_label_new(t(key).c_str());
    gtk_misc_set_alignment(GTK_MISC(l), 0.0f, 0.5f);
    gtk_table_attach(GTK_TABLE(table), l, 0, 1, guint(row), guint(row + 1), GTK_FILL, GTK_FILL, 4, 3);
    gtk_table_attach(GTK_TABLE(table), value, 1, 2, guint(row), guint(row + 1),
                     GtkAttachOptions(GTK_FILL | GTK_EXPAND), GTK_FILL, 4, 3);
    // The port row is a box, not a GtkMisc, so it must skip the alignment.
    if (GTK_IS_LABEL(value)) gtk_misc_set_alignment(GTK_MISC(value), 0.0f, 0.5f);
    gtk_label_set_mnemonic_widget(GTK_LABEL(l), target ? target : value);
    return value;
  }

  static GtkWidget* value_label() {
    GtkWidget* l = gtk_label_new("");
    gtk_label_set_selectable(GTK_LABEL(l), TRUE);
    return l;
  }

  void open_box() {
    // box_ is non-null exactly while the window exists, which keeps it to one box.
    if (box_) {
      refresh();
      gtk_window_present(GTK_WINDOW(box_));
      return;
    }
    box_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(box_), t("ch_vd_titre$").c_str());
    gtk_container_set_border_width(GTK_CONTAINER(box_), 10);
    // However the window is closed, "destroy" clears box_, and serving goes on.
    g_signal_connect(box_, "destroy", G_CALLBACK(on_destroy), this);
    GtkWidget* vbox = gtk_vbox_new(FALSE, 8);
    gtk_container_add(GTK_CONTAINER(box_), vbox);
    qr_ = gtk_image_new();
    gtk_box_pack_start(GTK_BOX(vbox), qr_, FALSE, FALSE, 0);
    GtkWidget* table = gtk_table_new(5, 2, FALSE);
    gtk_box_pack_start(GTK_BOX(vbox), table, FALSE, FALSE, 0);
    address_ = labelled(table, 0, "ch_vd_adresse$", value_label());
    code_ = labelled(table, 1, "ch_vd_code$", value_label());
    viewers_ = labelled(table, 2, "ch_vd_spectateurs$", value_label());
    listening_ = labelled(table, 3, "ch_vd_ecoute$", value_label());
    gtk_label_set_line_wrap(GTK_LABEL(listening_), TRUE);
    GtkWidget* port_row = gtk_hbox_new(FALSE, 6);
    // Port 0 is left out: it would ask the system to pick one.
    port_ = gtk_spin_button_new_with_range(1, 65535, 1);
    gtk_spin_button_set_digits(GTK_SPIN_BUTTON(port_), 0);
    gtk_box_pack_start(GTK_BOX(port_row), port_, FALSE, FALSE, 0);
    GtkWidget* change = gtk_button_new_with_label(t("ch_vd_changer_port$").c_str());
    g_signal_connect(change, "clicked", G_CALLBACK(on_change_port), this);
    gtk_box_pack_start(GTK_BOX(port_row), change, FALSE, FALSE, 0);
    labelled(table, 4, "ch_vd_port$", port_row, port_);
    GtkWidget* buttons = gtk_hbutton_box_new();
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    gtk_box_set_spacing(GTK_BOX(buttons), 6);
    gtk_box_pack_start(GTK_BOX(vbox), buttons, FALSE, FALSE, 0);
    GtkWidget* copy = gtk_button_new_with_label(t("ch_vd_copier$").c_str());
    GtkWidget* stop = gtk_button_new_with_label(t("ch_vd_arreter$").c_str());
    GtkWidget* close = gtk_button_new_with_label(t("ch_vd_fermer$").c_str());
    g_signal_connect(copy, "clicked", G_CALLBACK(on_copy), this);
    g_signal_connect(stop, "clicked", G_CALLBACK(on_stop), this);
    // Swapped, so the handler receives box_ rather than the button and destroys the whole window.
    g_signal_connect_swapped(close, "clicked", G_CALLBACK(gtk_widget_destroy), box_);
    for (GtkWidget* b : {copy, stop, close}) gtk_container_add(GTK_CONTAINER(buttons), b);
    // Needs every child widget created above, and fills the labels before the window is first
    // shown.
    refresh();
    gtk_widget_show_all(box_);
    gtk_widget_grab_focus(copy);
  }

  void refresh() {
    // Must come first: once the window is destroyed the child pointers are stale.
    if (!box_) return;
    const bool on = server_.running();
    gtk_label_set_text(GTK_LABEL(address_), on ? address().c_str() : "—");
    gtk_label_set_text(GTK_LABEL(code_), on ? server_.code().c_str() : "—");
    gtk_label_set_text(GTK_LABEL(viewers_), std::to_string(server_.viewers()).c_str());
    std::string where;
    for (const std::string& a : server_.listening()) where += (where.empty() ? "" : ", ") + a;
    const std::vector<std::string> ours = network_addresses();
    // Adds this computer's addresses after those listened on: "a" with "b" and "c" gives "a (b,
    // c)".
    if (on && !ours.empty()) {
      std::string list;
      for (const std::string& a : ours) list += (list.empty() ? "" : ", ") + a;
      where += " (" + list + ")";
    }
    gtk_label_set_text(GTK_LABEL(listening_), on ? where.c_str() : "—");
    // While serving, the port really in use; otherwise the one the next start will try.
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(port_), on ? server_.port() : app_.st.live_view_port);
    GdkPixbuf* pb = on ? qr_pixbuf(address()) : nullptr;
    gtk_image_set_from_pixbuf(GTK_IMAGE(qr_), pb);
    // The image holds its own reference, so ours is dropped. A null pixbuf simply empties the
    // image.
    if (pb) g_object_unref(pb);
  }

  // Returns a new pixbuf the caller must unref, or null when the text gave no code.
  static GdkPixbuf* qr_pixbuf(const std::string& text) {
    int width = 0;
    const std::vector<bool> modules = qr_modules(text, &width);
    if (width <= 0) return nullptr;
    // Five pixels per module and a blank border of four modules on each side: a width of 25 gives
    // (25 + 8) * 5 = 165 pixels.
    constexpr int kModule = 5, kQuiet = 4;
    const int size = (width + 2 * kQuiet) * kModule;
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, size, size);
    gdk_pixbuf_fill(pb, 0xFFFFFFFFu);
    guchar* px = gdk_pixbuf_get_pixels(pb);
    // Rows may be padded beyond 3 * size bytes, so they are stepped by the stride.
    const int stride = gdk_pixbuf_get_rowstride(pb);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        // Pixel to module, less the border. For a width of 25, x = 19 gives -1 (border), x = 20
        // gives 0 and x = 145 gives 25, already past the code. The range tests must precede the
        // indexing.
        const int mx = x / kModule - kQuiet, my = y / kModule - kQuiet;
        if (mx < 0 || my < 0 || mx >= width || my >= width || !modules[size_t(my * width + mx)]) continue;
        guchar* p = px + y * stride + 3 * x;
        p[0] = p[1] = p[2] = 0;
      }
    return pb;
  }

  void close_box() {
    if (box_) gtk_widget_destroy(box_);
    box_ = nullptr;
  }

  // Clears box_ only; the child pointers keep old values until open_box() sets them again.
  static void on_destroy(GtkWidget*, gpointer self) { static_cast<LiveView*>(self)->box_ = nullptr; }

  static void on_copy(GtkWidget*, gpointer self) {
    auto* v = static_cast<LiveView*>(self);
    if (v->server_.running()) v->app_.window.copy_text(v->address());
  }

  static void on_stop(GtkWidget*, gpointer self) {
    auto* v = static_cast<LiveView*>(self);
    // Ends the serving and the box but not the LiveView, so the menu item can start the same
    // server again.
    v->stop();
    v->close_box();
  }

  static void on_change_port(GtkWidget*, gpointer self) {
    auto* v = static_cast<LiveView*>(self);
    const int port = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(v->port_));
    // The port is remembered only if the server accepted it. refresh() then shows the port in
    // force, which undoes a refused entry.
    if (v->start(port)) v->app_.st.live_view_port = port;
    v->refresh();
  }

  App& app_;
  // Members are built in this order: server_ takes a reference to source_, so source_ must stay
  // declared before it.
  Source source_;
  LiveServer server_;
  std::string language_;
  guint language_timer_ = 0;
  GtkWidget* box_ = nullptr;
  GtkWidget *qr_ = nullptr, *address_ = nullptr, *code_ = nullptr, *viewers_ = nullptr,
            *listening_ = nullptr, *port_ = nullptr;
};

// Created at the first use of the command and bound to the App given then.
std::unique_ptr<LiveView> g_live_view;

void live_view_command(App& app) {
  if (!g_live_view) g_live_view = std::make_unique<LiveView>(app);
  g_live_view->command();
}

}  // namespace

void register_class_commands(CommandTable& table) { table.add(CMD_LIVE_VIEW, live_view_command); }

// Runs the destructor, which stops the server and closes the box. Does nothing if the command was
// never used.
void stop_live_view() { g_live_view.reset(); }

#else

// Built without the live view, the command stays registered and says that the feature is absent.
void register_class_commands(CommandTable& table) {
  table.add(CMD_LIVE_VIEW, [](App& app) {
    app.dialogs.message_box(app.st.texts.get("ch_vd_titre$"), app.st.texts.get("ch_vd_absente$"));
  });
}

// Kept so that callers need no test of the build option.
void stop_live_view() {}

#endif

}  // namespace dravilo
