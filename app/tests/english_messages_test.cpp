// With the English language file loaded, no message of the program is
// French. Each scenario runs the handlers twice, with the French texts and
// under dravilo-en.lng, and records what the user reads: every dialog's
// title and text (message boxes, prompts, list titles, file filters, the
// fast acquisition's limits) and the window titles it looks at. The
// English texts must hold no French letter (é, à, ç, « ...), no French
// word and no piece of a French sentence of the text table; the French
// texts must differ from them, so that the scenario really went through
// the table. A sentence written in the code instead of the table fails the
// first check, one left out of dravilo-en.lng the second.
//
// The sentences of the lower layers' codes (lessons, workbooks, the
// journal) are also checked one by one, with their exact French wording.
#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/cmd_journal.h"
#include "app/commands.h"
#include "app/messages.h"
#include "app/tests/fake_host.h"
#include "settings/language_file.h"
#include "store/journal.h"
#include "tests/support/app_fixture.h"
#include "tests/support/files.h"

namespace dravilo {
namespace {

const std::string kDataDir = std::string(DRAVILO_SOURCE_DIR) + "/data";

// The titles that stay French whatever the language (the settings and
// measurement file dialogs).
bool french_by_design(const std::string& title) {
  for (int id : {CMD_LOAD_SETTINGS, CMD_SAVE_SETTINGS, CMD_SAVE_COMMA, CMD_READ_TABLE})
    if (title == default_item_label(id)) return true;
  return false;
}

// Words that are French and not English (compared in lower case), and the
// elisions a French word starts with.
const std::set<std::string> kFrenchWords = {
    "le",     "la",      "les",    "des",     "du",      "de",       "est",        "une",
    "pas",    "ne",      "dans",   "pour",    "sur",     "avec",     "et",         "au",
    "aux",    "ou",      "mesure", "mesures", "pilote",  "voie",     "fichier",    "fichiers",
    "rapide", "seuil",   "classeur", "nombre", "aucune", "aucun",    "intervalle", "doit",
    "peut",   "obtenues", "demandées", "rien",  "souris",   "montant",    "descendant",
    "formule", "oui",    "non",     "fermer",  "tableau",  "entrer",     "charger"};
const char* const kElisions[] = {"d'", "l'", "n'", "qu'", "s'", "c'", "j'"};
const char* const kFrenchLetters[] = {"à", "â", "ç", "é", "è", "ê", "ë", "î", "ï",
                                      "ô", "ù", "û", "œ", "«", "»", "É", "À"};

// The pieces of the French sentences of the table that the English file
// words differently, long enough to be telling (words, not only spacing
// and signs): the text between the "{name}" marks of each pattern, unless
// the English text has it too.
std::vector<std::string> french_pieces(const UiTexts& english) {
  std::vector<std::string> out;
  for (const auto& row : UiTexts::defaults()) {
    const std::string fr = row.second;
    if (english.get(row.first) == fr) continue;
    size_t i = 0;
    while (i <= fr.size()) {
      const size_t open = std::min(fr.find('{', i), fr.size());
      const std::string piece = fr.substr(i, open - i);
      const auto letters = std::count_if(piece.begin(), piece.end(), [](char c) {
        return std::isalpha(static_cast<unsigned char>(c)) != 0;
      });
      if (piece.size() >= 8 && letters >= 4 && english.get(row.first).find(piece) == std::string::npos)
        out.push_back(piece);
      const size_t close = fr.find('}', open);
      if (close == std::string::npos) break;
      i = close + 1;
    }
  }
  return out;
}

// What in `text` shows it is French, "" when nothing does. The "{name}"
// marks of a pattern are names, not words, and are left out.
std::string french_in(std::string text, const std::vector<std::string>& pieces) {
  for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open)) {
    const size_t close = text.find('}', open);
    if (close == std::string::npos) break;
    text.replace(open, close - open + 1, " ");
  }
  for (const char* l : kFrenchLetters)
    if (text.find(l) != std::string::npos) return std::string("the letter ") + l;
  std::string word;
  auto check_word = [&]() -> std::string {
    std::string w;
    for (char c : word) w += char(std::tolower(static_cast<unsigned char>(c)));
    word.clear();
    if (kFrenchWords.count(w)) return "the word \"" + w + "\"";
    for (const char* e : kElisions)
      if (w.size() > std::strlen(e) && w.compare(0, std::strlen(e), e) == 0)
        return "the elision \"" + w + "\"";
    return "";
  };
  for (char c : text + " ") {
    // Digits belong to a word too: a random file name such as
    // "dravilo-test-kX68le" holds no French word "le".
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'' ||
        static_cast<unsigned char>(c) >= 0x80) {
      word += c;
    } else {
      const std::string found = check_word();
      if (!found.empty()) return found;
    }
  }
  for (const std::string& p : pieces)
    if (text.find(p) != std::string::npos) return "the table's French \"" + p + "\"";
  return "";
}

// One program: a fake driver on slot P, the texts in French or English.
struct Scene : test::AppParts<test::FakeHost> {
  test::TempDir dir;
  std::vector<std::string> seen;  // what the user reads besides the dialogs

  explicit Scene(bool english) {
    host.add("fake.so").read = [](int32_t) { return 1.0; };
    host.load(st.slots, SLOT_P, "fake.so");
    st.slots[SLOT_P].channel = 0;
    clock.set(10000);
    if (english) {
      dialogs.answer(kDataDir + "/dravilo-en.lng");
      table.run(app, CMD_LANGUAGE);
      dialogs.calls.clear();
    }
  }
  void run(int id) { table.run(app, id); }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      clock.advance(250);
      acquisition_tick(app);
      seen.push_back(window.title);
    }
  }
  // Every text of the dialogs opened, then what the scenario looked at.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const test::DialogCall& c : dialogs.calls) {
      if (!french_by_design(c.title)) out.push_back(c.title);
      // The language file named in the answer is a path, not a text.
      if (c.kind == "message" || c.kind == "input" || c.kind == "fast" || c.kind == "open" ||
          c.kind == "save")
        out.push_back(c.text);
    }
    out.insert(out.end(), seen.begin(), seen.end());
    return out;
  }
};

FastDialogValues typed(const std::string& interval, const std::string& count, int trigger = 0,
                       const std::string& level = "0", const std::string& pre = "10") {
  FastDialogValues v;
  v.interval = interval;
  v.count = count;
  v.trigger = trigger;
  v.level = level;
  v.pretrigger = pre;
  return v;
}

struct Scenario {
  const char* name;
  std::function<void(Scene&)> play;
};

const Scenario kScenarios[] = {
    {"fast acquisition: each refused value, then cancelled",
     [](Scene& s) {
       for (const FastDialogValues& v :
            {typed("abc", "100"), typed("0,5", "100"), typed("10", "1"), typed("10", "100", 3),
             typed("10", "100", 1, "x"), typed("10", "100", 1, "0", "100")})
         s.dialogs.answer_fast(v);
       s.run(CMD_FAST_ACQUISITION);
     }},
    {"fast acquisition: a level the formula never reaches",
     [](Scene& s) {
       s.st.quantities[SLOT_P].formula = "xp*xp";
       s.dialogs.answer_fast(typed("10", "100", 1, "-3"));
       s.run(CMD_FAST_ACQUISITION);
     }},
    {"fast acquisition: waiting for the trigger, progress and the rate reached",
     [](Scene& s) {
       s.dialogs.answer_fast(typed("10", "40", 1, "0,5"));
       s.run(CMD_FAST_ACQUISITION);
       s.seen.push_back(s.window.title);
       s.st.quantities[SLOT_P].formula = "xp";
       s.dialogs.answer_fast(typed("10", "40"));
       s.run(CMD_STOP_RUN);
       s.ticks(1);
       s.run(CMD_FAST_ACQUISITION);
       s.seen.push_back(s.window.title);
       s.ticks(4);
     }},
    {"a settings file whose driver does not load, and a save that fails",
     [](Scene& s) {
       const std::string cfg = s.dir.file("setup.cfg");
       std::ofstream(cfg) << "nomfichpilotep$=" << s.dir.file("missing.so") << "\n";
       s.dialogs.answer(cfg);
       s.run(CMD_LOAD_SETTINGS);
       s.dialogs.answer(s.dir.file("no/such/folder/setup.cfg"));
       s.run(CMD_SAVE_SETTINGS);
     }},
    {"a table save that fails",
     [](Scene& s) {
       s.dialogs.answer(s.dir.file("no/such/folder/table.txt"));
       s.run(CMD_SAVE_COMMA);
     }},
    {"lessons that cannot be opened or saved",
     [](Scene& s) {
       const std::string text = s.dir.file("notes.dravilo");
       std::ofstream(text) << "nomfichpilotep$=drv.so\n";
       const std::string damaged = s.dir.file("cut.dravilo");
       std::ofstream(damaged) << "SQLite format 3" << '\0' << std::string(500, '\x13');
       for (const std::string& path : {text, damaged, s.dir.file("missing.dravilo")}) {
         s.dialogs.answer(path);
         s.run(CMD_OPEN_LESSON);
       }
       s.dialogs.answer(s.dir.file("no/such/folder/lesson.dravilo"));
       s.run(CMD_SAVE_LESSON);
     }},
    {"a workbook that cannot be saved",
     [](Scene& s) {
       s.dialogs.answer(s.dir.file("no/such/folder/book.xlsx"));
       s.run(CMD_SAVE_WORKBOOK);
       s.seen.push_back(s.window.title);  // with its note while it saves
       // The failure is told once the save has ended.
       for (int i = 0; i < 400 && s.dialogs.of_kind("message").empty(); ++i) {
         usleep(5000);
         finish_background_saves(s.app);
       }
     }},
    {"a journal that cannot be made, and the recent runs without it",
     [](Scene& s) {
       test::write_bytes(s.dir.file("blocker"), "x");
       Journal journal(s.dir.file("blocker/journal"));
       s.st.journal = &journal;
       for (int i = 0; i < 400 && journal.available(); ++i) usleep(5000);
       show_journal_notices(s.app);
       s.run(CMD_RECENT_RUNS);
       s.st.journal = nullptr;
     }},
    {"the graph tools without points, the about box and the language dialog",
     [](Scene& s) {
       s.run(CMD_KEEP_RUN);
       s.run(CMD_COPY_MODEL);
       s.run(CMD_MODEL);
       s.run(CMD_ABOUT);
       s.run(CMD_LANGUAGE);
     }},
};

// strerror and the like in the language of the messages' details: the
// program's own words are what is checked here.
struct SystemMessagesInEnglish {
  std::string before = std::setlocale(LC_MESSAGES, nullptr);
  SystemMessagesInEnglish() { std::setlocale(LC_MESSAGES, "C"); }
  ~SystemMessagesInEnglish() { std::setlocale(LC_MESSAGES, before.c_str()); }
};

TEST(EnglishMessages, NoScenarioShowsFrenchUnderTheEnglishFile) {
  SystemMessagesInEnglish c_messages;
  for (const Scenario& sc : kScenarios) {
    Scene fr(false), en(true);
    sc.play(fr);
    sc.play(en);
    const std::vector<std::string> fr_texts = fr.texts(), en_texts = en.texts();
    const std::vector<std::string> pieces = french_pieces(en.st.texts);
    ASSERT_FALSE(en_texts.empty()) << sc.name << ": nothing was shown";
    ASSERT_EQ(fr_texts.size(), en_texts.size()) << sc.name << ": the same dialogs in both";
    bool translated = false;
    for (size_t i = 0; i < en_texts.size(); ++i) {
      EXPECT_EQ("", french_in(en_texts[i], pieces)) << sc.name << ": " << en_texts[i];
      if (fr_texts[i] != en_texts[i]) translated = true;
    }
    EXPECT_TRUE(translated) << sc.name << ": the French and English texts are the same";
  }
}

// The checks themselves: the French sentences of the program are caught,
// its English ones pass.
TEST(EnglishMessages, TheCheckTellsFrenchFromEnglish) {
  const UiTexts french;
  UiTexts english;
  test::FakeWindow bar;
  std::ifstream in(kDataDir + "/dravilo-en.lng");
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  apply_language_text(bytes, Decoding::kLatin1, bar, english);
  const std::vector<std::string> pieces = french_pieces(english);
  ASSERT_FALSE(pieces.empty());
  for (const auto& row : UiTexts::defaults()) {
    const std::string en = english.get(row.first), fr = french.get(row.first);
    EXPECT_EQ("", french_in(en, pieces)) << row.first << " in English: " << en;
  }
  // Every French text that the English file words differently is told
  // apart, save these: only the spacing around the signs differs, or the
  // word is both languages'.
  const std::set<std::string> alike = {"ch_lecture_ecarts$", "ch_lecture_ecarts_dt0$",
                                       "ch_lecture_repere$", "ch_ligne_modele$",
                                       "ch_titre_liste$",    "ch_modele_affine$",
                                       "ch_modele_charge$",
                                       // a language code, and "Port" in both languages
                                       "ch_vd_langue$",      "ch_vd_port$",
                                       // "Classe"/"Class" and a colon: the link's state
                                       "ch_classe_etat$"};
  for (const auto& row : UiTexts::defaults()) {
    const std::string fr = french.get(row.first);
    if (fr == english.get(row.first) || alike.count(row.first)) continue;
    EXPECT_NE("", french_in(fr, pieces)) << row.first << " in French passes for English: " << fr;
  }
  for (const char* text :
       {"Acquisition rapide", "Le seuil doit être un nombre.", "Impossible d'enregistrer le fichier",
        "100 mesures/s obtenues sur 100 demandées", "Pilote non chargé, lu dans x.cfg :",
        "aucune mesure reçue"})
    EXPECT_NE("", french_in(text, pieces)) << text;
}

// The sentences of the store's codes: in French word for word as the
// store wrote them before, and translated by the English file.
TEST(EnglishMessages, StoreErrorsAreWordedByTheTable) {
  UiTexts english;
  test::FakeWindow bar;
  ASSERT_TRUE(load_language_file(kDataDir + "/dravilo-en.lng", bar, english));
  const std::vector<std::string> pieces = french_pieces(english);
  auto error = [](StoreError::Code code, StoreError::Reason reason, const char* name,
                  const char* detail, int64_t number = 0) {
    return StoreError{code, reason, name, detail, number};
  };
  const struct {
    StoreError error;
    const char* french;
  } cases[] = {
      {error(StoreError::lesson_not_prepared, StoreError::other, "", "out of memory"),
       "La séance ne peut pas être préparée : out of memory."},
      {error(StoreError::lesson_not_prepared, StoreError::out_of_memory, "", ""),
       "La séance ne peut pas être préparée : mémoire insuffisante."},
      {error(StoreError::lesson_not_saved, StoreError::other, "tp.dravilo", "No such file"),
       "La séance ne peut pas être enregistrée dans « tp.dravilo » : No such file."},
      {error(StoreError::lesson_not_read, StoreError::other, "tp.dravilo", ""),
       "La séance « tp.dravilo » ne peut pas être lue."},
      {error(StoreError::not_a_lesson, StoreError::other, "tp.dravilo", ""),
       "Le fichier « tp.dravilo » n'est pas une séance de Dravilo."},
      {error(StoreError::lesson_damaged, StoreError::other, "tp.dravilo", ""),
       "La séance « tp.dravilo » est endommagée : elle ne peut pas être ouverte."},
      {error(StoreError::lesson_too_new, StoreError::other, "tp.dravilo", "", 7),
       "La séance « tp.dravilo » a été enregistrée par une version plus récente de Dravilo "
       "(format 7) : cette version ne peut pas l'ouvrir."},
      {error(StoreError::workbook_not_saved, StoreError::too_many_points, "b.xlsx", ""),
       "Le classeur ne peut pas être enregistré dans « b.xlsx » : trop de points pour une "
       "feuille."},
      {error(StoreError::workbook_not_saved, StoreError::out_of_memory, "b.xlsx", ""),
       "Le classeur ne peut pas être enregistré dans « b.xlsx » : mémoire insuffisante."},
      {error(StoreError::journal_unavailable, StoreError::disk_full, "/j/journal.sqlite", ""),
       "Le journal des mesures est inaccessible (disque plein) : les mesures ne sont plus "
       "gardées dans /j/journal.sqlite."},
      {error(StoreError::journal_unavailable, StoreError::read_only, "/j", ""),
       "Le journal des mesures est inaccessible (dossier en lecture seule ou inaccessible) : les "
       "mesures ne sont plus gardées dans /j."},
      {error(StoreError::journal_unavailable, StoreError::damaged, "/j", ""),
       "Le journal des mesures est inaccessible (fichier endommagé ou d'un autre programme) : "
       "les mesures ne sont plus gardées dans /j."},
      {error(StoreError::journal_unavailable, StoreError::busy, "/j", ""),
       "Le journal des mesures est inaccessible (journal occupé par un autre programme) : les "
       "mesures ne sont plus gardées dans /j."},
      {error(StoreError::journal_unavailable, StoreError::write_error, "/j", "disk I/O error"),
       "Le journal des mesures est inaccessible (erreur d'écriture : disk I/O error) : les "
       "mesures ne sont plus gardées dans /j."},
      {error(StoreError::journal_unavailable, StoreError::no_data_folder, "", ""),
       "Le journal des mesures est inaccessible (aucun dossier de données : ni XDG_DATA_HOME ni "
       "HOME) : les mesures ne sont plus gardées dans ."},
      {error(StoreError::journal_unavailable, StoreError::foreign_file, "/j", ""),
       "Le journal des mesures est inaccessible (fichier d'un autre programme) : les mesures ne "
       "sont plus gardées dans /j."},
      {error(StoreError::journal_unavailable, StoreError::folder_is_link, "/j", ""),
       "Le journal des mesures est inaccessible (le dossier du journal est un lien symbolique) : "
       "les mesures ne sont plus gardées dans /j."},
      {error(StoreError::journal_unavailable, StoreError::folder_of_other_user, "/j", ""),
       "Le journal des mesures est inaccessible (le dossier du journal appartient à un autre "
       "utilisateur) : les mesures ne sont plus gardées dans /j."},
      {error(StoreError::journal_unavailable, StoreError::not_regular_file, "/j",
             "/j/journal.sqlite-wal"),
       "Le journal des mesures est inaccessible (le fichier /j/journal.sqlite-wal n'est pas un "
       "fichier ordinaire) : les mesures ne sont plus gardées dans /j."},
      {error(StoreError::journal_failing, StoreError::disk_full, "", ""),
       "Le journal des mesures ne peut pas être écrit (disque plein) : les mesures sont gardées "
       "en mémoire et le journal réessaie."},
      {error(StoreError::journal_working_again, StoreError::other, "", ""),
       "Le journal des mesures fonctionne de nouveau : les mesures gardées en mémoire y sont "
       "écrites."},
      {error(StoreError::journal_working_again, StoreError::other, "", "", 1500),
       "Le journal des mesures fonctionne de nouveau : les mesures gardées en mémoire y sont "
       "écrites. 1500 points n'ont pas pu être gardés."},
      {error(StoreError::journal_separate, StoreError::other, "/j/journal-7-1.sqlite", ""),
       "Le journal des mesures est occupé par un autre programme : les mesures de cette séance "
       "sont gardées dans /j/journal-7-1.sqlite."},
  };
  const UiTexts french;
  for (const auto& c : cases) {
    EXPECT_EQ(c.french, describe(french, c.error));
    const std::string en = describe(english, c.error);
    EXPECT_EQ("", french_in(en, pieces)) << en;
  }
  EXPECT_EQ("", describe(french, StoreError()));

  // The recovered run's start in local time, day first.
  StoreError recovered;
  recovered.code = StoreError::journal_recovered;
  struct tm tm = {};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 21;
  tm.tm_hour = 13;
  tm.tm_min = 5;
  tm.tm_isdst = -1;
  recovered.number = int64_t(mktime(&tm)) * 1000;
  EXPECT_EQ(describe(french, recovered),
            "La dernière mesure, commencée le 21/12/2026 à 13:05, a été récupérée après un arrêt "
            "imprévu : « Mesures récentes… » du menu Fichiers la ramène.");
  EXPECT_EQ(describe(english, recovered),
            "The last run, started on 21/12/2026 at 13:05, was recovered after an unexpected "
            "stop: “Recent runs…” in the File menu brings it back.");
}

// A workbook's words: the French ones by default, the store's own
// defaults word for word (the files stay the same), and English ones under
// the English file.
TEST(EnglishMessages, WorkbookWordsComeFromTheTable) {
  UiTexts english;
  test::FakeWindow bar;
  ASSERT_TRUE(load_language_file(kDataDir + "/dravilo-en.lng", bar, english));
  const std::vector<std::string> pieces = french_pieces(english);
  using W = WorkbookWords;
  const std::string W::*words[] = {
      &W::current_sheet, &W::setup_sheet, &W::unnamed_sheet, &W::interval,     &W::start,
      &W::kind,          &W::points,      &W::slot,          &W::driver,       &W::channel,
      &W::channel_name,  &W::formula,     &W::in_use,        &W::yes,          &W::no,
      &W::kind_run,      &W::kind_fast_capture, &W::kind_table_file};
  const WorkbookWords store_defaults, french = workbook_words(UiTexts()),
                                      in_english = workbook_words(english);
  for (const auto word : words) {
    EXPECT_EQ(store_defaults.*word, french.*word);
    EXPECT_EQ("", french_in(in_english.*word, pieces)) << in_english.*word;
  }
  EXPECT_EQ("Measurements", in_english.current_sheet);
}

}  // namespace
}  // namespace dravilo
