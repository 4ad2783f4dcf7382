/*
 * Turns error codes and their details into sentences of the current language. The describe
 * function first has reason_text word the cause, then picks the sentence for the code and puts the
 * cause, file name or number into it through say, which fetches a pattern by key and fills its
 * named places. Nothing is cached: texts are looked up at each call, so a change of language shows
 * in the next sentence. The rest cleans menu labels into titles, gathers the workbook's words and
 * reads typed numbers.
 */
#include "app/messages.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "analysis/readout_texts.h"
#include "base/numtext.h"

namespace dravilo {

namespace {

// Takes milliseconds since the epoch and drops the part below a second. A time that cannot be
// converted gives "?", so the sentence around it can still be shown.
std::string local_time_text(int64_t ms, const char* format) {
  const time_t secs = time_t(ms / 1000);
  struct tm tm;
  if (!localtime_r(&secs, &tm)) return "?";
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// Reasons without a text of their own, and values outside the list, come back as the raw detail,
// untranslated.
std::string reason_text(const UiTexts& t, const StoreError& e) {
  switch (e.reason) {
    case StoreError::other: return e.detail;
    case StoreError::disk_full: return t.get("ch_raison_disque_plein$");
    case StoreError::read_only: return t.get("ch_raison_lecture_seule$");
    case StoreError::damaged: return t.get("ch_raison_endommage$");
    case StoreError::busy: return t.get("ch_raison_occupe$");
    case StoreError::write_error: return say(t, "ch_raison_ecriture$", {{"detail", e.detail}});
    case StoreError::no_data_folder: return t.get("ch_raison_sans_dossier$");
    case StoreError::foreign_file: return t.get("ch_raison_autre_programme$");
    case StoreError::out_of_memory: return t.get("ch_raison_memoire$");
    case StoreError::too_many_points: return t.get("ch_raison_trop_de_points$");
    case StoreError::folder_is_link: return t.get("ch_raison_dossier_lien$");
    case StoreError::folder_of_other_user: return t.get("ch_raison_dossier_autre_utilisateur$");
    case StoreError::not_regular_file:
      return say(t, "ch_raison_non_ordinaire$", {{"fichier", e.detail}});
  }
  return e.detail;
}

// A menu label as plain text: "&" marks dropped, "&&" kept as one "&".
std::string plain_label(const std::string& label) {
  std::string out;
  for (size_t i = 0; i < label.size(); ++i) {
    // A single "&" is skipped; at a pair, the index moves to the second one, which is then copied.
    // "A && &B" gives "A & B", and an "&" ending the label is kept, having nothing after it to
    // mark.
    if (label[i] == '&' && i + 1 < label.size() && label[i + 1] != '&') continue;
    if (label[i] == '&' && i + 1 < label.size()) ++i;
    out += label[i];
  }
  return out;
}

}  // namespace

std::string command_title(const MenuBar& menu, int id) {
  std::string title = menu.has_item(id) ? plain_label(menu.item_label(id)) : std::string();
  // Reached when the menu lacks the item and also when its label is empty.
  if (title.empty()) title = plain_label(default_item_label(id));
  return title;
}

std::string say(const UiTexts& texts, const char* key,
                const std::vector<std::pair<const char*, std::string>>& values) {
  return analysis::fill(texts.get(key), values);
}

WorkbookWords workbook_words(const UiTexts& t) {
  using W = WorkbookWords;
  // Pairs each text key with the member it fills. The table is built once, but the words are
  // fetched at each call; a new word needs a line here, or it keeps its initial value.
  static const std::pair<const char*, std::string W::*> keys[] = {
      {"ch_classeur_feuille_mesures$", &W::current_sheet},
      {"ch_classeur_feuille_reglages$", &W::setup_sheet},
      {"ch_classeur_feuille_sans_nom$", &W::unnamed_sheet},
      {"ch_classeur_intervalle$", &W::interval},
      {"ch_classeur_debut$", &W::start},
      {"ch_classeur_type$", &W::kind},
      {"ch_classeur_points$", &W::points},
      {"ch_classeur_voie$", &W::slot},
      {"ch_classeur_pilote$", &W::driver},
      {"ch_classeur_numero_voie$", &W::channel},
      {"ch_classeur_nom_voie$", &W::channel_name},
      {"ch_classeur_formule$", &W::formula},
      {"ch_classeur_en_service$", &W::in_use},
      {"ch_classeur_oui$", &W::yes},
      {"ch_classeur_non$", &W::no},
      {"ch_classeur_acquisition$", &W::kind_run},
      {"ch_classeur_acquisition_rapide$", &W::kind_fast_capture},
      {"ch_classeur_fichier_mesures$", &W::kind_table_file},
  };
  WorkbookWords w;
  for (const auto& k : keys) w.*k.second = t.get(k.first);
  return w;
}

// What e.number holds depends on the code: a file format, a time in milliseconds or a count of
// lost points. A code without a case falls to the bare reason.
std::string describe(const UiTexts& t, const StoreError& e) {
  const std::string reason = reason_text(t, e);
  switch (e.code) {
    case StoreError::none: return "";
    case StoreError::lesson_not_prepared:
      return say(t, "ch_seance_non_preparee$", {{"raison", reason}});
    case StoreError::lesson_not_saved:
      return say(t, "ch_seance_non_enregistree$", {{"fichier", e.name}, {"raison", reason}});
    case StoreError::lesson_not_read: return say(t, "ch_seance_illisible$", {{"fichier", e.name}});
    case StoreError::not_a_lesson: return say(t, "ch_pas_une_seance$", {{"fichier", e.name}});
    case StoreError::lesson_damaged: return say(t, "ch_seance_endommagee$", {{"fichier", e.name}});
    case StoreError::lesson_too_new:
      return say(t, "ch_seance_trop_recente$",
                 {{"fichier", e.name}, {"format", std::to_string(e.number)}});
    case StoreError::workbook_not_saved:
      return say(t, "ch_classeur_non_enregistre$", {{"fichier", e.name}, {"raison", reason}});
    case StoreError::journal_unavailable:
      return say(t, "ch_journal_inaccessible$", {{"raison", reason}, {"fichier", e.name}});
    case StoreError::journal_recovered:
      return say(t, "ch_journal_recupere$",
                 {{"date", local_time_text(e.number, "%d/%m/%Y")},
                  {"heure", local_time_text(e.number, "%H:%M")}});
    case StoreError::journal_failing: return say(t, "ch_journal_en_echec$", {{"raison", reason}});
    case StoreError::journal_working_again: {
      std::string text = t.get("ch_journal_repris$");
      // The sentence about lost points is added only when some were lost, never with a zero.
      if (e.number > 0)
        text += " " + say(t, "ch_journal_points_perdus$", {{"n", std::to_string(e.number)}});
      return text;
    }
    case StoreError::journal_separate:
      return say(t, "ch_journal_separe$", {{"fichier", e.name}});
  }
  return reason;
}

bool typed_number(std::string text, double& out) {
  const size_t a = text.find_first_not_of(" \t");
  if (a == std::string::npos) return false;
  text = text.substr(a, text.find_last_not_of(" \t") - a + 1);
  std::replace(text.begin(), text.end(), ',', '.');
  size_t end = 0;
  // The result is stored before it is checked, so callers may use it only when the function
  // returns true. Blanks inside the text are not removed, and "1,234.5" becomes "1.234.5", which
  // is not one number to its end.
  out = c_text_to_double(text, &end);
  return end == text.size() && std::isfinite(out);
}

}  // namespace dravilo
