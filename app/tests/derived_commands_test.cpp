// "Nouvelle grandeur…" and "Supprimer une grandeur…" through scripted
// dialogs: the quantities computed, kept up to date by the feed, drawn,
// refused with a clear sentence, saved in the text tables and lesson
// files only when some exist.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/analysis_view.h"
#include "app/cmd_derived.h"
#include "app/commands.h"
#include "app/points_table_commands.h"
#include "store/lesson.h"
#include "tests/support/app_fixture.h"
#include "tests/support/fakes.h"
#include "tests/support/files.h"

namespace dravilo {
namespace {

struct Derived : test::AppTest<test::NoDriverHost> {
  void SetUp() override { redraw_graph(app); }
  void run(int id) { table.run(app, id); }

  // Positions of a uniformly accelerated body: x = 2 t², every 0.1 s.
  static PointList positions(int n = 51) {
    PointList l;
    for (int i = 0; i < n; ++i) {
      const double t = 0.1 * i;
      l.push_back({t, 2 * t * t});
    }
    return l;
  }
  // The dialogs of "Nouvelle grandeur…" for an operation on `source` (its
  // row among P, A, S and the derived ones) with one number asked.
  void define_operation(const std::string& name, const std::string& symbol,
                        const std::string& unit, int kind, int source, const char* k) {
    dialogs.answer(name);
    dialogs.answer(symbol);
    dialogs.answer(unit);
    dialogs.answer_list(int16_t(kind));
    dialogs.answer_list(int16_t(source));
    if (k) dialogs.answer(k);
    run(CMD_NEW_QUANTITY);
  }
  void define_formula(const std::string& name, const std::string& symbol,
                      const std::string& unit, const std::string& formula) {
    dialogs.answer(name);
    dialogs.answer(symbol);
    dialogs.answer(unit);
    dialogs.answer_list(0);
    dialogs.answer(formula);
    run(CMD_NEW_QUANTITY);
  }
  int count(uint32_t colour) const {
    int n = 0;
    for (int y = 0; y < st.image.height(); ++y)
      for (int x = 0; x < st.image.width(); ++x) n += st.image.pixel(x, y) == colour;
    return n;
  }
};

TEST_F(Derived, ASpeedFromPositionsAndAQuantityBuiltOnIt) {
  st.lists[LIST_P] = positions();
  define_operation("vitesse", "v", "m/s", 1, 0, "0");
  ASSERT_EQ(st.derived.size(), 1u) << dialogs.of_kind("message").size();
  const PointList& v = st.derived[0].values;
  ASSERT_EQ(v.size(), 51u);
  // Centred differences are exact for a parabola, the ends too.
  for (const Point& p : v) EXPECT_NEAR(p.y, 4 * p.t, 1e-9) << p.t;
  // A formula over the derived one and the time: v = 4 t, so a = v / t = 4.
  define_formula("énergie", "Ec", "J", "Ec = 0.5 * 2 * v^2");
  define_formula("rapport", "r", "", "v / t");
  ASSERT_EQ(st.derived.size(), 3u);
  EXPECT_NEAR(st.derived[1].values[10].y, 0.5 * 2 * 16 * 1.0, 1e-9);  // t = 1 s
  EXPECT_TRUE(std::isnan(st.derived[2].values[0].y));  // 0 / 0
  EXPECT_NEAR(st.derived[2].values[25].y, 4, 1e-9);
  // Each drawn in its own colour, named in the legend; the model and the
  // cursors can take them like any curve.
  redraw_graph(app);
  EXPECT_GT(count(derived_colour(0)), 0);
  const std::vector<CurveRef> curves = drawn_curves(st);
  ASSERT_EQ(curves.size(), 6u);
  EXPECT_EQ(curves[3].name, "v");
  EXPECT_EQ(curves[3].points, &st.derived[0].values);
  // Removing v removes what uses it.
  dialogs.answer_list(0);
  run(CMD_REMOVE_QUANTITY);
  EXPECT_TRUE(st.derived.empty());
  EXPECT_EQ(count(derived_colour(0)), 0);
}

TEST_F(Derived, TheTableOfThePointsShowsThemAsColumns) {
  st.lists[LIST_P] = positions(5);
  define_operation("vitesse", "v", "m/s", 1, 0, "0");
  const PointsTable t = points_table_of(st);
  ASSERT_GE(t.column_count(), 3u);
  const size_t c = t.column_count() - 1;
  EXPECT_EQ(t.columns()[c].header(), "vitesse v (m/s)");
  EXPECT_EQ(t.columns()[c].source, QuantitySource::derived);
  EXPECT_FALSE(t.columns()[c].editable);
  EXPECT_EQ(t.rows(), 5u);
  for (size_t r = 0; r < 5; ++r) EXPECT_NEAR(t.value(r, c), 4 * 0.1 * double(r), 1e-9) << r;
  EXPECT_TRUE(std::isnan(t.value(5, c)));
}

TEST_F(Derived, TheOperationsOnTheirSource) {
  st.lists[LIST_A] = positions();
  define_operation("aire", "I", "", 2, 1, nullptr);  // integral: no number asked
  define_operation("lisse", "m", "", 3, 1, "5");
  define_operation("sg", "g", "", 4, 1, "7");   // then the degree
  ASSERT_EQ(st.derived.size(), 2u);  // the third waits for its degree: none given
  dialogs.answer("sg");
  dialogs.answer("g");
  dialogs.answer("");
  dialogs.answer_list(4);
  dialogs.answer_list(1);
  dialogs.answer("7");
  dialogs.answer("2");
  run(CMD_NEW_QUANTITY);
  ASSERT_EQ(st.derived.size(), 3u);
  // ∫ 2t² dt = 2t³/3 (trapezoids: within the step's error).
  EXPECT_NEAR(st.derived[0].values[50].y, 2 * 125 / 3.0, 0.05);
  EXPECT_NEAR(st.derived[1].values[25].y, 2 * 2.5 * 2.5 + 2 * 0.02, 1e-9);  // + the window's spread
  EXPECT_NEAR(st.derived[2].values[25].y, 12.5, 1e-9);  // degree 2: exact
}

TEST_F(Derived, AnIntegralFromTheCursor) {
  st.lists[LIST_P] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}};
  st.analysis.cursors.place(analysis::make_cursor("P", st.lists[LIST_P], 2));
  dialogs.answer("charge");
  dialogs.answer("q");
  dialogs.answer("C");
  dialogs.answer_list(2);
  dialogs.answer_list(0);
  dialogs.answer_list(1);  // from cursor 1
  run(CMD_NEW_QUANTITY);
  ASSERT_EQ(st.derived.size(), 1u);
  EXPECT_EQ(dialogs.of_kind("list").back().text, "depuis le premier point|depuis le curseur 1 (t = 2.000)");
  EXPECT_NEAR(st.derived[0].values[0].y, -2, 1e-12);
  EXPECT_NEAR(st.derived[0].values[2].y, 0, 1e-12);
  EXPECT_NEAR(st.derived[0].values[3].y, 1, 1e-12);
}

TEST_F(Derived, WrongDefinitionsAreSaidAndNothingIsAdded) {
  st.lists[LIST_P] = positions();
  define_operation("vitesse", "v", "", 1, 0, "0");
  ASSERT_EQ(st.derived.size(), 1u);
  struct Case {
    const char* what;
    std::vector<std::string> texts;
    std::vector<int> lists;
    const char* message;
  } cases[] = {
      {"itself", {"x", "x", "", "x + 1"}, {0}, "La grandeur x ne peut pas se calculer à partir d'elle-même."},
      {"missing", {"y", "y", "", "q * 2"}, {0}, "Aucune grandeur n'a le symbole « q »."},
      {"taken", {"vitesse bis", "v"}, {}, "Le symbole « v » est déjà celui d'une autre grandeur."},
      {"a measured symbol", {"p", "P"}, {}, "Le symbole « P » est déjà celui d'une autre grandeur."},
      {"not a symbol", {"vitesse", "2v"}, {}, "« 2v » n'est pas un symbole : des lettres, des chiffres et _, une lettre d'abord."},
      {"bad formula", {"z", "z", "", "P +* 2"}, {0}, "La formule ne se lit pas, au caractère 4 : *"},
      {"unknown function", {"z", "z", "", "foo(P)"}, {0}, "« foo » n'est pas une fonction connue."},
      {"small window", {"m", "m", "", "1"}, {3, 0}, "Nombre de points impossible : 1."},
      {"not a number", {"m", "m", "", "cinq"}, {3, 0}, "Nombre de points impossible : cinq."},
      {"degree too high", {"g", "g", "", "5", "4"}, {4, 0}, "Nombre de points impossible : 5."},
  };
  for (const Case& c : cases) {
    dialogs.calls.clear();
    for (const std::string& t : c.texts) dialogs.answer(t);
    for (int l : c.lists) dialogs.answer_list(int16_t(l));
    run(CMD_NEW_QUANTITY);
    const auto messages = dialogs.of_kind("message");
    ASSERT_EQ(messages.size(), 1u) << c.what;
    EXPECT_EQ(messages[0].text, c.message) << c.what;
    EXPECT_EQ(messages[0].title, "Nouvelle grandeur…") << c.what;
    EXPECT_EQ(st.derived.size(), 1u) << c.what;
  }
  // A cycle can only come from a file: computed never, said plainly.
  analysis::DerivedQuantity a, b;
  a.name = a.symbol = "a";
  a.formula = "b + 1";
  b.name = b.symbol = "b";
  b.formula = "a * 2";
  const analysis::DerivedProblem p = st.derived.set({a, b}, measured_columns(st));
  EXPECT_EQ(derived_problem_text(st.texts, p),
            "Les grandeurs se calculent l'une par l'autre en cercle (autour de a) : aucune ne "
            "peut être calculée.");
  EXPECT_TRUE(st.derived[0].values.empty());
}

TEST_F(Derived, ARunUpdatesThemAsItsPointsCome) {
  define_operation("vitesse", "v", "", 1, 0, "0");
  ASSERT_EQ(st.derived.size(), 1u);
  FeedBegin b;
  st.feed.begin(b);
  for (int i = 0; i < 20; ++i) {
    const double t = 0.5 * i;
    st.feed.append_one(LIST_P, {t, 3 * t});
    EXPECT_EQ(st.derived[0].values.size(), size_t(i + 1));
  }
  st.feed.end(FeedEnd::complete);
  for (size_t i = 2; i < 20; ++i) EXPECT_NEAR(st.derived[0].values[i].y, 3, 1e-9);
  // A fast capture: computed once, at its end.
  FeedBegin fast;
  fast.origin = FeedOrigin::fast_capture;
  st.feed.begin(fast);
  for (int i = 0; i < 50; ++i) st.feed.append_one(LIST_P, {0.001 * i, 2.0 * i});
  EXPECT_TRUE(st.derived[0].values.empty());
  st.feed.end(FeedEnd::complete);
  ASSERT_EQ(st.derived[0].values.size(), 50u);
  EXPECT_NEAR(st.derived[0].values[25].y, 2000, 1e-6);
  // Lists read whole (a table, a lesson) too.
  PointList lists[3] = {positions(11), {}, {}};
  st.feed.replace(b, lists);
  ASSERT_EQ(st.derived[0].values.size(), 11u);
  EXPECT_NEAR(st.derived[0].values[10].y, 4.0, 1e-9);
}

TEST_F(Derived, TextTablesGetTheirColumnsOnlyWhenThereAreSome) {
  test::TempDir dir;
  st.lists[LIST_P] = positions(4);
  dialogs.answer(dir.file("sans.txt"));
  run(CMD_SAVE_COMMA);
  const std::string plain = test::slurp(dir.file("sans.txt"));
  define_operation("vitesse", "v", "m/s", 1, 0, "0");
  define_formula("double", "d", "", "2*P");
  dialogs.answer(dir.file("avec.txt"));
  run(CMD_SAVE_COMMA);
  const std::string with = test::slurp(dir.file("avec.txt"));
  EXPECT_EQ(with,
            "t(s),|xp,vitesse v (m/s)|dP/dt,double d|2*P\r\n"
            "0.000,0.000,0.000,0.000\r\n"
            "0.100,0.020,0.400,0.040\r\n"
            "0.200,0.080,0.800,0.160\r\n"
            "0.300,0.180,1.200,0.360\r\n\n");
  // Gone again: the file is byte for byte the one of before.
  dialogs.answer_list(0);
  run(CMD_REMOVE_QUANTITY);
  dialogs.answer_list(0);
  run(CMD_REMOVE_QUANTITY);
  ASSERT_TRUE(st.derived.empty());
  dialogs.answer(dir.file("sans2.txt"));
  run(CMD_SAVE_COMMA);
  EXPECT_EQ(test::slurp(dir.file("sans2.txt")), plain);
  // The copy has the columns too.
  define_formula("double", "d", "", "2*P");
  run(CMD_COPY_SEMICOLON);
  EXPECT_EQ(window.clipboard_text.substr(0, 38), "0,000;0,000;0,000\r\n0,100;0,020;0,040\r\n");
}

TEST_F(Derived, LessonsKeepTheDefinitionsAndOthersStayAsTheyWere) {
  test::TempDir dir;
  st.lists[LIST_P] = positions();
  dialogs.answer(dir.file("sans.dravilo"));
  run(CMD_SAVE_LESSON);
  Lesson plain;
  StoreError error;
  ASSERT_TRUE(load_lesson(dir.file("sans.dravilo"), plain, &error));
  for (const auto& kv : plain.display) EXPECT_NE(kv.first.substr(0, 9), "grandeur.");

  define_operation("vitesse", "v", "m/s", 1, 0, "5");
  define_formula("énergie", "Ec", "J", "0.5*0.2*v^2");
  dialogs.answer(dir.file("avec.dravilo"));
  run(CMD_SAVE_LESSON);

  test::AppParts<test::NoDriverHost> other;
  other.dialogs.answer(dir.file("avec.dravilo"));
  other.table.run(other.app, CMD_OPEN_LESSON);
  ASSERT_EQ(other.st.derived.size(), 2u) << other.dialogs.calls.size();
  const analysis::DerivedQuantity& v = other.st.derived[0];
  EXPECT_EQ(v.name, "vitesse");
  EXPECT_EQ(v.unit, "m/s");
  EXPECT_EQ(v.kind, analysis::DerivedQuantity::Kind::derivative);
  EXPECT_EQ(v.points, 5);
  ASSERT_EQ(other.st.derived[1].values.size(), 51u);
  for (size_t i = 0; i < 51; ++i) {
    EXPECT_EQ(v.values[i].y, st.derived[0].values[i].y) << i;
    EXPECT_EQ(other.st.derived[1].values[i].y, st.derived[1].values[i].y) << i;
  }
  // A lesson without them opened after: they go.
  other.dialogs.answer(dir.file("sans.dravilo"));
  other.table.run(other.app, CMD_OPEN_LESSON);
  EXPECT_TRUE(other.st.derived.empty());
}

}  // namespace
}  // namespace dravilo
