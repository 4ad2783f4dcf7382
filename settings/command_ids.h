// The command ids of the menu items: one name per item. The numbers are
// the program's own (a language file names items by key, never by number),
// but they stay as they are, since the "Info" box of an item without a
// handler shows them.
#pragma once

namespace dravilo {

enum CommandId : int {
  // Fichiers
  CMD_READ_TABLE = 10,           // "lit fichier de mesures"
  CMD_SAVE_SEMICOLON = 11,       // "Sauve (, ;)"
  CMD_SAVE_COMMA = 12,           // "Sauve (. ,)"
  CMD_SAVE_TAB = 13,             // "Sauve (. TAB)"
  CMD_LOAD_SETTINGS = 14,        // "Charger réglages"
  CMD_SAVE_SETTINGS = 15,        // "Sauver réglages"
  CMD_QUIT = 16,                 // "Quitte"
  CMD_RECENT_RUNS = 17,          // "Mesures récentes…"
  CMD_SAVE_LESSON = 18,          // "Enregistrer la séance…"
  CMD_OPEN_LESSON = 19,          // "Ouvrir une séance…"
  CMD_SAVE_WORKBOOK = 20,        // "Sauve (classeur .xlsx)"
  // Edition
  CMD_COPY_SEMICOLON = 30,       // "Copier données(,;)"
  CMD_COPY_COMMA = 31,           // "Copier données (.,)"
  CMD_COPY_TAB = 32,             // "Copier données (. TAB)"
  CMD_COPY_IMAGE = 33,           // "Copier image"
  // Mesures
  CMD_START_RUN = 40,            // "Acquisition"
  CMD_STOP_RUN = 41,             // "stop"
  CMD_FAST_ACQUISITION = 42,     // "Acquisition rapide…"
  // Outputs by hand and the scale in one dialog
  CMD_SET_OUTPUTS = 120,         // "Sorties…"
  CMD_SCALE_DIALOG = 254,        // "Échelle…"
  // Analyse
  CMD_CURSOR = 70,               // "Réticule"
  CMD_COPY_CURSOR = 71,          // "Copier les mesures du réticule"
  CMD_ZOOM_BOX = 72,             // "Loupe"
  CMD_ZOOM_BACK = 73,            // "Zoom arrière"
  CMD_AUTO_SCALE = 74,           // "Échelle automatique"
  CMD_PLOT_XY = 75,              // "Tracer en XY…"
  CMD_PLOT_TIME = 76,            // "Tracer en fonction du temps"
  CMD_KEEP_RUN = 77,             // "Garder la mesure"
  CMD_FORGET_KEPT = 78,          // "Oublier les mesures gardées"
  CMD_READABLE = 79,             // "Affichage lisible"
  CMD_MODEL = 80,                // "Modéliser…"
  CMD_COPY_MODEL = 81,           // "Copier le modèle"
  CMD_TANGENT = 82,              // "Tangente"
  CMD_STATISTICS = 83,           // "Statistiques"
  CMD_CLEAR_RESULTS = 84,        // "Effacer les résultats"
  // Derived quantities, spectra, typed models and the result panel
  CMD_NEW_QUANTITY = 86,         // "Nouvelle grandeur…"
  CMD_REMOVE_QUANTITY = 87,      // "Supprimer une grandeur…"
  CMD_SPECTRUM = 88,             // "Spectre"
  CMD_MODEL_PARAMETER = 89,      // "Régler un paramètre du modèle…"
  CMD_RESULT_PANEL = 105,        // "Résultats à côté du graphe"
  // Big values
  CMD_BIG_VALUES = 110,          // "Grandes valeurs", after "Affichage lisible"
  // Classe
  CMD_LIVE_VIEW = 90,            // "Vue en direct…"
  // Class mode, the station's link to the class
  CMD_JOIN_CLASS = 91,           // "Relier à la classe…"
  CMD_LEAVE_CLASS = 92,          // "Quitter la classe"
  // The teacher's side of the class mode
  CMD_CLASS_BOARD = 95,          // "Tableau de la classe"
  CMD_CLASS_SERVER = 96,         // "Démarrer le serveur de la classe"
  // ?
  CMD_ABOUT = 50,                // "A propos"
  CMD_LANGUAGE = 51,             // "Langage ?"
  CMD_HELP = 52,                 // "Aide"
  // Réglages matériel
  CMD_DRIVER_P = 210,            // "Pilote de mesure P"
  CMD_CHANNEL_P = 211,
  CMD_FORMULA_P = 212,
  CMD_CALIBRATION_P = 213,       // "(Calibration P)"
  CMD_DRIVER_A = 220,
  CMD_CHANNEL_A = 221,
  CMD_FORMULA_A = 222,
  CMD_DRIVER_S = 230,
  CMD_CHANNEL_S = 231,
  CMD_FORMULA_S = 232,
  CMD_DRIVER_SA = 260,           // "Choix Pilote SA"
  CMD_CHANNEL_SA = 261,
  CMD_FORMULA_SA = 262,
  CMD_UNIT_P = 214,              // "Unité de P…", after the separator at the end
  CMD_UNIT_A = 224,
  CMD_UNIT_S = 234,
  // Réglages de l'expérience
  CMD_INTERVAL = 240,            // "Intervalle entre mesures (s)"
  CMD_MAX_POINTS = 241,          // "Nombre max. de points"
  CMD_MIN_X = 250,
  CMD_MAX_X = 251,
  CMD_MIN_Y = 252,
  CMD_MAX_Y = 253,
  // The table of the points and typed points
  CMD_TYPED_POINTS = 43,         // "Saisie au clavier…" (Mesures)
  CMD_POINTS_TABLE = 85,         // "Tableau des mesures" (Analyse)
  CMD_TABLE_SELECTION = 100,     // the table's selection changed (no menu item)
  CMD_TABLE_COPY = 101,          // copy the selected rows (no menu item)
  CMD_TABLE_EDIT = 102,          // correct a typed value (no menu item)
  CMD_TABLE_REMOVE = 103,        // remove the selected typed rows (no menu item)
  CMD_TABLE_RUN = 104,           // which run the table shows (no menu item)
};

}  // namespace dravilo
