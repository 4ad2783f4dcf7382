/*
 * Checks language files all the way from bytes on disk to the labels, titles, texts and enabled
 * states they leave. A fixture writes a file into its own temporary folder, loads it into an
 * in-memory menu bar and text table, and compares these with untouched copies, so an unwanted
 * change shows up as well as a missing one. Some tests load several files into one fixture on
 * purpose, since state carries over from load to load.
 */
#include "settings/language_file.h"

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/memory_menu.h"

namespace dravilo {
namespace {

using test::MemoryMenuBar;
using test::TempDir;
using test::utf16le;
using namespace std::string_literals;

struct Fixture {
  TempDir dir;
  MemoryMenuBar bar;
  UiTexts texts;
  const MemoryMenuBar fresh_bar;
  const UiTexts fresh_texts;

  // The name matters as well as the bytes, because the loader picks the starting decoding from the
  // path: "de-UTF8.lng" starts in UTF-8. The result is the loader's own.
  bool load(const std::string& name, const std::string& bytes) {
    test::write_bytes(dir.file(name), bytes);
    return load_language_file(dir.file(name), bar, texts);
  }
  // Everything that differs from the start: "item <id>=<label>",
  // "title <n>=<label>", "text <key>=<value>", "disabled <id>".
  std::vector<std::string> changes() const {
    std::vector<std::string> out;
    for (const auto& [id, label] : bar.labels)
      if (label != fresh_bar.labels.at(id)) out.push_back("item " + std::to_string(id) + "=" + label);
    for (const auto& [n, label] : bar.titles)
      if (label != fresh_bar.titles.at(n)) out.push_back("title " + std::to_string(n) + "=" + label);
    // Texts come out in the order of the table, not of the file: the "CR and NUL end lines" case
    // sets ch_ok$ first but expects ch_rien$ first.
    for (const auto& row : UiTexts::defaults())
      if (texts.get(row.first) != row.second)
        out.push_back(std::string("text ") + row.first + "=" + texts.get(row.first));
    for (const auto& [id, on] : bar.enabled)
      if (!on) out.push_back("disabled " + std::to_string(id));
    return out;
  }
};

struct Case {
  const char* name;
  std::string bytes;
  std::vector<std::string> changes;
};

TEST(LanguageFile, EachLineChangesOnlyWhatItNames) {
  const std::vector<Case> cases = {
      {"one item", "ch_menu_quitte$=Quit\n", {"item 16=Quit"}},
      {"a title", "ch_menu_mesures$=&Measures\r\n", {"title 4=&Measures"}},
      {"a dialog text", "ch_boite_cadrage$=Scale\n", {"text ch_boite_cadrage$=Scale"}},
      {"first '=' splits", "ch_ok$=a=b\n", {"text ch_ok$=a=b"}},
      {"value verbatim", "ch_souris$= Mouse: \n", {"text ch_souris$= Mouse: "}},
      {"key case matters", "CH_MENU_QUITTE$=Quit\n", {}},
      {"blank before '='", "ch_menu_quitte$ =Quit\n", {}},
      {"no '='", "ch_menu_quitte$\n", {}},
      {"unknown key", "ch_menu_nothing$=x\n", {}},
      {"item without key", "(Calibration P)=x\n", {}},
      {"empty label disables", "ch_menu_stop$=\n", {"item 41=", "disabled 41"}},
      {"empty title disables nothing", "ch_menu_edition$=\n", {"title 3="}},
      {"items 260-262 stay enabled", "ch_menu_piloteSA$=\nch_menu_voieSA$=\nch_menu_fonctransfSA$=\n",
       {"item 260=", "item 261=", "item 262="}},
      {"menu label keeps the dialog text", "ch_menu_fonctransfP$=Formula P\n",
       {"item 212=Formula P"}},
      {"last line wins", "ch_ok$=1\nch_ok$=2\n", {"text ch_ok$=2"}},
      {"CR and NUL end lines", "ch_ok$=Yes\rch_annule$=No"s + '\0' + "ch_rien$=(none)",
       {"text ch_rien$=(none)", "text ch_ok$=Yes", "text ch_annule$=No"}},
      {"Latin-1 by default", "ch_menu_aide$=Hj\xE4lp\n", {"item 52=Hjälp"}},
      {"UTF-8 after the marker", "#QL_UTF8\nch_menu_aide$=Hj\xC3\xA4lp\n", {"item 52=Hjälp"}},
      {"UTF-16 after the marker", "#QL_Unicode\n" + utf16le("ch_menu_aide$=\u041F\u043E\r\n"),
       {"item 52=По"}},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, so that no case sees the labels left by the one before.
    Fixture f;
    f.load("lang.lng", c.bytes);
    EXPECT_EQ(f.changes(), c.changes) << c.name;
  }
}

TEST(LanguageFile, DecodingStartsFromThePath) {
  struct Row {
    const char* path;
    Decoding decoding;
  };
  const Row rows[] = {
      {"fr.lng", Decoding::kLatin1},
      {"/x/UTF8/fr.lng", Decoding::kUtf8},
      {"ru-UTF8.lng", Decoding::kUtf8},
      {"ru-utf8.lng", Decoding::kLatin1},
      {"ru-unicode.lng", Decoding::kUtf16le},
      {"ru-Unicode.lng", Decoding::kLatin1},
      {"unicode-UTF8.lng", Decoding::kUtf16le},
      {"UTF8-unicode.lng", Decoding::kUtf16le},
  };
  for (const Row& r : rows) EXPECT_EQ(language_decoding_for_path(r.path), r.decoding) << r.path;

  Fixture f;
  // Read one byte per character, the bytes C3 BC would give "Ã¼" instead of "ü".
  f.load("de-UTF8.lng", "ch_menu_aide$=Hilfe \xC3\xBC\n");
  // Label 52 from the first file must outlive this load, which names item 41 only.
  f.load("ru-unicode.lng", utf16le("ch_menu_stop$=\u0421\u0442\u043E\u043F\n"));
  EXPECT_EQ(f.bar.labels[52], "Hilfe ü");
  EXPECT_EQ(f.bar.labels[41], "Стоп");
}

TEST(LanguageFile, EnablingFollowsTheLabelsAfterEveryLoad) {
  Fixture f;
  f.load("a.lng", "ch_menu_stop$=\nch_menu_quitte$=\nch_menu_voieSA$=\n");
  EXPECT_FALSE(f.bar.enabled[41]);
  EXPECT_FALSE(f.bar.enabled[16]);
  EXPECT_TRUE(f.bar.enabled[261]) << "items above 255 are outside the step";

  f.load("b.lng", "ch_menu_stop$=Stop\n");
  EXPECT_TRUE(f.bar.enabled[41]) << "labelled again, enabled again";
  EXPECT_FALSE(f.bar.enabled[16]) << "still empty from the first file";
  EXPECT_EQ(f.bar.labels[41], "Stop");

  // Something else disabled "(Calibration P)" (213) and the formula item of
  // slot SA (262): a load that cannot open its file changes no text but
  // enables every labelled item up to 255.
  f.bar.enabled[213] = false;
  f.bar.enabled[262] = false;
  // Set straight on the bar rather than by a file: the enabling step must go by the label present
  // at that moment.
  f.bar.labels[16] = "Quit";
  EXPECT_FALSE(load_language_file("", f.bar, f.texts));
  EXPECT_FALSE(load_language_file(f.dir.file("missing.lng"), f.bar, f.texts));
  EXPECT_TRUE(f.bar.enabled[213]);
  EXPECT_TRUE(f.bar.enabled[16]);
  EXPECT_FALSE(f.bar.enabled[262]);
}

TEST(LanguageFile, TwoFilesCombine) {
  Fixture f;
  f.load("a.lng", "ch_ok$=Fine\nch_menu_quitte$=Quit\n");
  // Both files name ch_ok$, so the later value stands, while the item label that only the first
  // file names survives.
  f.load("b.lng", "ch_ok$=OK!\nch_annule$=Cancel\n");
  EXPECT_EQ(f.changes(), (std::vector<std::string>{"item 16=Quit", "text ch_ok$=OK!",
                                                     "text ch_annule$=Cancel"}));
}

// Every menu label key and every dialog text key reaches its element.
TEST(LanguageFile, EveryKeyOfTheTableIsHonoured) {
  // Each key gets a value of its own, v0, v1, v2 and so on, so two keys wired to each other's
  // elements would fail the test.
  std::string file;
  int n = 0;
  for (const MenuEntry& e : menu_layout())
    if (e.key) file += std::string(e.key) + "=v" + std::to_string(n++) + "\n";
  for (const auto& row : UiTexts::defaults())
    file += std::string(row.first) + "=v" + std::to_string(n++) + "\n";
  Fixture f;
  f.load("all.lng", file);
  // The count starts again and must follow the same order as when the file was built; entries
  // without a key took no number, so they are skipped before n goes up.
  n = 0;
  for (const MenuEntry& e : menu_layout()) {
    if (!e.key) continue;
    const std::string want = "v" + std::to_string(n++);
    // An id of -1 marks a title, which is found by its menu index; other entries are found by item
    // id.
    if (e.id == -1)
      EXPECT_EQ(f.bar.titles[e.menu], want) << e.key;
    else
      EXPECT_EQ(f.bar.labels[e.id], want) << e.key;
  }
  for (const auto& row : UiTexts::defaults())
    EXPECT_EQ(f.texts.get(row.first), "v" + std::to_string(n++)) << row.first;
  // Elements that have no key keep their start labels even when the file holds every key there is.
  EXPECT_EQ(f.bar.labels[213], "(Calibration P)");
  EXPECT_EQ(f.bar.titles[6], "?");
}

}  // namespace
}  // namespace dravilo
