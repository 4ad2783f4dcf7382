// The UI text table: every translatable text of the program, each with its
// language key and French default, and the layout of the main menu bar
// (titles, items with their command ids, separators) that the window builds
// and that language files relabel.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace dravilo {

// One row of the menu bar, in menu order. id > 0: an item with that command
// id; id == 0: a separator; id == -1: the title of menu `menu`.
struct MenuEntry {
  int menu;
  int id;
  const char* key;    // language key, nullptr when a language file cannot relabel it
  const char* label;  // French default; "&" marks the mnemonic
  bool check = false;  // an item with a check mark (on / off)
};

// The seven menus in order, each title followed by its items and separators.
const std::vector<MenuEntry>& menu_layout();

// The default label of an item (French), "" when there is no such item.
std::string default_item_label(int id);

// The menu element a language key relabels (a title or an item), nullptr
// when the key is not a menu label key. Keys are compared exactly.
const MenuEntry* find_menu_key(const std::string& key);

// What the language loader and the help command need of the live menu bar.
class MenuBar {
 public:
  virtual ~MenuBar() = default;
  virtual bool has_item(int id) const = 0;
  virtual std::string item_label(int id) const = 0;
  virtual void set_item_label(int id, const std::string& label) = 0;
  virtual void set_title_label(int menu, const std::string& label) = 0;
  virtual void set_item_enabled(int id, bool enabled) = 0;
  virtual bool item_enabled(int id) const = 0;
  // The check mark of a check item (MenuEntry::check); other items ignore
  // it. Setting it runs no command.
  virtual void set_item_checked(int, bool) {}
  virtual bool item_checked(int) const { return false; }
};

// The dialog texts (every key of the table that is not a menu label), with
// their current values. Dialogs read them each time they open.
class UiTexts {
 public:
  UiTexts();  // the French defaults

  // The current text of a key; an unknown key gives "".
  const std::string& get(const std::string& key) const;
  // Replaces a dialog text; false when the key is not a dialog text key.
  bool set(const std::string& key, const std::string& value);
  bool has(const std::string& key) const { return values_.count(key) != 0; }

  // Keys and French defaults of the dialog texts, in table order.
  static const std::vector<std::pair<const char*, const char*>>& defaults();

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace dravilo
