// The teacher's side of the class mode in the window.
//
// "Tableau de la classe": a window with one tile per station of the class
// (its name, its state, its live values, the curve of its last run), filled
// from the class's broker by a TeacherSession. The link reads the network
// in libmosquitto's thread; a timer of the main loop takes what came every
// kPollMs and redraws the tiles that changed at most every kDrawMs, so the
// window never waits on the network. A click on a tile (or Enter on the
// focused one) keeps the station's last run beside the curves of the main
// window, under the station's name; a right click (or the context-menu
// key) lists its runs to choose one.
//
// "Démarrer le serveur de la classe": Mosquitto with the room's
// configuration (classe-NAME/mosquitto.conf, as dravilo-classe --init
// writes it), started with a fixed command line, only when chosen, and
// stopped when the program ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/class_board.h"
#include "app/messages.h"

#if DRAVILO_CLASS_MODE
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "analysis/readout_texts.h"
#include "app/class_board_model.h"
#include "base/read_file.h"
#include "graph/graph.h"
#endif

namespace dravilo {

#if DRAVILO_CLASS_MODE
namespace {

using classroom::LinkStatus;
using classroom::StationStatus;

// Period of the timer that polls the session. Draws wait for a poll tick, so with kDrawMs at 100
// the earliest redraw after the last is the third tick: 40 and 80 are too soon, 120 passes.
constexpr unsigned kPollMs = 40;
constexpr int64_t kDrawMs = 100;
constexpr int kTileWidth = 240, kTileHeight = 160;
constexpr size_t kCurvePoints = 400;
constexpr size_t kColumns = 5;  // tiles side by side; four rows show without scrolling

// Milliseconds of the monotonic clock (microseconds divided by 1000), so a change of the
// computer's date does not upset the draw interval or the server's time limit.
int64_t now_ms() { return g_get_monotonic_time() / 1000; }

// Looks only at these fixed absolute paths, in this order, and takes the first one that can be
// executed; PATH is not consulted. Empty when none is found.
std::string mosquitto_program() {
  for (const char* p : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto", "/usr/local/sbin/mosquitto"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

// Whether something accepts connections on `port` (1883 when 0) of
// 127.0.0.1; a refusal there is at once.
bool listens(int port) {
  // The connection is only a probe. The call blocks the calling thread, hence the one-second
  // limit; both references are dropped here, so nothing stays open after the answer.
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_timeout(client, 1);
  GSocketConnection* c = g_socket_client_connect_to_host(client, "127.0.0.1",
                                                         guint16(port > 0 ? port : 1883), nullptr, nullptr);
  g_object_unref(client);
  if (c) g_object_unref(c);
  return c != nullptr;
}

// A relative path, such as the "classe-NAME" that find_room passes, is looked up from the
// program's current directory.
bool folder_exists(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR); }

// Holds the session, the window and the server's process, which live independently: the window can
// be closed and opened again while the session goes on filling the board, and the server needs
// neither. The callbacks run on the main loop and get `this` as their data, so the timers and the
// window must be gone before the object is.
class ClassBoardWindow {
 public:
  explicit ClassBoardWindow(App& app) : app_(app) {}
  ~ClassBoardWindow() {
    // The timers go first, since their callbacks use the session and the window. Destroying the
    // window runs on_destroy, which still needs this object. The server is stopped last, once the
    // session is gone.
    if (timer_) g_source_remove(timer_);
    if (server_timer_) g_source_remove(server_timer_);
    if (win_) gtk_widget_destroy(win_);
    session_.reset();
    stop_server();
  }

  void board_command() {
    // The link is made once, on the first successful call; later calls only bring the window
    // forward or build it again. When link() fails it has already told the user why, or the file
    // dialog was cancelled, so nothing more is said.
    if (!session_ && !link()) return;
    open_window();
  }

  void server_command() {
    const std::string title = command_title(app_.window, CMD_CLASS_SERVER);
    // A positive pid means a server started from here that has not been reaped.
    if (server_pid_ > 0) {
      message(title, fill("ch_tc_serveur_tourne$", {{"port", std::to_string(server_port_)}}));
      return;
    }
    const std::string exe = mosquitto_program();
    if (exe.empty()) {
      message(title, t("ch_tc_serveur_absent$"));
      return;
    }
    // `true` insists on the room's folder: a class name and a password file are enough for the
    // board, but not to find mosquitto.conf.
    if (!find_room(title, true)) return;
    const std::string conf = settings_.room_dir + "/mosquitto.conf";
    std::string text;
    // At most 64 KiB are accepted; the text serves only to find the port, and Mosquitto reads the
    // file itself by its path.
    if (read_regular_file(conf, 64 * 1024, text) != ReadResult::ok) {
      message(title, fill("ch_tc_serveur_echec$", {{"raison", conf}}));
      return;
    }
    server_port_ = listener_port(text);
    // A broker on that port already (a service of the machine, another
    // program): not started twice.
    if (listens(server_port_)) {
      message(title, fill("ch_tc_serveur_tourne$", {{"port", std::to_string(server_port_)}}));
      return;
    }
    // Its messages go to a log beside its configuration.
    const std::string log = settings_.room_dir + "/mosquitto.log";
    // O_APPEND keeps the messages of earlier starts, and 0600 lets only the user read a newly
    // created log. O_CLOEXEC closes this descriptor in the child at exec; the copies made by dup2
    // do not inherit the flag and stay open as its outputs.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t pid = fork();
    // The child makes only plain system calls up to exec: other threads may have held locks at the
    // fork, and nothing would release them here. The strings it uses were therefore built
    // beforehand.
    if (pid == 0) {
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      const int null = ::open("/dev/null", O_RDONLY);
      if (null >= 0) dup2(null, 0);
      execl(exe.c_str(), "mosquitto", "-c", conf.c_str(), static_cast<char*>(nullptr));
      // Reached only when exec failed. _exit leaves without running the parent's exit handlers or
      // flushing its copied buffers; on_server_timer then sees the child gone and reports the
      // failure.
      _exit(127);
    }
    if (fd >= 0) ::close(fd);
    if (pid < 0) {
      message(title, fill("ch_tc_serveur_echec$", {{"raison", g_strerror(errno)}}));
      return;
    }
    // The fork succeeding says nothing about the server yet: the port, the start time and the
    // configuration's path are kept for on_server_timer, which gives the outcome.
    server_pid_ = pid;
    server_conf_ = conf;
    server_started_ms_ = now_ms();
    server_timer_ = g_timeout_add(100, on_server_timer, this);
  }

  std::string page_json() {
    // The page needs the session, not the window: it goes on being served from the board after the
    // window is closed, and is empty until the first link.
    if (!session_) return "";
    return class_page_json(session_->board(), app_.st.texts, link_text());
  }

 private:
  const std::string& t(const char* key) const { return app_.st.texts.get(key); }
  std::string fill(const char* key, const std::vector<std::pair<const char*, std::string>>& v) const {
    return analysis::fill(t(key), v);
  }
  void message(const std::string& title, const std::string& text) {
    app_.dialogs.message_box(title, text);
  }

  // The class's settings: the class mode's keys of the settings (those of
  // dravilo-auto.cfg, or of a file read since), else the room's
  // mots-de-passe.txt chosen in a file dialog (also when the room's folder
  // is `needed`, for its mosquitto.conf, and the keys do not lead to it).
  bool find_room(const std::string& title, bool needed = false) {
    // The keys are read once, at the first use. After that settings_ is the reference, so that a
    // file chosen in the dialog is not overwritten by the keys at the next command.
    if (!settings_read_) {
      settings_ = teacher_settings_of(app_.st.class_station_settings);
      settings_read_ = true;
      if (!settings_.cls.empty() && folder_exists("classe-" + settings_.cls))
        settings_.room_dir = "classe-" + settings_.cls;
    }
    // A known folder serves both commands. Without one, a class name plus a password file is
    // enough for the board, while the server command still goes on to the dialog.
    if (!settings_.room_dir.empty() ||
        (!needed && !settings_.cls.empty() && !settings_.password_file.empty()))
      return true;
    const std::string path =
        app_.dialogs.open_file(t("ch_tc_choisir_fichier$"), "mots-de-passe.txt|mots-de-passe.txt");
    if (path.empty()) return false;
    std::string password, error;
    // Read into a copy, so that an unreadable file leaves settings_ as it was.
    TeacherSettings chosen = settings_;
    // room_dir was empty on reaching this point, so a value in it now comes from the chosen file.
    // A file that gives a password but no folder is turned down here.
    if (!read_teacher_password(path, &chosen, &password, &error) || chosen.room_dir.empty()) {
      message(title, fill("ch_tc_illisible$", {{"fichier", path}}));
      return false;
    }
    if (session_ && chosen.cls != settings_.cls) {
      // The board is linked to another class: its folder is only the server's.
      settings_.room_dir = chosen.room_dir;
      return true;
    }
    // The password itself is not kept: link() reads it again from password_file.
    settings_ = chosen;
    settings_.password_file = path;
    return true;
  }

  bool link() {
    const std::string title = command_title(app_.window, CMD_CLASS_BOARD);
    if (!find_room(title)) return false;
    std::string password, error;
    std::string file = settings_.password_file;
    // find_room returned true, so when there is no password file the folder is known.
    if (file.empty()) file = settings_.room_dir + "/mots-de-passe.txt";
    // settings_ is passed to be completed: the file may supply the account and the class, which is
    // why the class is checked only after this call.
    if (!read_teacher_password(file, &settings_, &password, &error)) {
      message(title, fill("ch_tc_illisible$", {{"fichier", error}}));
      return false;
    }
    if (settings_.cls.empty()) {
      message(title, t("ch_tc_sans_classe$"));
      return false;
    }
    classroom::BrokerConfig c;
    c.host = settings_.host;
    c.port = settings_.port;
    c.cls = settings_.cls;
    c.account = settings_.account;
    c.password = password;
    session_ = std::make_unique<TeacherSession>(c);
    if (!session_->start()) {
      // Dropped so that a session_ that is set is one that started; board_command relies on this
      // to try the link again next time.
      session_.reset();
      message(title, fill("ch_tc_illisible$", {{"fichier", file}}));
      return false;
    }
    // Set only once the session exists, because on_timer uses session_ without checking it. It
    // runs until this object is destroyed, with or without a window.
    timer_ = g_timeout_add(kPollMs, on_timer, this);
    return true;
  }

  std::string link_text() const {
    // No session yet counts as offline, so the text can be asked for at any time.
    switch (session_ ? session_->status() : LinkStatus::offline) {
      case LinkStatus::linked: return t("ch_classe_relie$");
      case LinkStatus::connecting: return t("ch_classe_connexion$");
      case LinkStatus::refused: return t("ch_classe_refuse$");
      default: return t("ch_classe_hors_ligne$");
    }
  }

  void open_window() {
    if (win_) {
      gtk_window_present(GTK_WINDOW(win_));
      return;
    }
    win_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Room for five tiles by four with their 6-pixel gaps, plus margins: 5 * 246 + 30 = 1260 by 4
    // * 166 + 50 = 714.
    gtk_window_set_default_size(GTK_WINDOW(win_), int(kColumns) * (kTileWidth + 6) + 30,
                                4 * (kTileHeight + 6) + 50);
    // Comes both when the user closes the window and when the destructor destroys it.
    g_signal_connect(win_, "destroy", G_CALLBACK(on_destroy), this);
    GtkWidget* vbox = gtk_vbox_new(FALSE, 4);
    gtk_container_set_border_width(GTK_CONTAINER(vbox), 6);
    gtk_container_add(GTK_CONTAINER(win_), vbox);
    GtkWidget* hint = gtk_label_new(t("ch_tc_aide$").c_str());
    gtk_misc_set_alignment(GTK_MISC(hint), 0.0f, 0.5f);
    gtk_box_pack_start(GTK_BOX(vbox), hint, FALSE, FALSE, 0);
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_box_pack_start(GTK_BOX(vbox), scroll, TRUE, TRUE, 0);
    grid_box_ = gtk_vbox_new(FALSE, 0);
    // A box cannot scroll by itself in GTK 2, so it is placed in a viewport.
    gtk_scrolled_window_add_with_viewport(GTK_SCROLLED_WINDOW(scroll), grid_box_);
    empty_ = gtk_label_new(t("ch_vd_classe_vide$").c_str());
    gtk_box_pack_start(GTK_BOX(grid_box_), empty_, FALSE, FALSE, 12);
    // The old grid went with the old window; an empty tiles_ makes refresh build a new one as soon
    // as the board has a station.
    tiles_.clear();
    table_ = nullptr;
    refresh(true);
    gtk_widget_show_all(win_);
  }

  void set_title() {
    if (!win_) return;
    const std::string title = fill("ch_tc_titre$", {{"classe", settings_.cls}, {"etat", link_text()}});
    // Called at each draw tick, so the title is set only when its text differs from the one shown.
    if (title != shown_title_) {
      gtk_window_set_title(GTK_WINDOW(win_), title.c_str());
      shown_title_ = title;
    }
  }

  // The tiles again from the board; the grid is made again when the number
  // of stations changes.
  void refresh(bool force) {
    // Before the dirty_ test, because the link's state can change without a message reaching the
    // board.
    set_title();
    // Without a window dirty_ is left as it is; opening one forces a refresh anyway.
    if (!win_ || !session_) return;
    if (!force && !dirty_) return;
    dirty_ = false;
    // The previous tiles are kept aside to tell below which ones changed.
    std::vector<StationTile> old = std::move(data_);
    data_ = station_tiles(session_->board(), app_.st.texts, kCurvePoints);
    // Compared with the widgets, not with the old data: a window just opened has none, even if
    // data_ was already full.
    const bool regrid = data_.size() != tiles_.size();
    if (regrid) {
      if (table_) gtk_widget_destroy(table_);
      tiles_.clear();
      const size_t n = data_.size();
      // Never more columns than stations, and at least one. Seven stations give 5 columns and (7 +
      // 4) / 5 = 2 rows; the tile of index 6 goes to column 1 of row 1, both counted from 0.
      const guint columns = guint(std::min<size_t>(std::max<size_t>(n, 1), kColumns));
      const guint rows = guint((n + columns - 1) / columns);
      table_ = gtk_table_new(std::max(rows, 1u), columns, TRUE);
      gtk_table_set_row_spacings(GTK_TABLE(table_), 6);
      gtk_table_set_col_spacings(GTK_TABLE(table_), 6);
      for (size_t i = 0; i < n; ++i) {
        GtkWidget* area = gtk_drawing_area_new();
        gtk_widget_set_size_request(area, kTileWidth, kTileHeight);
        // A drawing area receives neither clicks nor keys by default: the events must be asked
        // for, and the keys also need it to be focusable.
        gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK);
        gtk_widget_set_can_focus(area, TRUE);
        // The widget carries its index into data_, not a pointer to a tile, since data_ is
        // replaced at each refresh.
        g_object_set_data(G_OBJECT(area), "tile", GSIZE_TO_POINTER(i));
        g_signal_connect(area, "expose-event", G_CALLBACK(on_expose), this);
        g_signal_connect(area, "button-press-event", G_CALLBACK(on_press), this);
        g_signal_connect(area, "key-press-event", G_CALLBACK(on_key), this);
        g_signal_connect(area, "focus-in-event", G_CALLBACK(on_focus), this);
        g_signal_connect(area, "focus-out-event", G_CALLBACK(on_focus), this);
        gtk_table_attach(GTK_TABLE(table_), area, guint(i % columns), guint(i % columns + 1),
                         guint(i / columns), guint(i / columns + 1), GTK_FILL, GTK_FILL, 0, 0);
        tiles_.push_back(area);
      }
      gtk_box_pack_start(GTK_BOX(grid_box_), table_, FALSE, FALSE, 0);
      gtk_widget_show_all(table_);
      if (n) gtk_widget_hide(empty_);
    }
    // Only the tiles whose station changed are drawn again.
    for (size_t i = 0; i < tiles_.size(); ++i)
      if (regrid || force || i >= old.size() || !same_tile(old[i], data_[i]))
        gtk_widget_queue_draw(tiles_[i]);
  }

  // Compares what decides a redraw. The curve, its label and the state's text are left out: the
  // run with its number of points, and the status, stand for them. A field newly drawn by
  // on_expose has to be compared here too, or its changes alone will not show.
  static bool same_tile(const StationTile& a, const StationTile& b) {
    return a.account == b.account && a.name == b.name && a.known_state == b.known_state &&
           a.status == b.status && a.values == b.values && a.run == b.run && a.points == b.points &&
           a.runs == b.runs;
  }

  static gboolean on_timer(gpointer self) {
    auto* b = static_cast<ClassBoardWindow*>(self);
    // dirty_ adds up over several polls, so messages that come between two draws cost a single
    // redraw.
    if (b->session_->poll() > 0) b->dirty_ = true;
    const int64_t now = now_ms();
    if (now - b->last_draw_ms_ >= kDrawMs) {
      b->last_draw_ms_ = now;
      b->refresh(false);
    }
    return G_SOURCE_CONTINUE;
  }

  static void on_destroy(GtkWidget*, gpointer self) {
    auto* b = static_cast<ClassBoardWindow*>(self);
    // The widgets are already being destroyed, so the pointers are only forgotten. grid_box_ and
    // empty_ keep their old values, but refresh stops while win_ is null and open_window sets both
    // again. The session is untouched.
    b->win_ = nullptr;
    b->table_ = nullptr;
    b->tiles_.clear();
    // Otherwise a new window with the same title text would be taken as already titled.
    b->shown_title_.clear();
  }

  static void colour(cairo_t* cr, uint32_t rgb) {
    // `rgb` is 0xRRGGBB, each byte brought to 0..1: 0x1E9E3C gives 30, 158 and 60 over 255, about
    // 0.12, 0.62 and 0.24.
    cairo_set_source_rgb(cr, ((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0, (rgb & 255) / 255.0);
  }

  // Draws from data_, the copy made by the last refresh, and not from the board, so an expose
  // between two refreshes shows the same content again.
  static gboolean on_expose(GtkWidget* w, GdkEventExpose*, gpointer self) {
    auto* b = static_cast<ClassBoardWindow*>(self);
    const size_t i = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(w), "tile"));
    if (i >= b->data_.size()) return TRUE;
    const StationTile& tile = b->data_[i];
    cairo_t* cr = gdk_cairo_create(w->window);
    const double W = w->allocation.width, H = w->allocation.height;
    uint32_t accent = 0x808080;  // stopped, or no state yet
    if (tile.known_state && tile.status == StationStatus::measuring) accent = 0x1E9E3C;
    if (tile.known_state && tile.status == StationStatus::offline) accent = 0xC02020;
    colour(cr, 0xFFFFFF);
    cairo_paint(cr);
    colour(cr, accent);
    cairo_set_line_width(cr, 3);
    cairo_rectangle(cr, 1.5, 1.5, W - 3, H - 3);
    cairo_stroke(cr);
    if (gtk_widget_has_focus(w)) {
      // The keyboard's tile: a dashed line inside the border.
      const double dash = 3;
      colour(cr, 0x000000);
      cairo_set_line_width(cr, 1);
      cairo_set_dash(cr, &dash, 1, 0);
      cairo_rectangle(cr, 5.5, 5.5, W - 11, H - 11);
      cairo_stroke(cr);
      // Back to a solid line, or the curve below would be dashed too.
      cairo_set_dash(cr, nullptr, 0, 0);
    }
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 13);
    colour(cr, 0x000000);
    cairo_move_to(cr, 8, 18);
    cairo_show_text(cr, tile.name.c_str());
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 11);
    if (!tile.state_text.empty()) {
      cairo_text_extents_t e;
      cairo_text_extents(cr, tile.state_text.c_str(), &e);
      colour(cr, accent);
      // Right-aligned by the text's advance: in a tile 240 wide, a text of 60 starts at 172 and
      // ends 8 pixels from the edge.
      cairo_move_to(cr, W - 8 - e.x_advance, 18);
      cairo_show_text(cr, tile.state_text.c_str());
    }
    colour(cr, 0x202020);
    double y = 34;
    // Two values at most, on the baselines 34 and 48: a third at 62 would run into the curve's
    // area, which starts at 58.
    for (size_t k = 0; k < tile.values.size() && k < 2; ++k, y += 14) {
      cairo_move_to(cr, 8, y);
      cairo_show_text(cr, tile.values[k].c_str());
    }
    // The curve of the last run, scaled to its own points.
    const double top = 58, left = 8, right = W - 8, bottom = H - 18;
    colour(cr, 0xE8E8E8);
    cairo_rectangle(cr, left, top, right - left, bottom - top);
    cairo_fill(cr);
    if (!tile.curve.empty()) {
      double x0 = tile.curve.front().t, x1 = tile.curve.back().t, y0 = tile.curve[0].y, y1 = y0;
      // The extremes are searched over all the points, so the times need not be in order.
      for (const Point& p : tile.curve) {
        x0 = std::min(x0, p.t);
        x1 = std::max(x1, p.t);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
      }
      // Avoids a division by zero when all the times are equal; the points then fall on the left
      // edge.
      if (x1 <= x0) x1 = x0 + 1;
      // A flat curve is centred: for a constant 2.0 the range becomes 1 to 3, and in a tile 160
      // high y is 142 - 0.5 * 84 = 100.
      if (y1 <= y0) {
        y0 -= 1;
        y1 += 1;
      }
      colour(cr, graph::kListColour[0]);
      cairo_set_line_width(cr, 1.2);
      bool first = true;
      for (const Point& p : tile.curve) {
        const double px = left + (p.t - x0) / (x1 - x0) * (right - left);
        const double py = bottom - (p.y - y0) / (y1 - y0) * (bottom - top);
        if (first) cairo_move_to(cr, px, py);
        else cairo_line_to(cr, px, py);
        first = false;
      }
      cairo_stroke(cr);
    }
    colour(cr, 0x505050);
    cairo_set_font_size(cr, 10);
    if (!tile.run.empty()) {
      // The count is tile.points, that of the run, and not the size of the curve, which is thinned
      // to kCurvePoints.
      const std::string under = tile.curve_label + "  " +
          analysis::fill(b->t("ch_vd_classe_points$"), {{"n", std::to_string(tile.points)}});
      cairo_move_to(cr, 8, H - 6);
      cairo_show_text(cr, under.c_str());
    }
    cairo_destroy(cr);
    return TRUE;
  }

  // From the keyboard: Tab between the tiles, Enter or space keeps the
  // focused station's last run, the context-menu key or Shift+F10 lists
  // its runs.
  static gboolean on_key(GtkWidget* w, GdkEventKey* e, gpointer self) {
    auto* b = static_cast<ClassBoardWindow*>(self);
    const bool last = e->keyval == GDK_Return || e->keyval == GDK_KP_Enter ||
                      e->keyval == GDK_space;
    const bool choose = e->keyval == GDK_Menu ||
                        (e->keyval == GDK_F10 && (e->state & GDK_SHIFT_MASK));
    // FALSE lets GTK go on with the other keys, which is how Tab reaches the next tile.
    if (!last && !choose) return FALSE;
    const size_t i = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(w), "tile"));
    if (i >= b->data_.size()) return TRUE;
    // Copies, as in on_press: a dialog opened by keep() runs the main loop, where a refresh
    // replaces data_.
    const std::string account = b->data_[i].account, name = b->data_[i].name;
    b->keep(account, name, choose);
    return TRUE;
  }

  static gboolean on_focus(GtkWidget* w, GdkEventFocus*, gpointer) {
    // Gaining and losing the focus both come here, so the dashed line appears on one tile and
    // disappears from the other.
    gtk_widget_queue_draw(w);
    return FALSE;
  }

  static gboolean on_press(GtkWidget* w, GdkEventButton* e, gpointer self) {
    auto* b = static_cast<ClassBoardWindow*>(self);
    // On a double click GTK sends an extra GDK_2BUTTON_PRESS besides the two presses; it is
    // ignored here.
    if (e->type != GDK_BUTTON_PRESS) return TRUE;
    const size_t i = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(w), "tile"));
    if (i >= b->data_.size()) return TRUE;
    // The click's station, as it is now (a copy: the dialog runs the loop).
    const std::string account = b->data_[i].account, name = b->data_[i].name;
    b->keep(account, name, e->button == 3);
    return TRUE;
  }

  // Looks the station up by account in the live board rather than by tile index. With `choose` a
  // list gives the run, otherwise it is the last of run_order.
  void keep(const std::string& account, const std::string& name, bool choose) {
    const std::string title = command_title(app_.window, CMD_CLASS_BOARD);
    const classroom::BoardStation* s = session_->board().station(account);
    if (!s || s->run_order.empty()) {
      message(title, fill("ch_tc_pas_de_mesure$", {{"poste", name}}));
      return;
    }
    std::string run = s->run_order.back();
    if (choose) {
      // This list is a copy, so the row chosen still names the same run if new ones arrive while
      // the dialog is open.
      const std::vector<std::string> runs = station_runs_newest_first(*s);
      std::string rows;
      for (const std::string& id : runs) {
        std::string row = station_run_row(s->runs.at(id), app_.st.texts);
        // '|' separates the rows for the dialog: left inside a text it would make two rows of one,
        // and the index returned would point to the wrong run.
        std::replace(row.begin(), row.end(), '|', '/');
        rows += (rows.empty() ? "" : "|") + row;
      }
      const int16_t row = app_.dialogs.list_choice(fill("ch_tc_mesures_de$", {{"poste", name}}), rows, 0);
      // The board went on while the list was open: it only grew.
      if (row < 0 || size_t(row) >= runs.size()) return;
      run = runs[size_t(row)];
    }
    // The board is asked for again instead of reusing `s`, and a run without points is reported
    // like a station without runs.
    switch (keep_station_run(app_.st, session_->board(), account, run)) {
      case analysis::KeptRuns::full:
        message(title, t("ch_mesures_pleines$"));
        break;
      case analysis::KeptRuns::empty:
        message(title, fill("ch_tc_pas_de_mesure$", {{"poste", name}}));
        break;
      default:
        break;
    }
  }

  // The class's server: told once it listens, or once it has failed.
  static gboolean on_server_timer(gpointer self) {
    auto* b = static_cast<ClassBoardWindow*>(self);
    const std::string title = command_title(b->app_.window, CMD_CLASS_SERVER);
    int status = 0;
    // Checked before the port: once the child has exited, an answer there would come from another
    // program.
    if (waitpid(b->server_pid_, &status, WNOHANG) == b->server_pid_) {
      b->server_pid_ = -1;
      // Returning G_SOURCE_REMOVE ends the timer; the id is cleared so that the destructor does
      // not remove a source that no longer exists, and before the message, whose dialog runs the
      // loop.
      b->server_timer_ = 0;
      b->message(title, b->fill("ch_tc_serveur_echec$",
                                {{"raison", b->settings_.room_dir + "/mosquitto.log"}}));
      return G_SOURCE_REMOVE;
    }
    const bool listening = listens(b->server_port_);
    // Silence on the port is tolerated for 10 seconds after the start, with a new try at each
    // tick.
    if (!listening && now_ms() - b->server_started_ms_ < 10000) return G_SOURCE_CONTINUE;
    b->server_timer_ = 0;
    if (listening)
      b->message(title, b->fill("ch_tc_serveur_demarre$", {{"port", std::to_string(b->server_port_)},
                                                            {"fichier", b->server_conf_}}));
    else
      b->message(title, b->fill("ch_tc_serveur_echec$",
                                {{"raison", b->settings_.room_dir + "/mosquitto.log"}}));
    return G_SOURCE_REMOVE;
  }

  void stop_server() {
    // Also guards kill() itself: a pid of -1 would signal every process the user may signal.
    if (server_pid_ <= 0) return;
    kill(server_pid_, SIGTERM);  // it saves what waits for the teacher
    // Up to 300 waits of 10 ms, about 3 seconds, for a clean exit; after that SIGKILL, and a
    // blocking wait so that no zombie is left.
    for (int i = 0; i < 300; ++i) {
      if (waitpid(server_pid_, nullptr, WNOHANG) == server_pid_) {
        server_pid_ = -1;
        return;
      }
      g_usleep(10000);
    }
    kill(server_pid_, SIGKILL);
    waitpid(server_pid_, nullptr, 0);
    server_pid_ = -1;
  }

  App& app_;
  TeacherSettings settings_;
  bool settings_read_ = false;
  std::unique_ptr<TeacherSession> session_;
  // 0 when no timer runs; the same holds for server_timer_.
  guint timer_ = 0;
  bool dirty_ = true;
  int64_t last_draw_ms_ = 0;
  GtkWidget *win_ = nullptr, *grid_box_ = nullptr, *table_ = nullptr, *empty_ = nullptr;
  // Parallel to data_ after a refresh: tiles_[i] draws data_[i]. The widgets belong to the window,
  // not to this vector.
  std::vector<GtkWidget*> tiles_;
  std::vector<StationTile> data_;
  std::string shown_title_;
  // -1 when there is no child to stop; set back to that as soon as waitpid has collected it.
  pid_t server_pid_ = -1;
  int server_port_ = 0;
  std::string server_conf_;
  int64_t server_started_ms_ = 0;
  guint server_timer_ = 0;
};

std::unique_ptr<ClassBoardWindow> g_board;

ClassBoardWindow& board(App& app) {
  // Made by the first command and kept until stop_class_board; the App of that first call is held
  // by reference and must outlive it.
  if (!g_board) g_board = std::make_unique<ClassBoardWindow>(app);
  return *g_board;
}

}  // namespace

void register_class_board_commands(CommandTable& table) {
  table.add(CMD_CLASS_BOARD, [](App& app) { board(app).board_command(); });
  table.add(CMD_CLASS_SERVER, [](App& app) { board(app).server_command(); });
}

// Runs the destructor, which destroys widgets and waits for the server, so it has to be called
// while GTK and the App are still usable.
void stop_class_board() { g_board.reset(); }

// Does not create the board: before the first command the answer is an empty string.
std::string class_board_page_json(App&) { return g_board ? g_board->page_json() : std::string(); }

#else

// Without the class mode both commands still exist and answer with a message that it is absent.
void register_class_board_commands(CommandTable& table) {
  for (int id : {CMD_CLASS_BOARD, CMD_CLASS_SERVER})
    table.add(id, [](App& app) {
      app.dialogs.message_box(command_title(app.window, CMD_CLASS_BOARD), app.st.texts.get("ch_tc_absent$"));
    });
}

// Nothing to stop here; it is defined so that callers need no condition of their own.
void stop_class_board() {}

std::string class_board_page_json(App&) { return ""; }

#endif

}  // namespace dravilo
