/*
 * Shows modal GTK+ dialogs and hands back what the user chose. A dialog is built, run in a nested
 * main loop, read, and only then destroyed, because the answers live in its widgets. list_choice
 * runs a GMainLoop of its own, with ListRun carrying the answer from the signal handlers to the
 * waiting code; the others use gtk_dialog_run. Texts from callers pass through gtk_text before
 * they are shown. The list choices, fast_acquisition and form also hold a Dispatcher::TickDiscard
 * for as long as they are open.
 */
#include "app/gtk_dialogs.h"

#include <algorithm>
#include <vector>

#include "app/dispatcher.h"

namespace dravilo {

// Valid text is returned as it is; otherwise g_utf8_make_valid gives a repaired copy that must be
// freed here. The length is passed, so a zero byte inside the text counts as invalid too and does
// not cut it short.
std::string gtk_text(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out = fixed;
  g_free(fixed);
  return out;
}

// Null when no parent was set or the widget is not a window; GTK then opens the dialog without a
// parent.
GtkWindow* GtkDialogs::parent() const {
  return parent_ && GTK_IS_WINDOW(parent_) ? GTK_WINDOW(parent_) : nullptr;
}

void GtkDialogs::message_box(const std::string& title, const std::string& text) {
  // The text is an argument of "%s", not the format itself: GTK reads that parameter like printf,
  // so a text such as "50 % done" would otherwise be taken as a conversion. The temporary string
  // lives until the call ends, and GTK keeps its own copy.
  GtkWidget* d = gtk_message_dialog_new(parent(), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                        GTK_BUTTONS_OK, "%s", gtk_text(text).c_str());
  gtk_window_set_title(GTK_WINDOW(d), gtk_text(title).c_str());
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
}

// Returns true only for the yes button. The no button, Enter on the default and closing the box
// all give false, so the caller has to choose which of its two answers is yes with that in mind;
// formula_accepted relies on it to keep the formula when the box is closed.
bool GtkDialogs::confirm(const std::string& title, const std::string& text,
                         const std::string& yes, const std::string& no) {
  GtkWidget* d = gtk_message_dialog_new(parent(), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                        GTK_BUTTONS_NONE, "%s", gtk_text(text).c_str());
  gtk_window_set_title(GTK_WINDOW(d), gtk_text(title).c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(d), gtk_text(no).c_str(), GTK_RESPONSE_NO,
                         gtk_text(yes).c_str(), GTK_RESPONSE_YES, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_NO);
  const bool answer = gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_YES;
  gtk_widget_destroy(d);
  return answer;
}

// Returns the typed text, or an empty string when the box is closed. An emptied field gives the
// same result, so the caller cannot tell the two apart.
std::string GtkDialogs::input_box(const std::string& title, const std::string& prompt,
                                  const std::string& preset) {
  GtkWidget* d = gtk_dialog_new_with_buttons(gtk_text(title).c_str(), parent(), GTK_DIALOG_MODAL,
                                             GTK_STOCK_OK, GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(d));
  GtkWidget* box = gtk_vbox_new(FALSE, 6);
  gtk_container_set_border_width(GTK_CONTAINER(box), 8);
  GtkWidget* label = gtk_label_new(gtk_text(prompt).c_str());
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), gtk_text(preset).c_str());
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_widget_set_size_request(entry, 300, -1);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(area), box, TRUE, TRUE, 0);
  // gtk_dialog_run shows the dialog itself but not what was packed into it, so the content is
  // shown here.
  gtk_widget_show_all(box);
  gtk_widget_grab_focus(entry);

  std::string answer;
  if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_OK) answer = gtk_entry_get_text(GTK_ENTRY(entry));
  gtk_widget_destroy(d);
  return answer;
}

// Common body of open_file and save_file: `save` picks the action, the button and the overwrite
// question. Returns the chosen path, or an empty string when the dialog is cancelled or closed.
std::string GtkDialogs::file_dialog(bool save, const std::string& title,
                                    const std::string& filter) {
  GtkWidget* d = gtk_file_chooser_dialog_new(
      gtk_text(title).c_str(), parent(),
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, GTK_STOCK_CANCEL,
      GTK_RESPONSE_CANCEL, save ? GTK_STOCK_SAVE : GTK_STOCK_OPEN, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
  // Keeps the choice to local files, for which gtk_file_chooser_get_filename can give a path.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(d), TRUE);

  // "label|pattern;pattern", then optionally more "|label|pattern" pairs;
  // without "|" the text is both label and pattern of one filter.
  std::vector<std::string> parts;
  // Cuts the filter at each bar. "Data|*.txt;*.dat|All|*" gives four parts, hence two filters:
  // "Data" with two patterns and "All" with one.
  for (size_t start = 0;;) {
    const size_t bar = filter.find('|', start);
    parts.push_back(filter.substr(start, bar == std::string::npos ? bar : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  if (parts.size() == 1) parts.push_back(parts[0]);
  // Parts are read in pairs; a last label without patterns is left out by the i + 1 test.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    const std::string& label = parts[i];
    const std::string& patterns = parts[i + 1];
    if (patterns.empty()) continue;
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, gtk_text(label).c_str());
    size_t start = 0;
    // start may equal the size once, when the text ends with a semicolon; that empty piece is
    // skipped below, and end + 1 then passes the size and ends the loop.
    while (start <= patterns.size()) {
      size_t end = patterns.find(';', start);
      if (end == std::string::npos) end = patterns.size();
      std::string p = patterns.substr(start, end - start);
      if (!p.empty()) gtk_file_filter_add_pattern(f, p.c_str());
      start = end + 1;
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(d), f);  // takes the filter; the first is chosen
  }
  // Replacing a file asks first.
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);

  // Open in the folder the program works in, not on "Recently Used".
  gchar* cwd = g_get_current_dir();
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), cwd);
  g_free(cwd);

  std::string path;
  if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
    // The name is in the file system's encoding and allocated for the caller. It is returned byte
    // for byte, not through gtk_text, which could change it into the name of another file.
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
    if (name) path = name;
    g_free(name);
  }
  gtk_widget_destroy(d);
  return path;
}

std::string GtkDialogs::open_file(const std::string& title, const std::string& filter) {
  return file_dialog(false, title, filter);
}

std::string GtkDialogs::save_file(const std::string& title, const std::string& filter) {
  return file_dialog(true, title, filter);
}

namespace {

// One run of the list-choice dialog.
struct ListRun {
  GMainLoop* loop = nullptr;
  GtkTreeView* view = nullptr;
  int16_t result = kListClosed;
  bool done = false;

  // Only the first answer counts. Later signals, such as the window's destruction after a click,
  // find done set and neither change the result nor touch the loop.
  void finish(int16_t r) {
    if (done) return;
    done = true;
    result = r;
    g_main_loop_quit(loop);
  }
  // Number of the selected row counted from 0, or kListNone without a selection. The list is flat,
  // so the first index of the path is the row; the index array belongs to the path and is read
  // before the path is freed.
  int16_t selected_row() const {
    GtkTreeModel* model = nullptr;
    GtkTreeIter iter;
    if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view), &model, &iter))
      return kListNone;
    GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
    int16_t row = static_cast<int16_t>(gtk_tree_path_get_indices(path)[0]);
    gtk_tree_path_free(path);
    return row;
  }
};

void on_list_ok(GtkButton*, gpointer run) {
  auto* r = static_cast<ListRun*>(run);
  r->finish(r->selected_row());
}
void on_list_cancel(GtkButton*, gpointer run) { static_cast<ListRun*>(run)->finish(kListCancel); }
gboolean on_list_delete(GtkWidget*, GdkEvent*, gpointer run) {
  static_cast<ListRun*>(run)->finish(kListClosed);
  return TRUE;  // destroyed below, after the loop
}
// Ends the loop when the window is destroyed by something other than this dialog; without it
// list_choice would wait for an answer that cannot come.
void on_list_destroy(GtkWidget*, gpointer run) { static_cast<ListRun*>(run)->finish(kListClosed); }

// Cuts the rows at each bar and keeps empty pieces, so that row numbers match the caller's order:
// "A||C" gives three rows and C is number 2. An empty string gives one empty row, never an empty
// list.
std::vector<std::string> split_rows(const std::string& rows) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t bar = rows.find('|', start);
    if (bar == std::string::npos) {
      out.push_back(rows.substr(start));
      return out;
    }
    out.push_back(rows.substr(start, bar - start));
    start = bar + 1;
  }
}

}  // namespace

// Shows the rows in a fixed layout and returns the chosen row's number, kListNone for OK without a
// selection, kListCancel for Cancel, or kListClosed when the window is closed, destroyed or cannot
// be made. It blocks in a loop of its own until one of the handlers calls finish on the local
// ListRun, whose address they are given.
int16_t GtkDialogs::list_choice(const std::string& title, const std::string& rows,
                                int16_t preselected) {
  using L = ListChoiceLayout;
  // Ticks that fall while the list is open are not made up afterwards.
  Dispatcher::TickDiscard discard(dispatcher_);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!win) return kListClosed;
  gtk_window_set_title(GTK_WINDOW(win), gtk_text(title).c_str());
  gtk_window_set_modal(GTK_WINDOW(win), TRUE);
  if (parent()) gtk_window_set_transient_for(GTK_WINDOW(win), parent());
  gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(win), FALSE);

  GtkWidget* fixed = gtk_fixed_new();
  gtk_widget_set_size_request(fixed, L::kWidth, L::kHeight);
  gtk_container_add(GTK_CONTAINER(win), fixed);

  GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
  for (const std::string& row : split_rows(rows)) {
    GtkTreeIter iter;
    gtk_list_store_append(store, &iter);
    gtk_list_store_set(store, &iter, 0, gtk_text(row).c_str(), -1);
  }
  int count = gtk_tree_model_iter_n_children(GTK_TREE_MODEL(store), nullptr);
  GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  // The view holds its own reference; dropping this one makes the store go away with the view.
  g_object_unref(store);
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view), FALSE);
  gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(view), -1, "", gtk_cell_renderer_text_new(),
                                              "text", 0, nullptr);
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), GTK_SELECTION_SINGLE);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scroll), view);
  gtk_widget_set_size_request(scroll, L::kListW, L::kListH);
  gtk_fixed_put(GTK_FIXED(fixed), scroll, L::kListX, L::kListY);

  GtkWidget* ok = gtk_button_new_with_label(gtk_text(texts_.get("ch_ok$")).c_str());
  GtkWidget* cancel = gtk_button_new_with_label(gtk_text(texts_.get("ch_annule$")).c_str());
  gtk_widget_set_size_request(ok, L::kButtonW, L::kButtonH);
  gtk_widget_set_size_request(cancel, L::kButtonW, L::kButtonH);
  gtk_fixed_put(GTK_FIXED(fixed), ok, L::kOkX, L::kButtonY);
  gtk_fixed_put(GTK_FIXED(fixed), cancel, L::kCancelX, L::kButtonY);

  ListRun run;
  run.view = GTK_TREE_VIEW(view);
  run.loop = g_main_loop_new(nullptr, FALSE);
  // A negative number or one past the last row means no preselection: with three rows, 0 to 2 are
  // taken and 3 is not.
  if (preselected >= 0 && preselected < count) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(preselected, -1);
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(view), path, nullptr, FALSE);
    gtk_tree_path_free(path);
  } else {
    gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)));
  }
  // Double-clicking a row only selects it: "row-activated" is not connected.
  g_signal_connect(ok, "clicked", G_CALLBACK(on_list_ok), &run);
  g_signal_connect(cancel, "clicked", G_CALLBACK(on_list_cancel), &run);
  g_signal_connect(win, "delete-event", G_CALLBACK(on_list_delete), &run);
  gulong destroy_id = g_signal_connect(win, "destroy", G_CALLBACK(on_list_destroy), &run);

  // A tree view that gets the focus without a cursor selects its first
  // row, so without a preselected row the focus starts on OK.
  gtk_widget_grab_focus(preselected >= 0 && preselected < count ? view : ok);
  // GObject sets win to null if the window is destroyed during the loop; the test after the loop
  // then skips a second destruction.
  g_object_add_weak_pointer(G_OBJECT(win), reinterpret_cast<gpointer*>(&win));
  gtk_widget_show_all(win);
  // A quit sent before the loop runs is lost, so an answer already given must skip the loop.
  if (!run.done) g_main_loop_run(run.loop);
  g_main_loop_unref(run.loop);
  if (win) {
    // The weak pointer holds the address of a local variable and has to go before the function
    // returns.
    g_object_remove_weak_pointer(G_OBJECT(win), reinterpret_cast<gpointer*>(&win));
    g_signal_handler_disconnect(win, destroy_id);
    gtk_widget_destroy(win);
  }
  return run.result;
}

namespace {

// A button label with its first letter as mnemonic (Alt+letter), any "_"
// of the text kept as written.
std::string with_mnemonic(const std::string& label) {
  std::string out = "_";
  // The text's own underscores are doubled, as GTK shows "__" as one: "Voie_1" becomes "_Voie__1".
  for (char c : gtk_text(label)) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// Gives the same response as the first button, so the row is read in one place, after
// gtk_dialog_run.
void on_row_activated(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer dialog) {
  gtk_dialog_response(GTK_DIALOG(dialog), 1);
}

}  // namespace

// Returns like list_choice, and sets *button to 1 or 2 for the button that confirmed. It is 0
// after Cancel or closing, and it is set even when no row is selected, so the caller has to look
// at both values. The pointer must not be null.
int16_t GtkDialogs::list_choice2(const std::string& title, const std::string& rows,
                                 int16_t preselected, const std::string& first,
                                 const std::string& second, int* button) {
  Dispatcher::TickDiscard discard(dispatcher_);
  *button = 0;
  // Responses 1 and 2 are the program's own; GTK's predefined ones are negative, so they cannot
  // clash.
  GtkWidget* d = gtk_dialog_new_with_buttons(
      gtk_text(title).c_str(), parent(), GTK_DIALOG_MODAL,
      with_mnemonic(texts_.get("ch_annule$")).c_str(), GTK_RESPONSE_CANCEL,
      with_mnemonic(second).c_str(), 2, with_mnemonic(first).c_str(), 1, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(d), 1);
  GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
  for (const std::string& row : split_rows(rows)) {
    GtkTreeIter iter;
    gtk_list_store_append(store, &iter);
    gtk_list_store_set(store, &iter, 0, gtk_text(row).c_str(), -1);
  }
  const int count = gtk_tree_model_iter_n_children(GTK_TREE_MODEL(store), nullptr);
  GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  g_object_unref(store);
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view), FALSE);
  gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(view), -1, "",
                                              gtk_cell_renderer_text_new(), "text", 0, nullptr);
  // The title serves as the list's label; an underscore in it marks the letter that moves the
  // focus to the list.
  GtkWidget* label = gtk_label_new_with_mnemonic(gtk_text(title).c_str());
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), view);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scroll), view);
  gtk_widget_set_size_request(scroll, 560, 220);
  GtkWidget* box = gtk_vbox_new(FALSE, 6);
  gtk_container_set_border_width(GTK_CONTAINER(box), 8);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(d))), box, TRUE, TRUE, 0);
  if (preselected >= 0 && preselected < count) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(preselected, -1);
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(view), path, nullptr, FALSE);
    gtk_tree_path_free(path);
  }
  // Enter or a double click on a row confirms with the first button.
  g_signal_connect(view, "row-activated", G_CALLBACK(on_row_activated), d);
  gtk_widget_show_all(box);
  gtk_widget_grab_focus(view);
  const gint response = gtk_dialog_run(GTK_DIALOG(d));
  // Closing the dialog gives neither 1, 2 nor Cancel, and this value stays.
  int16_t result = kListClosed;
  if (response == 1 || response == 2) {
    GtkTreeModel* model = nullptr;
    GtkTreeIter iter;
    result = kListNone;
    if (gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), &model,
                                        &iter)) {
      GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
      result = static_cast<int16_t>(gtk_tree_path_get_indices(path)[0]);
      gtk_tree_path_free(path);
    }
    *button = response;
  } else if (response == GTK_RESPONSE_CANCEL) {
    result = kListCancel;
  }
  gtk_widget_destroy(d);
  return result;
}

namespace {

// `label` with a mnemonic on its first letter that none of `used` (lower
// case) has taken yet, which then joins them; a label with no free letter
// gets none. Underscores of the text are kept as text.
std::string mnemonic_avoiding(const std::string& label, std::string& used) {
  std::string out;
  bool placed = false;
  for (char c : gtk_text(label)) {
    // Bytes of accented letters fail g_ascii_isalpha, so the underscore never lands inside a UTF-8
    // sequence. With "i" taken, "Intervalle" becomes "I_ntervalle" and used grows to "in".
    const char lower = char(g_ascii_tolower(c));
    if (!placed && g_ascii_isalpha(c) && used.find(lower) == std::string::npos) {
      out += '_';
      used += lower;
      placed = true;
    }
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

}  // namespace

// "Acquisition rapide": five labelled fields in a table, then, when the
// driver can set an output at the trigger, "Sortie au déclenchement" and
// its level; the limits under them, OK and Cancel. Each label's mnemonic
// moves to its field.
bool GtkDialogs::fast_acquisition(const std::string& title, const std::string& limits,
                                  FastDialogValues& values) {
  Dispatcher::TickDiscard discard(dispatcher_);
  GtkWidget* d = gtk_dialog_new_with_buttons(gtk_text(title).c_str(), parent(), GTK_DIALOG_MODAL,
                                             GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_OK,
                                             GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(d));
  // Without outputs the two output rows are left out, their widgets stay null, and values.output
  // and values.output_level come back unchanged.
  const bool outputs = !values.outputs.empty();
  // Rows 0 to 4 are the fixed fields; rows 5 and 6 hold the output and its level when shown. The
  // limits take the next free row, so the table has 6 or 8 rows.
  const int info_row = outputs ? 7 : 5;
  GtkWidget* table = gtk_table_new(info_row + 1, 2, FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(table), 8);
  gtk_table_set_row_spacings(GTK_TABLE(table), 6);
  gtk_table_set_col_spacings(GTK_TABLE(table), 8);

  auto row = [&](int r, const std::string& mnemonic, GtkWidget* field) {
    GtkWidget* label = gtk_label_new_with_mnemonic(mnemonic.c_str());
    gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), field);
    gtk_table_attach(GTK_TABLE(table), label, 0, 1, r, r + 1, GTK_FILL, GTK_FILL, 0, 0);
    gtk_table_attach(GTK_TABLE(table), field, 1, 2, r, r + 1,
                     GtkAttachOptions(GTK_EXPAND | GTK_FILL), GTK_FILL, 0, 0);
  };
  auto entry = [](const std::string& text) {
    GtkWidget* e = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(e), gtk_text(text).c_str());
    gtk_entry_set_activates_default(GTK_ENTRY(e), TRUE);
    return e;
  };
  GtkWidget* interval = entry(values.interval);
  GtkWidget* count = entry(values.count);
  GtkWidget* trigger = gtk_combo_box_new_text();
  // The order of the keys defines the meaning of values.trigger, which is the index in this box.
  for (const char* key : {"ch_declenchement_aucun$", "ch_declenchement_montant$",
                          "ch_declenchement_descendant$"})
    gtk_combo_box_append_text(GTK_COMBO_BOX(trigger), gtk_text(texts_.get(key)).c_str());
  gtk_combo_box_set_active(GTK_COMBO_BOX(trigger),
                           values.trigger >= 0 && values.trigger <= 2 ? values.trigger : 0);
  GtkWidget* level = entry(values.level);
  GtkWidget* pre = entry(values.pretrigger);
  std::string used;  // the mnemonic letters taken so far
  // The calls share used, so their order decides who gets a letter first: a new row placed earlier
  // can move the letters of those after it.
  row(0, mnemonic_avoiding(texts_.get("ch_boite_intervalle_ms$"), used), interval);
  row(1, mnemonic_avoiding(texts_.get("ch_boite_nombre_points$"), used), count);
  row(2, mnemonic_avoiding(texts_.get("ch_boite_declenchement$"), used), trigger);
  row(3, mnemonic_avoiding(texts_.get("ch_boite_seuil$"), used), level);
  row(4, mnemonic_avoiding(texts_.get("ch_boite_avant_declenchement$"), used), pre);
  GtkWidget* output = nullptr;
  GtkWidget* output_level = nullptr;
  if (outputs) {
    output = gtk_combo_box_new_text();
    gtk_combo_box_append_text(GTK_COMBO_BOX(output),
                              gtk_text(texts_.get("ch_sortie_aucune$")).c_str());
    for (const std::string& name : values.outputs)
      gtk_combo_box_append_text(GTK_COMBO_BOX(output), gtk_text(name).c_str());
    const int n = int(values.outputs.size());
    // Entry 0 stands for no output, so the list is shifted by one: output 0 selects entry 1, and
    // -1 or a number past the end selects entry 0.
    gtk_combo_box_set_active(GTK_COMBO_BOX(output),
                             values.output >= 0 && values.output < n ? values.output + 1 : 0);
    output_level = gtk_combo_box_new_text();
    for (const char* t : {"0", "1"}) gtk_combo_box_append_text(GTK_COMBO_BOX(output_level), t);
    // Two levels only: a value other than 0 is shown as 1.
    gtk_combo_box_set_active(GTK_COMBO_BOX(output_level), values.output_level == 0 ? 0 : 1);
    row(5, mnemonic_avoiding(texts_.get("ch_boite_sortie_declenchement$"), used), output);
    row(6, mnemonic_avoiding(texts_.get("ch_boite_niveau_sortie$"), used), output_level);
  }
  GtkWidget* info = gtk_label_new(gtk_text(limits).c_str());
  gtk_misc_set_alignment(GTK_MISC(info), 0.0f, 0.5f);
  gtk_label_set_line_wrap(GTK_LABEL(info), TRUE);
  gtk_table_attach(GTK_TABLE(table), info, 0, 2, info_row, info_row + 1, GTK_FILL, GTK_FILL, 0,
                   4);
  gtk_box_pack_start(GTK_BOX(area), table, TRUE, TRUE, 0);
  gtk_widget_show_all(table);
  gtk_widget_grab_focus(interval);

  const bool ok = gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_OK;
  // The values are written on OK alone, so after Cancel the caller's structure is as it was. The
  // texts are returned as typed, without a check of the numbers.
  if (ok) {
    values.interval = gtk_entry_get_text(GTK_ENTRY(interval));
    values.count = gtk_entry_get_text(GTK_ENTRY(count));
    values.trigger = gtk_combo_box_get_active(GTK_COMBO_BOX(trigger));
    values.level = gtk_entry_get_text(GTK_ENTRY(level));
    values.pretrigger = gtk_entry_get_text(GTK_ENTRY(pre));
    if (outputs) {
      values.output = gtk_combo_box_get_active(GTK_COMBO_BOX(output)) - 1;  // 0 is "aucune"
      values.output_level = gtk_combo_box_get_active(GTK_COMBO_BOX(output_level)) == 0 ? 0 : 1;
    }
  }
  gtk_widget_destroy(d);
  return ok;
}

// A form: one row per field, its label (with a mnemonic of its own) and
// its text; the first field has the focus.
bool GtkDialogs::form(const std::string& title, std::vector<FormField>& fields) {
  Dispatcher::TickDiscard discard(dispatcher_);
  GtkWidget* d = gtk_dialog_new_with_buttons(gtk_text(title).c_str(), parent(), GTK_DIALOG_MODAL,
                                             GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_OK,
                                             GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(d));
  GtkWidget* table = gtk_table_new(guint(std::max<size_t>(fields.size(), 1)), 2, FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(table), 8);
  gtk_table_set_row_spacings(GTK_TABLE(table), 6);
  gtk_table_set_col_spacings(GTK_TABLE(table), 8);
  std::vector<GtkWidget*> entries;
  std::string used;
  for (size_t r = 0; r < fields.size(); ++r) {
    GtkWidget* e = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(e), gtk_text(fields[r].value).c_str());
    gtk_entry_set_activates_default(GTK_ENTRY(e), TRUE);
    gtk_entry_set_visibility(GTK_ENTRY(e), !fields[r].secret);
    gtk_entry_set_width_chars(GTK_ENTRY(e), 28);
    GtkWidget* label = gtk_label_new_with_mnemonic(mnemonic_avoiding(fields[r].label, used).c_str());
    gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), e);
    const guint row = guint(r);
    gtk_table_attach(GTK_TABLE(table), label, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
    gtk_table_attach(GTK_TABLE(table), e, 1, 2, row, row + 1,
                     GtkAttachOptions(GTK_EXPAND | GTK_FILL), GTK_FILL, 0, 0);
    // Kept in field order: entries[r] belongs to fields[r], which the reading loop below depends
    // on.
    entries.push_back(e);
  }
  gtk_box_pack_start(GTK_BOX(area), table, TRUE, TRUE, 0);
  gtk_widget_show_all(table);
  if (!entries.empty()) gtk_widget_grab_focus(entries.front());
  const bool ok = gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_OK;
  // As in fast_acquisition, the caller's fields change on OK alone.
  if (ok)
    for (size_t r = 0; r < fields.size(); ++r)
      fields[r].value = gtk_entry_get_text(GTK_ENTRY(entries[r]));
  gtk_widget_destroy(d);
  return ok;
}

}  // namespace dravilo
