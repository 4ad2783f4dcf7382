/*
 * Supplies the default model names, picks the sentence for a fit error, compares two sets of texts
 * and puts values into patterns. The constructor fills only the model names, the other defaults
 * being set in the class. fill works on a pattern and values alone, without reading the record.
 */
#include "analysis/readout_texts.h"

namespace dravilo {
namespace analysis {

ReadoutTexts::ReadoutTexts() {
  for (int m = 0; m < kModelCount; ++m) model_names[size_t(m)] = model_info(Model(m)).name;
}

const std::string& ReadoutTexts::fit_error(FitError error) const {
  // Static because a reference is returned; the other results refer to members and last only as
  // long as this object.
  static const std::string none;
  switch (error) {
    case kFitOk: return none;
    case kTropPeuDePoints: return too_few_points;
    case kAbscissesEgales: return too_few_abscissas;
    case kAbscissesPositives: return positive_abscissas;
    case kNonConvergence: return no_convergence;
    case kHorsEchelle: return out_of_scale;
  }
  return none;
}

// A new text must be added here too, or two records that differ only in it would compare equal.
bool ReadoutTexts::operator==(const ReadoutTexts& o) const {
  return cursor == o.cursor && cursor_gaps == o.cursor_gaps &&
         cursor_gaps_same_t == o.cursor_gaps_same_t && cursor_mark == o.cursor_mark &&
         model == o.model && model_on_curve == o.model_on_curve && model_row == o.model_row &&
         model_names == o.model_names && origin == o.origin && points_used == o.points_used &&
         rms == o.rms && too_few_points == o.too_few_points &&
         too_few_abscissas == o.too_few_abscissas && positive_abscissas == o.positive_abscissas &&
         no_convergence == o.no_convergence && out_of_scale == o.out_of_scale &&
         tangent == o.tangent && slope == o.slope && x_intercept == o.x_intercept &&
         y_intercept == o.y_intercept && final_crossing == o.final_crossing &&
         from_trigger == o.from_trigger && statistics == o.statistics && minimum == o.minimum &&
         maximum == o.maximum && mean == o.mean && stddev == o.stddev && area == o.area &&
         kept_run == o.kept_run;
}

// Scans once from left to right and never rescans an inserted value, so braces inside a curve name
// stay as they are. A name may appear several times in the pattern.
std::string fill(const std::string& pattern,
                 const std::vector<std::pair<const char*, std::string>>& values) {
  std::string out;
  out.reserve(pattern.size() + 32);
  size_t i = 0;
  while (i < pattern.size()) {
    const size_t open = pattern.find('{', i);
    if (open == std::string::npos) break;
    const size_t close = pattern.find('}', open + 1);
    if (close == std::string::npos) break;
    out.append(pattern, i, open - i);
    const std::string name = pattern.substr(open + 1, close - open - 1);
    const std::string* value = nullptr;
    // The loop does not stop at a match, so the last of two entries with the same name wins.
    for (const auto& v : values)
      if (name == v.first) value = &v.second;
    if (value) {
      out += *value;
      i = close + 1;
    } else {
      out += '{';  // not a value's name: kept, and the scan goes on after it
      // Resuming just after the brace lets a real name inside still be found: with n = 1, "{a{n}}"
      // gives "{a1}".
      i = open + 1;
    }
  }
  // Adds the text after the last value, including an opening brace that is never closed.
  out.append(pattern, i, std::string::npos);
  return out;
}

}  // namespace analysis
}  // namespace dravilo
