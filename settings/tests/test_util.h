// Helpers of the settings tests: a temporary folder, whole-file reads and
// writes, UTF-16LE bytes, and a menu bar kept in memory.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "base/textconv.h"
#include "settings/ui_texts.h"

namespace dravilo {
namespace testing {

// The object owns its folder: the destructor deletes it with whatever the test left inside, so
// paths from path() and file() are good only while the object lives.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X's in place, so this must be a writable array and not a pointer
    // to a literal.
    char tmpl[] = "/tmp/dravilo-settings-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Counts direct entries only: a subfolder counts as one and hidden files count too. A folder
  // that cannot be opened gives 0, the same as an empty one.
  int entries() const {
    int n = 0;
    if (DIR* d = opendir(path_.c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
      closedir(d);
    }
    return n;
  }

 private:
  std::string path_;
};

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A missing file and an empty one both give "".
inline std::string slurp(const std::string& path) {
  std::string out;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// The UTF-16LE bytes of a UTF-8 text.
inline std::string utf16le(const std::string& text) {
  std::string out;
  for (char16_t u : utf8_to_utf16(text)) {
    // Low byte first: U+00E9 gives E9 00. No byte order mark is added.
    out += char(u & 0xFF);
    out += char(u >> 8);
  }
  return out;
}

// The main menu bar in memory, built from the menu layout.
class MemoryMenuBar : public MenuBar {
 public:
  MemoryMenuBar() {
    for (const MenuEntry& e : menu_layout()) {
      if (e.id > 0) {
        // Items are keyed by command id and titles by menu number; separators (id 0) are not kept.
        labels[e.id] = e.label;
        enabled[e.id] = true;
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
    // Without this test, operator[] would create the item, and has_item() would then report it as
    // present.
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
};

}  // namespace testing
}  // namespace dravilo
