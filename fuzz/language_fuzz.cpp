// Language file reader: any bytes, in any starting decoding, are applied
// without crashing, and afterwards every item from 1 to 255 is enabled
// exactly when its label is not empty. Whatever help program the file
// names, "Aide" may start only one of the browsers the program knows, by
// its bare name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "settings/driver_trust.h"
#include "settings/language_file.h"
#include "tests/support/memory_menu.h"

namespace {

// The shared in-memory menu bar, starting from mixed enabled states, that
// aborts when the loader names an element the menu does not have.
using dravilo::test::MemoryMenuBar;

class Bar : public MemoryMenuBar {
 public:
  Bar() {
    for (auto& [id, on] : enabled) on = id % 2 == 0;  // any start state
  }
  void set_item_label(int id, const std::string& l) override {
    if (!has_item(id)) std::abort();  // the loader only names existing items
    MemoryMenuBar::set_item_label(id, l);
  }
  void set_title_label(int menu, const std::string& l) override {
    if (!titles.count(menu)) std::abort();
    MemoryMenuBar::set_title_label(menu, l);
  }
  void set_item_enabled(int id, bool e) override {
    if (!has_item(id)) std::abort();
    MemoryMenuBar::set_item_enabled(id, e);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const dravilo::Decoding start = static_cast<dravilo::Decoding>(data[0] % 3);
  Bar bar;
  dravilo::UiTexts texts;
  dravilo::apply_language_text(std::string(reinterpret_cast<const char*>(data) + 1, size - 1),
                               start, bar, texts);
  dravilo::enable_labelled_items(bar);
  for (const auto& [id, label] : bar.labels)
    if (id <= 255 && bar.enabled[id] != !label.empty()) std::abort();
  static const char* const kBrowsers[] = {
      "firefox", "firefox-esr", "chromium", "chromium-browser", "google-chrome",
      "google-chrome-stable", "epiphany", "epiphany-browser", "konqueror", "falkon",
      "midori", "opera", "brave-browser", "x-www-browser", "sensible-browser", "xdg-open"};
  const std::string& program = texts.get("ch_program_aide$");
  if (dravilo::help_program_allowed(program)) {
    bool known = false;
    for (const char* b : kBrowsers) known = known || program == b;
    if (!known) std::abort();
  }
  return 0;
}
