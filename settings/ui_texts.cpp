/*
 * Keeps the program's French texts in two constant tables, one for the rows of the menu bar and
 * one for the dialog texts, and answers lookups in them. The menu table is never modified: a
 * relabelling starts from the row that find_menu_key() returns and is applied to a menu bar
 * elsewhere. Dialog texts are copied into each UiTexts object, where set() replaces them and get()
 * reads them back. The two tables share no key, so a language key belongs to a menu row or to a
 * dialog text, never to both.
 */
#include "settings/ui_texts.h"

#include "base/platform.h"
#include "settings/command_ids.h"

namespace dravilo {

// The table is built on the first call and lives until the program ends, so references to it and
// pointers to its rows stay valid. Row order matters: it is the order of the menu bar, and each
// title comes before the items and separators of its menu. The menu number is repeated on every
// row, so a row moved to another menu needs both a new place and a new number.
const std::vector<MenuEntry>& menu_layout() {
  // Each row gives menu, id, key, label and, optionally, check, which is false when left out;
  // CMD_READABLE alone sets it. Separators have neither key nor label, so code that walks the
  // table must test the id or the pointer before using them as text. Two other rows have a label
  // but no key, CMD_CALIBRATION_P and the "?" title of menu 6: find_menu_key() can never return
  // them, so they keep their labels in every language.
  static const std::vector<MenuEntry> layout = {
      {0, -1, "ch_menu_fichier$", "&Fichiers"},
      {0, CMD_READ_TABLE, "ch_menu_charge$", "lit fichier de mesures"},
      {0, 0, nullptr, nullptr},
      {0, CMD_SAVE_COMMA, "ch_menu_sauve_virg$", "Sauve (. ,)"},
      {0, CMD_SAVE_SEMICOLON, "ch_menu_sauve_pv$", "Sauve (, ;)"},
      {0, CMD_SAVE_TAB, "ch_menu_sauve_tab$", "Sauve (. TAB)"},
      {0, 0, nullptr, nullptr},
      {0, CMD_LOAD_SETTINGS, "ch_menu_chargereglages$", "Charger réglages"},
      {0, CMD_SAVE_SETTINGS, "ch_menu_sauvereglages$", "Sauver réglages"},
      {0, 0, nullptr, nullptr},
      {0, CMD_SAVE_WORKBOOK, "ch_menu_sauve_classeur$", "Sauve (classeur .xlsx)"},
      {0, CMD_RECENT_RUNS, "ch_menu_mesures_recentes$", "Mesures récentes…"},
      {0, CMD_SAVE_LESSON, "ch_menu_enregistrer_seance$", "Enregistrer la séance…"},
      {0, CMD_OPEN_LESSON, "ch_menu_ouvrir_seance$", "Ouvrir une séance…"},
      {0, 0, nullptr, nullptr},
      {0, CMD_QUIT, "ch_menu_quitte$", "Quitte"},

      {1, -1, "ch_menu_reglages_materiel$", "Réglages &matériel"},
      {1, CMD_DRIVER_P, "ch_menu_pilote_P$", "Pilote de mesure P"},
      {1, CMD_CHANNEL_P, "ch_menu_voie_P$", "Voie de mesure P"},
      {1, CMD_FORMULA_P, "ch_menu_fonctransfP$", "Fonction de transformation P"},
      {1, CMD_CALIBRATION_P, nullptr, "(Calibration P)"},
      {1, 0, nullptr, nullptr},
      {1, CMD_DRIVER_A, "ch_menu_pilote_A$", "Pilote de mesure A"},
      {1, CMD_CHANNEL_A, "ch_menu_voie_A$", "Voie de mesure A"},
      {1, CMD_FORMULA_A, "ch_menu_fonctransfA$", "Fonction de transformation A"},
      {1, 0, nullptr, nullptr},
      {1, CMD_DRIVER_S, "ch_menu_pilote_S$", "Pilote de mesure S"},
      {1, CMD_CHANNEL_S, "ch_menu_voie_S$", "Voie de mesure S"},
      {1, CMD_FORMULA_S, "ch_menu_fonctransfS$", "Fonction de transformation S"},
      {1, 0, nullptr, nullptr},
      {1, CMD_DRIVER_SA, "ch_menu_piloteSA$", "Choix Pilote SA"},
      {1, CMD_CHANNEL_SA, "ch_menu_voieSA$", "Choix de la voie SA"},
      {1, CMD_FORMULA_SA, "ch_menu_fonctransfSA$", "Fonction de transformation SA"},

      {2, -1, "ch_menu_reglages_experience$", "Réglages de l'e&xpérience"},
      {2, CMD_INTERVAL, "ch_menu_intervalle$", "Intervalle entre mesures (s)"},
      {2, CMD_MAX_POINTS, "ch_menu_nbmaxpoints$", "Nombre max. de points"},
      {2, 0, nullptr, nullptr},
      {2, CMD_MIN_X, "ch_menu_minx$", "min. x"},
      {2, CMD_MAX_X, "ch_menu_maxx$", "max. x"},
      {2, CMD_MIN_Y, "ch_menu_miny$", "min. y"},
      {2, CMD_MAX_Y, "ch_menu_maxy$", "max.y"},

      {3, -1, "ch_menu_edition$", "&Edition"},
      {3, CMD_COPY_COMMA, "ch_menu_copier_donnees_virg$", "Copier données (.,)"},
      {3, CMD_COPY_SEMICOLON, "ch_menu_copier_donnees_pv$", "Copier données(,;)"},
      {3, CMD_COPY_TAB, "ch_menu_copier_donnees_tab$", "Copier données (. TAB)"},
      {3, CMD_COPY_IMAGE, "ch_menu_copier_image$", "Copier image"},

      {4, -1, "ch_menu_mesures$", "&Mesures"},
      {4, CMD_START_RUN, "ch_menu_acquisition$", "Acquisition"},
      {4, CMD_STOP_RUN, "ch_menu_stop$", "stop"},
      {4, 0, nullptr, nullptr},
      {4, CMD_FAST_ACQUISITION, "ch_menu_acquisition_rapide$", "Acquisition rapide…"},

      {5, -1, "ch_menu_analyse$", "&Analyse"},
      {5, CMD_CURSOR, "ch_menu_reticule$", "Réticule"},
      {5, CMD_COPY_CURSOR, "ch_menu_copier_reticule$", "Copier les mesures du réticule"},
      {5, 0, nullptr, nullptr},
      {5, CMD_ZOOM_BOX, "ch_menu_loupe$", "Loupe"},
      {5, CMD_ZOOM_BACK, "ch_menu_zoom_arriere$", "Zoom arrière"},
      {5, CMD_AUTO_SCALE, "ch_menu_echelle_auto$", "Échelle automatique"},
      {5, 0, nullptr, nullptr},
      {5, CMD_PLOT_XY, "ch_menu_trace_xy$", "Tracer en XY…"},
      {5, CMD_PLOT_TIME, "ch_menu_trace_temps$", "Tracer en fonction du temps"},
      {5, 0, nullptr, nullptr},
      {5, CMD_KEEP_RUN, "ch_menu_garder_mesure$", "Garder la mesure"},
      {5, CMD_FORGET_KEPT, "ch_menu_oublier_mesures$", "Oublier les mesures gardées"},
      {5, 0, nullptr, nullptr},
      {5, CMD_MODEL, "ch_menu_modeliser$", "Modéliser…"},
      {5, CMD_COPY_MODEL, "ch_menu_copier_modele$", "Copier le modèle"},
      {5, CMD_TANGENT, "ch_menu_tangente$", "Tangente"},
      {5, CMD_STATISTICS, "ch_menu_statistiques$", "Statistiques"},
      {5, CMD_CLEAR_RESULTS, "ch_menu_effacer_resultats$", "Effacer les résultats"},
      {5, 0, nullptr, nullptr},
      {5, CMD_READABLE, "ch_menu_affichage_lisible$", "Affichage lisible", true},

      {6, -1, nullptr, "?"},
      {6, CMD_ABOUT, "ch_menu_apropos$", "A propos"},
      {6, CMD_LANGUAGE, "ch_menu_choix_langue$", "Langage ?"},
      {6, CMD_HELP, "ch_menu_aide$", "Aide"},
  };
  return layout;
}

// Reads the constant table, so the result stays the French default even after the live menu bar
// has been relabelled. The search is linear and the first row with the id wins, so a command id
// used on two rows would give the label of the upper one.
std::string default_item_label(int id) {
  // The test id > 0 keeps out the two special ids. With 0 the first match would be a separator,
  // whose null label must not be turned into a std::string; with -1 it would be the title
  // "&Fichiers", which is not an item.
  for (const MenuEntry& e : menu_layout())
    if (e.id == id && id > 0) return e.label;
  return "";
}

// The returned row tells the caller what to relabel: with id -1 it is the title of menu `menu`,
// otherwise the item with that command id. For example "ch_menu_edition$" gives the row with menu
// 3 and id -1, while "ch_menu_quitte$" gives the one with CMD_QUIT. The pointer leads into the
// static table, so it stays valid and must not be freed.
const MenuEntry* find_menu_key(const std::string& key) {
  // The null test has to come before the comparison, because separators and the rows that cannot
  // be relabelled have no key, and comparing a std::string with a null pointer is undefined.
  for (const MenuEntry& e : menu_layout())
    if (e.key && key == e.key) return &e;
  return nullptr;
}

// These rows also define which keys exist: the constructor takes its keys from here and set() adds
// none, so a new dialog text needs a row here before a language file can translate it. The final
// "$" is part of the key, and "ch_ok" would not be found. Menu labels do not belong here.
const std::vector<std::pair<const char*, const char*>>& UiTexts::defaults() {
  // Values with names in braces, such as "n = {n} points", are patterns: they are stored and
  // returned with the braces, and the code that shows them fills them in. Limits quoted in a text,
  // such as 32767 for the number of points, are plain characters that nothing here computes, so a
  // changed limit means editing the text too. ch_program_aide$ is the one value taken from a
  // constant, kHelpProgram, and set() can replace it like the others.
  static const std::vector<std::pair<const char*, const char*>> rows = {
      {"ch_rien$", "(rien)"},
      {"ch_ok$", "OK"},
      {"ch_annule$", "Annulation"},
      {"ch_boite_pilote$", "Choix du pilote"},
      {"ch_boite_pilbibdyn$", "pilote bib. dyn"},
      {"ch_boite_choixSA$", "choix du pilote Sortie Analogique"},
      {"ch_boite_paspilote$", "Pas de pilote chargé !"},
      {"ch_boite_paspilote2$", "Il faut en charger un"},
      {"ch_messagecalibration$", "Pas de pilote, ou bien pilote sans fonction calibration"},
      {"ch_message_pilote_occupe$",
       "Le pilote ne répond pas : sa dernière mesure ne s'est pas terminée."},
      {"ch_boite_fonctransfP$", "Fonction de transformation P"},
      {"ch_boite_fonctransfA$", "Fonction de transformation A"},
      {"ch_boite_fonctransfS$", "Fonction de transformation S"},
      {"ch_boite_fonctransfSA$", "Fonction de transformation SA"},
      {"ch_exemple_yp$", "ex : xp+sin(xa)+5/xs"},
      {"ch_exemple_ya$", "ex : 1/xa"},
      {"ch_exemple_ys$", "ex : log10(xs)"},
      {"ch_exemple_sa$", "ex : 0.3*xt"},
      {"ch_boite_intervalle$", "Intervalle entre mesures"},
      {"ch_boite_nbmaxpoints$", "Nombre max.de points"},
      {"ch_boite_cadrage$", "Cadrages du graphique"},
      {"ch_boite_xmin$", "x minimum"},
      {"ch_boite_xmax$", "x maximum"},
      {"ch_boite_ymin$", "y minimum"},
      {"ch_boite_ymax$", "y maximum"},
      {"ch_boite_pourmesure_chargerpilote$", "Pour faire les mesures, il faut d'abord charger un pilote"},
      {"ch_boite_pourmesure_chargerpilote2$", "et choisir une voie de mesure (menu Réglages)"},
      {"ch_boite_choix_langue$", "Choisissez la langue"},
      {"ch_souris$", "Souris:"},
      {"ch_pas_de_reponse$", "(pas de réponse)"},
      {"ch_program_aide$", kHelpProgram},  // the platform's help program
      {"ch_fichier_aide$", "dravilo-hlp.html"},
      // Texts of the journal, lesson files, workbooks and the checked boxes.
      {"ch_journal_indisponible$", "Le journal des mesures n'est pas disponible."},
      {"ch_journal_vide$", "Le journal ne contient encore aucune mesure."},
      {"ch_reprendre$", "Reprendre"},
      {"ch_garder_a_cote$", "Garder à côté"},
      {"ch_classeur_en_cours$", "Un classeur est encore en cours d'enregistrement."},
      {"ch_classeur_note$", "(enregistrement du classeur…)"},
      {"ch_fin_mesure$", "fin de la mesure :"},
      {"ch_nbmaxpoints_hors$", "Le nombre de points va de 1 à 32767 : la valeur précédente est gardée."},
      {"ch_intervalle_hors$", "L'intervalle va de 0 à 32767 s : la valeur précédente est gardée."},
      {"ch_aide_introuvable$", "La page d'aide n'a pas pu être ouverte. Elle se trouve ici :"},
      // The "Acquisition rapide" dialog: the output set at the trigger.
      {"ch_boite_sortie_declenchement$", "Sortie au déclenchement"},
      {"ch_sortie_aucune$", "aucune"},
      {"ch_boite_niveau_sortie$", "Niveau de la sortie"},
      {"ch_sortie_refusee$", "Le pilote refuse la sortie au déclenchement ou ces voies."},
      // The graph tools (the Analyse menu).
      {"ch_boite_courbe$", "Choisissez la courbe"},
      {"ch_boite_modele$", "Choisissez le modèle"},
      {"ch_boite_axe_x$", "Liste en abscisse"},
      {"ch_boite_axe_y$", "Listes en ordonnée"},
      {"ch_et$", "et"},
      {"ch_boite_nom_mesure$", "Nom de la mesure gardée"},
      {"ch_pas_de_courbe$", "Pas de point à analyser"},
      {"ch_mesures_pleines$", "Huit mesures sont déjà gardées : oubliez-les d'abord"},
      {"ch_pas_de_modele$", "Pas de modèle à copier"},
      {"ch_boite_voisins$", "Points de chaque côté pour la pente de la tangente"},
      // The read-outs of the graph tools: patterns where "{name}" marks a
      // value (analysis/readout_texts.h says which).
      {"ch_lecture_curseur$", "Curseur {n} ({courbe}) : t = {t} s ; y = {y}"},
      {"ch_lecture_ecarts$", "Δt = {dt} s ; Δy = {dy} ; 1/Δt = {f} Hz"},
      {"ch_lecture_ecarts_dt0$", "Δt = {dt} s ; Δy = {dy} ; 1/Δt = —"},
      {"ch_lecture_repere$", "{n} : {t} ; {y}"},
      {"ch_lecture_modele$", "Modèle : {modele}"},
      {"ch_lecture_modele_courbe$", "Modèle : {modele} ({courbe})"},
      {"ch_ligne_modele$", "{modele} : {formule}"},
      {"ch_modele_lineaire$", "linéaire"},
      {"ch_modele_affine$", "affine"},
      {"ch_modele_parabole$", "parabole"},
      {"ch_modele_exp_decroissante$", "exponentielle décroissante"},
      {"ch_modele_charge$", "charge"},
      {"ch_modele_puissance$", "puissance"},
      {"ch_modele_sinusoide$", "sinusoïde"},
      {"ch_modele_sinusoide_amortie$", "sinusoïde amortie"},
      {"ch_lecture_origine$", "origine des x : {x0}"},
      {"ch_lecture_points$", "n = {n} points"},
      {"ch_lecture_ecart_qm$", "écart quadratique moyen = {v}"},
      {"ch_erreur_peu_de_points$", "Trop peu de points pour ce modèle"},
      {"ch_erreur_abscisses$", "Trop peu d'abscisses différentes pour ce modèle"},
      {"ch_erreur_abscisses_positives$", "Le modèle puissance demande des points d'abscisse positive"},
      {"ch_erreur_convergence$", "L'ajustement ne converge pas"},
      {"ch_erreur_trop_grands$", "Paramètres trop grands : placer l'origine des x au début de la plage"},
      {"ch_lecture_tangente$", "Tangente ({courbe}) en t = {t} s"},
      {"ch_lecture_pente$", "pente = {v}"},
      {"ch_lecture_coupe_axe$", "coupe l'axe y = 0 en t = {t} s"},
      {"ch_lecture_ordonnee_origine$", "ordonnée à l'origine = {v}"},
      {"ch_lecture_statistiques$", "Statistiques ({courbe}) de t = {t1} s à t = {t2} s"},
      {"ch_lecture_minimum$", "minimum = {v}"},
      {"ch_lecture_maximum$", "maximum = {v}"},
      {"ch_lecture_moyenne$", "moyenne = {v}"},
      {"ch_lecture_ecart_type$", "écart-type = {v}"},
      {"ch_lecture_aire$", "aire sous la courbe = {v}"},
      {"ch_mesure_gardee$", "mesure {n}"},
      {"ch_titre_liste$", "{liste} : {voie}"},
      // Files from anyone: libraries outside the driver folders, files that
      // are not read, the journal's faults and their end.
      {"ch_pilote_hors_confiance$",
       "Le fichier {fichier} demande de charger la bibliothèque {bibliotheque}, qui se trouve dans {dossier}, hors des dossiers de pilotes. Une bibliothèque peut tout faire sur cet ordinateur avec vos droits : ne la chargez que si vous savez d'où elle vient."},
      {"ch_charger_bibliotheque$", "Charger"},
      {"ch_ne_pas_charger$", "Ne pas charger"},
      {"ch_pilote_refuse$", "refusé : la bibliothèque n'est pas dans un dossier de pilotes"},
      {"ch_pilotes_autres$", "… et {n} autres pilotes non chargés"},
      {"ch_fichier_non_ordinaire$", "Ce n'est pas un fichier ordinaire : il n'est pas lu."},
      {"ch_fichier_trop_grand$", "Ce fichier est trop grand pour être lu :"},
      {"ch_journal_en_echec$",
       "Le journal des mesures ne peut pas être écrit ({raison}) : les mesures sont gardées en mémoire et le journal réessaie."},
      {"ch_journal_repris$",
       "Le journal des mesures fonctionne de nouveau : les mesures gardées en mémoire y sont écrites."},
      {"ch_seance_en_cours$", "Une séance est encore en cours d'ouverture ou d'enregistrement."},
      {"ch_seance_note_ouverture$", "(ouverture de la séance…)"},
      {"ch_seance_note_enregistrement$", "(enregistrement de la séance…)"},
      {"ch_journal_points_perdus$", "{n} points n'ont pas pu être gardés."},
      {"ch_journal_separe$",
       "Le journal des mesures est occupé par un autre programme : les mesures de cette séance sont gardées dans {fichier}."},
  };
  return rows;
}

UiTexts::UiTexts() {
  // Each object gets its own copy, so a set() on one does not show in another. Assignment through
  // operator[] means that if a key stood twice in the table, the later row would silently win.
  for (const auto& row : defaults()) values_[row.first] = row.second;
}

// Returns a reference to the stored string, not a copy. A caller that keeps it across a set() of
// the same key sees the new text, so whoever needs the old one must copy it first. An unknown key
// and a text set to "" look the same here; has() tells them apart.
const std::string& UiTexts::get(const std::string& key) const {
  // Static because the function returns a reference: a local string would be gone by the time the
  // caller read it.
  static const std::string empty;
  auto it = values_.find(key);
  return it == values_.end() ? empty : it->second;
}

// Only keys loaded by the constructor are accepted. set("ch_ok$", "Fine") returns true and get()
// then gives "Fine"; set("ch_menu_quitte$", "Quit") returns false and changes nothing, since that
// key belongs to the menu table. A caller with a key of unknown kind can therefore try both
// lookups in either order. The value is stored as given, even when empty.
bool UiTexts::set(const std::string& key, const std::string& value) {
  // Looking the key up with find() rather than writing through operator[] keeps a misspelt key
  // from becoming a new entry that has() would then report.
  auto it = values_.find(key);
  if (it == values_.end()) return false;
  it->second = value;
  return true;
}

}  // namespace dravilo
