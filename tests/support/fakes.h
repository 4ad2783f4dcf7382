// Test doubles for the user interface: dialogs that answer from a script
// and record what they were asked, and a window that keeps its title, menu
// labels, enabled states and clipboard in memory. With them, command
// handlers and the acquisition run without a display.
#pragma once

#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ui.h"
#include "graph/graph.h"
#include "host/host.h"
#include "settings/ui_texts.h"
#include "tests/support/memory_menu.h"

namespace dravilo {
namespace test {

// One dialog the handler opened, as the user saw it.
struct DialogCall {
  std::string kind;    // "message", "input", "open", "save", "list"
  std::string title;
  std::string text;    // message text, input prompt, file filter, list rows
  std::string preset;  // input preset; list preselected row in decimal
};

class ScriptedDialogs : public Dialogs {
 public:
  // Answers are consumed in order; a dialog with no answer left gives its
  // "closed" result ("" or kListClosed).
  void answer(const std::string& text) { texts_.push_back(text); }
  void answer_list(int16_t result) { lists_.push_back(result); }
  // An answer of the two-button list: the row and the button (1 or 2).
  void answer_list2(int16_t result, int button) {
    lists_.push_back(result);
    buttons_.push_back(button);
  }

  std::vector<DialogCall> calls;

  void message_box(const std::string& title, const std::string& text) override {
    calls.push_back({"message", title, text, ""});
  }
  std::string input_box(const std::string& title, const std::string& prompt,
                        const std::string& preset) override {
    calls.push_back({"input", title, prompt, preset});
    return next_text();
  }
  std::string open_file(const std::string& title, const std::string& filter) override {
    calls.push_back({"open", title, filter, ""});
    return next_text();
  }
  std::string save_file(const std::string& title, const std::string& filter) override {
    calls.push_back({"save", title, filter, ""});
    return next_text();
  }
  int16_t list_choice(const std::string& title, const std::string& rows,
                      int16_t preselected) override {
    calls.push_back({"list", title, rows, std::to_string(preselected)});
    if (lists_.empty()) return kListClosed;
    int16_t r = lists_.front();
    lists_.pop_front();
    return r;
  }

  // Recorded as kind "list2", its preset the preselected row and the two
  // labels: "0|Reprendre|Garder à côté".
  int16_t list_choice2(const std::string& title, const std::string& rows, int16_t preselected,
                       const std::string& first, const std::string& second,
                       int* button) override {
    calls.push_back(
        {"list2", title, rows, std::to_string(preselected) + "|" + first + "|" + second});
    *button = 0;
    if (lists_.empty()) return kListClosed;
    int16_t r = lists_.front();
    lists_.pop_front();
    if (!buttons_.empty()) {
      *button = r >= 0 ? buttons_.front() : 0;
      buttons_.pop_front();
    }
    return r;
  }
  // The fast acquisition dialog: each answer is the values entered and OK;
  // a call with no answer left is cancelled. Its DialogCall has kind
  // "fast", the limits line as text and the preset as
  // "interval|count|trigger|level|pretrigger", followed by
  // "|output|output level" when the output at the trigger is offered; the
  // outputs offered are in fast_outputs, one list per call. An answer's
  // own `outputs` are ignored: the user picks from the list offered.
  void answer_fast(const FastDialogValues& v) { fasts_.push_back(v); }
  std::vector<std::vector<std::string>> fast_outputs;
  bool fast_acquisition(const std::string& title, const std::string& limits,
                        FastDialogValues& values) override {
    std::string preset = values.interval + "|" + values.count + "|" +
                         std::to_string(values.trigger) + "|" + values.level + "|" +
                         values.pretrigger;
    if (!values.outputs.empty())
      preset += "|" + std::to_string(values.output) + "|" + std::to_string(values.output_level);
    calls.push_back({"fast", title, limits, preset});
    fast_outputs.push_back(values.outputs);
    if (fasts_.empty()) return false;
    const std::vector<std::string> offered = values.outputs;
    values = fasts_.front();
    values.outputs = offered;
    fasts_.pop_front();
    return true;
  }

  // The questions: recorded as kind "confirm" with the two button labels
  // as preset ("yes|no"); answered in order, "no" when none is left.
  void answer_confirm(bool yes) { confirms_.push_back(yes); }
  bool confirm(const std::string& title, const std::string& text, const std::string& yes,
               const std::string& no) override {
    calls.push_back({"confirm", title, text, yes + "|" + no});
    if (confirms_.empty()) return false;
    const bool a = confirms_.front();
    confirms_.pop_front();
    return a;
  }

  // Forms: each answer is the texts typed, field by field, and OK; a call
  // with no answer left is cancelled. Its DialogCall has kind "form", the
  // labels as text and the presets as preset, both joined by "|".
  void answer_form(const std::vector<std::string>& values) { forms_.push_back(values); }
  bool form(const std::string& title, std::vector<FormField>& fields) override {
    std::string labels, presets;
    for (size_t i = 0; i < fields.size(); ++i) {
      labels += (i ? "|" : "") + fields[i].label;
      presets += (i ? "|" : "") + fields[i].value;
    }
    calls.push_back({"form", title, labels, presets});
    if (forms_.empty()) return false;
    for (size_t i = 0; i < fields.size() && i < forms_.front().size(); ++i)
      fields[i].value = forms_.front()[i];
    forms_.pop_front();
    return true;
  }

  // The calls of one kind, in order.
  std::vector<DialogCall> of_kind(const std::string& kind) const {
    std::vector<DialogCall> out;
    for (const DialogCall& c : calls)
      if (c.kind == kind) out.push_back(c);
    return out;
  }

 private:
  std::string next_text() {
    if (texts_.empty()) return "";
    std::string t = texts_.front();
    texts_.pop_front();
    return t;
  }
  std::deque<std::string> texts_;
  std::deque<int16_t> lists_;
  std::deque<int> buttons_;
  std::deque<FastDialogValues> fasts_;
  std::deque<bool> confirms_;
  std::deque<std::vector<std::string>> forms_;
};

// A driver host that answers like one with no driver in any slot. Tests
// derive from it and override only what they look at.
class NoDriverHost : public DriverHost {
 public:
  void* load(Slots& s, SlotId id, const std::string& path) override {
    s[id].driver_file = path;
    s[id].handle = nullptr;
    s[id].loaded = false;
    return nullptr;
  }
  double read_channel(const Slots&, SlotId, int32_t) override { return kNoDriverValue; }
  void set_output(const Slots&, int32_t, double) override {}
  std::string input_name(const Slots&, SlotId, int32_t) override { return ""; }
  std::string output_name(const Slots&, int32_t) override { return ""; }
  std::string title(const Slots&, SlotId) override { return ""; }
  std::string calibration(Slots&, const std::string&) override { return ""; }
};

class FakeWindow : public MemoryMenu<Window> {
 public:
  std::string title = "Dravilo";
  std::vector<std::string> title_history;
  int pointer_column = -1, pointer_row = -1;
  int width = 640, height = 480;
  int images_shown = 0;
  int last_image_w = 0, last_image_h = 0;
  std::string clipboard_text;
  int clipboard_images = 0;

  void set_title(const std::string& t) override {
    title = t;
    title_history.push_back(t);
  }
  void pointer(int& c, int& r) const override {
    c = pointer_column;
    r = pointer_row;
  }
  void content_size(int& w, int& h) const override {
    w = width;
    h = height;
  }
  void show_image(const graph::Image&, int w, int h) override {
    ++images_shown;
    last_image_w = w;
    last_image_h = h;
  }
  void copy_text(const std::string& t) override { clipboard_text = t; }
  void copy_image(const graph::Image&) override { ++clipboard_images; }
};

}  // namespace test
}  // namespace dravilo
