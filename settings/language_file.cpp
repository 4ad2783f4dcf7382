/*
 * Puts the texts of a language file into the menu bar and the text table. The path gives the
 * starting decoding, then each line's key decides whether its value labels a menu title, a menu
 * item or another text. Enabling the items comes last, as it depends on the labels.
 */
#include "settings/language_file.h"

#include <sys/stat.h>

namespace dravilo {

Decoding language_decoding_for_path(const std::string& path) {
  Decoding d = Decoding::kLatin1;
  // The search is case-sensitive and covers the folder names too; "unicode" wins if both words
  // occur.
  if (path.find("UTF8") != std::string::npos) d = Decoding::kUtf8;
  if (path.find("unicode") != std::string::npos) d = Decoding::kUtf16le;
  return d;
}

void apply_language_text(const std::string& bytes, Decoding start, MenuBar& bar,
                         UiTexts& texts) {
  for_each_line(bytes, start, [&](const std::string& line) {
    std::string key, value;
    if (!split_key_value(line, key, value)) return;
    if (const MenuEntry* e = find_menu_key(key)) {
      // An id of -1 marks the title of a menu, which is addressed by its menu instead.
      if (e->id == -1)
        bar.set_title_label(e->menu, value);
      else
        bar.set_item_label(e->id, value);
    } else {
      texts.set(key, value);  // does nothing for a key outside the table
    }
  });
}

void enable_labelled_items(MenuBar& bar) {
  for (int id = 1; id <= 255; ++id)
    if (bar.has_item(id)) bar.set_item_enabled(id, !bar.item_label(id).empty());
}

std::string refused_file_text(const UiTexts& texts, ReadResult result, const std::string& path) {
  struct stat sb;
  // A folder was never read, and never told: only devices, pipes and
  // sockets are.
  if (result == ReadResult::not_regular && stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode))
    return "";
  // Other results give an empty text, so the caller has nothing to show.
  if (result == ReadResult::not_regular) return texts.get("ch_fichier_non_ordinaire$") + "\n" + path;
  if (result == ReadResult::too_large) return texts.get("ch_fichier_trop_grand$") + "\n" + path;
  return "";
}

bool load_language_file(const std::string& path, MenuBar& bar, UiTexts& texts,
                        ReadResult* result) {
  std::string bytes;
  const bool read = read_key_file(path, bytes, result);
  if (read) apply_language_text(bytes, language_decoding_for_path(path), bar, texts);
  // Runs even after a failed read, so the items still follow the labels the bar already holds.
  enable_labelled_items(bar);
  return read;
}

}  // namespace dravilo
