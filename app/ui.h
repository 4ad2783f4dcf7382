// What the command handlers and the acquisition see of the user interface:
// the dialogs and the main window, as small interfaces. The GTK classes in
// app/gtk_*.cpp are the product; tests use scripted implementations.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "settings/ui_texts.h"

namespace dravilo {

namespace graph {
class Image;
}

// Results of the list-choice dialog besides a row index.
constexpr int16_t kListNone = -1;    // OK with no row selected
constexpr int16_t kListCancel = -2;  // the cancel button
constexpr int16_t kListClosed = -3;  // the window was closed or failed to open

// The fields of the "Acquisition rapide" dialog, as the user typed them
// (the handler reads and checks them): "Intervalle (ms)", "Nombre de
// points", "Déclenchement" (0 "aucun", 1 "montant", 2 "descendant"),
// "Seuil", "Avant le déclenchement (%)".
//
// "Sortie au déclenchement" is offered only when `outputs` is not empty
// (slot P's driver can set a binary output at the trigger sample): the
// choice "aucune" (-1) or an index into `outputs` (the driver's binary
// outputs, by name), and "Niveau de la sortie", 0 or 1. With no outputs
// the dialog has only the five fields above.
struct FastDialogValues {
  std::string interval;
  std::string count;
  int trigger = 0;
  std::string level;
  std::string pretrigger;
  std::vector<std::string> outputs;
  int output = -1;
  int output_level = 1;
};

// A field of a form: its label, its text (the preset, then what was
// typed), hidden as it is typed for a password.
struct FormField {
  std::string label;
  std::string value;
  bool secret = false;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A modal message with one OK button.
  virtual void message_box(const std::string& title, const std::string& text) = 0;
  // One text field holding `preset`, one OK button, Enter confirms; closing
  // the box gives the empty text.
  virtual std::string input_box(const std::string& title, const std::string& prompt,
                                const std::string& preset) = 0;
  // File dialogs with filters given as "label|pattern" (patterns
  // separated by ";"; further filters follow as more "|label|pattern"
  // pairs, the first one chosen), no preset name, opening in the current
  // folder. The save dialog asks before replacing an existing file. The
  // chosen path, or "" when cancelled.
  virtual std::string open_file(const std::string& title, const std::string& filter) = 0;
  virtual std::string save_file(const std::string& title, const std::string& filter) = 0;
  // The list-choice dialog: rows separated by "|", `preselected` selected
  // if it exists. Row index, kListNone, kListCancel or kListClosed.
  virtual int16_t list_choice(const std::string& title, const std::string& rows,
                              int16_t preselected) = 0;
  // The list-choice dialog with two confirm buttons labelled `first` and
  // `second`, and the cancel button. The row, kListNone, kListCancel or
  // kListClosed; `*button` gets 1 or 2 for the confirm button pressed, 0
  // when the dialog was cancelled or closed.
  virtual int16_t list_choice2(const std::string& title, const std::string& rows,
                               int16_t preselected, const std::string& first,
                               const std::string& second, int* button) = 0;
  // A question with two buttons labelled `yes` and `no`, `no` the default
  // (Enter and closing the box answer it). True for `yes`.
  virtual bool confirm(const std::string& /*title*/, const std::string& /*text*/,
                       const std::string& /*yes*/, const std::string& /*no*/) {
    return false;
  }
  // The "Acquisition rapide" dialog, titled `title`, with `limits` shown
  // under the fields. `values` holds the preset and gets what was entered.
  // False when cancelled or closed (`values` then unchanged).
  virtual bool fast_acquisition(const std::string& /*title*/, const std::string& /*limits*/,
                                FastDialogValues& /*values*/) {
    return false;
  }
  // A form: one labelled text field per entry of `fields`, OK and Cancel,
  // Enter confirms. `fields` holds the presets and gets what was typed;
  // false when cancelled or closed (`fields` then unchanged).
  virtual bool form(const std::string& /*title*/, std::vector<FormField>& /*fields*/) {
    return false;
  }
};

// Pointer and key events over the graph, in content-area pixels, as the
// window reports them to the core (cursors, zoom and tangents build on
// them). `button` is 1 for the left button, 2 middle, 3 right; a drag is a
// motion with a button held.
enum class PointerAction { press, drag, release };
struct PointerEvent {
  PointerAction action;
  int button;
  int column, row;
  unsigned modifiers;  // kShift | kControl | kAlt
};
struct KeyEvent {
  unsigned key;        // the toolkit's key value (X keysym)
  unsigned modifiers;
};
constexpr unsigned kShift = 1, kControl = 2, kAlt = 4;

// Periodic timers, started by the core at the rates it chooses; `fn` runs
// on the GUI thread. The GTK window implements them on the main loop.
class Timers {
 public:
  virtual ~Timers() = default;
  virtual void start_timer(int period_ms, std::function<void()> fn) = 0;
};

class Window : public MenuBar {
 public:
  virtual void set_title(const std::string& title) = 0;
  // Pointer position in the content area; -1, -1 when outside it.
  virtual void pointer(int& column, int& row) const = 0;
  // Current width and height of the content area.
  virtual void content_size(int& width, int& height) const = 0;
  // Shows the image in the image view, sized w x h.
  virtual void show_image(const graph::Image& image, int w, int h) = 0;
  // The desktop clipboard, handed to the clipboard manager for keeping.
  virtual void copy_text(const std::string& text) = 0;
  virtual void copy_image(const graph::Image& image) = 0;
};

}  // namespace dravilo
