/*
 * Keeps user-defined quantities, checks that their names resolve, and fills their values from
 * measured lists and from one another. A new definition passes through check, which tries it in
 * order_derived together with those already held, before add stores it and calls compute. compute
 * walks the resulting order and appends each finished quantity to the columns, where
 * compute_derived looks up the next one's sources by symbol. The text form carries the definition
 * without its values, so definitions read back get theirs through set or compute.
 */
#include "analysis/derived_quantities.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "analysis/derive.h"
#include "analysis/typed_model.h"
#include "base/numtext.h"

namespace dravilo {
namespace analysis {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kMostPoints = 1001;  // the widest smoothing window

// The formula read as a model whose x is t: its parameters are then the
// other quantities' symbols. A formula without t (P = U * I) or without
// any name reads too.
bool read_formula(const std::string& formula, TypedModel* m) {
  *m = TypedModel::parse(formula, {"t"});
  // These two codes only say that t or other names do not appear in the formula, which is no fault
  // here; any other code means the formula did not read.
  return m->error() == TypedModel::ok || m->error() == TypedModel::no_x ||
         m->error() == TypedModel::no_parameter;
}

// Bytes from 0x80 up count as letters, so UTF-8 symbols such as Greek ones pass; "v1" is a name,
// "1v" is not. The casts to unsigned char are needed because isalpha and isdigit are undefined for
// negative char values.
bool is_name(const std::string& s) {
  if (s.empty()) return false;
  auto start = [](unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; };
  if (!start(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!start(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c)))
      return false;
  return true;
}

const PointList* find_column(const std::vector<MeasuredColumn>& cols, const std::string& s) {
  for (const MeasuredColumn& c : cols)
    if (c.symbol == s) return c.points;
  return nullptr;
}

std::vector<std::string> measured_symbols(const std::vector<MeasuredColumn>& measured) {
  std::vector<std::string> out{"t"};
  for (const MeasuredColumn& c : measured) out.push_back(c.symbol);
  return out;
}

DerivedProblem problem_of(const DerivedOrder& o) {
  switch (o.error) {
    case DerivedOrder::none: return {};
    case DerivedOrder::refers_to_itself: return {DerivedProblem::refers_to_itself, o.symbol};
    case DerivedOrder::cycle: return {DerivedProblem::cycle, o.symbol};
    case DerivedOrder::missing: return {DerivedProblem::missing, o.symbol};
  }
  return {};
}

// A tab would split the field in two and a newline would break the one line a definition takes, so
// from_text could not read it back.
std::string no_tabs(std::string s) {
  std::replace(s.begin(), s.end(), '\t', ' ');
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

}  // namespace

std::vector<std::string> DerivedQuantity::uses() const {
  std::vector<std::string> out;
  if (kind == Kind::formula) {
    TypedModel m;
    if (read_formula(formula, &m)) out = m.params();
  } else if (!source.empty() && source != "t") {
    out.push_back(source);
  }
  return out;
}

PointList compute_derived(const DerivedQuantity& q, const std::vector<MeasuredColumn>& columns) {
  if (q.kind != DerivedQuantity::Kind::formula) {
    const PointList* src = find_column(columns, q.source);
    if (!src) return {};
    switch (q.kind) {
      case DerivedQuantity::Kind::derivative: return derivative(*src, q.points);
      case DerivedQuantity::Kind::integral: return integral(*src, q.from_x);
      case DerivedQuantity::Kind::moving_average: return moving_average(*src, q.points);
      case DerivedQuantity::Kind::savitzky_golay: return savitzky_golay(*src, q.points, q.order);
      case DerivedQuantity::Kind::formula: break;
    }
    return {};
  }
  TypedModel m;
  if (!read_formula(q.formula, &m)) return {};
  // The order of names fixes the order of src and of p below, and eval takes its parameters by
  // position; the three must stay in step.
  const std::vector<std::string>& names = m.params();
  std::vector<const PointList*> src;
  for (const std::string& n : names) {
    const PointList* l = find_column(columns, n);
    if (!l) return {};
    src.push_back(l);
  }
  // The times: those of the first quantity used, or of the first column
  // (P) when the formula uses only t and numbers.
  const PointList* times = !src.empty() ? src[0] : (columns.empty() ? nullptr : columns[0].points);
  if (!times) return {};
  size_t n = times->size();
  for (const PointList* l : src) n = std::min(n, l->size());
  PointList out(n);
  std::vector<double> p(names.size());
  for (size_t i = 0; i < n; ++i) {
    for (size_t k = 0; k < src.size(); ++k) p[k] = (*src[k])[i].y;
    const double t = (*times)[i].t;
    const double v = m.eval(t, p.data());
    // An infinite result, such as a division by zero, becomes a missing value like NaN, so the
    // point stays in the list and the indexes still match the sources.
    out[i] = {t, std::isfinite(v) ? v : kNaN};
  }
  return out;
}

DerivedProblem DerivedQuantities::check(const DerivedQuantity& q,
                                        const std::vector<MeasuredColumn>& measured) const {
  if (q.name.empty() || q.symbol.empty()) return {DerivedProblem::empty_name, ""};
  if (!is_name(q.symbol)) return {DerivedProblem::bad_symbol, q.symbol};
  // Symbols must be unique: order_derived keeps one index per symbol and find_column returns the
  // first match, so with two owners of a symbol the ordering and the lookup could mean different
  // lists.
  if (q.symbol == "t" || find_column(measured, q.symbol))
    return {DerivedProblem::taken_symbol, q.symbol};
  for (const DerivedQuantity& d : list_)
    if (d.symbol == q.symbol) return {DerivedProblem::taken_symbol, q.symbol};
  switch (q.kind) {
    case DerivedQuantity::Kind::formula: {
      TypedModel m;
      if (!read_formula(q.formula, &m)) {
        if (m.error() == TypedModel::unknown_function)
          return {DerivedProblem::unknown_function, m.detail()};
        return {DerivedProblem::bad_formula, m.detail(), m.position() + 1};
      }
      break;
    }
    case DerivedQuantity::Kind::derivative:
      // 0 asks for plain three-point differences; 1 and 2 are refused although derivative would
      // treat them the same way.
      if (q.points != 0 && (q.points < 3 || q.points > kMostPoints))
        return {DerivedProblem::bad_points, std::to_string(q.points)};
      break;
    case DerivedQuantity::Kind::integral: break;
    case DerivedQuantity::Kind::moving_average:
      if (q.points < 2 || q.points > kMostPoints)
        return {DerivedProblem::bad_points, std::to_string(q.points)};
      break;
    case DerivedQuantity::Kind::savitzky_golay:
      // Degree 2 needs at least 4 points here, which savitzky_golay then widens to 5 to make the
      // window odd.
      if (q.order < 0 || q.order > 6 || q.points < q.order + 2 || q.points > kMostPoints)
        return {DerivedProblem::bad_points, std::to_string(q.points)};
      break;
  }
  // uses() leaves out an empty source, so order_derived would see nothing missing; it has to be
  // caught here.
  if (q.kind != DerivedQuantity::Kind::formula && q.source.empty())
    return {DerivedProblem::missing, ""};
  std::vector<DerivedDef> defs;
  for (const DerivedQuantity& d : list_) defs.push_back({d.symbol, d.uses()});
  // q goes in as if already added, so its links to the existing definitions are followed too. A
  // naming fault already present in list_ is reported here as well and blocks the addition.
  defs.push_back({q.symbol, q.uses()});
  return problem_of(order_derived(defs, measured_symbols(measured)));
}

DerivedProblem DerivedQuantities::add(DerivedQuantity q, const std::vector<MeasuredColumn>& measured) {
  const DerivedProblem p = check(q, measured);
  if (p) return p;
  // push_back may move the list in memory, so references got from operator[] or columns() do not
  // outlive an add.
  list_.push_back(std::move(q));
  return compute(measured);
}

size_t DerivedQuantities::remove(size_t i) {
  if (i >= list_.size()) return 0;
  // Every quantity that uses a removed one goes too.
  std::vector<bool> gone(list_.size(), false);
  // Marks spread until a pass adds none. With c (uses b), b (uses a), a in the list, removing a
  // marks b in the first pass and c in the second; the third changes nothing and the loop ends,
  // returning 3.
  gone[i] = true;
  for (bool more = true; more;) {
    more = false;
    for (size_t k = 0; k < list_.size(); ++k) {
      if (gone[k]) continue;
      for (const std::string& u : list_[k].uses())
        for (size_t g = 0; g < list_.size(); ++g)
          if (gone[g] && list_[g].symbol == u && !gone[k]) gone[k] = more = true;
    }
  }
  std::vector<DerivedQuantity> kept;
  size_t n = 0;
  for (size_t k = 0; k < list_.size(); ++k) {
    if (gone[k]) ++n;
    else kept.push_back(std::move(list_[k]));
  }
  // The quantities left use none of the removed ones, so they keep the values they had and no
  // compute is needed.
  list_ = std::move(kept);
  return n;
}

DerivedProblem DerivedQuantities::set(std::vector<DerivedQuantity> defs,
                                      const std::vector<MeasuredColumn>& measured) {
  list_ = std::move(defs);
  return compute(measured);
}

DerivedProblem DerivedQuantities::compute(const std::vector<MeasuredColumn>& measured) {
  std::vector<DerivedDef> defs;
  for (const DerivedQuantity& d : list_) defs.push_back({d.symbol, d.uses()});
  const DerivedOrder order = order_derived(defs, measured_symbols(measured));
  if (order.error != DerivedOrder::none) {
    // Without a valid order nothing is computed, and the values of every quantity are dropped,
    // even of those not involved, so no result of an earlier compute stays on show.
    for (DerivedQuantity& d : list_) d.values.clear();
    return problem_of(order);
  }
  std::vector<MeasuredColumn> cols = measured;
  cols.reserve(measured.size() + list_.size());
  for (size_t i : order.order) {
    list_[i].values = compute_derived(list_[i], cols);
    // The column points into list_ itself, so list_ must not grow or shrink during this loop. If b
    // uses a and a uses P, the order is a then b: cols holds P, then P and a by the time b looks
    // up its source.
    cols.push_back({list_[i].symbol, &list_[i].values});
  }
  return {};
}

// The field order is the one from_text reads by position, and the kind is written as its enum
// number, so renumbering Kind would change the meaning of saved lessons.
std::string DerivedQuantities::to_text(const DerivedQuantity& q) {
  // The cursor's x, exactly and with "." whatever the locale.
  char num[64] = "nan";
  if (!std::isnan(q.from_x)) {
    std::to_chars_result r = std::to_chars(num, num + sizeof num - 1, q.from_x);
    *r.ptr = '\0';
  }
  return std::to_string(int(q.kind)) + "\t" + no_tabs(q.name) + "\t" + no_tabs(q.symbol) + "\t" +
         no_tabs(q.unit) + "\t" + no_tabs(q.formula) + "\t" + no_tabs(q.source) + "\t" +
         std::to_string(q.points) + "\t" + std::to_string(q.order) + "\t" + num;
}

bool DerivedQuantities::from_text(const std::string& text, DerivedQuantity* q) {
  std::vector<std::string> f;
  size_t start = 0;
  for (;;) {
    const size_t tab = text.find('\t', start);
    // Empty fields are kept, since unit, formula or source may be blank: "a", tab, tab, "b" gives
    // three fields, the middle one empty. At the last field the count is npos, which takes the
    // rest of the text.
    f.push_back(text.substr(start, tab == std::string::npos ? tab : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  // Exactly nine fields, the first a single digit from 0 to 4, so the cast to Kind yields one of
  // its values. The result is built in d, and *q is left untouched on failure.
  if (f.size() != 9 || f[0].size() != 1 || f[0][0] < '0' || f[0][0] > '4') return false;
  DerivedQuantity d;
  d.kind = DerivedQuantity::Kind(f[0][0] - '0');
  d.name = f[1];
  d.symbol = f[2];
  d.unit = f[3];
  d.formula = f[4];
  d.source = f[5];
  d.points = std::atoi(f[6].c_str());
  d.order = std::atoi(f[7].c_str());
  d.from_x = f[8] == "nan" || f[8] == "-nan" ? kNaN : c_text_to_double(f[8]);
  *q = d;
  return true;
}

}  // namespace analysis
}  // namespace dravilo
