// The dialogs of the program on GTK+ 2: message box, input box, open-file
// and save-file choosers, and the list-choice dialog used for every channel
// choice. All are modal to the main window and run a nested loop until
// answered; the dispatcher keeps ticks and commands out of the handler that
// opened them, and the list-choice dialog tells it to throw its ticks away.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "app/ui.h"
#include "settings/ui_texts.h"

namespace dravilo {

class Dispatcher;

// Size and placement of the list-choice dialog (inner size, children in
// its coordinates).
struct ListChoiceLayout {
  static constexpr int kWidth = 270, kHeight = 180;
  static constexpr int kListX = 10, kListY = 10, kListW = 250, kListH = 120;
  static constexpr int kOkX = 10, kCancelX = 120, kButtonY = 140;
  static constexpr int kButtonW = 100, kButtonH = 40;
};

class GtkDialogs : public Dialogs {
 public:
  // `texts` gives the list-choice buttons their labels ("ch_ok$",
  // "ch_annule$"), read each time the dialog opens.
  explicit GtkDialogs(const UiTexts& texts) : texts_(texts) {}

  // The window the dialogs are modal to; none when null.
  void set_parent(GtkWidget* parent) { parent_ = parent; }
  // Told to discard ticks while the list-choice dialog is open; may be null.
  void set_dispatcher(Dispatcher* d) { dispatcher_ = d; }

  void message_box(const std::string& title, const std::string& text) override;
  std::string input_box(const std::string& title, const std::string& prompt,
                        const std::string& preset) override;
  std::string open_file(const std::string& title, const std::string& filter) override;
  std::string save_file(const std::string& title, const std::string& filter) override;
  int16_t list_choice(const std::string& title, const std::string& rows,
                      int16_t preselected) override;
  // A standard GTK dialog (not the fixed layout above): the list in a
  // scrolled window, the three buttons in the action area with their first
  // letters as mnemonics; Enter or a double click on a row is the first
  // button.
  int16_t list_choice2(const std::string& title, const std::string& rows, int16_t preselected,
                       const std::string& first, const std::string& second,
                       int* button) override;
  bool fast_acquisition(const std::string& title, const std::string& limits,
                        FastDialogValues& values) override;
  bool confirm(const std::string& title, const std::string& text, const std::string& yes,
               const std::string& no) override;
  // The labelled fields in a table, OK and Cancel; Enter in a field is OK.
  bool form(const std::string& title, std::vector<FormField>& fields) override;

 private:
  GtkWindow* parent() const;
  std::string file_dialog(bool save, const std::string& title, const std::string& filter);

  const UiTexts& texts_;
  GtkWidget* parent_ = nullptr;
  Dispatcher* dispatcher_ = nullptr;
};

// A text GTK can show: invalid UTF-8 sequences replaced.
std::string gtk_text(const std::string& text);

}  // namespace dravilo
