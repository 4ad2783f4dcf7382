// The Analyse menu on the program state: scripted pointer events over the
// graph image (the fake window is 640 x 480), the commands' results, the
// clipboard, the settings file, and the pictures through the app's redraw.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/fit.h"
#include "analysis/pick.h"
#include "analysis/text.h"
#include "analysis/view.h"
#include "app/analysis_view.h"
#include "app/commands.h"
#include "base/numtext.h"
#include "graph/graph.h"
#include "tests/support/app_fixture.h"
#include "tests/support/fakes.h"
#include "tests/support/files.h"

namespace dravilo {
namespace {

constexpr int kW = 640, kH = 480;

struct Tools : test::AppTest<test::NoDriverHost> {
  void SetUp() override { redraw_graph(app); }

  // The pixel where world point (t, y) is drawn.
  int col(double t) const { return graph::column(st.plot, kW, t); }
  int row(double y) const { return graph::row(st.plot, kH, y); }

  void press(int c, int r, PointerAction a = PointerAction::press) {
    graph_pointer(app, PointerEvent{a, 1, c, r, 0});
  }
  void click(int c, int r) {
    press(c, r);
    press(c, r, PointerAction::release);
  }
  void drag(int c1, int r1, int c2, int r2) {
    press(c1, r1);
    press((c1 + c2) / 2, (r1 + r2) / 2, PointerAction::drag);
    press(c2, r2, PointerAction::drag);
    press(c2, r2, PointerAction::release);
  }
  void run(int id) { table.run(app, id); }
  int count(uint32_t colour) const {
    int n = 0;
    for (int y = 0; y < st.image.height(); ++y)
      for (int x = 0; x < st.image.width(); ++x) n += st.image.pixel(x, y) == colour;
    return n;
  }
  bool same_as_plain_redraw() {
    graph::Image plain;
    PlotWindow pw;
    graph::redraw(plain, pw, st.scale, st.lists, kW, kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (plain.pixel(x, y) != st.image.pixel(x, y)) return false;
    return true;
  }
};

PointList line_of(int n, double t0, double dt, double (*f)(double)) {
  PointList l;
  for (int i = 0; i < n; ++i) l.push_back({t0 + i * dt, f(t0 + i * dt)});
  return l;
}

TEST_F(Tools, WithNoToolUsedThePictureIsThePlainRedraw) {
  st.lists[LIST_P] = line_of(40, -8, 0.4, [](double t) { return std::sin(t) * 5; });
  st.lists[LIST_A] = line_of(20, -5, 0.5, [](double t) { return t; });
  redraw_graph(app);
  EXPECT_TRUE(same_as_plain_redraw());
  // A mode chosen shows its name; Escape leaves it and the picture is back.
  run(CMD_CURSOR);
  EXPECT_EQ(st.analysis.mode, PointerMode::cursor);
  EXPECT_FALSE(same_as_plain_redraw());
  graph_key(app, KeyEvent{0xff1b, 0});
  EXPECT_EQ(st.analysis.mode, PointerMode::none);
  EXPECT_TRUE(same_as_plain_redraw());
  // Pointer events with no mode change nothing.
  click(col(0), row(0));
  EXPECT_FALSE(st.analysis.cursors[0]);
}

TEST_F(Tools, CursorClicksTakeTheNearestPointOfTheNearestCurveInPixels) {
  // P and A cross; the click lands 3 pixels from A's point (2.5, 3.125)
  // and further from every point of P.
  st.lists[LIST_P] = line_of(11, 0, 0.5, [](double t) { return -t; });
  st.lists[LIST_A] = line_of(11, 0, 0.5, [](double t) { return 1.25 * t; });
  run(CMD_CURSOR);
  click(col(2.5) + 3, row(3.125));
  ASSERT_TRUE(st.analysis.cursors[0]);
  EXPECT_EQ(st.analysis.cursors[0]->name, "A");
  EXPECT_EQ(st.analysis.cursors[0]->p.t, 2.5);
  EXPECT_EQ(st.analysis.cursors[0]->p.y, 3.125);

  // Second click: cursor 2 on P; the third moves cursor 1.
  click(col(4), row(-4) - 2);
  ASSERT_TRUE(st.analysis.cursors[1]);
  EXPECT_EQ(st.analysis.cursors[1]->name, "P");
  EXPECT_EQ(st.analysis.cursors[1]->p.t, 4.0);
  click(col(1), row(1.25));
  EXPECT_EQ(st.analysis.cursors[0]->p.t, 1.0);
  EXPECT_EQ(st.analysis.cursors[1]->p.t, 4.0);

  run(CMD_COPY_CURSOR);
  EXPECT_EQ(window.clipboard_text,
            "Curseur 1 (A) : t = 1.000 s ; y = 1.250\n"
            "Curseur 2 (P) : t = 4.000 s ; y = -4.000\n"
            "Δt = 3.000 s ; Δy = -5.250 ; 1/Δt = 0.3333 Hz\n");
  // The cross-hairs are drawn, and the box with the read-out.
  EXPECT_GT(count(kCursorColour), kW + kH);
}

TEST_F(Tools, ADragMovesTheCursorItsPressPlaced) {
  st.lists[LIST_P] = line_of(21, 0, 0.5, [](double t) { return t; });
  run(CMD_CURSOR);
  click(col(1), row(1));  // cursor 1
  press(col(3), row(3));  // cursor 2 ...
  press(col(6), row(6), PointerAction::drag);
  press(col(7), row(7), PointerAction::drag);
  press(col(7), row(7), PointerAction::release);
  EXPECT_EQ(st.analysis.cursors[0]->p.t, 1.0);
  EXPECT_EQ(st.analysis.cursors[1]->p.t, 7.0);
  // The layers drawn over the kept picture of the lists give the same
  // picture as a full redraw of the lists with the layers.
  graph::Image full;
  PlotWindow pw;
  graph::redraw(full, pw, st.scale, st.lists, kW, kH, analysis_layers(app));
  int differ = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) differ += full.pixel(x, y) != st.image.pixel(x, y);
  EXPECT_EQ(differ, 0);
  EXPECT_GT(count(kCursorColour), 2 * (kW + kH) - 10) << "two cross-hairs";
  // The next click is cursor 1 again.
  click(col(2), row(2));
  EXPECT_EQ(st.analysis.cursors[0]->p.t, 2.0);
}

TEST_F(Tools, TheZoomBoxSetsTheScaleTheSettingsSaveAndZoomBackUndoes) {
  test::TempDir dir;
  const UserScale before = st.scale;
  run(CMD_ZOOM_BOX);
  // A drag shorter than the smallest rectangle is a click: nothing moves.
  drag(100, 100, 102, 300);
  EXPECT_EQ(st.analysis.zoom.depth(), 0u);
  const PlotWindow pw = st.plot;
  drag(100, 50, 400, 250);
  ASSERT_EQ(st.analysis.zoom.depth(), 1u);
  // The rectangle is now the plot window.
  EXPECT_NEAR(st.plot.xmin, graph::inverse_column(pw, kW, 100), 1e-9);
  EXPECT_NEAR(st.plot.xmax, graph::inverse_column(pw, kW, 400), 1e-9);
  EXPECT_NEAR(st.plot.ymax, graph::inverse_row(pw, kH, 50), 1e-9);
  EXPECT_NEAR(st.plot.ymin, graph::inverse_row(pw, kH, 250), 1e-9);
  EXPECT_FALSE(st.analysis.dragging);

  dialogs.answer(dir.file("z.cfg"));
  run(CMD_SAVE_SETTINGS);
  const std::string saved = test::slurp(dir.file("z.cfg"));
  for (const auto& [key, v] : {std::pair<const char*, double>{"minx", st.scale.minx},
                               {"maxx", st.scale.maxx}, {"miny", st.scale.miny},
                               {"maxy", st.scale.maxy}})
    EXPECT_NE(saved.find(std::string("\n") + key + "=" + fixed_text(v, 5) + "\n"),
              std::string::npos)
        << key << " in\n" << saved;
  EXPECT_NE(st.scale.minx, before.minx);
  EXPECT_EQ(saved.find("affichage_lisible"), std::string::npos);

  drag(10, 10, 200, 200);
  EXPECT_EQ(st.analysis.zoom.depth(), 2u);
  run(CMD_ZOOM_BACK);
  run(CMD_ZOOM_BACK);
  EXPECT_EQ(st.scale.minx, before.minx);
  EXPECT_EQ(st.scale.maxy, before.maxy);
  run(CMD_ZOOM_BACK);  // nothing left: no change
  EXPECT_EQ(st.scale.maxx, before.maxx);
}

TEST_F(Tools, AutomaticScaleHoldsEveryDrawnListAndKeptRunWithAMargin) {
  st.lists[LIST_P] = {{0, 1}, {10, 3}};
  dialogs.answer("");
  run(CMD_KEEP_RUN);
  st.lists[LIST_P] = {{2, -1}, {4, 2}};
  st.lists[LIST_S] = {{3, 5}};
  run(CMD_AUTO_SCALE);
  // x over 0..10, y over -1..5, each widened by 5 %.
  EXPECT_NEAR(st.scale.minx, -0.5, 1e-12);
  EXPECT_NEAR(st.scale.maxx, 10.5, 1e-12);
  EXPECT_NEAR(st.scale.miny, -1.3, 1e-12);
  EXPECT_NEAR(st.scale.maxy, 5.3, 1e-12);
  run(CMD_ZOOM_BACK);
  EXPECT_EQ(st.scale.minx, -10);
}

TEST_F(Tools, XYPairsPointIAgainstPointIAndSavesStayTimeBased) {
  st.lists[LIST_P] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}};
  st.lists[LIST_A] = {{0, 10}, {1, NAN}, {2, 30}};
  run(CMD_COPY_TAB);
  const std::string table_before = window.clipboard_text;
  dialogs.answer_list(0);  // x axis: P
  dialogs.answer_list(0);  // against it: A and S
  run(CMD_PLOT_XY);
  EXPECT_EQ(dialogs.of_kind("list")[1].text, "A et S|A|S");
  ASSERT_FALSE(st.analysis.x.is_time());
  const std::vector<CurveRef> curves = drawn_curves(st);
  // Point 1 of A is missing: pairs 0 and 2, the longer list cut to A's length.
  ASSERT_EQ(curves[LIST_A].points->size(), 2u);
  EXPECT_EQ((*curves[LIST_A].points)[1].t, 3.0);
  EXPECT_EQ((*curves[LIST_A].points)[1].y, 30.0);
  EXPECT_TRUE(curves[LIST_P].points->empty());
  // The scale fits the pairs: x 1..3, y 10..30.
  EXPECT_NEAR(st.scale.minx, 0.9, 1e-12);
  EXPECT_NEAR(st.scale.maxy, 31, 1e-12);
  EXPECT_GT(count(graph::kListColour[LIST_A]), 16);
  run(CMD_COPY_TAB);
  EXPECT_EQ(window.clipboard_text, table_before);

  // A cursor on the XY curve reads the pair.
  run(CMD_CURSOR);
  click(col(3), row(30));
  ASSERT_TRUE(st.analysis.cursors[0]);
  EXPECT_EQ(st.analysis.cursors[0]->p.y, 30.0);

  // S against A only: P is not drawn.
  st.lists[LIST_S] = {{0, 7}, {1, 8}};
  dialogs.answer_list(1);
  dialogs.answer_list(2);
  run(CMD_PLOT_XY);
  EXPECT_EQ(dialogs.of_kind("list")[3].text, "P et S|P|S");
  EXPECT_EQ(st.analysis.x.x_list(), LIST_A);
  EXPECT_TRUE(drawn_curves(st)[LIST_P].points->empty());
  ASSERT_EQ(drawn_curves(st)[LIST_S].points->size(), 1u);  // the pair (10, 7)
  EXPECT_EQ((*drawn_curves(st)[LIST_S].points)[0].t, 10.0);
  // A cancelled choice changes nothing.
  dialogs.answer_list(0);
  dialogs.answer_list(kListCancel);
  run(CMD_PLOT_XY);
  EXPECT_EQ(st.analysis.x.x_list(), LIST_A);

  run(CMD_PLOT_TIME);
  EXPECT_TRUE(st.analysis.x.is_time());
  EXPECT_EQ(st.scale.minx, -10);  // the scale before the XY plot
  EXPECT_FALSE(st.analysis.cursors[0]);
}

TEST_F(Tools, KeptRunsStayThroughANewRunInTintsWithALegend) {
  st.lists[LIST_P] = line_of(10, -5, 1, [](double t) { return t; });
  dialogs.answer("essai 1");
  run(CMD_KEEP_RUN);
  ASSERT_EQ(st.analysis.kept.size(), 1u);
  EXPECT_EQ(st.analysis.kept[0].name, "essai 1");
  EXPECT_EQ(dialogs.of_kind("input").back().preset, "mesure 1");
  // A new run empties the lists and records others.
  for (PointList& l : st.lists) l.clear();
  redraw_graph(app);
  st.lists[LIST_P] = line_of(10, -5, 1, [](double t) { return -t; });
  redraw_graph(app);
  EXPECT_EQ(st.analysis.kept[0].lists[LIST_P][0].y, -5.0);
  const uint32_t kept_red = graph::tint(graph::kListColour[LIST_P], kept_tint(0));
  EXPECT_GT(count(kept_red), 40);
  EXPECT_GT(count(graph::kListColour[LIST_P]), 40);

  // A copy of the view (a lesson file keeps one) has the runs, and no
  // picker pointing at the original's lists.
  run(CMD_CURSOR);
  click(col(-4), row(5));
  const AnalysisView copy = st.analysis;
  EXPECT_EQ(copy.kept.size(), 1u);
  EXPECT_TRUE(st.analysis.scratch.picker_ready);
  EXPECT_FALSE(copy.scratch.picker_ready);
  st.analysis.cursors.clear();

  // A cursor can sit on the kept run.
  run(CMD_CURSOR);
  click(col(-4), row(-4));
  ASSERT_TRUE(st.analysis.cursors[0]);
  EXPECT_EQ(st.analysis.cursors[0]->name, "essai 1 P");

  // Eight at most, then a message; forgetting removes them from the graph.
  for (int i = 0; i < 7; ++i) {
    dialogs.answer("");
    run(CMD_KEEP_RUN);
  }
  EXPECT_EQ(st.analysis.kept[7].name, "mesure 8");
  run(CMD_KEEP_RUN);
  EXPECT_EQ(st.analysis.kept.size(), 8u);
  EXPECT_EQ(dialogs.calls.back().kind, "message");
  run(CMD_FORGET_KEPT);
  EXPECT_EQ(st.analysis.kept.size(), 0u);
  EXPECT_EQ(count(kept_red), 0);
}

// An RC discharge: 5 V, τ = 10 ms, 200 points at 0.2 ms, with a few
// millivolts of a noise that repeats.
PointList rc_discharge() {
  PointList l;
  for (int i = 0; i < 200; ++i) {
    const double t = i * 0.0002;
    l.push_back({t, 5 * std::exp(-t / 0.01) + 0.005 * std::sin(i * 1.7)});
  }
  return l;
}

TEST_F(Tools, AModelIsABoxAndACurveUntilTheCurveChanges) {
  st.lists[LIST_P] = rc_discharge();
  run(CMD_AUTO_SCALE);
  dialogs.answer_list(int16_t(analysis::Model::exp_decroissante));  // one curve: no curve dialog
  run(CMD_MODEL);
  ASSERT_EQ(st.analysis.results.size(), 1u);
  const ResultBox& box = st.analysis.results[0];
  EXPECT_EQ(box.kind, "modele");
  EXPECT_EQ(box.lines[0], "Modèle : exponentielle décroissante (P)");
  double tau = 0;
  for (const auto& p : box.params)
    if (p.first == "τ") tau = p.second;
  EXPECT_NEAR(tau, 0.01, 1e-4);
  EXPECT_EQ(box.curve.size(), 200u);
  EXPECT_GT(count(kModelColour), 100);
  EXPECT_EQ(dialogs.of_kind("list").size(), 1u);

  run(CMD_COPY_MODEL);
  EXPECT_EQ(window.clipboard_text.find("Modèle : exponentielle décroissante (P)\n"), 0u);
  EXPECT_NE(window.clipboard_text.find("\nτ = 0.0099998 ± 0.0000051\n"), std::string::npos)
      << window.clipboard_text;

  // A point more (a run going on): the result goes.
  st.lists[LIST_P].push_back({0.04, 0.1});
  redraw_graph(app);
  EXPECT_TRUE(st.analysis.results.empty());
  EXPECT_EQ(count(kModelColour), 0);
}

TEST_F(Tools, AFitThatFailsSaysSoAndDrawsNothing) {
  st.lists[LIST_P] = {{0, 1}, {1, 2}};
  dialogs.answer_list(int16_t(analysis::Model::parabole));
  run(CMD_MODEL);
  EXPECT_TRUE(st.analysis.results.empty());
  ASSERT_EQ(dialogs.of_kind("message").size(), 1u);
  EXPECT_NE(dialogs.of_kind("message")[0].text.find("Trop peu de points pour ce modèle"),
            std::string::npos);
  run(CMD_COPY_MODEL);
  EXPECT_EQ(dialogs.calls.back().text, "Pas de modèle à copier");
}

TEST_F(Tools, ModelAndStatisticsTakeTheRangeBetweenTheCursorsOnTheChosenCurve) {
  st.lists[LIST_P] = line_of(21, -10, 1, [](double t) { return 2 * t + 1; });
  st.lists[LIST_A] = line_of(21, -10, 1, [](double t) { return t < 0 ? 0.0 : 1.5 * t; });
  run(CMD_CURSOR);
  click(col(0), row(0));
  click(col(6), row(9));
  ASSERT_TRUE(st.analysis.cursors.both());
  dialogs.answer_list(1);  // curve: A
  dialogs.answer_list(int16_t(analysis::Model::lineaire));
  run(CMD_MODEL);
  ASSERT_EQ(st.analysis.results.size(), 1u);
  EXPECT_EQ(dialogs.of_kind("list")[0].text, "P|A");
  EXPECT_EQ(dialogs.of_kind("list")[0].preset, "1");  // the cursors' curve
  EXPECT_NEAR(st.analysis.results[0].params[0].second, 1.5, 1e-12);

  dialogs.answer_list(1);
  run(CMD_STATISTICS);
  ASSERT_EQ(st.analysis.results.size(), 2u);
  const ResultBox& s = st.analysis.results[1];
  EXPECT_EQ(s.kind, "statistiques");
  EXPECT_EQ(s.params[0].second, 7.0);   // n: t = 0 .. 6
  EXPECT_EQ(s.params[3].second, 4.5);   // mean of 0, 1.5, ..., 9
  EXPECT_EQ(s.params[5].second, 27.0);  // area of 1.5 t over 0..6

  run(CMD_CLEAR_RESULTS);
  EXPECT_TRUE(st.analysis.results.empty());
  EXPECT_TRUE(st.analysis.cursors.both()) << "the cursors stay";
}

TEST_F(Tools, ATangentClickGivesTheExactSlopeOfAParabolaAndItsSegment) {
  st.lists[LIST_S] = line_of(41, -4, 0.2, [](double t) { return t * t / 2; });
  run(CMD_TANGENT);
  click(col(2), row(2));
  ASSERT_EQ(st.analysis.results.size(), 1u);
  const ResultBox& box = st.analysis.results[0];
  EXPECT_EQ(box.kind, "tangente");
  EXPECT_NEAR(box.params[2].second, 2.0, 1e-12);
  EXPECT_EQ(box.lines[0], "Tangente (S) en t = 2.000 s");
  EXPECT_GT(count(kTangentColour), 100);
  // "Tangente" chosen again asks for the points on each side: with 1 the
  // slope is that of the chord over the two neighbours, still exact.
  dialogs.answer("1");
  run(CMD_TANGENT);
  EXPECT_EQ(dialogs.of_kind("input").back().preset, "2");
  EXPECT_EQ(st.analysis.tangent_neighbours, 1);
  dialogs.answer("zéro");
  run(CMD_TANGENT);
  EXPECT_EQ(st.analysis.tangent_neighbours, 1) << "an answer that is not a number changes nothing";
  click(col(-1), row(0.5));
  ASSERT_EQ(st.analysis.results.size(), 2u);
  EXPECT_NEAR(st.analysis.results[1].params[2].second, -1.0, 1e-12);
  // Escape leaves the mode; the results stay.
  graph_key(app, KeyEvent{0xff1b, 0});
  EXPECT_EQ(st.analysis.results.size(), 2u);
}

// A triggered charge: 20 % of the samples before the trigger, at 0. The
// model's default range starts at the trigger and says so; the tangent at
// the trigger then meets the model's final value τ later.
TEST_F(Tools, ATriggeredChargeIsFittedFromTheTriggerAndItsTangentGivesTau) {
  const double tau = 0.0047;
  PointList charge;
  for (int i = -50; i < 200; ++i) {
    const double t = i * tau / 25;
    charge.push_back({t, t < 0 ? 0.0 : 5.0 * (1 - std::exp(-t / tau))});
  }
  st.lists[LIST_P] = charge;
  run(CMD_AUTO_SCALE);
  dialogs.answer_list(int16_t(analysis::Model::charge));
  run(CMD_MODEL);
  ASSERT_EQ(st.analysis.results.size(), 1u);
  const ResultBox& box = st.analysis.results[0];
  ASSERT_GE(box.lines.size(), 2u);
  EXPECT_EQ(box.lines[1], "points à partir du déclenchement (t ≥ 0)");
  EXPECT_NEAR(box.params[2].second, tau, tau * 1e-6);  // τ
  EXPECT_NEAR(box.final_value, 5.0, 1e-6);

  run(CMD_TANGENT);
  click(col(0), row(0));
  ASSERT_EQ(st.analysis.results.size(), 2u);
  const ResultBox& tg = st.analysis.results[1];
  ASSERT_EQ(tg.kind, "tangente");
  bool crossing = false;
  for (const std::string& l : tg.lines)
    if (l.rfind("coupe la valeur finale 5.000 en t = 0.00", 0) == 0) {
      crossing = true;
      const std::string after = l.substr(l.find("Δt = ") + std::string("Δt = ").size());
      const double dt = c_text_to_double(after.substr(0, after.find(' ')));
      EXPECT_NEAR(dt, tau, tau * 0.01) << l;
    }
  EXPECT_TRUE(crossing) << analysis::joined(tg.lines);
}

TEST_F(Tools, ReadableDisplayIsACheckedItemSavedInTheSettings) {
  test::TempDir dir;
  st.lists[LIST_P] = line_of(10, -5, 1, [](double t) { return t; });
  redraw_graph(app);
  run(CMD_READABLE);
  EXPECT_TRUE(st.analysis.readable);
  EXPECT_TRUE(window.item_checked(CMD_READABLE));
  EXPECT_GT(count(graph::kGridColour), 1000);
  dialogs.answer(dir.file("r.cfg"));
  run(CMD_SAVE_SETTINGS);
  EXPECT_NE(test::slurp(dir.file("r.cfg")).find("intervalle=1.000\naffichage_lisible=1\n"),
            std::string::npos);
  run(CMD_READABLE);
  EXPECT_FALSE(window.item_checked(CMD_READABLE));
  EXPECT_TRUE(same_as_plain_redraw());
  // Reading the file back turns it on again, menu and picture.
  dialogs.answer(dir.file("r.cfg"));
  run(CMD_LOAD_SETTINGS);
  EXPECT_TRUE(st.analysis.readable);
  EXPECT_TRUE(window.item_checked(CMD_READABLE));
  EXPECT_GT(count(graph::kGridColour), 1000);
}

}  // namespace
}  // namespace dravilo
