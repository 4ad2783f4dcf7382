// Language files (".lng"): "key=value" lines that relabel the live menu bar
// and replace the dialog texts of the UI text table. Only the texts a file
// names change; loading two files in turn combines them.
#pragma once

#include <string>

#include "settings/key_lines.h"
#include "settings/ui_texts.h"

namespace dravilo {

// The decoding a language file starts in, from its path: "UTF8" in the
// path gives UTF-8, "unicode" gives UTF-16LE (the latter wins when both
// occur; both tests are case-sensitive), anything else one byte per
// character.
Decoding language_decoding_for_path(const std::string& path);

// Applies every line of a language file held in memory: a menu label key
// relabels its title (by index) or item (by id) through `bar`, a dialog
// text key replaces that text in `texts`; other lines do nothing.
void apply_language_text(const std::string& bytes, Decoding start, MenuBar& bar,
                         UiTexts& texts);

// Every item from 1 to 255 that the menu has: disabled when its label is
// empty, enabled otherwise. Items above 255 (the slot SA items) are left
// as they are.
void enable_labelled_items(MenuBar& bar);

// The message for a file that was not read because it is not a regular
// file (a device, a pipe) or is too large: the text of the table and the
// path on the next line. Empty for any other result (a missing file or a
// folder is not told, as before).
std::string refused_file_text(const UiTexts& texts, ReadResult result, const std::string& path);

// Reads the language file at `path` (nothing when it cannot be opened, the
// empty path of a cancelled dialog included, or is not a regular file of
// at most kKeyFileMaxBytes) and then always runs enable_labelled_items.
// Returns whether the file was read; `result` (when given) tells why not.
bool load_language_file(const std::string& path, MenuBar& bar, UiTexts& texts,
                        ReadResult* result = nullptr);

}  // namespace dravilo
