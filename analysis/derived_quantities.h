// The derived quantities of a lesson: quantities the user defines from the
// others ("Nouvelle grandeur…"), each with a name, a symbol and a unit,
// computed either point by point by a formula over the other quantities'
// symbols (v = x / t, P = U * I; the formula language of typed models,
// analysis/typed_model.h, in double precision) or by one of the built-in
// operations of analysis/derive.h on one quantity.
//
// Point i of a derived quantity has the x of point i of its sources (the
// lists of a run share their times); a formula over several quantities
// has as many points as the shortest of them. A value that cannot be
// computed is a missing value (NaN). A derived quantity may use others:
// they are computed in the order analysis::order_derived gives, and one
// that uses itself, a cycle, or a name that is nowhere is refused with
// the name in fault, never computed.
//
// No toolkit: the graph draws `values`, the table of the points shows them
// as columns (columns()), the text tables and the workbook save them.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "base/types.h"

namespace dravilo {
namespace analysis {

struct DerivedQuantity {
  enum class Kind : int {
    formula = 0,         // `formula` over the symbols of the other quantities
    derivative = 1,      // d(source)/dx, smoothed over `points` when >= 3
    integral = 2,        // from `from_x` (NaN: the first point)
    moving_average = 3,  // over `points`
    savitzky_golay = 4,  // over `points`, degree `order`
  };
  std::string name;    // "vitesse"
  std::string symbol;  // "v"
  std::string unit;    // "m/s"; may be empty
  Kind kind = Kind::formula;
  std::string formula;  // the right-hand side, for `formula`
  std::string source;   // the symbol operated on, for the operations
  int points = 0;
  int order = 2;
  double from_x = std::numeric_limits<double>::quiet_NaN();

  PointList values;  // as last computed

  // The symbols this definition uses (the formula's names but t; the
  // source), without repeats. Empty for a formula that does not read.
  std::vector<std::string> uses() const;
};

// A quantity that needs no definition: a measured list (P, A, S, a typed
// one) under its symbol. The time is always there as "t".
struct MeasuredColumn {
  std::string symbol;
  const PointList* points = nullptr;
};

// Why a definition is refused or could not be computed.
struct DerivedProblem {
  enum Code {
    none = 0,
    empty_name,        // no name or no symbol
    bad_symbol,        // a symbol that is not a name (letters, digits, _)
    taken_symbol,      // the symbol of another quantity (detail: it)
    bad_formula,       // the formula does not read (position, detail: what is there)
    unknown_function,  // a name used as a function that is none (detail)
    refers_to_itself,  // the definition uses its own symbol
    cycle,             // it uses one that uses it (detail: the one in fault)
    missing,           // it uses a name that is no quantity (detail: the name)
    bad_points,        // a window of points too small or too large
  } code = none;
  std::string detail;
  size_t position = 0;  // 1-based, in characters of the formula, for bad_formula
  explicit operator bool() const { return code != none; }
};

class DerivedQuantities {
 public:
  size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  const DerivedQuantity& operator[](size_t i) const { return list_[i]; }
  // The derived quantities as columns, in the order they were defined: a
  // name, a symbol, a unit and the values (x in Point::t). What the table
  // of the points, the text tables and the workbook show.
  const std::vector<DerivedQuantity>& columns() const { return list_; }

  // Checks `q` against the measured columns and the quantities defined;
  // adds it (computed at once) when nothing is wrong.
  DerivedProblem add(DerivedQuantity q, const std::vector<MeasuredColumn>& measured);
  // What add would say, without adding.
  DerivedProblem check(const DerivedQuantity& q, const std::vector<MeasuredColumn>& measured) const;
  // Removes quantity i and every one that uses it (directly or not);
  // returns how many went.
  size_t remove(size_t i);
  void clear() { list_.clear(); }
  // Replaces every definition (a lesson opened): kept as given, computed
  // at once; a definition that does not hold is left without values and
  // its problem returned (the first one).
  DerivedProblem set(std::vector<DerivedQuantity> defs, const std::vector<MeasuredColumn>& measured);

  // Computes every quantity again from the measured columns now.
  DerivedProblem compute(const std::vector<MeasuredColumn>& measured);

  // One line of text per definition and back, for lesson files: the
  // fields separated by tabs (tabs in the texts become spaces).
  static std::string to_text(const DerivedQuantity& q);
  static bool from_text(const std::string& text, DerivedQuantity* q);

 private:
  std::vector<DerivedQuantity> list_;
};

// Computes one definition from the columns it uses (`columns`: measured
// and already computed derived ones). Missing names give no values.
PointList compute_derived(const DerivedQuantity& q, const std::vector<MeasuredColumn>& columns);

}  // namespace analysis
}  // namespace dravilo
