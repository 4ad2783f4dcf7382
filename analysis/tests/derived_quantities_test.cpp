// The derived quantities' model: definitions kept as text and read back
// exactly (whatever the locale), what a definition uses, removing one with
// those that use it.
#include "analysis/derived_quantities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dravilo {
namespace analysis {
namespace {

DerivedQuantity def(const char* symbol, DerivedQuantity::Kind kind, const char* formula,
                    const char* source, int points = 0, double from_x = NAN) {
  DerivedQuantity q;
  q.name = std::string("grandeur ") + symbol;
  q.symbol = symbol;
  q.unit = "m/s²";
  q.kind = kind;
  q.formula = formula;
  q.source = source;
  q.points = points;
  q.from_x = from_x;
  return q;
}

TEST(DerivedQuantities, DefinitionsComeBackFromTheirText) {
  using K = DerivedQuantity::Kind;
  const DerivedQuantity defs[] = {
      def("v", K::derivative, "", "P", 5),
      def("q", K::integral, "", "A", 0, 0.1 + 0.2),  // a cursor's x, to the last bit
      def("q2", K::integral, "", "A", 0, -1e-300),
      def("m", K::moving_average, "", "v", 7),
      def("g", K::savitzky_golay, "", "S", 9),
      def("Ec", K::formula, "0.5 * 0.2 * v^2\tmore", ""),  // a tab becomes a space
  };
  for (const DerivedQuantity& d : defs) {
    DerivedQuantity back;
    ASSERT_TRUE(DerivedQuantities::from_text(DerivedQuantities::to_text(d), &back)) << d.symbol;
    EXPECT_EQ(back.name, d.name);
    EXPECT_EQ(back.symbol, d.symbol);
    EXPECT_EQ(back.unit, d.unit);
    EXPECT_EQ(back.kind, d.kind);
    EXPECT_EQ(back.source, d.source);
    EXPECT_EQ(back.points, d.points);
    EXPECT_EQ(back.order, d.order);
    if (std::isnan(d.from_x)) EXPECT_TRUE(std::isnan(back.from_x)) << d.symbol;
    else EXPECT_EQ(back.from_x, d.from_x) << d.symbol;
  }
  DerivedQuantity back;
  ASSERT_TRUE(DerivedQuantities::from_text(DerivedQuantities::to_text(defs[5]), &back));
  EXPECT_EQ(back.formula, "0.5 * 0.2 * v^2 more");
  // What is not one of them is refused.
  for (const char* bad : {"", "9\ta\tb\t\t\t\t0\t2\tnan", "1\ta\tb\t\t\tP\t0\t2"})
    EXPECT_FALSE(DerivedQuantities::from_text(bad, &back)) << bad;
}

TEST(DerivedQuantities, UsesAndRemovalFollowTheChain) {
  using K = DerivedQuantity::Kind;
  const PointList p = {{0, 0}, {1, 1}, {2, 4}, {3, 9}};
  const std::vector<MeasuredColumn> measured = {{"P", &p}};
  EXPECT_EQ(def("a", K::formula, "P * t + PI + k", "").uses(),
            (std::vector<std::string>{"P", "k"}));
  EXPECT_EQ(def("v", K::derivative, "", "P").uses(), std::vector<std::string>{"P"});
  DerivedQuantities d;
  ASSERT_FALSE(d.add(def("v", K::derivative, "", "P"), measured));
  ASSERT_FALSE(d.add(def("w", K::formula, "2*v", ""), measured));
  ASSERT_FALSE(d.add(def("z", K::formula, "P + 1", ""), measured));
  ASSERT_FALSE(d.add(def("u", K::formula, "w - z", ""), measured));
  EXPECT_NEAR(d[3].values[2].y, 2 * 4 - 5, 1e-12);
  EXPECT_EQ(d.remove(0), 3u);  // v, then w and u that use it
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].symbol, "z");
}

}  // namespace
}  // namespace analysis
}  // namespace dravilo
