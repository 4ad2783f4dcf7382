// The program's sentences for what the lower layers report as codes and
// details: each sentence comes from the interface-text table (the current
// language), with the details put in.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "settings/ui_texts.h"
#include "store/store_error.h"
#include "store/workbook.h"

namespace dravilo {

// The text of `key` with each "{name}" of `values` replaced by its value.
std::string say(const UiTexts& texts, const char* key,
                const std::vector<std::pair<const char*, std::string>>& values = {});

// The title of a command's dialogs and message boxes: its menu item's label
// as the menu shows it now, as plain text ("&" marks dropped, "&&" kept as
// one "&"), or its default label when the item has none.
std::string command_title(const MenuBar& menu, int id);

// The sentence for a store error (a lesson, a workbook, the journal's
// notices); "" for StoreError::none.
std::string describe(const UiTexts& texts, const StoreError& error);

// A number typed in a dialog, with "." or "," as decimal mark whatever the
// locale, blanks around it allowed; false when the text is not a finite
// number and nothing else.
bool typed_number(std::string text, double& out);

// The words of a saved workbook (sheet names, headers, set-up labels) in
// the current language.
WorkbookWords workbook_words(const UiTexts& texts);

}  // namespace dravilo
