// The result texts: number rules, the cursor read-out, the boxes of the
// model, the tangent and the statistics, with either decimal separator.
// These run under the C and the French locale alike: nothing may change.
#include "analysis/text.h"

#include <gtest/gtest.h>

#include <cmath>

#include "analysis/pick.h"

namespace dravilo {
namespace analysis {
namespace {

// A minus sign survives only if a nonzero digit is left after rounding: -0.0004 at three decimals
// becomes 0.000, while -0.0006 becomes -0,001. NaN keeps its spelling whatever separator is asked
// for.
TEST(Text, Numbers) {
  struct Row {
    double v;
    int decimals;
    char sep;
    const char* text;
  } rows[] = {
      {1.5, 3, '.', "1.500"},     {1.5, 3, ',', "1,500"},     {-0.0004, 3, '.', "0.000"},
      {-0.0006, 3, ',', "-0,001"}, {1234.5678, 1, ',', "1234,6"}, {NAN, 3, ',', "NaN"},
      {12, 0, ',', "12"},
  };
  for (const Row& r : rows) EXPECT_EQ(number_text(r.v, r.decimals, r.sep), r.text) << r.v;
}

// The rows walk through the branches of value_with_uncertainty. In the usual one the uncertainty
// keeps two significant digits and the value takes the same number of decimals: 0.0000412 gives
// six decimals, hence 0.010020 ± 0.000041. A zero uncertainty shows the value with six significant
// digits. In the last row 0.00005 lies just over the limit 4.99821e-5, so the five-digit form for
// exact data does not apply.
TEST(Text, ValueWithUncertainty) {
  struct Row {
    double v, s;
    char sep;
    const char* text;
  } rows[] = {
      {0.0100203, 0.0000412, '.', "0.010020 ± 0.000041"},
      {4.99821, 0.00232, ',', "4,9982 ± 0,0023"},
      {-1.21313, 0.01806, '.', "-1.213 ± 0.018"},
      {902.109, 1.941, '.', "902.1 ± 1.9"},
      {1234.0, 56.0, '.', "1234 ± 56"},
      {3.6e87, 2.1e84, '.', "(3.6000 ± 0.0021) × 10^87"},
      {1.5e-11, 3e-13, ',', "(1,500 ± 0,030) × 10^-11"},
      {2.5, 0.0, '.', "2.50000 ± 0"},
      {2.5e7, 0.0, '.', "2.50000 × 10^7 ± 0"},
      // Exact data: five significant digits, the uncertainty one unit of the last.
      {1.9999999964, 0.0000000073, '.', "2.0000 ± 0.0001"},
      {-52.3456789, 1e-7, ',', "-52,346 ± 0,001"},
      {0.000123456789, 1e-15, '.', "0.00012346 ± 0.00000001"},
      {1.23456789e9, 10, '.', "(1.2346 ± 0.0001) × 10^9"},
      {4.99821, 0.00005, '.', "4.998210 ± 0.000050"},  // just above: the usual rule
  };
  for (const Row& r : rows) EXPECT_EQ(value_with_uncertainty(r.v, r.s, r.sep), r.text) << r.v;
}

// In these rows the counts stay between 3 and 9. Whole seconds still get 3, π, which has no short
// decimal form, gets 9, and 0.0512 gets 5 so that four significant digits show.
TEST(Text, DecimalsFollowTheData) {
  struct Row {
    const char* label;
    PointList list;
    int t_dec, y_dec;
  } rows[] = {
      {"whole seconds", {{0, 1.5}, {1, 2.5}, {2, 4.999}}, 3, 3},
      {"milliseconds", {{0.001, 1}, {0.002, 1}, {1.234, 1}}, 3, 3},
      {"0.1 ms capture", {{0.0001, 1}, {0.0002, 1}, {0.0153, 1}}, 4, 3},
      {"10 µs capture", {{2.00001, 1}, {2.00002, 1}}, 5, 3},
      {"irregular times", {{M_PI, 1}}, 9, 3},
      {"small values", {{0, 0.0512}, {1, -0.01}}, 3, 5},
      {"large values", {{0, 1234.5}, {1, 1}}, 3, 3},
      {"tiny values", {{0, 1e-12}}, 3, 9},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(time_decimals(r.list), r.t_dec) << r.label;
    EXPECT_EQ(value_decimals(r.list), r.y_dec) << r.label;
  }
}

// The steps share one CursorPair and depend on their order: place returns the index of the cursor
// it set, so the returns 0, 1, 0 show the two cursors taking turns.
TEST(Text, CursorReadout) {
  const PointList P{{0.25, 1.2344}, {0.75, 2.3456}};
  const PointList fast{{0.0001, 0.5}, {0.0003, 0.75}};
  CursorPair cp;
  EXPECT_TRUE(cursor_lines(cp).empty());
  EXPECT_EQ(cp.place(make_cursor("P", P, 0)), 0);
  EXPECT_EQ(cursor_text(cp), "Curseur 1 (P) : t = 0.250 s ; y = 1.234\n");
  EXPECT_EQ(cp.place(make_cursor("P", P, 1)), 1);
  EXPECT_EQ(cursor_text(cp, ','),
            "Curseur 1 (P) : t = 0,250 s ; y = 1,234\n"
            "Curseur 2 (P) : t = 0,750 s ; y = 2,346\n"
            "Δt = 0,500 s ; Δy = 1,111 ; 1/Δt = 2,000 Hz\n");
  // The third click moves cursor 1; a fast capture shows more decimals.
  EXPECT_EQ(cp.place(make_cursor("mesure 1 A", fast, 1)), 0);
  // Cursor 1 is now at 0.0003 s and cursor 2 still at 0.75 s. The difference line uses the finer
  // capture's four decimals, as three would turn 0.7497 into 0.750.
  const auto lines = cursor_lines(cp);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Curseur 1 (mesure 1 A) : t = 0.0003 s ; y = 0.7500");
  EXPECT_EQ(lines[2], "Δt = 0.7497 s ; Δy = 1.5956 ; 1/Δt = 1.334 Hz");
  // Two more clicks on one point bring both cursors there. Δt is then zero and its inverse has no
  // value, so a dash stands in for it; with the fast capture gone, the decimals are back to three.
  cp.place(make_cursor("P", P, 1));
  cp.place(make_cursor("P", P, 1));
  EXPECT_EQ(cursor_lines(cp)[2], "Δt = 0.000 s ; Δy = 0.000 ; 1/Δt = —");
  cp.clear();
  EXPECT_TRUE(cursor_lines(cp).empty());
}

// The result is filled in by hand, so the expected text does not depend on the fitting code.
TEST(Text, ModelBox) {
  FitResult r;
  r.ok = true;
  r.model = Model::exp_decroissante;
  r.value = {4.99821, 0.0100203, 0.0012};
  r.sigma = {0.00232, 0.0000412, 0.0021};
  r.n = 200;
  r.rms = 0.004123;
  r.r2 = 0.9999812;
  // The uncertainty sets the decimals even where it exceeds the value, as for B. The mean
  // deviation keeps two significant digits, 0.004123 giving 0,0041, and R² has six decimals.
  EXPECT_EQ(joined(model_lines(r, "P", ',')),
            "Modèle : exponentielle décroissante (P)\n"
            "y = A·e^(−x/τ) + B\n"
            "A = 4,9982 ± 0,0023\n"
            "τ = 0,010020 ± 0,000041\n"
            "B = 0,0012 ± 0,0021\n"
            "n = 200 points\n"
            "écart quadratique moyen = 0,0041\n"
            "R² = 0,999981\n");
  // A nonzero origin adds a line right after the formula and moves the parameters down by one. Six
  // significant digits of 2.0 make 2.00000.
  r.origin = 2.0;
  EXPECT_EQ(model_lines(r)[2], "origine des x : 2.00000");
  // One point cannot determine the model, so the box stops after the heading and the reason.
  const FitResult bad = fit(PointList{{0, 1}}, Model::charge);
  EXPECT_EQ(model_lines(bad),
            (std::vector<std::string>{"Modèle : charge", "Trop peu de points pour ce modèle"}));
}

// The points fall by 0.5 every millisecond, so the slope is -500 and the line from 5 reaches zero
// at 0.01 s. That crossing gets five decimals, more than the three asked for, to show four
// significant digits.
TEST(Text, TangentAndStatisticsBoxes) {
  const auto tg = tangent_at(PointList{{0, 5}, {0.001, 4.5}, {0.002, 4}}, 0, 2);
  ASSERT_TRUE(tg);
  EXPECT_EQ(joined(tangent_lines(*tg, "P", 3, 3, ',')),
            "Tangente (P) en t = 0,000 s\n"
            "pente = -500,000\n"
            "coupe l'axe y = 0 en t = 0,01000 s\n"
            "ordonnée à l'origine = 5,000\n");
  // With a final value, its crossing and the time from the point.
  const auto fin = tangent_at(PointList{{0.001, 0}, {0.002, 1}, {0.003, 2}}, 0, 2, NAN, NAN, 5);
  ASSERT_TRUE(fin);
  // The slope is 1000 from (0.001, 0), so the value 5 is reached at 0.006 s, 0.005 s after the
  // point. The line has index 3 because the crossing with y = 0 exists here and comes before it.
  EXPECT_EQ(tangent_lines(*fin, "P", 3, 3, ',')[3],
            "coupe la valeur finale 5,000 en t = 0,006000 s (Δt = 0,005000 s)");
  const auto s = statistics(PointList{{0, 1}, {0.5, 3}, {2, 1}});
  ASSERT_TRUE(s);
  // The mean is 5/3 and the deviation √(4/3), which divides by n - 1. The area adds the trapezoids
  // 1 and 3, so the uneven steps count by their width.
  EXPECT_EQ(joined(statistics_lines(*s, "A")),
            "Statistiques (A) de t = 0.000 s à t = 2.000 s\n"
            "n = 3\n"
            "minimum = 1.000\n"
            "maximum = 3.000\n"
            "moyenne = 1.667\n"
            "écart-type = 1.155\n"
            "aire sous la courbe = 4.000\n");
  // A single point has no standard deviation; its line stays in place with a dash, so the lines
  // after it keep their index.
  const auto one = statistics(PointList{{1, 2}});
  EXPECT_EQ(statistics_lines(*one, "S")[5], "écart-type = —");
}

// The value of "courbe" is itself a placeholder, which shows that filling makes one pass. Unknown
// names and an unclosed brace are kept as typed, and in a doubled brace only the inner pair is
// replaced.
TEST(Text, PatternsTakeTheirValuesByName) {
  const std::vector<std::pair<const char*, std::string>> values = {
      {"n", "1"}, {"t", "0,250"}, {"courbe", "{t}"}};
  struct Row {
    const char* pattern;
    const char* text;
  } rows[] = {
      {"Curseur {n} : t = {t} s", "Curseur 1 : t = 0,250 s"},
      {"t = {t}, n = {n}", "t = 0,250, n = 1"},  // any order
      {"{n}{n}", "11"},
      {"({courbe})", "({t})"},  // a value is put in as it is, not read again
      {"{x} = {n}", "{x} = 1"},  // not a value's name: kept
      {"{{n}}", "{1}"},
      {"a {n", "a {n"},
      {"no value", "no value"},
      {"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(fill(r.pattern, values), r.text) << r.pattern;
}

// Other words (here reordered, with other punctuation) change only the
// words: the numbers, their decimals and the separator stay as they are.
TEST(Text, ReadOutsTakeTheWordsGiven) {
  // Fields not set here keep their default words, so the new patterns can be mixed with the
  // standard ones.
  ReadoutTexts w;
  w.cursor = "[{courbe}#{n}] y={y} @ t={t}";
  w.cursor_gaps = "{f} Hz <- {dt} / {dy}";
  w.cursor_mark = "{n}) {y} | {t}";
  w.model_on_curve = "{courbe}: {modele}";
  w.model_names[size_t(Model::affine)] = "droite";
  w.points_used = "{n} pts";
  w.no_convergence = "diverge";
  w.too_few_points = "trop peu";
  w.stddev = "s={v}";
  w.tangent = "T {courbe} {t}";
  const PointList P{{0.25, 1.2344}, {0.75, 2.3456}};
  CursorPair cp;
  cp.place(make_cursor("P", P, 0));
  cp.place(make_cursor("P", P, 1));
  EXPECT_EQ(cursor_text(cp, ',', w),
            "[P#1] y=1,234 @ t=0,250\n"
            "[P#2] y=2,346 @ t=0,750\n"
            "2,000 Hz <- 0,500 / 1,111\n");
  EXPECT_EQ(cursor_mark(cp, 1, '.', w), "2) 2.346 | 0.750");
  // The same cursor without the texts argument reads in the default words, so the custom set is
  // not remembered by the pair.
  EXPECT_EQ(cursor_mark(cp, 1), "2 : 0.750 ; 2.346");
  EXPECT_EQ(cursor_mark(CursorPair(), 0), "");

  FitResult r;
  r.ok = true;
  r.model = Model::affine;
  r.value = {2, 1};
  r.sigma = {0.5, 0.25};
  r.n = 3;
  const auto lines = model_lines(r, "A", ',', w);
  // Seven lines are the heading, the formula, two parameters, the count, the deviation and R²; the
  // origin is zero and adds none.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "A: droite");
  EXPECT_EQ(lines[2], "a = 2,00 ± 0,50");
  EXPECT_EQ(lines[4], "3 pts");
  r.ok = false;
  r.error = kNonConvergence;
  EXPECT_EQ(model_lines(r, "A", '.', w)[1], "diverge");
  r.error = kTropPeuDePoints;
  EXPECT_EQ(model_lines(r, "A", '.', w)[1], "trop peu") << "each error has its own sentence";

  const auto tg = tangent_at(PointList{{0, 5}, {0.001, 4.5}, {0.002, 4}}, 0, 2);
  ASSERT_TRUE(tg);
  EXPECT_EQ(tangent_lines(*tg, "P", 3, 3, ',', w)[0], "T P 0,000");
  const auto one = statistics(PointList{{1, 2}});
  // The dash for a missing deviation goes through the caller's pattern as a number would.
  EXPECT_EQ(statistics_lines(*one, "S", 3, 3, '.', w)[5], "s=—");
}

}  // namespace
}  // namespace analysis
}  // namespace dravilo
