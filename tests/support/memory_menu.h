// The main menu bar kept in memory, built from the menu layout: labels,
// menu titles and enabled states in maps that tests read and set. A mixin
// over the interface it implements, so that the fake window (a Window) and
// the plain menu bar of the settings tests share it.
#pragma once

#include <map>
#include <string>

#include "settings/ui_texts.h"

namespace dravilo {
namespace test {

template <class Base>
class MemoryMenu : public Base {
 public:
  MemoryMenu() {
    for (const MenuEntry& e : menu_layout()) {
      if (e.id > 0) {
        labels[e.id] = e.label;
        enabled[e.id] = true;
      } else if (e.id == -1) {
        titles[e.menu] = e.label;
      }
    }
  }

  std::map<int, std::string> labels;  // by item id
  std::map<int, std::string> titles;  // by menu index
  std::map<int, bool> enabled;        // by item id
  std::map<int, bool> checked;        // by item id, check items only

  bool has_item(int id) const override { return labels.count(id) != 0; }
  std::string item_label(int id) const override {
    auto it = labels.find(id);
    return it == labels.end() ? "" : it->second;
  }
  void set_item_label(int id, const std::string& l) override {
    if (has_item(id)) labels[id] = l;
  }
  void set_title_label(int menu, const std::string& l) override {
    if (titles.count(menu)) titles[menu] = l;
  }
  void set_item_enabled(int id, bool e) override {
    if (has_item(id)) enabled[id] = e;
  }
  bool item_enabled(int id) const override {
    auto it = enabled.find(id);
    return it != enabled.end() && it->second;
  }
  void set_item_checked(int id, bool on) override {
    if (has_item(id)) checked[id] = on;
  }
  bool item_checked(int id) const override {
    auto it = checked.find(id);
    return it != checked.end() && it->second;
  }
};

using MemoryMenuBar = MemoryMenu<MenuBar>;

}  // namespace test
}  // namespace dravilo
