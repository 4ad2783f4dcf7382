// The measurement table as a spreadsheet workbook (".xlsx"), which no
// spreadsheet can misread: numbers are stored as numbers, whatever the
// locale of the program or of the spreadsheet.
//
// Sheets:
// - "Mesures": the current lists. Row 1 is the header: "t (s)", then the
//   name of the values of slot P, and of A and S when the slot is in use or
//   its list holds points: the channel name while the slot's formula passes
//   the raw value through (formula_passes_raw), the formula otherwise (a
//   slot without a channel name is headed by its letter "P", "A" or "S"),
//   followed by " (unit)" when a unit is set. Row i + 2 holds t and y of point i of list P and y of
//   point i of lists A and S (paired by position, as in the text files).
//   A value that is missing (a shorter list) or not finite (NaN, infinite)
//   leaves its cell empty.
// - One sheet per kept run, laid out the same, named after the run (cut to
//   the 31 characters a sheet name may have, characters a sheet name may
//   not hold replaced by "_", made unique with " (2)", " (3)"…).
// - "Réglages": for the current lists and then each kept run, the interval,
//   start date, kind, and for each slot P, A, S, SA its driver, channel
//   number, channel name, formula and whether it was in use.
// Columns given as `extra` follow the lists on the current lists' sheet.
#pragma once

#include <string>
#include <vector>

#include "store/run_data.h"
#include "store/store_error.h"

namespace dravilo {

// The words a workbook is written with: the sheet names, the headers and
// the set-up's labels. The defaults are the French words; the program fills
// this record from its interface-text table, so that a language file
// translates them.
struct WorkbookWords {
  std::string current_sheet = "Mesures";
  std::string setup_sheet = "Réglages";
  std::string unnamed_sheet = "mesure";  // a kept run whose name gives no sheet name
  std::string interval = "Intervalle (s)";
  std::string start = "Début";
  std::string kind = "Type";
  std::string points = "Points";
  std::string slot = "Voie";
  std::string driver = "Pilote";
  std::string channel = "Numéro de voie";
  std::string channel_name = "Nom de la voie";
  std::string formula = "Formule";
  std::string in_use = "En service";
  std::string yes = "oui";
  std::string no = "non";
  // The kinds of run (RunKind).
  std::string kind_run = "Acquisition";
  std::string kind_fast_capture = "Acquisition rapide";
  std::string kind_table_file = "Fichier de mesures";
  // Typed points: the header of the current sheet's first column, whose
  // values are then the typed ones ("V (mL)"); empty: "t (s)".
  std::string current_first_header;
};

// A column of the current sheet after those of the lists (a derived
// quantity): its header and its values, row i from point i (an empty cell
// past the end or for a value that is not finite).
struct WorkbookColumn {
  std::string head;
  PointList values;
};

// The most data rows a sheet can hold (the format's 1 048 576 rows less the
// header).
constexpr size_t kWorkbookMaxRows = 1048575;

// Writes the workbook to `path`, replacing the file whole or not at all (a
// temporary file beside it, then renamed). On failure the old file is
// untouched and `error` gets workbook_not_saved with the file's name and
// the reason.
bool save_workbook(const std::string& path, const RunData& current,
                   const std::vector<KeptRun>& kept, StoreError* error,
                   const WorkbookWords& words = WorkbookWords(),
                   const std::vector<WorkbookColumn>& extra = {});

}  // namespace dravilo
