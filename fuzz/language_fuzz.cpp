// Language file reader: any bytes, in any starting decoding, are applied
// without crashing, and afterwards every item from 1 to 255 is enabled
// exactly when its label is not empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "settings/language_file.h"

namespace {

class Bar : public dravilo::MenuBar {
 public:
  Bar() {
    for (const dravilo::MenuEntry& e : dravilo::menu_layout()) {
      if (e.id > 0) {
        labels[e.id] = e.label;
        enabled[e.id] = e.id % 2 == 0;  // any start state
      } else if (e.id == -1) {
        titles[e.menu] = e.label;
      }
    }
  }
  std::map<int, std::string> labels, titles;
  std::map<int, bool> enabled;

  bool has_item(int id) const override { return labels.count(id) != 0; }
  std::string item_label(int id) const override {
    auto it = labels.find(id);
    return it == labels.end() ? "" : it->second;
  }
  void set_item_label(int id, const std::string& l) override {
    if (!has_item(id)) std::abort();  // the loader only names existing items
    labels[id] = l;
  }
  void set_title_label(int menu, const std::string& l) override {
    if (!titles.count(menu)) std::abort();
    titles[menu] = l;
  }
  void set_item_enabled(int id, bool e) override {
    if (!has_item(id)) std::abort();
    enabled[id] = e;
  }
  bool item_enabled(int id) const override { return enabled.at(id); }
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
  return 0;
}
